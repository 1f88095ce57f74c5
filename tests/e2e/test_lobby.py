"""Login, heartbeat, the login time-out, the lobby notices and the exported message-id file, end to end."""

import time

import pytest

import tplib


def connect(srv, transport="ws"):
    return tplib.WsClient(srv.ws_url) if transport == "ws" else tplib.TcpClient(srv.tcp_port)


def heartbeat(client, pb, text="ping"):
    client.send(pb.ResHeartBeat(msg=text))
    return client.recv_until("ReqHeartBeat")


@pytest.fixture
def srv(server_factory):
    server = server_factory()
    server.wait_ready()
    return server


@pytest.mark.parametrize("transport", ["ws", "tcp"])
@pytest.mark.parametrize("user_id, nick", [("u1", "Nick"), ("", ""), ("用户", "名字")])
def test_login_is_answered_with_a_fresh_record(srv, pb, transport, user_id, nick):
    with connect(srv, transport) as c:
        ans = tplib.login(c, user_id, nick)
        assert (ans.userId, ans.nikeName, ans.gameStatus, ans.points) == (user_id, nick, "online", 1000)
        assert not ans.HasField("error")
        srv.wait_for_line(f"handleAuth: nikeName={nick}, userId={user_id}")
        assert heartbeat(c, pb).msg == "pong"


def test_second_login_on_one_connection_is_unanswered(srv, pb):
    with connect(srv) as c:
        tplib.login(c, "u1", "first")
        c.send(pb.ResLogin(userId="u2", nikeName="second"))
        # The heartbeat's answer is sent by the same module thread after it has handled the second login.
        srv.wait_for_line("handleAuth: nikeName=second, userId=u2")
        assert heartbeat(c, pb).msg == "pong"
        assert [name for name, _ in c.seen] == []


def test_same_user_on_a_second_connection_closes_the_first(srv, pb):
    with connect(srv) as first, connect(srv, "tcp") as second:
        tplib.login(first, "dup", "one")
        ans = tplib.login(second, "dup", "two")
        assert (ans.userId, ans.nikeName, ans.points) == ("dup", "two", 1000)
        assert first.expect_closed(timeout=15) is not None
        assert heartbeat(second, pb).msg == "pong"


def test_heartbeat_before_login(srv, pb):
    with connect(srv, "tcp") as c:
        for text in ("ping", "", "anything"):
            assert heartbeat(c, pb, text).msg == "pong"
        srv.wait_for_line("handleHeartBeat: anything")
        assert c.seen == []


@pytest.mark.slow
def test_connection_without_login_is_closed_after_thirty_seconds(srv, pb):
    with connect(srv) as silent, connect(srv, "tcp") as logged_in:
        started = time.monotonic()
        tplib.login(logged_in, "u1", "n")
        code = silent.expect_closed(timeout=75)
        waited = time.monotonic() - started
        assert code is not None, "still open after 75 s"
        # The clock starts when the server registers the connection, a moment after the client connected.
        assert waited >= 29, f"closed after only {waited:.1f} s"
        srv.wait_for_line("Connection timeout without auth, closing...")
        assert heartbeat(logged_in, pb).msg == "pong"


def test_lobby_notices_are_traced_and_unanswered(srv, pb):
    with connect(srv) as c:
        tplib.login(c, "u1", "n")
        c.send(pb.EnterHall(userId="u1"))
        c.send(pb.LeaveHall(userId="u1"))
        c.send(pb.PlayList(userId="u1"))
        c.send(pb.Shop(userId="u1"))
        for text in ('enterHallHandler, msg: userId: "u1", agent: ',
                     'leaveHallHandler, msg: userId: "u1", agent: ',
                     "playListHandler", "shopHandler"):
            assert "[debug  ] " in srv.wait_for_line(text)
        assert heartbeat(c, pb).msg == "pong"
        assert c.seen == []


def expected_msg_ts():
    body = "".join(f"    {name} = {i},\n" for i, name in enumerate(tplib.SHIPPED_MSG_NAMES))
    return "// 自动生成的消息ID映射\nexport enum MsgID {\n" + body + "}\n"


def test_msg_ts_is_the_same_at_every_start(server_factory):
    contents = []
    for _ in range(2):
        srv = server_factory()
        srv.wait_ready()
        path = srv.root / "bin" / "client_msg" / "msg.ts"
        contents.append(path.read_bytes())
        assert (path.stat().st_mode & 0o022) == 0
        out = srv.output()
        for i, name in enumerate(tplib.SHIPPED_MSG_NAMES):
            assert f"[debug  ] 消息ID: {i}, 消息类型: {name}\n" in out
        assert srv.stop() == 0
    assert contents[0] == contents[1]
    text = contents[0].decode("utf-8")
    assert text == expected_msg_ts()
    assert len(text.splitlines()) == len(tplib.SHIPPED_MSG_NAMES) + 3 and "\r" not in text


def test_missing_client_msg_directory_is_logged_and_the_server_serves(server_factory, pb):
    srv = server_factory(prepare=lambda root: (root / "bin" / "client_msg").rmdir())
    srv.wait_ready()
    line = srv.wait_for_line("生成 TypeScript 代码失败: ")
    assert "[error  ] " in line and "No such file or directory" in line
    with connect(srv) as c:
        assert heartbeat(c, pb).msg == "pong"
    assert not (srv.root / "bin" / "client_msg").exists()
