"""A connection's messages take effect in the order it sent them, and connections on different shards do not
hold each other back. Every wait is bounded; nothing here measures speed beyond generous bounds."""

import struct
import threading
import time

import tplib


def _frame(msg):
    data = tplib.encode(msg)
    return struct.pack(">H", len(data)) + data


def _login_and_join(pb, user_id):
    return [pb.ResLogin(userId=user_id, nikeName="nick " + user_id),
            pb.ResJoinRoom(userId=user_id, confId="1", gameId="teen_patti")]


def _assert_joined(c, user_id):
    name, login = c.recv(timeout=10)
    assert name == "ReqLogin" and login.userId == user_id
    name, join = c.recv(timeout=10)
    # A join handled before its login would be refused with ReqLeaveRoom and room id "0".
    assert name == "ReqJoinRoom", (name, join)
    assert join.sitPos == 4 and join.roomId.startswith("room_")


def test_a_join_sent_right_behind_the_login_is_always_a_join_of_a_logged_in_user(server_factory, pb):
    srv = server_factory()
    srv.wait_ready()
    for i in range(40):
        # Over TCP both frames leave in one write.
        with tplib.TcpClient(srv.tcp_port) as c:
            user_id = f"tcp{i}"
            c.send_frame_raw(b"".join(_frame(m) for m in _login_and_join(pb, user_id)))
            _assert_joined(c, user_id)
    for i in range(20):
        with tplib.WsClient(srv.ws_url) as c:
            user_id = f"ws{i}"
            for m in _login_and_join(pb, user_id):
                c.send(m)
            _assert_joined(c, user_id)


def _deal_notice_gaps(c, count):
    """Seconds between consecutive deal notices, for the first `count` of them."""
    stamps = []
    deadline = time.monotonic() + 30
    while len(stamps) < count and time.monotonic() < deadline:
        name, _ = c.recv(timeout=10)
        if name == "ReqDealCard":
            stamps.append(time.monotonic())
    assert len(stamps) == count
    return [b - a for a, b in zip(stamps, stamps[1:])]


def test_a_burst_on_one_connection_leaves_another_connections_table_on_time(server_factory, pb):
    srv = server_factory(config={"LogLevel": "release"})
    srv.wait_ready()
    with tplib.WsClient(srv.ws_url) as player, tplib.TcpClient(srv.tcp_port) as flooder:
        tplib.login(player, "player", "Player")
        tplib.login(flooder, "flooder", "Flooder")
        player.send(pb.ResJoinRoom(userId="player", confId="1", gameId="teen_patti"))
        assert player.recv_until("ReqJoinRoom").sitPos == 4

        # While the player's table deals, the other connection sends bursts of requests in one write each and
        # reads the answers of one burst before the next (a burst stays below the 2000 messages and the 256 KiB
        # a connection may have queued, so that a slow reader here is never cut off).
        pairs, bursts = 300, 24
        answers = []

        def flood():
            request = (_frame(pb.ResGameInfo(gameId="teen_patti")) + _frame(pb.ResHeartBeat(msg="ping"))) * pairs
            for _ in range(bursts):
                flooder.send_frame_raw(request)
                for _ in range(2 * pairs):
                    answers.append(flooder.recv(timeout=20)[0])

        t = threading.Thread(target=flood)
        t.start()
        gaps = _deal_notice_gaps(player, 15)
        t.join(timeout=120)
        assert not t.is_alive()
        assert answers.count("ReqGameInfo") == pairs * bursts and answers.count("ReqHeartBeat") == pairs * bursts
        # Deal notices are 0.3 s apart; the bound only catches a table that waited for the burst.
        assert max(gaps) < 1.3, gaps
