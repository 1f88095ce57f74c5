"""The HTTP port (HTTPAddr): the web client's files with safe path resolution, /config.json, /metrics parsed by
the Prometheus text parser, /healthz through the shutdown, the methods and limits, no port without HTTPAddr,
and --write-msg-ts. Every wait is bounded."""

import http.client
import json
import os
import pathlib
import signal
import socket
import subprocess
import time

import pytest
from prometheus_client.parser import text_string_to_metric_families

import tplib

INDEX = "<!doctype html><title>table</title>\n"
SCRIPT = "console.log('client');\n"


def _web_fixture(root):
    web = root / "bin" / "web"
    (web / "assets").mkdir(parents=True)
    (web / "index.html").write_text(INDEX)
    (web / "app.js").write_text(SCRIPT)
    (web / "assets" / "logo.svg").write_text("<svg/>")
    (web / "out.json").symlink_to(root / "bin" / "conf" / "server.json")


def _start(server_factory, config=None, **kwargs):
    port = tplib.free_port()
    srv = server_factory(config={"HTTPAddr": f"127.0.0.1:{port}", **(config or {})}, prepare=_web_fixture,
                         **kwargs)
    srv.wait_ready()
    srv.http_port = port
    return srv


def _get(port, target, method="GET", headers=None):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    try:
        conn.request(method, target, headers=headers or {})
        res = conn.getresponse()
        return res.status, res.getheader("Content-Type"), res.read()
    finally:
        conn.close()


def _listening_ports(pid):
    """The TCP ports the process listens on, from /proc."""
    inodes = set()
    for fd in pathlib.Path(f"/proc/{pid}/fd").iterdir():
        try:
            target = os.readlink(fd)
        except OSError:
            continue
        if target.startswith("socket:["):
            inodes.add(target[8:-1])
    ports = set()
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        for line in pathlib.Path(table).read_text().splitlines()[1:]:
            fields = line.split()
            if fields[3] == "0A" and fields[9] in inodes:  # LISTEN
                ports.add(int(fields[1].rsplit(":", 1)[1], 16))
    return ports


def _families(port):
    status, ctype, body = _get(port, "/metrics")
    assert status == 200 and ctype.startswith("text/plain; version=0.0.4")
    return {f.name: f for f in text_string_to_metric_families(body.decode())}


def _value(families, family, sample, **labels):
    return next(s.value for s in families[family].samples if s.name == sample and s.labels == labels)


def test_files_methods_and_refused_paths(server_factory):
    srv = _start(server_factory)
    port = srv.http_port
    assert _get(port, "/") == (200, "text/html; charset=utf-8", INDEX.encode())
    assert _get(port, "/app.js?v=2") == (200, "text/javascript; charset=utf-8", SCRIPT.encode())
    assert _get(port, "/assets/logo.svg")[:2] == (200, "image/svg+xml")

    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    conn.request("HEAD", "/app.js")
    res = conn.getresponse()
    assert (res.status, res.getheader("Content-Length"), res.read()) == (200, str(len(SCRIPT)), b"")
    conn.close()

    for target in ("/../bin/conf/server.json", "/%2e%2e/bin/conf/server.json", "/%2e%2e%2fconf%2fserver.json",
                   "/..%2f..%2fbin/conf/server.json", "//etc/passwd", "/etc/passwd", "/out.json",
                   str(srv.root / "bin" / "conf" / "server.json"), "/missing.js", "/assets/", "/metricsx"):
        status, _, body = _get(port, target)
        assert status == 404, target
        assert b"WSAddr" not in body

    for method in ("POST", "PUT", "DELETE", "OPTIONS"):
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
        conn.request(method, "/", body=b"x" if method != "OPTIONS" else None)
        res = conn.getresponse()
        assert (res.status, res.getheader("Allow")) == (405, "GET, HEAD"), method
        conn.close()

    status, _, _ = _get(port, "/", headers={"X-Big": "a" * (9 * 1024)})
    assert status == 431
    assert _get(port, "/", headers={"X-Fits": "a" * (6 * 1024)})[0] == 200


@pytest.mark.parametrize("config,expected", [
    ({}, "ws://127.0.0.1:{ws}"),
    ({"PublicWSURL": "wss://play.example.com/ws"}, "wss://play.example.com/ws"),
])
def test_config_json_names_the_websocket_address(server_factory, config, expected):
    srv = _start(server_factory, config)
    status, ctype, body = _get(srv.http_port, "/config.json")
    assert (status, ctype) == (200, "application/json")
    assert json.loads(body) == {"wsUrl": expected.format(ws=srv.ws_port)}


