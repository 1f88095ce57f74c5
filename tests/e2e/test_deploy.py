"""deploy/: nginx started from the shipped configuration (ports and paths substituted) in front of two
servers, clients playing full rounds through it over wss; the systemd unit checked by systemd-analyze."""

import configparser
import http.client
import json
import re
import shutil
import socket
import ssl
import subprocess
import threading
import time

import pytest

import storelib
import tplib

DEPLOY = tplib.REPO / "deploy"
NGINX = shutil.which("nginx", path="/usr/sbin:/usr/bin:/sbin:/bin")


def nginx_config(tmp, port, upstreams):
    """The shipped site configuration with this test's ports and certificate, inside a main configuration
    that keeps every path in `tmp`."""
    site = (DEPLOY / "nginx" / "teenpatti.conf").read_text()
    servers = "".join(f"    server 127.0.0.1:{p} max_fails=3 fail_timeout=10s;\n" for p in upstreams)
    site, n = re.subn(r"(    server \S+:\d+ [^\n]*\n)+", servers, site)
    assert n == 1
    # Each server's own path, in the same order.
    for i, p in enumerate(upstreams):
        site, n = re.subn(rf"(~\^/s{i + 1}/ )\S+;", rf"\g<1>127.0.0.1:{p};", site)
        assert n == 1
    site = site.replace("listen 443 ssl;", f"listen 127.0.0.1:{port} ssl;")
    site = site.replace("/etc/ssl/teenpatti/fullchain.pem", str(tmp / "cert.pem"))
    site = site.replace("/etc/ssl/teenpatti/privkey.pem", str(tmp / "key.pem"))
    (tmp / "teenpatti.conf").write_text(site)
    temps = "".join(f"    {k}_temp_path {tmp / k};\n" for k in ("client_body", "proxy", "fastcgi", "uwsgi", "scgi"))
    main = (f"daemon off;\nworker_processes 1;\npid {tmp / 'nginx.pid'};\nerror_log {tmp / 'error.log'} info;\n"
            f"events {{ worker_connections 256; }}\n"
            f"http {{\n    access_log off;\n{temps}    include {tmp / 'teenpatti.conf'};\n}}\n")
    (tmp / "nginx.conf").write_text(main)
    return tmp / "nginx.conf"


@pytest.fixture
def nginx(tmp_path, server_factory):
    if NGINX is None:
        pytest.skip("nginx is not installed")
    servers = [server_factory(gamedata=storelib.GAMEDATA, tcp=False) for _ in range(2)]
    for s in servers:
        s.wait_ready()
    port, proc = start_nginx(tmp_path, servers)
    yield port, servers
    proc.terminate()
    proc.wait(20)


