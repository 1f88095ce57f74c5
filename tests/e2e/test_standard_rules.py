"""A standard-rules table over WebSocket: a client that tries every action for a few rounds, whose points
always equal 1,000 minus what it paid plus what it won.

The think time is short and the pot limit small, so that rounds end within seconds; every wait is bounded.
"""

import time

import tplib

BOOT = 10
CHAAL_LIMIT = 40
POT_LIMIT = 90
START_POINTS = 1000
NICK = "u1-nick"
ROUNDS = 2
DEADLINE = 60

GAMEDATA = {
    "teen_patti_conf.json": {
        "game_id": "teen_patti",
        "name": "Teen Patti",
        "status": 1,
        "think_time": 3,
        "room_list": [
            {"boot": "50", "minBuyin": "100", "chaalLimmit": "1000", "potLimit": "1000", "totalPlayers": "5",
             "roomLevel": "1", "ConfId": "c1", "type": "classic"},
            {"boot": str(BOOT), "minBuyin": "100", "chaalLimmit": str(CHAAL_LIMIT), "potLimit": str(POT_LIMIT),
             "totalPlayers": "5", "roomLevel": "1", "ConfId": "s1", "type": "classic", "rules": "standard"},
        ],
    },
    "robot_name.json": {"name": ["Asha", "Ravi", "Meera", "Kiran", "Dev"]},
    "robot_head_image.json": {"head_image": ["h1.png", "h2.png"]},
}


class Player:
    """The client at a standard table, keeping its own account of what it paid and won."""

    def __init__(self, client, pb):
        self.c, self.pb = client, pb
        self.paid = self.won = self.results = 0
        self.points = None  # As the last ReqUserInfo said.
        self.stake = BOOT
        self.seen = False
        self.in_round = True
        self.refusals = []
        self.accepted = set()
        self.my_turn = False
        self.want_see = False
        tplib.login(client, "u1", NICK)
        client.send(pb.ResJoinRoom(userId="u1", confId="s1", gameId="teen_patti"))
        self.room_id = client.recv_until("ReqJoinRoom").roomId

    def pump(self, timeout):
        name, m = self.c.recv(timeout=timeout)
        if name == "ReqRound":
            self.stake = m.resBet.minBlindBet or self.stake
            if m.roundSitPos == 4 and m.playerOpt.opt_type == self.pb.OPT_ANTE:
                self.paid += BOOT
                self.seen, self.in_round = False, True
        elif name == "ReqResult":
            self.results += 1
            # Equal best hands share the pot, the odd points to the first winner.
            winners = list(m.winners) or [m.roundSitPos]
            if 4 in winners:
                self.won += m.result // len(winners) + (m.result % len(winners) if winners[0] == 4 else 0)
        elif name == "ReqUserInfo":
            self.points = m.Points
        elif name == "SiteShowRequest":
            assert m.OpponentSitPos == 4
            self.send(self.pb.OPT_AGREESITESHOW)
        elif name == "ReqPlayerAction" and m.sitPos == 4:
            self.my_turn = True
        elif name == "ReqDealCard" and self.results % 2 == 1 and not self.seen:
            self.want_see = True  # The hands are assigned: the second round is played seen from the deal on.
        return name, m

    def send(self, opt_type, bet=0):
        opt = self.pb.PlayerOpt(opt_type=opt_type, bet_amount=bet)
        self.c.send(self.pb.ResPlayerOptAction(sitPos=4, playerOpt=opt, roomId=self.room_id, gameId="teen_patti",
                                               userId="u1"))

    def act(self, opt_type, bet=0):
        """Sends the action; True when it was accepted (announced), False when refused (told to us alone)."""
        name = self.pb.PlayerOptType.Name(opt_type)
        self.send(opt_type, bet)
        deadline = time.monotonic() + 10
        while True:
            got, m = self.pump(max(0.1, deadline - time.monotonic()))
            if got != "ReqRoomTipsMessage":
                continue
            if m.msg == f"玩家{NICK}选择了{name}":
                self.accepted.add(name)
                return True
            if not m.msg.startswith("玩家"):
                self.refusals.append((name, m.msg))
                return False

    def play_turn(self):
        """Every action in turn, the invalid ones first; the first bet that is accepted ends the turn."""
        pb, s = self.pb, self.stake
        self.my_turn = False
        assert not self.act(pb.OPT_BLIND, 999999)
        assert not self.act(pb.OPT_AGREESITESHOW)
        cost = 2 * s if self.seen else s
        for opt, bet, pay in [(pb.OPT_SITESHOW, 0, 2 * s), (pb.OPT_SHOW, 0, cost),
                              (pb.OPT_CHAAL if self.seen else pb.OPT_BLIND, cost, cost)]:
            if self.points is not None and self.points < pay:
                break
            if self.act(opt, bet):
                self.paid += pay
                return
        self.act(pb.OPT_PACKED)


