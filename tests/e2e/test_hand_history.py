"""Deals anyone can check, and the hand history, against the real server.

A client at a provable table checks every reveal against the commitment and the cards it saw itself (its own
hand once seen, every hand shown), rebuilt from the seeds by tests/e2e/provable.py; client seeds sent too early
or too late do not count. The hand history's records of classic, standard and shared tables are valid against
docs/hand-history.schema.json, SIGHUP opens the file again after a rotation, and teenpatti-audit passes the
records and the SQLite store, and names the record it finds tampered with. Think times are short and every
client packs on its first turn, so that rounds end within seconds.
"""

import json
import signal
import sqlite3
import subprocess
import time
import urllib.request

import jsonschema
import pytest

import provable
import storelib
import tplib

THINK_TIME = 2
BOOT = 10
SCHEMA = json.loads((tplib.REPO / "docs" / "hand-history.schema.json").read_text())


def _room(conf_id, rules=None, seating=None, deals=None):
    room = {"boot": str(BOOT), "minBuyin": "100", "chaalLimmit": "40", "potLimit": "0", "totalPlayers": "5",
            "roomLevel": "1", "ConfId": conf_id, "type": "t"}
    for key, value in (("rules", rules), ("seating", seating), ("deals", deals)):
        if value:
            room[key] = value
    return room


GAMEDATA = {
    "teen_patti_conf.json": {
        "game_id": "teen_patti", "name": "Teen Patti", "status": 1, "think_time": THINK_TIME,
        "room_list": [
            _room("c1"),
            _room("p1", rules="standard", deals="provable"),
            _room("h1", rules="standard", seating="shared", deals="provable"),
        ],
    },
    "robot_name.json": {"name": ["Asha", "Ravi", "Meera", "Kiran", "Dev"]},
    "robot_head_image.json": {"head_image": ["h1.png", "h2.png"]},
}


def audit_binary():
    path = tplib.server_binary().parent / "teenpatti-audit"
    if not path.exists():
        pytest.skip(f"{path} is not built")
    return path


class Table:
    """One person at one table who packs at each first turn (having looked at its cards), and keeps what a
    verifier needs: each deal's commitment, the dealing order, its own cards and every hand shown."""

    def __init__(self, c, pb, user, conf_id):
        self.c, self.pb, self.user = c, pb, user
        tplib.login(c, user, user + "-nick")
        c.send(pb.ResJoinRoom(userId=user, confId=conf_id, gameId="teen_patti"))
        join = c.recv_until("ReqJoinRoom")
        self.room_id, self.seat = join.roomId, join.sitPos
        self.commits = {}    # deal -> commitment
        self.order = []      # Seats in dealing order, this round.
        self.seen = {}       # seat -> cards this round (own once seen, others shown).
        self.reveals = []    # (reveal, order, seen) of every round revealed.
        self.results = 0
        self.sent_seeds = {}  # deal -> the seed that should count
        self.on_commit = None
        self.on_first_card = None

    def act(self, opt_type):
        self.c.send(self.pb.ResPlayerOptAction(sitPos=self.seat, playerOpt=self.pb.PlayerOpt(opt_type=opt_type),
                                               roomId=self.room_id, gameId="teen_patti", userId=self.user))

    def seed(self, deal, text):
        self.c.send(self.pb.ResClientSeed(roomId=self.room_id, deal=deal, seed=text))

    def pump(self, timeout):
        pb = self.pb
        name, m = self.c.recv(timeout=timeout)
        if name == "ReqDealCommit":
            assert m.roomId == self.room_id
            self.commits[m.deal] = m.commitment
            self.order, self.seen = [], {}
            if self.on_commit:
                self.on_commit(m.deal)
        elif name == "ReqDealCard" and m.index == 0:
            if not self.order and self.on_first_card:
                self.on_first_card(max(self.commits))
            self.order.append(m.sitPos)
        elif name == "ReqRound" and m.playerOpt.seenCards:
            self.seen[m.roundSitPos] = [(card.Color, card.Point) for card in m.playerOpt.seenCards]
        elif name == "ReqPlayerAction" and m.sitPos == self.seat:
            self.act(pb.OPT_SEEN)
            self.act(pb.OPT_PACKED)
        elif name == "ReqResult":
            self.results += 1
        elif name == "ReqDealReveal":
            self.reveals.append((m, list(self.order), dict(self.seen)))
        return name, m

    def play(self, rounds, timeout):
        deadline = time.monotonic() + timeout
        while len(self.reveals) < rounds:
            self.pump(max(0.1, deadline - time.monotonic()))


