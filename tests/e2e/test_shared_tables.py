"""Five people on five connections (so on several shards) at one shared table of the standard rules.

Over WebSocket, for a few rounds with a short think time: each person sees only its own cards, turns go round
the seats still in, a person who leaves during a round is packed and the round goes on, a person who joins
during a round sits it out and is dealt in at the next, three missed turns stand a person up, and every
person's points are its start less what it paid plus what it won. Every wait is bounded.
"""

import time

import pytest

import tplib

BOOT = 10
START_POINTS = 1000
THINK = 2
DEADLINE = 150

GAMEDATA = {
    "teen_patti_conf.json": {
        "game_id": "teen_patti", "name": "Teen Patti", "status": 1, "think_time": THINK,
        "room_list": [
            {"boot": "50", "minBuyin": "100", "chaalLimmit": "1000", "potLimit": "1000", "totalPlayers": "5",
             "roomLevel": "1", "ConfId": "c1", "type": "classic"},
            {"boot": str(BOOT), "minBuyin": "100", "chaalLimmit": "40", "potLimit": "160", "totalPlayers": "5",
             "roomLevel": "1", "ConfId": "p1", "type": "classic", "rules": "standard", "seating": "shared"},
        ],
    },
    "robot_name.json": {"name": ["Asha", "Ravi", "Meera", "Kiran", "Dev"]},
    "robot_head_image.json": {"head_image": ["h1.png", "h2.png"]},
}

# The messages of a table, each of which names the table at a shared one.
TABLE_MESSAGES = {"ReqRound", "ReqDealCard", "ReqPlayerAction", "ReqBet", "ReqPlayerList", "ReqResult",
                  "ReqRoomTipsMessage", "SiteShowRequest"}


class Person:
    """One person at the table, keeping its own account of what it paid and won and of what it was told."""

    def __init__(self, client, pb, user_id, acts=True):
        self.c, self.pb, self.id = client, pb, user_id
        self.acts = acts  # False: lets every turn time out.
        self.seat = self.room_id = None
        self.paid = self.won = 0
        self.points = None
        self.stake = BOOT
        self.results = 0
        self.round = 0  # Boots of our own seen so far: the rounds we were dealt in.
        # The round as we hear it: the seats dealt in (their boots), those packed, the seat of the last turn.
        self.dealt, self.packed_seats, self.last_turn = set(), set(), None
        self.turns_checked = 0
        self.deal_notices = 0  # Of the current round.
        self.between_rounds = True
        self.foreign_cards = []
        self.own_cards = 0
        self.leave = None
        self.gone = False
        tplib.login(client, user_id, user_id + "-nick")

    def join(self):
        self.c.send(self.pb.ResJoinRoom(userId=self.id, confId="p1", gameId="teen_patti"))

    def on(self, name, m):
        pb = self.pb
        if name in TABLE_MESSAGES:
            assert m.roomId == self.room_id, (self.id, name, m)
        if name == "ReqJoinRoom":
            self.seat, self.room_id = m.sitPos, m.roomId
        elif name == "ReqRound":
            self.stake = m.resBet.minBlindBet or self.stake
            if m.playerOpt.opt_type == pb.OPT_ANTE:
                if self.between_rounds:
                    self.dealt, self.packed_seats, self.last_turn = set(), set(), None
                    self.deal_notices = 0
                    self.between_rounds = False
                self.dealt.add(m.roundSitPos)
                if m.roundSitPos == self.seat:
                    self.paid += BOOT
                    self.round += 1
            elif m.roundSitPos == self.seat and m.playerOpt.opt_type in (pb.OPT_BLIND, pb.OPT_CHAAL):
                self.paid += m.playerOpt.bet_amount
            if m.playerOpt.opt_type == pb.OPT_PACKED:
                self.packed_seats.add(m.roundSitPos)
            if m.playerOpt.opt_type == pb.OPT_SEEN and m.playerOpt.seenCards:
                if m.roundSitPos == self.seat:
                    self.own_cards = len(m.playerOpt.seenCards)
                else:
                    self.foreign_cards.append(m)
        elif name == "ReqDealCard":
            self.deal_notices += 1
        elif name == "ReqResult":
            self.results += 1
            self.between_rounds = True
            winners = list(m.winners) or [m.roundSitPos]
            if self.seat in winners:
                self.won += m.result // len(winners) + (m.result % len(winners) if winners[0] == self.seat else 0)
        elif name == "ReqUserInfo" and m.UserId == self.id:
            self.points = m.Points
        elif name == "ReqPlayerAction":
            if self.last_turn is not None and m.sitPos != self.last_turn and not self.between_rounds:
                # Turns go round the seats still in: every seat passed over is out of the round.
                seat = (self.last_turn + 1) % 5
                while seat != m.sitPos:
                    assert seat not in self.dealt or seat in self.packed_seats, (self.id, self.last_turn, m.sitPos)
                    seat = (seat + 1) % 5
                self.turns_checked += 1
            self.last_turn = m.sitPos
            if m.sitPos == self.seat and self.acts and not self.gone:
                assert self.points is None or self.points == START_POINTS - self.paid + self.won, self.id
                self.act(pb.OPT_BLIND, self.stake)
        elif name == "ReqLeaveRoom":
            self.leave = m

    def act(self, opt_type, bet=0):
        self.c.send(self.pb.ResPlayerOptAction(
            sitPos=self.seat, playerOpt=self.pb.PlayerOpt(opt_type=opt_type, bet_amount=bet),
            roomId=self.room_id, gameId="teen_patti", userId=self.id))

    def flush(self):
        """Handles everything sent before an answer asked for now."""
        self.c.send(self.pb.ResGameInfo(gameId="teen_patti"))
        while True:
            name, m = self.c.recv(timeout=5)
            if name == "ReqGameInfo":
                return
            self.on(name, m)

    def pump(self):
        """Handles what has arrived, without waiting for more."""
        while True:
            try:
                name, m = self.c.recv(timeout=0.02)
            except TimeoutError:
                return
            self.on(name, m)


