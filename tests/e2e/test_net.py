"""The gate's network layer: listen addresses, both address families, prompt delivery of a burst, and the
opt-in protections MaxMsgPerSec and MaxConnPerIP."""

import socket
import struct
import threading
import time

import pytest

import tplib
from test_http import _families, _value

GAMEDATA = {
    "teen_patti_conf.json": {
        "game_id": "teen_patti", "name": "Teen Patti", "status": 1, "think_time": 3,
        "room_list": [{
            "boot": "50", "minBuyin": "100", "chaalLimmit": "10000", "potLimit": "100000",
            "totalPlayers": "5", "roomLevel": "1", "ConfId": "c1", "type": "classic",
        }],
    },
    "robot_name.json": {"name": ["Asha", "Ravi", "Meera"]},
    "robot_head_image.json": {"head_image": ["h1.png", "h2.png"]},
}


def ping(client, pb):
    client.send(pb.ResHeartBeat(msg="ping"))
    return client.recv_until("ReqHeartBeat").msg


def has_ipv6_loopback():
    try:
        with socket.socket(socket.AF_INET6, socket.SOCK_STREAM) as s:
            s.bind(("::1", 0))
        return True
    except OSError:
        return False


@pytest.mark.parametrize("port", ["65536", "99999", "131072", "-1", "", "abc", " 80"])
def test_listen_port_out_of_range_is_fatal(server_factory, port):
    srv = server_factory(config={"TCPAddr": f"127.0.0.1:{port}"}, ws=False)
    assert srv.wait(timeout=60) == 1
    fatal = [l for l in srv.output().splitlines() if "[fatal  ] " in l]
    assert len(fatal) == 1 and fatal[0].endswith(f"listen tcp 127.0.0.1:{port}: invalid port"), srv.output()


def test_highest_port_is_served(server_factory, pb):
    try:
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
            probe.bind(("127.0.0.1", 65535))
    except OSError:
        pytest.skip("port 65535 is taken on this machine")
    srv = server_factory(config={"TCPAddr": "127.0.0.1:65535"}, ws=False)
    srv.tcp_port = 65535
    srv.wait_ready()
    with tplib.TcpClient(65535) as c:
        assert ping(c, pb) == "pong"


def test_empty_host_serves_ipv4_and_ipv6(server_factory, pb):
    ws_port, tcp_port = tplib.free_ports(2)
    srv = server_factory(config={"WSAddr": f":{ws_port}", "TCPAddr": f":{tcp_port}"})
    srv.ws_port, srv.tcp_port, srv.ws_url = ws_port, tcp_port, f"ws://127.0.0.1:{ws_port}/"
    srv.wait_ready()
    with tplib.TcpClient(tcp_port) as c:
        assert ping(c, pb) == "pong"
    if not has_ipv6_loopback():
        pytest.skip("this machine has no IPv6 loopback address (::1)")
    with tplib.TcpClient(tcp_port, host="::1") as c:
        assert ping(c, pb) == "pong"
    with tplib.WsClient(f"ws://[::1]:{ws_port}/") as c:
        assert ping(c, pb) == "pong"


def timed_frames(sock, deadline):
    """Yields (arrival time, name, message) for each TCP frame, the time being that of the read that
    completed it."""
    buf = b""
    while True:
        left = deadline - time.monotonic()
        if left <= 0:
            raise TimeoutError("no frame in time")
        # A client that acknowledges late, as most do while they are busy: without it Linux may acknowledge at
        # once, and Nagle's algorithm would cost nothing to find.
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_QUICKACK, 0)
        sock.settimeout(left)
        chunk = sock.recv(65536)
        now = time.monotonic()
        if not chunk:
            raise tplib.ConnectionClosed("eof")
        buf += chunk
        while len(buf) >= 2:
            (length,) = struct.unpack(">H", buf[:2])
            if len(buf) < 2 + length:
                break
            name, msg = tplib.decode(buf[2:2 + length])
            buf = buf[2 + length:]
            yield now, name, msg