def check_reveal(table, reveal, order, seen):
    """The reveal against the commitment and every hand the client saw: the empty list when all agree."""
    server_seed = bytes.fromhex(reveal.serverSeed)
    problems = []
    if provable.commitment(server_seed) != table.commits.get(reveal.deal):
        problems.append(f"deal {reveal.deal}: the seed does not match the commitment")
    deck = provable.deck(server_seed, reveal.clientSeed, reveal.roomId, reveal.deal)
    hands = {seat: deck[3 * i:3 * i + 3] for i, seat in enumerate(order)}
    for seat, cards in seen.items():
        if hands.get(seat) != cards:
            problems.append(f"deal {reveal.deal}: seat {seat} showed {cards}, the seeds deal {hands.get(seat)}")
    return problems


def test_a_provable_table_proves_every_round_and_counts_only_seeds_in_time(server_factory, pb):
    srv = server_factory(gamedata=GAMEDATA, ws=False)
    srv.wait_ready()
    with tplib.TcpClient(srv.tcp_port) as c:
        t = Table(c, pb, "u1", "p1")

        def on_commit(deal):
            # A seed for the next deal comes before its commitment, the counted one in time.
            t.seed(deal + 1, f"early-{deal + 1}")
            t.sent_seeds[deal] = f"mine-{deal}"
            t.seed(deal, f"mine-{deal}")

        t.on_commit = on_commit
        # Sent once the hands are dealt: too late.
        t.on_first_card = lambda deal: t.seed(deal, f"late-{deal}")
        t.play(rounds=3, timeout=90)

    assert [r.deal for r, _, _ in t.reveals] == [1, 2, 3]
    for reveal, order, seen in t.reveals:
        assert reveal.roomId == t.room_id
        assert reveal.clientSeed == t.sent_seeds[reveal.deal]
        assert len(order) >= 2 and t.seat in seen, (order, seen)
        assert check_reveal(t, reveal, order, seen) == []
    # The check does fail: a seen hand other than the seeds', and a seed other than the committed one.
    reveal, order, seen = t.reveals[0]
    other = dict(seen)
    other[t.seat] = list(reversed(seen[t.seat]))
    assert check_reveal(t, reveal, order, other) != []
    t.commits[reveal.deal] = provable.commitment(b"\0" * 32)
    assert check_reveal(t, reveal, order, seen) != []


def _records(path):
    return [json.loads(line) for line in path.read_text().splitlines()]


def _wait_for_records(path, count, timeout=30):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if path.exists() and len(path.read_text().splitlines()) >= count:
            return _records(path)
        time.sleep(0.1)
    raise TimeoutError(f"{path} holds fewer than {count} records")