def start_nginx(tmp_path, servers, port=None):
    """nginx of the shipped configuration in front of `servers` on `port` (a free one when None)."""
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                    "/CN=localhost", "-keyout", str(tmp_path / "key.pem"), "-out", str(tmp_path / "cert.pem")],
                   check=True, capture_output=True)
    port = port or tplib.free_port()
    conf = nginx_config(tmp_path, port, [s.ws_port for s in servers])
    proc = subprocess.Popen([NGINX, "-c", str(conf), "-p", str(tmp_path),
                             "-e", str(tmp_path / "error.log")],
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    deadline = time.monotonic() + 20
    while True:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            break
        except OSError:
            if proc.poll() is not None or time.monotonic() > deadline:
                raise AssertionError("nginx did not start: " + proc.stderr.read().decode()
                                     + (tmp_path / "error.log").read_text())
            time.sleep(0.05)
    return port, proc


def client_tls():
    ctx = ssl.create_default_context()
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    return ctx


def play_one_round(url, pb, user_id, results):
    with tplib.WsClient(url, ssl_context=client_tls()) as c:
        assert tplib.login(c, user_id, user_id).points == 1000
        join = storelib.join(c, pb, user_id)
        while True:
            notice = c.recv_until("ReqPlayerAction", timeout=30)
            if notice.sitPos == 4:
                break
        storelib.act(c, pb, user_id, join.roomId, pb.OPT_PACKED)
        result = c.recv_until("ReqResult", timeout=30)
        # The table goes on to its next round, announced by a new snapshot.
        assert c.recv_until("ReqJoinRoom", timeout=30).roomId == join.roomId
        results[user_id] = result


def test_clients_play_rounds_over_wss_through_nginx_on_both_servers(nginx, pb):
    port, servers = nginx
    url = f"wss://127.0.0.1:{port}/"
    results = {}
    players = [threading.Thread(target=play_one_round, args=(url, pb, f"p{i}", results)) for i in range(4)]
    for t in players:
        t.start()
    for t in players:
        t.join(90)
    assert sorted(results) == ["p0", "p1", "p2", "p3"]
    assert all(r.result > 0 for r in results.values())
    logins = [len(re.findall(r"handleAuth: nikeName=p\d", s.output())) for s in servers]
    assert sum(logins) == 4 and min(logins) >= 1, logins

    conn = http.client.HTTPSConnection("127.0.0.1", port, context=client_tls(), timeout=10)
    conn.request("GET", "/metrics")
    assert conn.getresponse().status == 404


def test_a_code_held_by_the_other_server_sends_the_client_to_its_own_path(tmp_path, server_factory, pb):
    if NGINX is None:
        pytest.skip("nginx is not installed")
    redis = storelib.Redis(tmp_path / "redis")
    port = tplib.free_port()
    shared = {"boot": "10", "minBuyin": "100", "chaalLimmit": "40", "potLimit": "0", "totalPlayers": "5",
              "roomLevel": "1", "ConfId": "p1", "type": "private", "rules": "standard", "seating": "shared"}
    gamedata = dict(storelib.GAMEDATA, **{"teen_patti_conf.json": dict(
        storelib.GAMEDATA["teen_patti_conf.json"], room_list=[shared])})
    servers = [server_factory(config=storelib.store_config(redis.url, PublicWSURL=f"wss://127.0.0.1:{port}/s{i}/"),
                              gamedata=gamedata, tcp=False) for i in (1, 2)]
    for srv in servers:
        srv.wait_ready()
    _, proc = start_nginx(tmp_path, servers, port)
    try:
        base = f"wss://127.0.0.1:{port}"
        with tplib.WsClient(f"{base}/s1/", ssl_context=client_tls()) as host, \
                tplib.WsClient(f"{base}/s2/", ssl_context=client_tls()) as guest:
            tplib.login(host, "host", "host")
            host.send(pb.ResCreateTable(userId="host", confId="p1", gameId="teen_patti"))
            code = host.recv_until("ReqJoinRoom").roomInfo.code
            deadline = time.monotonic() + 10
            while redis.command("GET", f"tp:table:{code}") is None:
                assert time.monotonic() < deadline
                time.sleep(0.05)
            tplib.login(guest, "guest", "guest")
            guest.send(pb.ResJoinRoom(userId="guest", gameId="teen_patti", code=code))
            sent_to = guest.recv_until("ReqLeaveRoom").url
            assert sent_to == f"{base}/s1/"
            with tplib.WsClient(sent_to, ssl_context=client_tls()) as there:
                tplib.login(there, "guest", "guest")
                there.send(pb.ResJoinRoom(userId="guest", gameId="teen_patti", code=code))
                assert sorted(p.Id for p in there.recv_until("ReqJoinRoom").roomInfo.ReqPlayers) == ["guest", "host"]
        conn = http.client.HTTPSConnection("127.0.0.1", port, context=client_tls(), timeout=10)
        conn.request("GET", "/s9/")
        assert conn.getresponse().status == 404
    finally:
        proc.terminate()
        proc.wait(20)
        redis.stop()


def test_systemd_unit(tmp_path):
    unit_text = (DEPLOY / "systemd" / "teenpatti.service").read_text()
    unit = configparser.ConfigParser(strict=False, interpolation=None)
    unit.optionxform = str
    unit.read_string(unit_text)
    service = unit["Service"]
    assert service["Restart"] == "on-failure" and service["KillSignal"] == "SIGINT"
    # A stop drains first and waits for the server to end; the time-out leaves the drain its 300 s.
    assert "kill -USR1 $MAINPID" in service["ExecStop"] and "kill -0 $MAINPID" in service["ExecStop"]
    assert int(service["TimeoutStopSec"].rstrip("s")) > 300
    assert service["User"] not in ("", "root")
    for example in (DEPLOY / "conf").glob("server.*.json"):
        conf = json.loads(example.read_text())
        listeners = sum(1 for k in ("WSAddr", "TCPAddr") if conf.get(k))
        assert int(service["LimitNOFILE"]) > listeners * conf["MaxConnNum"], example
    analyze = shutil.which("systemd-analyze")
    if analyze is None:
        pytest.skip("systemd-analyze is not installed")
    # The unit as installed, with ExecStart naming this build, so that verify can check the program.
    local = tmp_path / "teenpatti.service"
    local.write_text(unit_text.replace("/opt/teenpatti/bin/teenpatti-server", str(tplib.server_binary())))
    run = subprocess.run([analyze, "verify", str(local)], capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stdout + run.stderr


def test_the_shipped_tables_start_beside_a_store(server_factory):
    """deploy/gamedata holds only standard tables, which a server with a Store takes without
    AllowClassicWithStore."""
    tables = json.loads((DEPLOY / "gamedata" / "teen_patti_conf.json").read_text())
    assert tables["room_list"] and all(r.get("rules") == "standard" for r in tables["room_list"])
    srv = server_factory(config={"Store": "sqlite:users.db"}, gamedata={"teen_patti_conf.json": tables}, tcp=False)
    srv.wait_ready()
    assert srv.stop() == 0