def test_points_are_what_was_paid_and_won_while_trying_every_action(server_factory, pb):
    srv = server_factory(gamedata=GAMEDATA, tcp=False)
    srv.wait_ready()
    with tplib.WsClient(srv.ws_url) as c:
        c.send(pb.ResGameInfo(gameId="teen_patti"))
        info = c.recv_until("ReqGameInfo")
        rules = [(r.confId, r.HasField("rules"), r.rules) for r in info.teenPattiRoomList.teenPattiRoom]
        assert rules == [("c1", False, ""), ("s1", True, "standard")]

        p = Player(c, pb)
        # Out of turn, before anything is dealt: refused.
        assert not p.act(pb.OPT_CHAAL, 20)
        deadline = time.monotonic() + DEADLINE
        while p.results < ROUNDS and time.monotonic() < deadline:
            try:
                p.pump(timeout=max(0.1, deadline - time.monotonic()))
            except TimeoutError:
                break
            if p.want_see:
                p.want_see, p.seen = False, True
                assert p.act(pb.OPT_SEEN)
            if p.my_turn:
                assert p.points == START_POINTS - p.paid + p.won
                p.play_turn()
        assert p.results >= ROUNDS, "rounds did not end in time"
        # The last result's points have arrived before the result itself.
        assert p.points == START_POINTS - p.paid + p.won
        reasons = [r for _, r in p.refusals]
        assert reasons[0] == "The round is not being played now."
        assert any(r.startswith("A blind bet is ") and r.endswith(", not 999999.") for r in reasons), reasons
        assert "Nobody has asked you for a side show." in reasons
        assert {"OPT_BLIND", "OPT_SEEN"} <= p.accepted, p.accepted


DECISIONS = {"show", "side show", "last one in", "pot limit"}


def _gamedata(think_time, pot_limit):
    """GAMEDATA with another think time and pot limit at the standard table."""
    conf = dict(GAMEDATA["teen_patti_conf.json"], think_time=think_time)
    conf["room_list"] = [dict(r, potLimit=str(pot_limit)) if r["ConfId"] == "s1" else r for r in conf["room_list"]]
    return dict(GAMEDATA, **{"teen_patti_conf.json": conf})


def _recv_until(c, pred, timeout):
    """Messages received until one that `pred` accepts, that one last."""
    deadline = time.monotonic() + timeout
    got = []
    while True:
        name, m = c.recv(timeout=max(0.1, deadline - time.monotonic()))
        got.append((name, m))
        if pred(name, m):
            return got


def _join(c, pb, conf_id):
    c.send(pb.ResJoinRoom(userId="u1", confId=conf_id, gameId="teen_patti"))
    return c.recv_until("ReqJoinRoom")


def _act(c, pb, room_id, opt_type, bet=0):
    c.send(pb.ResPlayerOptAction(sitPos=4, playerOpt=pb.PlayerOpt(opt_type=opt_type, bet_amount=bet),
                                 roomId=room_id, gameId="teen_patti", userId="u1"))


