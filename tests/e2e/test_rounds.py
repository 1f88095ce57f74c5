"""Rounds over WebSocket: dealing, the connected player's turn, its time-out, and rounds that end and restart.

A short think_time keeps the turns quick; every wait is bounded and the timings carry generous margins.
"""

import time

import pytest

import tplib

THINK_TIME = 3
BOOT = 50
CHAAL = 100
CHAAL_LIMIT = 10000
SEATS = 5

GAMEDATA = {
    "teen_patti_conf.json": {
        "game_id": "teen_patti",
        "name": "Teen Patti",
        "status": 1,
        "think_time": THINK_TIME,
        "room_list": [{
            "boot": str(BOOT), "minBuyin": "100", "chaalLimmit": str(CHAAL_LIMIT), "potLimit": "100000",
            "totalPlayers": "5", "roomLevel": "1", "ConfId": "c1", "type": "classic",
        }],
    },
    "robot_name.json": {"name": ["Asha", "Ravi", "Meera"]},
    "robot_head_image.json": {"head_image": ["h1.png", "h2.png"]},
}

# Longest stretch between two steps the tests wait for: four robot turns of up to 7 s each, a time-out and
# the pause before the next round, with room to spare on a loaded machine.
LONG_WAIT = 90


def opt_types(pb, msgs):
    return [pb.PlayerOptType.Name(m.playerOpt.opt_type) for m in msgs]


def ours(seen, name):
    return [m for n, m in seen if n == name]


class Table:
    """One logged-in client at a new table; `joined_at` is when its ReqJoinRoom arrived."""

    def __init__(self, client, pb, user_id):
        self.c, self.pb, self.user_id = client, pb, user_id
        tplib.login(client, user_id, user_id + "-nick")
        client.send(pb.ResJoinRoom(userId=user_id, confId="c1", gameId="teen_patti"))
        self.join = client.recv_until("ReqJoinRoom")
        self.joined_at = time.monotonic()
        self.room_id = self.join.roomId
        client.seen.clear()

    def act(self, opt_type, bet=0):
        opt = self.pb.PlayerOpt(opt_type=opt_type, bet_amount=bet)
        self.c.send(self.pb.ResPlayerOptAction(sitPos=4, playerOpt=opt, roomId=self.room_id, gameId="teen_patti",
                                               userId=self.user_id))

    def until_my_turn(self, timeout=LONG_WAIT):
        deadline = time.monotonic() + timeout
        while True:
            notice = self.c.recv_until("ReqPlayerAction", timeout=max(0.1, deadline - time.monotonic()))
            if notice.sitPos == 4:
                return notice


@pytest.fixture
def server(server_factory):
    srv = server_factory(gamedata=GAMEDATA, tcp=False)
    srv.wait_ready()
    return srv


