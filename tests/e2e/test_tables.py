"""Tables over WebSocket with the shipped game data: the game-info list, refused joins, the snapshot of a new
table, and leaving. Every wait is bounded."""

import json
import time

import pytest

import tplib
from test_http import _families

SHIPPED_CONF = json.loads((tplib.REPO / "bin" / "gamedata" / "teen_patti_conf.json").read_text(encoding="utf-8"))
LOGIN_POINTS = 1000


def _conf(predicate):
    return next(room for room in SHIPPED_CONF["room_list"] if predicate(room))


@pytest.fixture
def client(server_factory):
    srv = server_factory()
    srv.wait_ready()
    with tplib.WsClient(srv.ws_url) as c:
        assert tplib.login(c, "u1", "Player One").points == LOGIN_POINTS
        yield c


def join(pb, c, conf_id):
    c.send(pb.ResJoinRoom(userId="u1", confId=conf_id, gameId="teen_patti"))


def leave(pb, c, room_id):
    c.send(pb.ReqLeaveRoom(gameId="teen_patti", roomId=room_id, userId="u1"))
    return c.recv_until("ReqLeaveRoom")


def test_game_info_lists_the_shipped_configurations_in_file_order(client, pb):
    client.send(pb.ResGameInfo(gameId="teen_patti"))
    info = client.recv_until("ReqGameInfo")
    assert info.gameId == "teen_patti"
    got = [(r.boot, r.minBuyin, r.chaalLimmit, r.potLimit, r.totalPlayers, r.roomLevel, r.confId, r.type)
           for r in info.teenPattiRoomList.teenPattiRoom]
    want = [(r["boot"], r["minBuyin"], r["chaalLimmit"], r["potLimit"], r["totalPlayers"], r["roomLevel"],
             r["ConfId"], r["type"]) for r in SHIPPED_CONF["room_list"]]
    assert got == want


@pytest.mark.parametrize("conf_id", [
    "no-such-configuration",
    _conf(lambda r: int(r["minBuyin"]) > LOGIN_POINTS)["ConfId"],
], ids=["unknown configuration", "minimum buy-in above the points"])
def test_refused_join_answers_with_room_zero(client, pb, conf_id):
    join(pb, client, conf_id)
    answer = client.recv_until("ReqLeaveRoom")
    assert (answer.roomId, answer.leaveReason, answer.userId) == ("0", "0", "u1")
    assert not [name for name, _ in client.seen if name == "ReqJoinRoom"]


def test_join_sends_the_new_table_and_leaving_answers_room_zero(client, pb):
    conf = _conf(lambda r: int(r["minBuyin"]) <= LOGIN_POINTS)
    boot = int(conf["boot"])
    join(pb, client, conf["ConfId"])
    snap = client.recv_until("ReqJoinRoom")
    assert snap.sitPos == 4 and snap.userId == "u1" and snap.gameId == "teen_patti"
    room = snap.roomInfo
    assert room.Id == snap.roomId and room.Id.startswith("room_")
    assert (room.Status, room.Round, len(room.GameRound.Rounds)) == (0, 1, 0)
    bet = room.BetInfo
    assert [bet.minBlindBet, bet.maxBlindBet, bet.minCheelBet, bet.maxCheelBet, bet.roomMinBet, bet.roomMaxBet] == \
        [boot, 2 * boot, boot, 2 * boot, boot, 128 * boot]
    players = list(room.ReqPlayers)
    assert len(players) == 5
    assert (players[0].Id, players[0].SitPos, players[0].IsDealer) == ("u1", 4, True)
    assert sorted(p.SitPos for p in players[1:]) == [0, 1, 2, 3]
    assert all(p.Id.startswith("robot_") and not p.IsDealer and p.Nickname and p.Avatar for p in players[1:])
    assert all(len(p.HandCards) == 0 for p in players)

    for room_id in (snap.roomId, "room_unknown", snap.roomId):  # The same answer a second time too.
        answer = leave(pb, client, room_id)
        assert (answer.gameId, answer.roomId, answer.userId, answer.leaveReason) == ("teen_patti", "0", "u1", "")


def _rooms(http_port):
    return sum(s.value for s in _families(http_port)["teenpatti_rooms"].samples)


def test_a_table_whose_player_disconnects_is_retired(server_factory, pb):
    http_port = tplib.free_port()
    srv = server_factory(config={"HTTPAddr": f"127.0.0.1:{http_port}"})
    srv.wait_ready()
    with tplib.WsClient(srv.ws_url) as c:
        tplib.login(c, "u1", "Player One")
        join(pb, c, _conf(lambda r: int(r["minBuyin"]) <= LOGIN_POINTS)["ConfId"])
        c.recv_until("ReqJoinRoom")
        assert _rooms(http_port) == 1
    deadline = time.monotonic() + 30
    while _rooms(http_port) != 0:
        assert time.monotonic() < deadline, "the table outlived its last player"
        time.sleep(0.05)
