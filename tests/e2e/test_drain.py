"""The drain before a restart (SIGUSR1, or the console's "drain"): /healthz answers 503 at once, joins are
refused with the reason, a round being played is finished before its table retires and its people are told
why and let go, seats kept for dropped connections end, and the process exits 0 once no table is left."""

import signal
import time
import urllib.error
import urllib.request

import tplib

REASON = "this server is restarting: join again in a moment"
THINK_TIME = 2

GAMEDATA = {
    "teen_patti_conf.json": {
        "game_id": "teen_patti", "name": "Teen Patti", "status": 1, "think_time": THINK_TIME,
        "room_list": [{"boot": "10", "minBuyin": "100", "chaalLimmit": "40", "potLimit": "0",
                       "totalPlayers": "5", "roomLevel": "1", "ConfId": "s1", "type": "t", "rules": "standard"}],
    },
    "robot_name.json": {"name": ["Asha", "Ravi", "Meera", "Kiran", "Dev"]},
    "robot_head_image.json": {"head_image": ["h1.png", "h2.png"]},
}


def _healthz(port):
    try:
        with urllib.request.urlopen(f"http://127.0.0.1:{port}/healthz", timeout=5) as answer:
            return answer.status, answer.read().decode()
    except urllib.error.HTTPError as e:
        return e.code, e.read().decode()


def _join(c, pb, user):
    tplib.login(c, user, user + "-nick")
    c.send(pb.ResJoinRoom(userId=user, confId="s1", gameId="teen_patti"))


def test_a_drain_finishes_the_round_being_played_then_lets_everyone_go_and_exits(server_factory, pb):
    http_port = tplib.free_port()
    srv = server_factory(config={"HTTPAddr": f"127.0.0.1:{http_port}"}, gamedata=GAMEDATA, ws=False)
    srv.wait_ready()
    tplib.wait_listening(http_port)
    assert _healthz(http_port) == (200, "ok")
    with tplib.TcpClient(srv.tcp_port) as player, tplib.TcpClient(srv.tcp_port) as late:
        _join(player, pb, "u1")
        room_id = player.recv_until("ReqJoinRoom").roomId
        player.recv_until("ReqDealCard", timeout=20)  # The round is being dealt.
        tplib.login(late, "u2", "u2-nick")

        srv.proc.send_signal(signal.SIGUSR1)
        srv.wait_for_line("draining: joins are refused")
        assert _healthz(http_port) == (503, "draining")
        late.send(pb.ResJoinRoom(userId="u2", confId="s1", gameId="teen_patti"))
        refused = late.recv_until("ReqLeaveRoom")
        assert (refused.roomId, refused.leaveReason) == ("0", REASON)

        # The round goes on to its result; then the table retires, its player told why, and let go.
        got = []
        while True:
            name, m = player.recv(timeout=60)
            got.append(name)
            if name == "ReqPlayerAction" and m.sitPos == 4:
                player.send(pb.ResPlayerOptAction(sitPos=4, playerOpt=pb.PlayerOpt(opt_type=pb.OPT_PACKED),
                                                  roomId=room_id, gameId="teen_patti", userId="u1"))
            if name == "ReqLeaveRoom":
                assert (m.roomId, m.leaveReason) == (room_id, REASON)
                break
        assert "ReqResult" in got and "NextRound" not in got[got.index("ReqResult"):], got
        assert player.expect_closed() in ("eof", "reset")
    assert srv.wait(timeout=30) == 0
    assert "closing down (drained)" in srv.output()


def test_the_console_drains_a_server_whose_only_seat_is_kept_at_once(server_factory, pb):
    console_port = tplib.free_port()
    srv = server_factory(config={"ConsolePort": console_port, "ResumeSeconds": 600}, gamedata=GAMEDATA, ws=False)
    srv.wait_ready()
    srv.wait_for_line(f"console listening on 127.0.0.1:{console_port}", 30)
    with tplib.TcpClient(srv.tcp_port) as c:
        _join(c, pb, "u1")
        c.recv_until("ReqJoinRoom")
    # The seat is kept for the next ten minutes; the drain ends the keeping and the table with it.
    assert "draining: no" in tplib.console_command(console_port, "status")
    started = time.monotonic()
    assert tplib.console_command(console_port, "drain").startswith("draining: yes, ")
    assert srv.wait(timeout=30) == 0
    assert time.monotonic() - started < 20