def pump_until(people, done, timeout):
    deadline = time.monotonic() + timeout
    while not done():
        assert time.monotonic() < deadline, "timed out"
        for p in people:
            p.pump()


@pytest.mark.skipif(tplib.sanitized_build(), reason="a real-time flow of several rounds: the default build only")
def test_five_people_play_together_at_one_shared_table(server_factory, pb):
    srv = server_factory(gamedata=GAMEDATA, tcp=False)
    srv.wait_ready()
    clients = [tplib.WsClient(srv.ws_url) for _ in range(5)]
    try:
        # u3 never acts: its turns time out.
        people = [Person(c, pb, f"u{i}", acts=(i != 3)) for i, c in enumerate(clients[:5])]
        for p in people:
            p.join()
        pump_until(people, lambda: all(p.room_id for p in people), 10)
        assert len({p.room_id for p in people}) == 1, "the five meet at one table"
        assert sorted(p.seat for p in people) == [0, 1, 2, 3, 4]
        u0, u4 = people[0], people[4]

        # The first round: u0 looks at its cards once they are dealt; only u0 gets them.
        pump_until(people, lambda: u0.round >= 1 and u0.deal_notices > 0, 15)
        u0.act(pb.OPT_SEEN)
        pump_until(people, lambda: all(p.results >= 1 for p in people), 60)
        assert u0.own_cards == 3

        # The second round: u4 leaves as soon as it is dealt in; the round goes on and ends.
        pump_until(people, lambda: u4.round >= 2, 20)
        u4.gone = True
        u4.c.send(pb.ReqLeaveRoom(gameId="teen_patti", roomId=u4.room_id, userId="u4"))
        stayed = people[:4]
        pump_until(stayed, lambda: all(u4.seat in p.packed_seats for p in stayed), 10)
        # A sixth person comes while the round is played: it sits the round out in the seat u4 left.
        clients.append(tplib.WsClient(srv.ws_url))  # Opened now: a connection has 30 s to log in.
        late = Person(clients[5], pb, "u5")
        late.join()
        pump_until(stayed + [late], lambda: late.room_id is not None, 10)
        assert late.room_id == u0.room_id and late.seat == u4.seat
        first_result = min(p.results for p in stayed)
        pump_until(stayed + [late], lambda: all(p.results > first_result for p in stayed), 60)
        assert late.round == 0, "no boot and no cards in the round it joined during"
        everyone = stayed + [late]
        pump_until(everyone, lambda: late.round >= 1, 20)

        # u3 has let a turn go by in every round: the third stands it up.
        u3 = people[3]
        pump_until(everyone, lambda: u3.leave is not None, 90)
        assert u3.leave.leaveReason == "missed 3 turns in a row"
        pump_until(everyone, lambda: all(p.results >= u3.results + 1 for p in people[:3]), 60)

        for p in everyone:
            assert p.foreign_cards == [], (p.id, p.foreign_cards)
        for p in people[:3] + [late]:
            p.flush()
            assert p.points == START_POINTS - p.paid + p.won, p.id
        assert all(p.turns_checked > 5 for p in people[:3])
    finally:
        for c in clients:
            c.close()