def chaal_to_pot_update(pb, port, user_id):
    """Seconds from sending a chaal on our first turn to the ReqBet (pot update) that follows it."""
    with tplib.TcpClient(port) as c:
        tplib.login(c, user_id, user_id + "-nick")
        c.send(pb.ResJoinRoom(userId=user_id, confId="c1", gameId="teen_patti"))
        room_id = c.recv_until("ReqJoinRoom").roomId
        sent_at = None
        for at, name, msg in timed_frames(c.sock, time.monotonic() + 60):
            if name == "ReqPlayerAction" and msg.sitPos == 4 and sent_at is None:
                sent_at = time.monotonic()
                c.send(pb.ResPlayerOptAction(sitPos=4, roomId=room_id, gameId="teen_patti", userId=user_id,
                                             playerOpt=pb.PlayerOpt(opt_type=pb.OPT_CHAAL, bet_amount=100)))
            elif name == "ReqBet" and sent_at is not None:
                return at - sent_at


@pytest.mark.skipif(tplib.sanitized_build(), reason="timing test: the default build only")
def test_pot_update_follows_the_chaal_at_once(server_factory, pb):
    srv = server_factory(gamedata=GAMEDATA, ws=False)
    srv.wait_ready()
    # A chaal is announced by a burst of messages (ReqRound among them) and the pot update (ReqBet) leaves half
    # a millisecond later. Held back by Nagle's algorithm, each message of the burst after the first waits for
    # the client's delayed acknowledgement of the one before: 40 ms or more. Three players at three tables
    # chaal at once; the median decides, so that one slow step of a loaded machine does not.
    delays = []
    threads = [threading.Thread(target=lambda u=u: delays.append(chaal_to_pot_update(pb, srv.tcp_port, u)))
               for u in ("u1", "u2", "u3")]
    for t in threads:
        t.start()
    for t in threads:
        t.join(90)
    assert len(delays) == 3 and None not in delays, delays
    assert sorted(delays)[1] < 0.02, delays


def test_max_msg_per_sec_closes_a_flooding_connection(server_factory, pb):
    http_port = tplib.free_port()
    srv = server_factory(config={"MaxMsgPerSec": 5, "HTTPAddr": f"127.0.0.1:{http_port}"})
    srv.wait_ready()
    beat = tplib.encode(pb.ResHeartBeat(msg="ping"))
    with tplib.TcpClient(srv.tcp_port) as c:
        c.send_frame_raw(b"".join(struct.pack(">H", len(beat)) + beat for _ in range(5)))
        assert [c.recv_until("ReqHeartBeat").msg for _ in range(5)] == ["pong"] * 5
        c.send(pb.ResHeartBeat(msg="one too many"))
        assert c.expect_closed() in ("eof", "reset")
    # The server closed it, and never took the message over the rate.
    deadline = time.monotonic() + 10
    while True:
        f = _families(http_port)
        if _value(f, "teenpatti_connections_open", "teenpatti_connections_open", listener="tcp") == 0:
            break
        assert time.monotonic() < deadline, "the flooding connection is still open on the server"
        time.sleep(0.05)
    assert _value(f, "teenpatti_messages_received", "teenpatti_messages_received_total", listener="tcp",
                  message="ResHeartBeat") == 5
    with tplib.WsClient(srv.ws_url) as c:
        for _ in range(6):
            c.send(pb.ResHeartBeat(msg="ws"))
        assert c.expect_closed() == 1006
        assert [m.msg for n, m in c.seen if n == "ReqHeartBeat"] == ["pong"] * 5


def test_max_conn_per_ip_counts_silent_sockets_per_listener(server_factory, pb):
    srv = server_factory(config={"MaxConnPerIP": 2})
    srv.wait_ready()
    # wait_ready's probe connections may still be closing on the server: wait until two silent sockets hold
    # the WebSocket listener's slots and a third connection is turned away.
    silent = [socket.create_connection(("127.0.0.1", srv.ws_port), timeout=10) for _ in range(2)]
    try:
        with pytest.raises(Exception):
            tplib.WsClient(srv.ws_url, open_timeout=5).close()
        srv.wait_for_line("[debug  ] too many connections from 127.0.0.1")
        # The TCP listener keeps its own count.
        with tplib.TcpClient(srv.tcp_port) as c:
            assert ping(c, pb) == "pong"
    finally:
        for s in silent:
            s.close()
    deadline = time.monotonic() + 10
    while True:
        try:
            with tplib.WsClient(srv.ws_url, open_timeout=5) as c:
                assert ping(c, pb) == "pong"
            break
        except (OSError, TimeoutError, tplib.ConnectionClosed, Exception):
            if time.monotonic() > deadline:
                raise
            time.sleep(0.05)