def test_metrics_count_connections_messages_tables_and_timers(server_factory, pb):
    srv = _start(server_factory, {"MaxConnNum": 2})
    port = srv.http_port
    with tplib.WsClient(srv.ws_url) as c:
        assert tplib.login(c, "u1", "One").points == 1000
        c.send(pb.ResJoinRoom(userId="u1", confId="1", gameId="teen_patti"))
        c.recv_until("ReqJoinRoom")
        c.recv_until("ReqDealCard")  # Dealing runs on delayed steps.
        with tplib.TcpClient(srv.tcp_port) as t:
            t.send(pb.ResHeartBeat(msg="ping"))
            t.recv_until("ReqHeartBeat")
            with tplib.TcpClient(srv.tcp_port) as third:
                # Connections are admitted on their shards: the next one is over MaxConnNum only once this
                # one has been admitted.
                for _ in range(100):
                    if _value(_families(port), "teenpatti_connections_open", "teenpatti_connections_open",
                              listener="tcp") == 2:
                        break
                    time.sleep(0.05)
                t2 = tplib.TcpClient(srv.tcp_port)  # Over MaxConnNum on the TCP listener.
                assert t2.expect_closed() in ("eof", "reset")
                t2.close()
                third.send_frame_raw(b"\x10\x01")  # Longer than the frame limit.
                assert third.expect_closed() in ("eof", "reset")
            f = _families(port)
            assert _value(f, "teenpatti_connections_open", "teenpatti_connections_open", listener="ws") == 1
            assert _value(f, "teenpatti_connections_open", "teenpatti_connections_open", listener="tcp") == 1
            assert _value(f, "teenpatti_logins", "teenpatti_logins_total") == 1
            assert _value(f, "teenpatti_users_logged_in", "teenpatti_users_logged_in") == 1
            rooms = {s.labels["status"]: s.value for s in f["teenpatti_rooms"].samples}
            assert set(rooms) == {"waiting", "dealing", "playing", "ended"} and sum(rooms.values()) == 1
            sent = "teenpatti_messages_sent_total"
            received = "teenpatti_messages_received_total"
            assert _value(f, "teenpatti_messages_received", received, listener="ws", message="ResLogin") == 1
            assert _value(f, "teenpatti_messages_received", received, listener="tcp", message="ResHeartBeat") == 1
            assert _value(f, "teenpatti_messages_sent", sent, listener="ws", message="ReqLogin") == 1
            assert _value(f, "teenpatti_messages_sent", sent, listener="tcp", message="ReqHeartBeat") == 1
            assert _value(f, "teenpatti_messages_sent", sent, listener="ws", message="ReqDealCard") >= 1
            assert _value(f, "teenpatti_received_bytes", "teenpatti_received_bytes_total", listener="tcp") == \
                len(tplib.encode(pb.ResHeartBeat(msg="ping")))
            assert _value(f, "teenpatti_sent_bytes", "teenpatti_sent_bytes_total", listener="ws") > 0
            # What a table step sends one client leaves in one write: fewer writes than messages.
            ws_sent = sum(s.value for s in f["teenpatti_messages_sent"].samples
                          if s.name == sent and s.labels["listener"] == "ws")
            ws_writes = _value(f, "teenpatti_socket_writes", "teenpatti_socket_writes_total", listener="ws")
            assert 1 <= ws_writes < ws_sent, (ws_writes, ws_sent)
            late = f["teenpatti_timer_lateness_seconds"]
            assert late.type == "histogram"
            count = _value(f, "teenpatti_timer_lateness_seconds", "teenpatti_timer_lateness_seconds_count")
            assert count >= 1
            assert _value(f, "teenpatti_timer_lateness_seconds", "teenpatti_timer_lateness_seconds_bucket",
                          le="+Inf") == count
            assert {s.labels["queue"] for s in f["teenpatti_events_queued"].samples} == {"login", "game", "hall"}
            assert "teenpatti_action_timers_armed" in f
    # The closes are counted once the sockets have gone; wait for the figures rather than for a time. The
    # harness's readiness probe made one more connection to each listener.
    closed = "teenpatti_connections_closed_total"
    for _ in range(100):
        f = _families(port)
        reasons = {(s.labels["listener"], s.labels["reason"]): s.value for s in f["teenpatti_connections_closed"].samples}
        if reasons[("tcp", "normal")] == 2 and reasons[("ws", "normal")] == 2:
            break
    assert reasons == {("tcp", "normal"): 2, ("tcp", "too_many"): 1, ("tcp", "frame_too_long"): 1,
                       ("tcp", "queue_full"): 0, ("tcp", "login_timeout"): 0, ("tcp", "write_stalled"): 0,
                       ("ws", "normal"): 2, ("ws", "too_many"): 0, ("ws", "frame_too_long"): 0,
                       ("ws", "queue_full"): 0, ("ws", "login_timeout"): 0, ("ws", "write_stalled"): 0}
    assert _value(f, "teenpatti_connections_accepted", "teenpatti_connections_accepted_total", listener="tcp") == 4
    assert _value(f, "teenpatti_connections_open", "teenpatti_connections_open", listener="tcp") == 0
    assert closed in {s.name for s in f["teenpatti_connections_closed"].samples}


def test_healthz_turns_503_at_sigint_and_the_port_closes_last(server_factory):
    srv = _start(server_factory)
    held = http.client.HTTPConnection("127.0.0.1", srv.http_port, timeout=10)
    held.request("GET", "/healthz")
    res = held.getresponse()
    assert (res.status, res.read()) == (200, b"ok")

    srv.proc.send_signal(signal.SIGINT)
    srv.wait_for_line("closing down")
    # The kept-alive connection holds the port open: a new connection is still answered, then the held one.
    assert _get(srv.http_port, "/healthz")[0] == 503
    held.request("GET", "/healthz")
    res = held.getresponse()
    assert (res.status, res.read()) == (503, b"stopping")
    held.close()
    assert srv.wait(20) == 0
    with pytest.raises(OSError):
        socket.create_connection(("127.0.0.1", srv.http_port), timeout=2).close()