def test_a_private_table_by_code(server_factory, pb):
    srv = server_factory(gamedata=GAMEDATA, tcp=False)
    srv.wait_ready()
    with tplib.WsClient(srv.ws_url) as a, tplib.WsClient(srv.ws_url) as b:
        tplib.login(a, "a", "a-nick")
        tplib.login(b, "b", "b-nick")
        b.send(pb.ResJoinRoom(userId="b", gameId="teen_patti", code="ZZZZZZ"))
        refusal = b.recv_until("ReqLeaveRoom")
        assert (refusal.roomId, refusal.leaveReason) == ("0", "no table with code ZZZZZZ")

        a.send(pb.ResCreateTable(userId="a", confId="p1", gameId="teen_patti"))
        created = a.recv_until("ReqJoinRoom")
        code = created.roomInfo.code
        assert len(code) == 6 and set(code) <= set("ABCDEFGHJKLMNPQRSTUVWXYZ23456789"), code
        assert [p.IsPerson for p in created.roomInfo.ReqPlayers] == [True]

        b.send(pb.ResJoinRoom(userId="b", gameId="teen_patti", code=code))
        joined = b.recv_until("ReqJoinRoom")
        assert joined.roomId == created.roomId and joined.roomInfo.code == code
        assert sorted(p.Id for p in joined.roomInfo.ReqPlayers) == ["a", "b"]
        # Two people make a round: whoever has the first turn packs, and the other wins the boots.
        seats = {created.sitPos: (a, "a"), joined.sitPos: (b, "b")}
        turn = a.recv_until("ReqPlayerAction", timeout=20)
        assert turn.roomId == created.roomId and turn.sitPos in seats
        client, user = seats[turn.sitPos]
        client.send(pb.ResPlayerOptAction(sitPos=turn.sitPos, playerOpt=pb.PlayerOpt(opt_type=pb.OPT_PACKED),
                                          roomId=created.roomId, gameId="teen_patti", userId=user))
        result = a.recv_until("ReqResult", timeout=10)
        assert list(result.winners) == [s for s in seats if s != turn.sitPos], result
        assert result.roomId == created.roomId

        for c, user in ((a, "a"), (b, "b")):
            c.send(pb.ReqLeaveRoom(gameId="teen_patti", roomId=created.roomId, userId=user))
            c.recv_until("ReqLeaveRoom")
        b.send(pb.ResJoinRoom(userId="b", gameId="teen_patti", code=code))
        assert b.recv_until("ReqLeaveRoom").leaveReason == f"no table with code {code}"


def test_a_side_show_between_two_people_is_answered_by_the_person_asked(server_factory, pb):
    srv = server_factory(gamedata=GAMEDATA, tcp=False)
    srv.wait_ready()
    with tplib.WsClient(srv.ws_url) as a, tplib.WsClient(srv.ws_url) as b, tplib.WsClient(srv.ws_url) as c:
        for client, user in ((a, "a"), (b, "b"), (c, "c")):
            tplib.login(client, user, user + "-nick")
        a.send(pb.ResCreateTable(userId="a", confId="p1", gameId="teen_patti"))
        created = a.recv_until("ReqJoinRoom")
        room_id, code = created.roomId, created.roomInfo.code
        seats = {"a": created.sitPos}
        for client, user in ((b, "b"), (c, "c")):
            client.send(pb.ResJoinRoom(userId=user, gameId="teen_patti", code=code))
            seats[user] = client.recv_until("ReqJoinRoom").sitPos
        assert sorted(seats.values()) == [0, 1, 2]
        people = {"a": a, "b": b, "c": c}

        def act(user, opt_type, bet=0):
            people[user].send(pb.ResPlayerOptAction(sitPos=seats[user], roomId=room_id, gameId="teen_patti",
                                                    userId=user,
                                                    playerOpt=pb.PlayerOpt(opt_type=opt_type, bet_amount=bet)))

        # Everybody looks at the cards once they are dealt.
        for client in (a, b, c):
            client.recv_until("ReqDealCard", timeout=15)
        for user in people:
            act(user, pb.OPT_SEEN)
        # The first turn is the dealer's (a, the first to sit); a chaals, then b asks a for a side show.
        by_seat = {seat: user for user, seat in seats.items()}
        turn = c.recv_until("ReqPlayerAction", timeout=15)
        first = by_seat[turn.sitPos]
        after = by_seat[(turn.sitPos + 1) % 3]
        act(first, pb.OPT_CHAAL, 2 * BOOT)
        while True:
            turn = c.recv_until("ReqPlayerAction", timeout=10)
            if turn.sitPos == seats[after]:
                break
        act(after, pb.OPT_SITESHOW)
        request = people[first].recv_until("SiteShowRequest", timeout=10)
        assert (request.InitiatorSitPos, request.OpponentSitPos) == (seats[after], seats[first])
        assert request.roomId == room_id
        act(first, pb.OPT_AGREESITESHOW)
        shown = {}
        deadline = time.monotonic() + 10
        while len(shown) < 2:
            name, m = c.recv(timeout=max(0.1, deadline - time.monotonic()))
            if name == "ReqRound" and m.playerOpt.opt_type == pb.OPT_AGREESITESHOW:
                shown[m.roundSitPos] = len(m.playerOpt.seenCards)
        assert shown == {seats[first]: 3, seats[after]: 3}, "the third person sees both hands compared"