def test_records_of_every_kind_of_table_follow_the_schema_and_the_audit_checks_them(server_factory, pb, tmp_path):
    db = tmp_path / "points.db"
    history = tmp_path / "hands.jsonl"
    http_port = tplib.free_port()
    srv = server_factory(config={"HandHistory": f"file:{history}", "Store": f"sqlite:{db}",
                                 "AllowClassicWithStore": True, "HTTPAddr": f"127.0.0.1:{http_port}"},
                         gamedata=GAMEDATA, ws=False)
    srv.wait_ready()
    clients = [tplib.TcpClient(srv.tcp_port) for _ in range(3)]
    try:
        tables = [Table(c, pb, f"u{i}", conf) for i, (c, conf) in enumerate(zip(clients, ["c1", "p1", "h1"]))]
        deadline = time.monotonic() + 60
        while any(t.results < 2 for t in tables):
            for t in tables:
                try:
                    t.pump(0.05)
                except TimeoutError:
                    pass
            assert time.monotonic() < deadline, [t.results for t in tables]
        # The rotation: the file moves away, SIGHUP opens a new one at the path, where the next rounds go.
        rotated = tmp_path / "hands.jsonl.1"
        history.rename(rotated)
        srv.proc.send_signal(signal.SIGHUP)
        srv.wait_for_line("hand history: reopening on SIGHUP")
        goal = [t.results + 1 for t in tables]
        while any(t.results < g for t, g in zip(tables, goal)):
            for t in tables:
                try:
                    t.pump(0.05)
                except TimeoutError:
                    pass
            assert time.monotonic() < deadline + 60
    finally:
        for c in clients:
            c.close()
    fresh = _wait_for_records(history, 1)
    written = len(_records(rotated)) + len(fresh)
    with urllib.request.urlopen(f"http://127.0.0.1:{http_port}/metrics", timeout=10) as answer:
        metrics = answer.read().decode()
    assert srv.stop() == 0
    counted = {line.split()[0]: float(line.split()[1]) for line in metrics.splitlines()
               if line.startswith("teenpatti_hand_records_")}
    assert counted["teenpatti_hand_records_dropped_total"] == 0
    assert counted["teenpatti_hand_records_written_total"] >= written
    records = _records(rotated) + _records(history)
    assert len(records) >= 6 and len(fresh) >= 1

    validator = jsonschema.Draft202012Validator(SCHEMA)
    for r in records:
        validator.validate(r)
    kinds = {(r["conf"], r["rules"], r["seating"], "provable" in r) for r in records}
    assert kinds >= {("c1", "classic", "solo", False), ("p1", "standard", "solo", True),
                     ("h1", "standard", "shared", True)}, kinds
    for r in records:
        people = [s for s in r["seats"] if s["kind"] == "person"]
        assert [c["user"] for c in r["changes"]] == [s["user"] for s in people]

    audit = audit_binary()
    whole = tmp_path / "all.jsonl"
    whole.write_text("".join(json.dumps(r) + "\n" for r in records))
    passed = subprocess.run([str(audit), "--sqlite", str(db), str(whole)], capture_output=True, text=True,
                            timeout=60)
    assert passed.returncode == 0, passed.stdout + passed.stderr

    # One record's pot off by one, then one person's change off by one against the ledger.
    for field in ("pot", "change"):
        tampered = [json.loads(json.dumps(r)) for r in records]
        victim = next(r for r in tampered if r["rules"] == "standard" and r["changes"])
        if field == "pot":
            victim["result"]["pot"] += 1
        else:
            victim["changes"][0]["change"] += 1
        bad = tmp_path / f"bad-{field}.jsonl"
        bad.write_text("".join(json.dumps(r) + "\n" for r in tampered))
        failed = subprocess.run([str(audit), "--sqlite", str(db), str(bad)], capture_output=True, text=True,
                                timeout=60)
        assert failed.returncode == 1, failed.stdout + failed.stderr
        assert f"room {victim['room']} deal {victim['deal']}" in failed.stdout, failed.stdout

    # The store itself: every user's points are 1000 plus the ledger.
    with sqlite3.connect(db) as conn:
        rows = conn.execute("SELECT u.points, 1000 + COALESCE(SUM(l.delta), 0) FROM users u "
                            "LEFT JOIN ledger l ON l.user_id = u.user_id GROUP BY u.user_id").fetchall()
    assert rows and all(points == expected for points, expected in rows), rows


def test_a_hand_history_that_cannot_be_opened_stops_the_start(server_factory, tmp_path):
    srv = server_factory(config={"HandHistory": f"file:{tmp_path}/missing/dir/hands.jsonl"}, gamedata=GAMEDATA)
    assert srv.wait() == 1
    assert f"{tmp_path}/missing/dir/hands.jsonl" in srv.output()


def test_on_redis_the_rounds_go_to_the_stream_and_the_audit_reads_them(server_factory, pb, tmp_path):
    redis = storelib.Redis(tmp_path / "redis")
    try:
        srv = server_factory(config={"Store": redis.url, "AllowClassicWithStore": True, "HandHistory": "redis",
                                     "HandHistoryMaxLen": 100},
                             gamedata=GAMEDATA, ws=False)
        srv.wait_ready()
        with tplib.TcpClient(srv.tcp_port) as c:
            t = Table(c, pb, "u1", "p1")
            t.play(rounds=2, timeout=60)
        deadline = time.monotonic() + 10
        while redis.command("XLEN", "teenpatti:hands") < 2:
            assert time.monotonic() < deadline, "the rounds did not reach the stream"
            time.sleep(0.1)
        entries = redis.command("XRANGE", "teenpatti:hands", "-", "+")
        records = [json.loads(fields[fields.index("record") + 1]) for _, fields in entries]
        validator = jsonschema.Draft202012Validator(SCHEMA)
        for r in records:
            validator.validate(r)
        assert [r["deal"] for r in records][:2] == [1, 2]
        assert all(r["room"] == t.room_id for r in records[:2])

        audited = subprocess.run([str(audit_binary()), "--redis", f"127.0.0.1:{redis.port}"], capture_output=True,
                                 text=True, timeout=60)
        assert audited.returncode == 0, audited.stdout + audited.stderr
        assert "rounds checked: " in audited.stdout
    finally:
        redis.stop()
