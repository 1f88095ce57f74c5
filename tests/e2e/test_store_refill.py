"""RefillHours with Store "sqlite:PATH": a user below the smallest minimum buy-in of the standard tables gets
1000 points back at a login, told in a tip, and not again within the hours; settings out of range stop the
start."""

import json
import sqlite3
import time

import pytest

import storelib
import tplib
from test_store_sqlite import restarts  # noqa: F401 (a fixture)

TIP = "You were out of points: your points are back to 1000."
HOURS = 24
# The smallest minBuyin of the standard tables in bin/gamedata/teen_patti_conf.json.
SMALLEST_STANDARD_MIN_BUYIN = 100


def set_points(root, user_id, points):
    """Writes the user's points into the database file, as another process may while the server runs."""
    db = sqlite3.connect(root / "users.db")
    db.execute("UPDATE users SET points = ? WHERE user_id = ?", (points, user_id))
    db.commit()
    db.close()


def stored(root, user_id):
    db = sqlite3.connect(root / "users.db")
    row = db.execute("SELECT points, refilled_at FROM users WHERE user_id = ?", (user_id,)).fetchone()
    db.close()
    return row


def login_and_tips(c, pb, user_id):
    """Logs in; returns the ReqLogin and the texts of the tips that arrive before the heartbeat's answer."""
    ans = tplib.login(c, user_id, "broke")
    c.seen.clear()
    c.send(pb.ResHeartBeat(msg="ping"))
    c.recv_until("ReqHeartBeat")
    return ans, [msg.msg for name, msg in c.seen if name == "ReqRoomTipsMessage"]


def test_a_user_out_of_points_gets_them_back_once_within_the_hours(server_factory, restarts, pb):  # noqa: F811
    # A file as a server without RefillHours leaves it, its user below the minimum.
    before = server_factory(config=storelib.store_config("sqlite:users.db"), tcp=False)
    before.wait_ready()
    with tplib.WsClient(before.ws_url) as c:
        assert tplib.login(c, "u1", "broke").points == 1000
    assert before.stop() == 0
    low = SMALLEST_STANDARD_MIN_BUYIN - 60
    set_points(before.root, "u1", low)

    conf = before.root / "bin" / "conf" / "server.json"
    conf.write_text(json.dumps({**json.loads(conf.read_text()), "RefillHours": HOURS}))
    srv = restarts.start(before)
    started = int(time.time())
    with tplib.WsClient(srv.ws_url) as c:
        ans = tplib.login(c, "u1", "broke")
        assert ans.points == 1000
        # The tip comes right behind the answer.
        name, tip = c.recv()
        assert (name, tip.msg) == ("ReqRoomTipsMessage", TIP)
    points, refilled_at = stored(srv.root, "u1")
    assert points == 1000 and started - 1 <= refilled_at <= int(time.time()) + 1

    # Out of points again within the hours: the login reads them as they are, without a tip.
    set_points(srv.root, "u1", low)
    with tplib.WsClient(srv.ws_url) as c:
        ans, tips = login_and_tips(c, pb, "u1")
        assert (ans.points, tips) == (low, [])
    assert stored(srv.root, "u1") == (low, refilled_at)

    # A user at the minimum is not refilled.
    with tplib.WsClient(srv.ws_url) as c:
        tplib.login(c, "u2", "enough")
    set_points(srv.root, "u2", SMALLEST_STANDARD_MIN_BUYIN)
    with tplib.WsClient(srv.ws_url) as c:
        ans, tips = login_and_tips(c, pb, "u2")
        assert (ans.points, tips) == (SMALLEST_STANDARD_MIN_BUYIN, [])
    assert stored(srv.root, "u2") == (SMALLEST_STANDARD_MIN_BUYIN, None)


@pytest.mark.parametrize("config, text", [
    ({"RefillHours": -1}, "RefillHours -1 is out of range: it must be from 0 to 8784"),
    ({"RefillHours": 100000}, "RefillHours 100000 is out of range: it must be from 0 to 8784"),
], ids=["negative", "beyond a year"])
def test_a_refill_setting_it_cannot_use_stops_the_start(server_factory, config, text):
    srv = server_factory(config=storelib.store_config("sqlite:users.db", **config), tcp=False)
    assert srv.wait() == 1
    fatal = [line for line in srv.output().splitlines() if "[fatal  ]" in line]
    assert len(fatal) == 1 and text in fatal[0], srv.output()
