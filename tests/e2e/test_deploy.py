"""deploy/: nginx started from the shipped configuration (ports and paths substituted) in front of two
servers, clients playing full rounds through it over wss; the systemd unit checked by systemd-analyze."""

import configparser
import os
import http.client
import json
import re
import shutil
import signal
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


def nginx_config(tmp, port, upstreams, worker_connections=256):
    """The shipped site configuration with this test's ports and certificate, inside a main configuration
    that keeps every path in `tmp`."""
    site = (DEPLOY / "nginx" / "teenpatti.conf").read_text()
    servers = "".join(f"    server 127.0.0.1:{p} max_fails=3 fail_timeout=10s;\n" for p in upstreams)
    site, n = re.subn(r"(    server \S+:\d+ [^\n]*\n)+", servers, site)
    assert n == 1
    # Each server's own path, in the same order (the recipe shows two).
    for i, p in enumerate(upstreams[:2]):
        site, n = re.subn(rf"(~\^/s{i + 1}/ )\S+;", rf"\g<1>127.0.0.1:{p};", site)
        assert n == 1
    site = site.replace("listen 443 ssl;", f"listen 127.0.0.1:{port} ssl;")
    site = site.replace("/etc/ssl/teenpatti/fullchain.pem", str(tmp / "cert.pem"))
    site = site.replace("/etc/ssl/teenpatti/privkey.pem", str(tmp / "key.pem"))
    (tmp / "teenpatti.conf").write_text(site)
    temps = "".join(f"    {k}_temp_path {tmp / k};\n" for k in ("client_body", "proxy", "fastcgi", "uwsgi", "scgi"))
    main = (f"daemon off;\nworker_processes 1;\npid {tmp / 'nginx.pid'};\nerror_log {tmp / 'error.log'} info;\n"
            f"events {{ worker_connections {worker_connections}; }}\n"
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


def start_nginx(tmp_path, servers, port=None, worker_connections=256):
    """nginx of the shipped configuration in front of `servers` on `port` (a free one when None)."""
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                    "/CN=localhost", "-keyout", str(tmp_path / "key.pem"), "-out", str(tmp_path / "cert.pem")],
                   check=True, capture_output=True)
    port = port or tplib.free_port()
    conf = nginx_config(tmp_path, port, [s.ws_port for s in servers], worker_connections)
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
    # A reload is the SIGHUP that reads the tables file again (test_reload.py).
    assert service["ExecReload"] == "/bin/kill -HUP $MAINPID"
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


DRAIN_REASON = "this server is restarting: join again in a moment"
SWARM = int(os.environ.get("TP_SWARM", "300"))


class _Bot:
    """A player that joins, packs at each of its turns, and, let go by a draining server, connects again
    through nginx and joins again."""

    def __init__(self, i):
        self.user = f"b{i}"
        self.results = 0
        self.in_round = False
        self.left_at = None     # When a draining server let it go.
        self.back_at = None     # When it sat at a table again after that.
        self.cut_short = False  # Let go while its round was being played.
        self.trace = []         # What it heard since it was let go.

    async def run(self, url, pb, stop):
        import asyncio

        import websockets
        while not stop.is_set():
            try:
                async with websockets.connect(url, ssl=client_tls(), open_timeout=10, max_queue=None) as ws:
                    await ws.send(tplib.encode(pb.ResLogin(userId=self.user, nikeName=self.user)))
                    await ws.send(tplib.encode(pb.ResJoinRoom(userId=self.user, confId="c1", gameId="teen_patti")))
                    room_id = None
                    while not stop.is_set():
                        try:
                            data = await asyncio.wait_for(ws.recv(), timeout=0.5)
                        except asyncio.TimeoutError:
                            continue
                        name, m = tplib.decode(data)
                        if self.left_at is not None and len(self.trace) < 20:
                            self.trace.append((round(time.monotonic() - self.left_at, 1), name, str(m)[:80]))
                        if name == "ReqJoinRoom":
                            room_id = m.roomId
                            if self.left_at is not None and self.back_at is None:
                                self.back_at = time.monotonic()
                        elif name == "ReqRound" and m.roundSitPos == 4 and m.playerOpt.opt_type == pb.OPT_ANTE:
                            self.in_round = True
                        elif name == "ReqResult":
                            self.in_round = False
                            self.results += 1
                        elif name == "ReqPlayerAction" and m.sitPos == 4 and room_id:
                            opt = pb.PlayerOpt(opt_type=pb.OPT_PACKED)
                            await ws.send(tplib.encode(pb.ResPlayerOptAction(
                                sitPos=4, playerOpt=opt, roomId=room_id, gameId="teen_patti", userId=self.user)))
                        elif name == "ReqLeaveRoom" and m.leaveReason == DRAIN_REASON:
                            if m.roomId != "0":
                                self.left_at = time.monotonic()
                                self.cut_short = self.cut_short or self.in_round
                            break
            except (OSError, websockets.exceptions.WebSocketException, asyncio.TimeoutError) as e:
                if self.left_at is not None and len(self.trace) < 20:
                    self.trace.append((round(time.monotonic() - self.left_at, 1), "error", repr(e)[:80]))
            await asyncio.sleep(0.2)


