"""Three servers sharing one Redis, 300 users on them for two minutes (teenpatti-load moves): each plays at a
standard table and logs in on another server every 1 to 5 s, leaving its old connection for the old server to
close. Logins stay fast through thousands of hand-overs, no user ever holds two live sessions, every server
stops at SIGINT within 5 s with everything stored, and each user's points in Redis are 1000 plus its ledger
and the points the user saw last.

The tool sits next to the server binary (TP_SERVER), as in test_load.py.
"""

import json
import os
import pathlib
import subprocess
import time

import pytest

import storelib
import tplib
from test_store_redis_faults import LEASE_SECONDS, ShippedRedis, assert_points_add_up_once

LOAD = pathlib.Path(os.environ.get("TP_SERVER", tplib.server_binary())).parent / "teenpatti-load"

SERVERS = 3
USERS = 300
RUN_SECONDS = 120
MOVE_MIN, MOVE_MAX = 1, 5
# A login, hand-over included, is a few round trips to Redis; one that waited for a lease to run out instead
# takes seconds, and one that took the whole lease means a release that never came.
LOGIN_P99_MS = 1000
LOGIN_MAX_MS = LEASE_SECONDS * 1000
STOP_SECONDS = 5
# The tool's own bound past its duration: the launch, the wind-down and its 15 s wait for old connections.
TOOL_SLACK = 60
PREFIX = "mv"

# Standard tables only: a server beside a store refuses classic ones. The pot limit ends a round within a
# few turns, so that boots, bets and wins keep changing the points.
STANDARD_ROOM = {"boot": "10", "minBuyin": "100", "chaalLimmit": "80", "potLimit": "300", "totalPlayers": "5",
                 "roomLevel": "1", "ConfId": "s1", "type": "classic", "rules": "standard"}
GAMEDATA = dict(storelib.GAMEDATA, **{"teen_patti_conf.json": {
    "game_id": "teen_patti", "name": "Teen Patti", "status": 1, "think_time": 2, "room_list": [STANDARD_ROOM],
}})


@pytest.fixture
def redis(tmp_path):
    r = ShippedRedis(tmp_path / "redis")
    yield r
    r.stop()


def test_users_moving_between_three_servers_keep_one_session_and_their_points(server_factory, redis):
    if not LOAD.is_file():
        pytest.skip(f"{LOAD} not built")
    config = {"Store": redis.url, "LogLevel": "release", "MaxConnNum": 4 * USERS}
    servers = [server_factory(config=config, gamedata=GAMEDATA, tcp=False) for _ in range(SERVERS)]
    for s in servers:
        s.wait_ready()

    run = subprocess.run(
        [str(LOAD), "moves", "--port", ",".join(str(s.ws_port) for s in servers), "-c", str(USERS),
         "-d", str(RUN_SECONDS), "--conf", "s1", "--move-min", str(MOVE_MIN), "--move-max", str(MOVE_MAX),
         "--timeout", str(LEASE_SECONDS), "--user-prefix", PREFIX, "--json", "--quiet"],
        capture_output=True, text=True, timeout=RUN_SECONDS + TOOL_SLACK)
    assert run.stdout.strip(), run.stderr
    report = json.loads(run.stdout)
    rtt = report["login_rtt_ms"]
    print(f"logins {report['logins']}, moves {report['moves']}, login p50 {rtt['p50']:.1f} ms, "
          f"p99 {rtt['p99']:.1f} ms, max {rtt['max']:.1f} ms, probes {report['probes']}, "
          f"slow logins {report['slow_logins']}")

    # The run moved as asked (every user at least once in 2 * MOVE_MAX seconds), and every user left its last
    # table before its connection closed.
    assert report["errors"] == 0, report["first_error"]
    assert report["connections_lost"] == 0 and report["unsettled"] == 0
    assert report["moves"] >= USERS * RUN_SECONDS // (2 * MOVE_MAX)
    assert report["login_failures"] == 0
    assert report["logins"] == USERS + report["moves"] == rtt["n"]
    assert rtt["p99"] < LOGIN_P99_MS, (rtt, report["slow_logins"])
    assert rtt["max"] < LOGIN_MAX_MS, (rtt, report["slow_logins"])
    assert (report["doubles"], report["double_users"]) == (0, [])
    assert (report["lingering"], report["lingering_users"]) == (0, [])
    assert run.returncode == 0, run.stderr

    for s in servers:
        began = time.monotonic()
        code = s.stop(timeout=STOP_SECONDS)
        took = time.monotonic() - began
        print(f"server on {s.ws_port} stopped in {took:.2f} s")
        assert not s.killed and code == 0, f"server in {s.root}: exit {code} after {took:.1f} s"
        assert "not stored at stop" not in s.output() + s.errors()

    users = [f"{PREFIX}{i}" for i in range(USERS)]
    assert sorted(report["points"]) == sorted(users)
    assert_points_add_up_once(redis, users)
    stored = {u: int(redis.command("HGET", f"teenpatti:user:{u}", "points")) for u in users}
    differ = {u: (stored[u], report["points"][u]) for u in users if stored[u] != report["points"][u]}
    assert not differ, f"(stored, last seen) of {len(differ)} users: {differ}"
    # The points moved: the check above compared more than users left at their first 1000.
    assert sum(p != 1000 for p in stored.values()) > USERS // 2
