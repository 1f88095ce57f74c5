"""What a hostile client cannot do: flood the log, open tables it cannot see or without bound, or log in
without the account service's token; and a clean stop writes no error line per connection. Every wait is
bounded."""

import hashlib
import hmac
import re
import time

import tplib

SECRET = "s3cret"


def token_for(user_id, expiry):
    mac = hmac.new(SECRET.encode(), f"{user_id}.{expiry}".encode(), hashlib.sha256).hexdigest()
    return f"{expiry}.{mac}"


def join(pb, c, user_id="u1"):
    c.send(pb.ResJoinRoom(userId=user_id, confId="1", gameId="teen_patti"))


def ping(pb, c):
    """Returns once everything the connection sent before has been handled."""
    c.send(pb.ResHeartBeat(msg="ping"))
    c.recv_until("ReqHeartBeat")


def test_actions_naming_an_unknown_room_write_ten_lines_a_second_and_a_count(server_factory, pb):
    srv = server_factory()
    srv.wait_ready()
    text = "Teen_Patti_Room is nil"
    with tplib.WsClient(srv.ws_url) as c:
        tplib.login(c, "u1", "nick")
        action = pb.ResPlayerOptAction(sitPos=4, playerOpt=pb.PlayerOpt(opt_type=pb.OPT_CHAAL, bet_amount=50),
                                       roomId="no_such_room", gameId="teen_patti", userId="u1")
        started = time.monotonic()
        for _ in range(1000):
            c.send(action)
        ping(pb, c)
        seconds = time.monotonic() - started
        time.sleep(1.1)  # A new second: the next line brings the count of those held back.
        c.send(action)
        ping(pb, c)
    srv.wait_for_line("suppressed")
    lines = [line for line in srv.output().splitlines() if text in line]
    plain = [line for line in lines if "[error  ] " + text in line]
    counts = [int(m.group(1)) for line in lines
              if (m := re.search(r"\[error  \] suppressed (\d+) lines like: " + text + "$", line))]
    assert len(plain) <= 10 * (int(seconds) + 3)
    assert counts, lines[-3:]
    assert len(plain) + sum(counts) == 1001


def test_a_clean_stop_writes_no_error_line_per_connection(server_factory, pb):
    srv = server_factory()
    srv.wait_ready()
    clients = [tplib.WsClient(srv.ws_url) for _ in range(10)] + [tplib.TcpClient(srv.tcp_port) for _ in range(10)]
    try:
        for i, c in enumerate(clients):
            tplib.login(c, f"u{i}", "nick")
        assert srv.stop() == 0
    finally:
        for c in clients:
            c.close()
    assert "call CloseAgent error" not in srv.output()


def test_a_nickname_too_long_for_any_snapshot_is_refused_and_creates_no_table(server_factory, pb):
    srv = server_factory()
    srv.wait_ready()
    with tplib.WsClient(srv.ws_url) as c:
        tplib.login(c, "u1", "n" * 4070)
        join(pb, c)
        refusal = c.recv_until("ReqLeaveRoom")
        assert refusal.roomId == "0"
        # Dealing would begin 2 s after a join: nothing of a table arrives.
        time.sleep(2.5)
        ping(pb, c)
        assert [name for name, _ in c.seen] == []


def test_max_tables_per_conn_refuses_the_join_beyond_it(server_factory, pb):
    srv = server_factory(config={"MaxTablesPerConn": 2})
    srv.wait_ready()
    with tplib.WsClient(srv.ws_url) as c:
        tplib.login(c, "u1", "nick")
        rooms = []
        for _ in range(2):
            join(pb, c)
            rooms.append(c.recv_until("ReqJoinRoom").roomId)
        join(pb, c)
        assert c.recv_until("ReqLeaveRoom").roomId == "0"
        # Leaving one table (answered with room "0" too) makes room for another.
        c.send(pb.ReqLeaveRoom(gameId="teen_patti", roomId=rooms[0], userId="u1"))
        c.recv_until("ReqLeaveRoom")
        join(pb, c)
        assert c.recv_until("ReqJoinRoom").roomId not in rooms


def test_login_secret_admits_only_a_valid_token(server_factory, pb):
    srv = server_factory(config={"LoginSecret": SECRET})
    srv.wait_ready()
    valid = token_for("u1", int(time.time()) + 600)
    with tplib.WsClient(srv.ws_url) as c:
        c.send(pb.ResLogin(userId="u1", nikeName="nick", token=valid))
        answer = c.recv_until("ReqLogin")
        assert answer.userId == "u1" and answer.gameStatus == "online" and not answer.HasField("error")
        ping(pb, c)
    for user_id, token, error in [
        ("u2", "", "invalid login token"),
        ("u2", valid, "invalid login token"),  # u1's token names another user.
        ("u1", token_for("u1", int(time.time()) - 1), "login token expired"),
    ]:
        with tplib.WsClient(srv.ws_url) as c:
            c.send(pb.ResLogin(userId=user_id, nikeName="nick", token=token))
            answer = c.recv_until("ReqLogin")
            assert answer.error.error_msg == error
            assert answer.userId == ""
            assert c.expect_closed(timeout=5) is not None
    out = srv.output()
    assert SECRET not in out and valid.split(".")[1] not in out


def test_chaals_beyond_the_wire_s_range_leave_the_pot_at_its_largest_value(server_factory, pb):
    int32_max = 2**31 - 1
    srv = server_factory()
    srv.wait_ready()
    with tplib.WsClient(srv.ws_url) as c:
        tplib.login(c, "u1", "nick")
        join(pb, c)
        room_id = c.recv_until("ReqJoinRoom").roomId
        # A classic table takes any amount at any time: 22 chaals of 100,000,000 would pass 2^31.
        action = pb.ResPlayerOptAction(sitPos=4, playerOpt=pb.PlayerOpt(opt_type=pb.OPT_CHAAL, bet_amount=10**8),
                                       roomId=room_id, gameId="teen_patti", userId="u1")
        for _ in range(22):
            c.send(action)
        pots = []
        deadline = time.monotonic() + 10
        while not pots or pots[-1] < int32_max:
            name, m = c.recv(timeout=max(0.1, deadline - time.monotonic()))
            if name == "ReqBet":
                pots.append(m.betAmount)
        assert all(p > 0 for p in pots), pots
        assert pots == sorted(pots), pots
    assert srv.stop() == 0