def test_a_drained_server_behind_nginx_lets_every_round_finish_and_its_players_play_on_elsewhere(
        tmp_path, server_factory, pb, request):
    import asyncio
    if NGINX is None:
        pytest.skip("nginx is not installed")
    redis = storelib.Redis(tmp_path / "redis")
    request.addfinalizer(redis.stop)
    config = storelib.store_config(redis.url, MaxConnNum=4 * SWARM)
    servers = [server_factory(config=config, gamedata=storelib.GAMEDATA, tcp=False) for _ in range(3)]
    for srv in servers:
        srv.wait_ready()
    port, proc = start_nginx(tmp_path, servers, worker_connections=4 * SWARM)
    bots = [_Bot(i) for i in range(SWARM)]
    try:
        async def play():
            stop = asyncio.Event()
            tasks = [asyncio.create_task(b.run(f"wss://127.0.0.1:{port}/", pb, stop)) for b in bots]
            deadline = time.monotonic() + 120
            while any(b.results == 0 for b in bots):
                assert time.monotonic() < deadline, sum(b.results == 0 for b in bots)
                await asyncio.sleep(0.5)
            # As the README says: the server leaves the upstream first, then drains.
            drained = servers[0]
            site = tmp_path / "teenpatti.conf"
            site.write_text(site.read_text().replace(f"127.0.0.1:{drained.ws_port} max_fails",
                                                     f"127.0.0.1:{drained.ws_port} down max_fails"))
            subprocess.run([NGINX, "-c", str(tmp_path / "nginx.conf"), "-p", str(tmp_path), "-s", "reload"],
                           check=True, capture_output=True)
            drained.proc.send_signal(signal.SIGUSR1)
            since = time.monotonic()
            while drained.proc.poll() is None:
                assert time.monotonic() < since + 60, "the drained server did not stop"
                await asyncio.sleep(0.5)
            let_go = [b for b in bots if b.left_at is not None]
            while any(b.back_at is None for b in let_go):
                away = [(b.user, round(time.monotonic() - b.left_at), b.trace) for b in let_go if b.back_at is None]
                assert time.monotonic() < since + 90, (len(let_go), away[:2])
                await asyncio.sleep(0.5)
            stop.set()
            await asyncio.gather(*tasks)
            return drained, let_go

        drained, let_go = asyncio.run(play())
        assert drained.proc.returncode == 0 and "closing down (drained)" in drained.output()
        assert let_go, "nobody played at the drained server"
        assert not [b.user for b in let_go if b.cut_short]
        slow = [(b.user, round(b.back_at - b.left_at, 1)) for b in let_go if b.back_at - b.left_at > 10]
        assert not slow, slow
    finally:
        proc.terminate()
        proc.wait(20)
        for srv in servers:
            srv.stop()
        users = [b.user for b in bots]
        for user in users:
            points = redis.command("HGET", f"teenpatti:user:{user}", "points")
            ledger = redis.command("XRANGE", f"teenpatti:ledger:{user}", "-", "+") or []
            total = sum(int(fields[fields.index("delta") + 1]) for _, fields in ledger)
            assert points is not None and int(points) == 1000 + total, (user, points, total)
        redis.stop()