def test_a_standard_table_tells_amounts_time_left_and_how_the_round_ended(server_factory, pb):
    # No pot limit: our first turn comes in the first round.
    srv = server_factory(gamedata=_gamedata(3, 0), tcp=False)
    srv.wait_ready()
    with tplib.WsClient(srv.ws_url) as c:
        tplib.login(c, "u1", NICK)
        join = _join(c, pb, "s1")
        room_id = join.roomId
        assert join.roomInfo.HasField("confId") and join.roomInfo.confId == "s1"
        names = [p.Nickname for p in join.roomInfo.ReqPlayers if p.SitPos != 4]
        assert len(names) == len(set(names)), names

        # Up to our first turn: every turn notice tells the whole think time.
        stake, points = BOOT, None
        for name, m in _recv_until(c, lambda n, m: n == "ReqPlayerAction" and m.sitPos == 4, 30):
            if name == "ReqPlayerAction":
                assert m.HasField("msLeft") and m.msLeft == 3000, m
            elif name == "ReqRound" and m.resBet.minBlindBet:
                stake = m.resBet.minBlindBet
            elif name == "ReqUserInfo":
                points = m.Points
        _act(c, pb, room_id, pb.OPT_BLIND, stake)
        got = _recv_until(c, lambda n, m: n == "ReqRound" and m.roundSitPos == 4 and
                          m.playerOpt.opt_type == pb.OPT_BLIND, 10)
        assert got[-1][1].playerOpt.bet_amount == stake
        name, info = c.recv(timeout=5)
        assert name == "ReqUserInfo", name
        assert (info.RoomId, info.Points) == (room_id, points - stake)

        # Our next turn (in this round or the next): we pack, and the table hears of it before the result.
        packed = False
        deadline = time.monotonic() + DEADLINE
        while True:
            name, m = c.recv(timeout=max(0.1, deadline - time.monotonic()))
            if name == "ReqPlayerAction" and m.sitPos == 4 and not packed:
                _act(c, pb, room_id, pb.OPT_PACKED)
                packed = True
            elif name == "ReqRound" and m.roundSitPos == 4 and m.playerOpt.opt_type == pb.OPT_PACKED:
                assert packed
                packed = "announced"
            elif name == "ReqResult":
                assert m.decidedBy in DECISIONS, m
                assert m.winners and m.winners[0] == m.roundSitPos, m
                if packed:
                    assert packed == "announced", "the pack was not announced before the result"
                    assert 4 not in m.winners, m
                    break

    # A classic table carries none of these fields.
    with tplib.WsClient(srv.ws_url) as c:
        tplib.login(c, "u1", NICK)
        join = _join(c, pb, "c1")
        assert not join.roomInfo.HasField("confId")
        for name, m in _recv_until(c, lambda n, m: n == "ReqResult", DEADLINE):
            if name == "ReqPlayerAction":
                assert not m.HasField("msLeft")
            elif name == "ReqUserInfo":
                assert m.RoomId == ""
            elif name == "ReqRound":
                assert m.playerOpt.bet_amount == 0
            elif name == "ReqResult":
                assert not m.HasField("decidedBy") and not m.winners
    assert srv.stop() == 0


def test_a_resumed_seat_learns_the_time_left_of_its_turn(server_factory, pb):
    srv = server_factory(config={"ResumeSeconds": 20}, gamedata=_gamedata(10, 0), tcp=False)
    srv.wait_ready()
    with tplib.WsClient(srv.ws_url) as c:
        tplib.login(c, "u1", NICK)
        room_id = _join(c, pb, "s1").roomId
        turn = _recv_until(c, lambda n, m: n == "ReqPlayerAction" and m.sitPos == 4, 40)[-1][1]
        assert turn.msLeft == 10000
        dropped = time.monotonic()
        time.sleep(1)
    with tplib.WsClient(srv.ws_url) as c:
        tplib.login(c, "u1", NICK)
        join = c.recv_until("ReqJoinRoom")
        assert (join.roomId, join.sitPos, join.roomInfo.confId) == (room_id, 4, "s1")
        turn = c.recv_until("ReqPlayerAction")
        elapsed_ms = (time.monotonic() - dropped) * 1000
        assert turn.sitPos == 4
        assert 0 < turn.msLeft <= 10000 - 1000, turn
        assert turn.msLeft >= 10000 - elapsed_ms - 500, (turn.msLeft, elapsed_ms)
    assert srv.stop() == 0