def test_no_http_port_without_httpaddr(server_factory):
    plain = server_factory()
    plain.wait_ready()
    assert _listening_ports(plain.proc.pid) == {plain.ws_port, plain.tcp_port}
    srv = _start(server_factory)
    assert _listening_ports(srv.proc.pid) == {srv.ws_port, srv.tcp_port, srv.http_port}


def test_write_msg_ts_writes_the_start_up_file_and_exits(server_factory, tmp_path):
    # The client's build takes every message there is: the start-up file of tables that use them all.
    tables = json.loads((tplib.REPO / "bin" / "gamedata" / "teen_patti_conf.json").read_text())
    tables["room_list"][-1]["deals"] = "provable"
    srv = server_factory(gamedata={"teen_patti_conf.json": tables})
    srv.wait_ready()
    started = (srv.root / "bin" / "client_msg" / "msg.ts").read_bytes()
    out = tmp_path / "out"
    out.mkdir()
    run = subprocess.run([str(tplib.server_binary()), "--write-msg-ts", str(out)], cwd=tmp_path,
                         capture_output=True, timeout=20)
    assert (run.returncode, run.stdout, run.stderr) == (0, b"", b"")
    assert (out / "msg.ts").read_bytes() == started
    assert sorted(p.name for p in tmp_path.iterdir()) == ["out"]

    missing = subprocess.run([str(tplib.server_binary()), "--write-msg-ts", str(tmp_path / "nowhere")],
                             capture_output=True, timeout=20)
    assert missing.returncode == 1 and b"nowhere" in missing.stderr
    usage = subprocess.run([str(tplib.server_binary()), "--help"], capture_output=True, timeout=20)
    assert usage.returncode == 0 and b"--write-msg-ts DIR" in usage.stdout


# The server's HTTP limits (http_server.h): connections from one address, slots.
PER_ADDRESS = 8
SLOTS = 64


def _bound_connection(port, source):
    """A kept-alive HTTP connection from the loopback address `source` (127.0.0.0/8 all reaches lo)."""
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10, source_address=(source, 0))
    conn.connect()
    return conn


def _closed_by_server(sock):
    """Whether the server has ended the connection, without waiting."""
    sock.setblocking(False)
    try:
        return sock.recv(1) == b""
    except BlockingIOError:
        return False
    except ConnectionResetError:
        return True
    finally:
        sock.setblocking(True)


def test_slowloris_from_a_few_addresses_leaves_healthz_answering(server_factory):
    srv = _start(server_factory)
    # More slow clients than there are slots, from fewer addresses than it takes to fill them by the limit.
    sources = [f"127.0.0.{i}" for i in range(2, 6)]
    slow = []
    try:
        for source in sources:
            for _ in range(25):
                s = socket.create_connection(("127.0.0.1", srv.http_port), timeout=10, source_address=(source, 0))
                s.sendall(b"GET /healthz HTTP/1.1\r\nX-Slow: ")
                slow.append((source, s))
        failures = []
        for poll in range(30):
            for _, s in slow:
                try:
                    s.send(b"a")
                except OSError:
                    pass  # Closed by the server.
            try:
                status = _get(srv.http_port, "/healthz")[0]
            except OSError as e:
                status = repr(e)
            if status != 200:
                failures.append((poll, status))
            time.sleep(0.05)
        assert failures == []
        # Within the header time-out, each address keeps exactly its limit.
        held = {source: 0 for source in sources}
        for source, s in slow:
            held[source] += not _closed_by_server(s)
        assert held == {source: PER_ADDRESS for source in sources}
    finally:
        for _, s in slow:
            s.close()


def test_idle_kept_alive_connections_give_way_to_newcomers_oldest_first(server_factory):
    srv = _start(server_factory)
    idle, newcomers = [], []
    try:
        # Every slot, each connection waiting for its next request, in order of their responses.
        for i in range(SLOTS):
            conn = _bound_connection(srv.http_port, f"127.0.0.{2 + i // PER_ADDRESS}")
            conn.request("GET", "/healthz")
            assert conn.getresponse().read() == b"ok"
            idle.append(conn)
        for n in range(1, 3):
            # Kept alive too, so that the next newcomer finds the slots full again.
            conn = _bound_connection(srv.http_port, "127.0.0.1")
            newcomers.append(conn)
            conn.request("GET", "/healthz")
            res = conn.getresponse()
            assert (res.status, res.read()) == (200, b"ok")
            assert [i for i, c in enumerate(idle) if _closed_by_server(c.sock)] == list(range(n))
        for conn in newcomers + idle[-1:]:
            conn.request("GET", "/healthz")
            assert conn.getresponse().status == 200
    finally:
        for conn in idle + newcomers:
            conn.close()
