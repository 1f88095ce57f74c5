"""What one connection may hold and send: the bytes of answers queued for a client that does not read, and
the message rate (MaxMsgPerSec) with WebSocket pings counted as messages. Every wait is bounded."""

import socket
import struct
import time

import websockets

import tplib
from test_http import _families, _value

SENT = "teenpatti_messages_sent_total"
CLOSED = "teenpatti_connections_closed_total"


def _frame(msg):
    data = tplib.encode(msg)
    return struct.pack(">H", len(data)) + data


def _wait_figure(http_port, family, sample, want, **labels):
    deadline = time.monotonic() + 10
    while True:
        got = _value(_families(http_port), family, sample, **labels)
        if got == want or time.monotonic() > deadline:
            return got
        time.sleep(0.05)


def _silent_client(port):
    """A TCP socket whose receive buffer is small and never read: what the server writes stays queued."""
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    s.settimeout(10)
    s.connect(("127.0.0.1", port))
    return s


def _names(sock):
    """The names of the messages the server sends, as they arrive (each read waits 10 s at most)."""
    buf = b""
    while True:
        chunk = sock.recv(65536)
        if not chunk:
            raise tplib.ConnectionClosed("eof")
        buf += chunk
        while len(buf) >= 2 and len(buf) >= 2 + struct.unpack(">H", buf[:2])[0]:
            (length,) = struct.unpack(">H", buf[:2])
            yield tplib.decode(buf[2:2 + length])[0]
            buf = buf[2 + length:]


def _drain(sock):
    """Reads until the server ends the stream: "eof" or "reset"."""
    try:
        while sock.recv(65536):
            pass
        return "eof"
    except ConnectionResetError:
        return "reset"


def test_a_client_that_does_not_read_is_closed_once_its_queued_answers_pass_256_kib(server_factory, pb):
    http_port = tplib.free_port()
    srv = server_factory(config={"HTTPAddr": f"127.0.0.1:{http_port}"}, ws=False)
    srv.wait_ready()
    ask = _frame(pb.ResGameInfo(gameId="teen_patti"))
    with tplib.TcpClient(srv.tcp_port) as c:
        c.send_frame_raw(ask)
        answer = len(_frame(c.recv_until("ReqGameInfo")))
    # Half the bound for one client; for the other far more than the bound and the socket buffers hold, in fewer
    # messages than the 2000 the queue may hold.
    under, over = 128 * 1024 // answer, 1999
    assert over * answer > 3 * 256 * 1024
    quiet = _silent_client(srv.tcp_port)
    greedy = _silent_client(srv.tcp_port)
    try:
        quiet.sendall(ask * under)
        assert _wait_figure(http_port, "teenpatti_messages_sent", SENT, 1 + under, listener="tcp",
                            message="ReqGameInfo") == 1 + under
        greedy.sendall(ask * over)
        assert _wait_figure(http_port, "teenpatti_connections_closed", CLOSED, 1, listener="tcp",
                            reason="queue_full") == 1
        assert _drain(greedy) == "reset"
        # Everything the quiet client asked for is still there to read, and its connection answers.
        quiet.sendall(_frame(pb.ResHeartBeat(msg="ping")))
        names = []
        for name in _names(quiet):
            names.append(name)
            if name == "ReqHeartBeat":
                break
        assert names.count("ReqGameInfo") == under
    finally:
        quiet.close()
        greedy.close()


def test_websocket_pings_count_toward_max_msg_per_sec(server_factory, pb):
    srv = server_factory(config={"MaxMsgPerSec": 5}, tcp=False)
    srv.wait_ready()
    with tplib.WsClient(srv.ws_url) as c:

        def send_ping():
            # The pong waiter that ping() returns is left alone: only the frame matters.
            c._run(c._ws.ping(), 10)

        # Four pings and a heartbeat are the five messages allowed at once.
        for _ in range(4):
            send_ping()
        c.send(pb.ResHeartBeat(msg="ping"))
        assert c.recv_until("ReqHeartBeat").msg == "pong"
        # Ten times the limit, in far less time than the rate would allow them.
        try:
            for _ in range(50):
                send_ping()
        except websockets.ConnectionClosed:
            pass
        assert c.expect_closed() == 1006
