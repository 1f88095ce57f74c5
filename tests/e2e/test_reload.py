"""A reload (SIGHUP, or the console's "reload") reads the tables file again: new configurations and new
numbers are listed and joined at once, while a file that removes a configuration, changes what its open tables
were made with, or does not decode is refused with the reason and changes nothing."""

import copy
import json
import signal

import tplib

ROOM = {"boot": "10", "minBuyin": "100", "chaalLimmit": "40", "potLimit": "0", "totalPlayers": "5",
        "roomLevel": "1", "ConfId": "s1", "type": "t", "rules": "standard"}
TABLES = {"game_id": "teen_patti", "name": "Teen Patti", "status": 1, "think_time": 2, "room_list": [ROOM]}
GAMEDATA = {
    "teen_patti_conf.json": TABLES,
    "robot_name.json": {"name": ["Asha", "Ravi", "Meera", "Kiran", "Dev"]},
    "robot_head_image.json": {"head_image": ["h1.png", "h2.png"]},
}
REFUSED = "reload refused, the tables stay as they were: "


def _listed(c, pb):
    c.send(pb.ResGameInfo(gameId="teen_patti"))
    info = c.recv_until("ReqGameInfo")
    return [(r.confId, r.boot) for r in info.teenPattiRoomList.teenPattiRoom]


def _write(srv, tables):
    path = srv.root / "bin" / "gamedata" / "teen_patti_conf.json"
    path.write_text(tables if isinstance(tables, str) else json.dumps(tables), encoding="utf-8")


def test_a_reload_takes_new_configurations_and_refuses_what_needs_a_restart(server_factory, pb):
    console_port = tplib.free_port()
    srv = server_factory(config={"ConsolePort": console_port}, gamedata=GAMEDATA, ws=False)
    srv.wait_ready()
    with tplib.TcpClient(srv.tcp_port) as c:
        tplib.login(c, "u1", "n1")
        assert _listed(c, pb) == [("s1", "10")]
        c.send(pb.ResJoinRoom(userId="u1", confId="s1", gameId="teen_patti"))
        first = c.recv_until("ReqJoinRoom").roomId

        grown = copy.deepcopy(TABLES)
        grown["room_list"][0]["boot"] = "20"
        grown["room_list"].append(dict(ROOM, ConfId="s2", boot="5"))
        _write(srv, grown)
        srv.proc.send_signal(signal.SIGHUP)
        srv.wait_for_line("reload: the tables file was read again, 2 configurations")
        assert _listed(c, pb) == [("s1", "20"), ("s2", "5")]
        c.send(pb.ResJoinRoom(userId="u1", confId="s2", gameId="teen_patti"))
        assert c.recv_until("ReqJoinRoom").roomId != first

        refused = [
            ({**grown, "room_list": grown["room_list"][1:]},
             "configuration s1 is gone: removing one takes a restart"),
            ({**grown, "room_list": [dict(grown["room_list"][0], rules="classic"), grown["room_list"][1]]},
             "configuration s1 changes its rules, seating or deals"),
            ({**grown, "room_list": grown["room_list"] + [dict(ROOM, ConfId="h1", seating="shared")]},
             "configuration h1 needs messages this server registers only at start"),
            ("{not json", str(srv.root / "bin" / "gamedata" / "teen_patti_conf.json") + ": "),
        ]
        for tables, reason in refused:
            _write(srv, tables)
            answer = tplib.console_command(console_port, "reload")
            assert answer.startswith(REFUSED + reason), answer
            assert _listed(c, pb) == [("s1", "20"), ("s2", "5")]
    assert srv.stop() == 0
