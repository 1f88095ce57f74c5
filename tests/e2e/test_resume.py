"""A dropped connection gets its seat back when the user logs in again within ResumeSeconds.

Every wait is bounded; the think time is short so that a turn comes round quickly.
"""

import time

import tplib
from test_http import _families, _value
from test_rounds import GAMEDATA, LONG_WAIT, Table

FATAL = "[fatal  ] "


def test_a_client_that_drops_mid_round_gets_its_table_back_and_plays_on(server_factory, pb):
    http_port = tplib.free_port()
    srv = server_factory(config={"ResumeSeconds": 20, "HTTPAddr": f"127.0.0.1:{http_port}"}, gamedata=GAMEDATA,
                         tcp=False)
    srv.wait_ready()
    with tplib.WsClient(srv.ws_url) as c:
        t = Table(c, pb, "u1")
        c.recv_until("ReqDealCard", timeout=15)
        room_id = t.room_id
    # The server accepts the next connection on another shard when it has more than one: the table stays
    # where it was and the connection's messages go to it.
    with tplib.WsClient(srv.ws_url) as c:
        ans = tplib.login(c, "u1", "u1-again")
        assert ans.points == 1000
        join = c.recv_until("ReqJoinRoom", timeout=10)
        assert join.roomId == room_id and join.sitPos == 4
        c.seen.clear()
        deadline = time.monotonic() + LONG_WAIT
        while c.recv_until("ReqPlayerAction", timeout=max(0.1, deadline - time.monotonic())).sitPos != 4:
            pass
        c.send(pb.ResPlayerOptAction(sitPos=4, playerOpt=pb.PlayerOpt(opt_type=pb.OPT_CHAAL, bet_amount=100),
                                     roomId=room_id, gameId="teen_patti", userId="u1"))
        deadline = time.monotonic() + 15
        while True:
            rnd = c.recv_until("ReqRound", timeout=max(0.1, deadline - time.monotonic()))
            if rnd.roundSitPos == 4 and rnd.playerOpt.opt_type == pb.OPT_CHAAL:
                break
    # The second connection has closed too: its seat is kept again once the server has seen the close.
    deadline = time.monotonic() + 10
    while True:
        families = _families(http_port)
        kept = _value(families, "teenpatti_seats_kept_users", "teenpatti_seats_kept_users")
        if kept == 1 or time.monotonic() > deadline:
            break
        time.sleep(0.05)
    assert _value(families, "teenpatti_seats_resumed", "teenpatti_seats_resumed_total") == 1
    assert kept == 1
    assert srv.stop() == 0


def test_a_resume_window_out_of_range_is_fatal(server_factory):
    srv = server_factory(config={"ResumeSeconds": 601})
    assert srv.wait() == 1
    out = srv.output()
    assert FATAL in out and "ResumeSeconds 601" in out, out
