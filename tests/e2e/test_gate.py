"""The connection gate over WebSocket and TCP: framing and decoding limits, messages without a route, the
connection limit, HTTP requests that are not upgrades, TLS and listener failures."""

import http.client
import shutil
import socket
import ssl
import struct
import subprocess
import time

import pytest

import tplib


@pytest.fixture
def server(server_factory):
    srv = server_factory()
    srv.wait_ready()
    return srv


def open_client(srv, kind):
    return tplib.WsClient(srv.ws_url) if kind == "ws" else tplib.TcpClient(srv.tcp_port)


def ping(client, pb):
    client.send(pb.ResHeartBeat(msg="ping"))
    return client.recv_until("ReqHeartBeat").msg


@pytest.mark.parametrize("kind", ["ws", "tcp"])
def test_heartbeat_is_answered(server, pb, kind):
    with open_client(server, kind) as c:
        assert ping(c, pb) == "pong"


def test_ws_message_of_the_limit_passes_one_byte_more_closes_with_1009(server, pb):
    largest = tplib.encode(pb.ResHeartBeat(msg="x" * 4091))
    too_long = tplib.encode(pb.ResHeartBeat(msg="x" * 4092))
    assert (len(largest), len(too_long)) == (4096, 4097)
    with tplib.WsClient(server.ws_url) as c:
        c.send_raw(largest)
        assert c.recv_until("ReqHeartBeat").msg == "pong"
        c.send_raw(too_long)
        assert c.expect_closed() == 1009


@pytest.mark.parametrize("frame, line", [
    (b"\x00\x00", "read message: message too short"),
    (b"\x10\x01" + b"\x00" * 16, "read message: message too long"),
    (b"\x00\x01\x00", "unmarshal message error: protobuf data too short"),
])
def test_tcp_frame_out_of_range_closes(server, frame, line):
    with tplib.TcpClient(server.tcp_port) as c:
        c.send_frame_raw(frame)
        assert c.expect_closed() in ("eof", "reset")
    server.wait_for_line("[debug  ] " + line)


@pytest.mark.parametrize("kind", ["ws", "tcp"])
def test_unregistered_id_closes(server, kind):
    with open_client(server, kind) as c:
        # The first id after the catalogue (the shipped tables have a shared configuration: 27 is taken).
        c.send_raw(struct.pack(">H", len(tplib.SHIPPED_MSG_NAMES)))
        # No close frame on WebSocket: the socket just closes.
        assert c.expect_closed() in (1006, "eof", "reset")
    server.wait_for_line(
        f"[debug  ] unmarshal message error: message id {len(tplib.SHIPPED_MSG_NAMES)} not registered")


@pytest.mark.parametrize("kind", ["ws", "tcp"])
@pytest.mark.parametrize("name", ["Hello", "ReqLogin", "NextRound"])
def test_message_without_route_is_ignored(server, pb, kind, name):
    with open_client(server, kind) as c:
        c.send(getattr(pb, name)())
        c.send(pb.ResHeartBeat(msg="ping"))
        # Nothing answers the ignored message: the next thing received is the heartbeat's answer.
        got, msg = c.recv(timeout=10)
        assert (got, msg.msg) == ("ReqHeartBeat", "pong")


def test_text_message_is_handled_like_binary(server, pb):
    with tplib.WsClient(server.ws_url) as c:
        c.send_raw(tplib.encode(pb.ResHeartBeat(msg="ping")), text=True)
        assert c.recv_until("ReqHeartBeat").msg == "pong"


def test_post_gets_405(server):
    conn = http.client.HTTPConnection("127.0.0.1", server.ws_port, timeout=10)
    try:
        conn.request("POST", "/", body=b"name=x")
        answer = conn.getresponse()
        assert answer.status == 405
        assert answer.read() == b"Method not allowed"
    finally:
        conn.close()


def admitted_tcp_client(srv, pb, timeout=20):
    """A TCP client that got a heartbeat answer; retried while an earlier client still holds the only slot."""
    deadline = time.monotonic() + timeout
    while True:
        c = tplib.TcpClient(srv.tcp_port)
        try:
            if ping(c, pb) == "pong":
                return c
        except (tplib.ConnectionClosed, TimeoutError, OSError):
            pass
        c.close()
        if time.monotonic() > deadline:
            raise TimeoutError("no TCP client admitted")
        time.sleep(0.05)


def test_tcp_connection_limit_refuses_while_full_and_admits_after(server_factory, pb):
    srv = server_factory(config={"MaxConnNum": 1}, ws=False)
    srv.wait_ready()
    first = admitted_tcp_client(srv, pb)
    with first:
        with tplib.TcpClient(srv.tcp_port) as second:
            assert second.expect_closed() in ("eof", "reset")
        srv.wait_for_line("[debug  ] too many connections")
        assert ping(first, pb) == "pong"
    admitted_tcp_client(srv, pb).close()


def test_tls_listener_answers_heartbeat_over_wss(server_factory, pb, tmp_path):
    openssl = shutil.which("openssl")
    if openssl is None:
        pytest.skip("openssl command not available")
    cert, key = tmp_path / "cert.pem", tmp_path / "key.pem"
    subprocess.run([openssl, "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-keyout", str(key), "-out", str(cert), "-days", "1", "-subj", "/CN=127.0.0.1"],
                   check=True, capture_output=True, timeout=60)
    srv = server_factory(config={"CertFile": str(cert), "KeyFile": str(key)}, tcp=False)
    srv.wait_ready()
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    ctx.load_verify_locations(str(cert))
    ctx.check_hostname = False
    with tplib.WsClient(srv.ws_url, ssl_context=ctx) as c:
        assert ping(c, pb) == "pong"


def test_unreadable_certificate_is_fatal(server_factory):
    srv = server_factory(config={"CertFile": "missing-cert.pem", "KeyFile": "missing-key.pem"}, tcp=False)
    assert srv.wait(timeout=60) == 1
    fatal = [l for l in srv.output().splitlines() if "[fatal  ] " in l]
    assert len(fatal) == 1 and "missing-cert.pem" in fatal[0], srv.output()


def test_address_in_use_is_fatal(server_factory):
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as taken:
        taken.bind(("127.0.0.1", 0))
        taken.listen(1)
        port = taken.getsockname()[1]
        srv = server_factory(config={"TCPAddr": f"127.0.0.1:{port}"}, ws=False)
        assert srv.wait(timeout=60) == 1
    fatal = [l for l in srv.output().splitlines() if "[fatal  ] " in l]
    assert len(fatal) == 1 and f"127.0.0.1:{port}" in fatal[0], srv.output()
