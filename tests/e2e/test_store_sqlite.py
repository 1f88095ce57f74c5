"""Store "sqlite:PATH": points that survive a restart and a SIGKILL, start-up failures that name the
database, and the one-session rule of a single server."""

import signal
import sqlite3
import time

import pytest

import storelib
import tplib


@pytest.fixture
def restarts():
    r = storelib.Restarts()
    yield r
    problems = r.stop()
    if problems:
        pytest.fail("\n".join(problems), pytrace=False)


def sqlite_server(server_factory, prepare=None, seed=storelib.SEED):
    return server_factory(config=storelib.store_config("sqlite:users.db"), gamedata=storelib.GAMEDATA, tcp=False,
                          extra_args=("--seed", seed), prepare=prepare)


def test_settled_points_survive_a_sigkill_and_a_restart(server_factory, restarts, pb):
    srv = sqlite_server(server_factory)
    srv.wait_ready()
    with tplib.WsClient(srv.ws_url) as c:
        # The join goes out right behind the login: it is still the join of a logged-in user.
        c.send(pb.ResLogin(userId="u1", nikeName="first"))
        c.send(pb.ResJoinRoom(userId="u1", confId="c1", gameId="teen_patti"))
        assert c.recv_until("ReqLogin").points == 1000
        join = c.recv_until("ReqJoinRoom")
        infos = storelib.play_until_points(c, pb, "u1", join.roomId, 1000)
    settled = infos[-1]
    time.sleep(1)
    assert srv.stop(signal.SIGKILL) == -signal.SIGKILL

    again = restarts.start(srv)
    with tplib.WsClient(again.ws_url) as c:
        ans = tplib.login(c, "u1", "renamed")
        assert (ans.points, ans.nikeName) == (settled, "renamed")
        assert tplib.login(tplib.WsClient(again.ws_url), "u2", "new").points == 1000
    assert again.stop() == 0

    db = sqlite3.connect(srv.root / "users.db")
    assert db.execute("PRAGMA journal_mode").fetchone() == ("wal",)
    assert dict(db.execute("SELECT user_id, points FROM users")) == {"u1": settled, "u2": 1000}
    assert db.execute("SELECT nickname FROM users WHERE user_id='u1'").fetchone() == ("renamed",)
    # Classic tables change points only by a win: the ledger holds the wins, and adds up to the points.
    assert {r for (r,) in db.execute("SELECT reason FROM ledger WHERE user_id='u1'")} == {"win"}
    assert _points_off_ledger(db) == []
    db.close()

    third = restarts.start(srv)
    with tplib.WsClient(third.ws_url) as c:
        assert tplib.login(c, "u1", "x").points == settled


def _points_off_ledger(db):
    """Users whose points are not 1000 plus the sum of their ledger."""
    return db.execute("SELECT u.user_id FROM users u LEFT JOIN ledger l ON l.user_id = u.user_id "
                      "GROUP BY u.user_id HAVING u.points != 1000 + coalesce(sum(l.delta), 0)").fetchall()


def version_one(root):
    db = sqlite3.connect(root / "users.db")
    db.executescript("CREATE TABLE users (user_id TEXT PRIMARY KEY NOT NULL, nickname TEXT NOT NULL, "
                     "points INTEGER NOT NULL); INSERT INTO users VALUES ('u1', 'old', 1450), ('u2', 'b', 1000);"
                     "PRAGMA user_version = 1;")
    db.commit()
    db.close()


def test_a_version_one_file_is_migrated_at_start_and_its_points_kept(server_factory, pb):
    srv = sqlite_server(server_factory, prepare=version_one)
    srv.wait_ready()
    srv.wait_for_line(f"store sqlite:{srv.root / 'users.db'}: schema version 1 migrated to 2")
    with tplib.WsClient(srv.ws_url) as c:
        assert tplib.login(c, "u1", "again").points == 1450
    assert srv.stop() == 0
    db = sqlite3.connect(srv.root / "users.db")
    assert db.execute("PRAGMA user_version").fetchone() == (2,)
    assert db.execute("SELECT user_id, delta, reason FROM ledger").fetchall() == [("u1", 450, "opening")]
    assert _points_off_ledger(db) == []
    db.close()


def other_schema(root):
    db = sqlite3.connect(root / "users.db")
    db.execute("CREATE TABLE accounts (id INTEGER PRIMARY KEY, balance INTEGER)")
    db.commit()
    db.close()


@pytest.mark.parametrize("store, prepare, text", [
    ("sqlite:missing/users.db", None, "missing/users.db: cannot open the database"),
    ("sqlite:users.db", other_schema, "users.db: wrong schema: version 0"),
    ("mysql://db:3306", None, 'unknown Store "mysql://db:3306"'),
], ids=["unopenable path", "another schema", "unknown kind"])
def test_a_store_it_cannot_use_stops_the_start(server_factory, store, prepare, text):
    srv = server_factory(config=storelib.store_config(store), tcp=False, prepare=prepare)
    assert srv.wait() == 1
    fatal = [line for line in srv.output().splitlines() if "[fatal  ]" in line]
    assert len(fatal) == 1 and text in fatal[0], srv.output()
    if "sqlite:" in store:
        assert str(srv.root / store[len("sqlite:"):]) in fatal[0]


def test_a_second_login_of_one_user_closes_the_first(server_factory, pb):
    srv = sqlite_server(server_factory)
    srv.wait_ready()
    with tplib.WsClient(srv.ws_url) as first, tplib.WsClient(srv.ws_url) as second:
        assert tplib.login(first, "dup", "one").points == 1000
        ans = tplib.login(second, "dup", "two")
        assert (ans.userId, ans.nikeName, ans.points) == ("dup", "two", 1000)
        assert first.expect_closed(timeout=15) is not None
        second.send(pb.ResHeartBeat(msg="ping"))
        assert second.recv_until("ReqHeartBeat").msg == "pong"


STANDARD_ONLY = {"teen_patti_conf.json": {**storelib.GAMEDATA["teen_patti_conf.json"], "room_list": [
    {**storelib.GAMEDATA["teen_patti_conf.json"]["room_list"][0], "ConfId": "s1", "rules": "standard"}]}}


@pytest.mark.parametrize("allow, gamedata, starts", [
    (None, storelib.GAMEDATA, False),
    (False, storelib.GAMEDATA, False),
    (True, storelib.GAMEDATA, True),
    (None, STANDARD_ONLY, True),
], ids=["classic, flag absent", "classic, flag false", "classic, allowed", "standard only"])
def test_a_classic_configuration_beside_a_store_needs_allowing(server_factory, allow, gamedata, starts):
    config = {"Store": "sqlite:users.db"}
    if allow is not None:
        config["AllowClassicWithStore"] = allow
    srv = server_factory(config=config, gamedata={**storelib.GAMEDATA, **gamedata}, tcp=False)
    if starts:
        srv.wait_ready()
        assert srv.stop() == 0
        return
    assert srv.wait() == 1
    fatal = [line for line in srv.output().splitlines() if "[fatal  ]" in line]
    assert len(fatal) == 1, srv.output()
    assert "table configuration c1 has classic rules" in fatal[0] and "sqlite:" in fatal[0]
    assert "AllowClassicWithStore" in fatal[0]