def test_dealing_turn_chaal_and_time_out_until_the_next_round(server, pb):
    with tplib.WsClient(server.ws_url) as c:
        t = Table(c, pb, "u1")
        assert t.join.sitPos == 4 and len(t.join.roomInfo.ReqPlayers) == SEATS

        # Boots and deal notices come before the dealer's (our) first turn, about 7 s after the join.
        t.until_my_turn(timeout=20)
        turn_after = time.monotonic() - t.joined_at
        assert 5.5 <= turn_after <= 15, turn_after
        boots = [m for m in ours(c.seen, "ReqRound") if m.playerOpt.opt_type == pb.OPT_ANTE]
        assert [m.roundSitPos for m in boots][0] == 4 and len(boots) == SEATS
        deals = [(m.sitPos, m.index) for m in ours(c.seen, "ReqDealCard")]
        assert len(deals) >= 2 * SEATS and deals[0] == (4, 0)
        assert ours(c.seen, "ReqBet")[-1].betAmount == SEATS * BOOT
        c.seen.clear()

        t.act(pb.OPT_SEEN)
        seen = c.recv_until("ReqRound")
        while seen.playerOpt.opt_type != pb.OPT_SEEN:
            seen = c.recv_until("ReqRound")
        assert seen.roundSitPos == 4 and len(seen.playerOpt.seenCards) == 3

        t.act(pb.OPT_CHAAL, CHAAL)
        chaal = c.recv_until("ReqRound")
        while chaal.playerOpt.opt_type != pb.OPT_CHAAL:
            chaal = c.recv_until("ReqRound")
        assert chaal.roundSitPos == 4
        assert (chaal.resBet.minBlindBet, chaal.resBet.maxBlindBet, chaal.resBet.minCheelBet,
                chaal.resBet.maxCheelBet) == (CHAAL, 2 * CHAAL, 2 * CHAAL, 2 * CHAAL)
        assert c.recv_until("ReqBet").betAmount == SEATS * BOOT + CHAAL
        c.seen.clear()

        # The robots play round to us again; we let the turn run out. With only robots left in, the round is
        # decided at once by showing their hands.
        t.until_my_turn()
        robot_chaals = [m for m in ours(c.seen, "ReqRound") if m.playerOpt.opt_type == pb.OPT_CHAAL]
        assert len(robot_chaals) == SEATS - 1 and 4 not in [m.roundSitPos for m in robot_chaals]
        c.seen.clear()
        waited_from = time.monotonic()
        result = c.recv_until("ReqResult", timeout=THINK_TIME + 20)
        assert time.monotonic() - waited_from >= THINK_TIME - 0.5
        reveals = [m for m in ours(c.seen, "ReqRound") if m.playerOpt.opt_type == pb.OPT_SHOW]
        assert sorted(m.roundSitPos for m in reveals) == [0, 1, 2, 3]
        assert all(len(m.playerOpt.seenCards) == 3 for m in reveals)
        assert result.roundSitPos in {m.roundSitPos for m in reveals}
        assert result.result == SEATS * BOOT + CHAAL + (SEATS - 1) * 200

        decided_at = time.monotonic()
        nxt = c.recv_until("ReqJoinRoom", timeout=20)
        assert 3.5 <= time.monotonic() - decided_at <= 15
        assert nxt.roomId == t.room_id
        assert not any(p.IsPacked and p.SitPos == 4 for p in nxt.roomInfo.ReqPlayers)


def test_pack_on_the_first_turn_decides_the_round(server, pb):
    with tplib.WsClient(server.ws_url) as c:
        t = Table(c, pb, "u2")
        t.until_my_turn(timeout=20)
        c.seen.clear()
        t.act(pb.OPT_PACKED)
        result = c.recv_until("ReqResult", timeout=10)
        decided_at = time.monotonic()
        rounds = ours(c.seen, "ReqRound")
        assert opt_types(pb, rounds) == ["OPT_SHOW"] * (SEATS - 1)
        # Nobody has passed the turn yet, so the players are still in join order: the robots' hands come in
        # the order the robots were seated, as the join snapshot listed them.
        assert [m.roundSitPos for m in rounds] == [p.SitPos for p in t.join.roomInfo.ReqPlayers if p.SitPos != 4]
        assert result.roundSitPos in {m.roundSitPos for m in rounds}
        assert result.result == SEATS * BOOT

        c.seen.clear()
        nxt = c.recv_until("ReqJoinRoom", timeout=20)
        assert 3.5 <= time.monotonic() - decided_at <= 15
        assert not ours(c.seen, "ReqPlayerAction")
        info = nxt.roomInfo
        assert info.Status == 0 and not any(p.IsPacked and p.SitPos == 4 for p in info.ReqPlayers)
        assert info.GameRound.Rounds[-1].round == info.Round


def test_a_pot_past_the_largest_wire_value_stays_there(server, pb):
    """Classic tables accept any chaal out of turn; 22 of 100,000,000 would take the pot past 2^31."""
    top = 2**31 - 1
    with tplib.WsClient(server.ws_url) as c:
        t = Table(c, pb, "u1")
        while c.recv_until("ReqBet", timeout=20).betAmount < SEATS * BOOT:
            pass
        c.seen.clear()
        for _ in range(22):
            t.act(pb.OPT_CHAAL, 100_000_000)
        pots = [c.recv_until("ReqBet").betAmount]
        while pots[-1] != top:
            pots.append(c.recv_until("ReqBet").betAmount)
        assert all(0 < a <= b for a, b in zip(pots, pots[1:])), pots
        assert len([p for p in pots if p > SEATS * BOOT]) < 22, pots  # it got there before the last chaal
