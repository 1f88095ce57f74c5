"""teenpatti-load against the real server, one short run per mode, and against echo_server, the reference.

The tool and the reference sit next to the server binary (TP_SERVER). Each run is a few connections for a few
seconds; the tests check what the tool reports about what happened, never how fast it was.
"""

import json
import os
import pathlib
import re
import shutil
import signal
import subprocess
import time

import pytest

import tplib

BUILD = pathlib.Path(os.environ.get("TP_SERVER", tplib.server_binary())).parent
LOAD = BUILD / "teenpatti-load"
ECHO = BUILD / "echo_server"

# A run's own bound is its duration plus its time-outs; this is the test's bound on top of that.
RUN_SLACK = 60


def load(*args, timeout=RUN_SLACK):
    """Runs the tool with --json; returns (exit code, parsed report or None, stderr)."""
    proc = subprocess.run([str(LOAD), *map(str, args), "--json", "--quiet"], capture_output=True, text=True,
                          timeout=timeout)
    report = json.loads(proc.stdout) if proc.stdout.strip() else None
    return proc.returncode, report, proc.stderr


def start_load(*args):
    return subprocess.Popen([str(LOAD), *map(str, args), "--json", "--quiet"], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)


def finish(proc, timeout=RUN_SLACK):
    out, err = proc.communicate(timeout=timeout)
    return proc.returncode, (json.loads(out) if out.strip() else None), err


@pytest.fixture(scope="module", autouse=True)
def _tools_built():
    if not LOAD.is_file():
        pytest.skip(f"{LOAD} not built")


@pytest.fixture
def server(server_factory):
    srv = server_factory(config={"LogLevel": "release", "MaxConnNum": 1000})
    srv.wait_ready()
    return srv


@pytest.mark.parametrize("transport", ["ws", "tcp"])
def test_heartbeat_counts_answers_and_times_them(server, transport):
    port, flags = (server.ws_port, []) if transport == "ws" else (server.tcp_port, ["--tcp"])
    code, report, err = load("heartbeat", "--port", port, *flags, "-c", 3, "-p", 2, "-d", 1, "--warmup", 0.2, "-t", 2)
    assert code == 0, err
    assert report["mode"] == "heartbeat" and report["target"]["transport"] == transport
    assert report["connected"] == 3
    assert report["answers"] > 0
    assert report["rtt_ms"]["n"] == report["answers"]
    assert 0 < report["rtt_ms"]["p50"] <= report["rtt_ms"]["p99"] <= report["rtt_ms"]["max"]
    assert report["errors"] == 0


def test_heartbeat_over_tls_without_verifying_the_certificate(server_factory, tmp_path):
    openssl = shutil.which("openssl")
    if openssl is None:
        pytest.skip("openssl command not available")
    cert, key = tmp_path / "cert.pem", tmp_path / "key.pem"
    subprocess.run([openssl, "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                    "-keyout", str(key), "-out", str(cert), "-days", "1", "-subj", "/CN=example.invalid"],
                   check=True, capture_output=True, timeout=60)
    srv = server_factory(config={"LogLevel": "release", "CertFile": str(cert), "KeyFile": str(key)}, tcp=False)
    srv.wait_ready()
    code, report, err = load("heartbeat", "--port", srv.ws_port, "--wss", "-c", 2, "-d", 1, "--warmup", 0.2)
    assert code == 0, err
    assert report["target"]["transport"] == "wss" and report["answers"] > 0


def test_logins_answers_every_connection(server):
    code, report, err = load("logins", "--port", server.ws_port, "-c", 50, "--rate", 500, "--inflight", 10, "-t", 2)
    assert code == 0, err
    assert report["logins"] == 50
    assert report["login_rtt_ms"]["n"] == 50
    assert report["logins_per_s"] > 0 and report["span_s"] > 0


def test_idle_reads_the_servers_memory(server):
    code, report, err = load("idle", "--port", server.tcp_port, "--tcp", "-c", 20, "-d", 1, "--pid", server.proc.pid)
    assert code == 0, err
    assert report["logged_in"] == 20 and report["up_at_end"] == 20
    assert report["rss_before_bytes"] > 0 and report["rss_after_bytes"] > 0
    assert report["bytes_per_connection"] is not None


def test_tables_measures_the_timed_steps(server):
    # Chaal: our first turn comes 7 s after the join, the next turn notice a second after our chaal.
    # Pack: the round ends on our first turn and the next one opens 5 s after its result.
    chaal = start_load("tables", "--port", server.ws_port, "-c", 2, "--tables-per-conn", 2, "--strategy", "chaal",
                       "--delay", 50, "-d", 9, "--user-prefix", "chaal_")
    pack = start_load("tables", "--port", server.tcp_port, "--tcp", "-c", 1, "--strategy", "pack", "--delay", 50,
                      "-d", 13.5, "--user-prefix", "pack_")
    code, report, err = finish(chaal)
    assert code == 0, err
    assert report["tables_joined"] == 4 and report["joins_refused"] == 0
    assert report["connections_lost"] == 0
    late = report["lateness_ms"]
    # 15 deal notices per table, of which all but the first are measured; the run ends before the last ones.
    assert late["deal"]["n"] >= 4 * 10
    assert late["first_turn"]["n"] == 4
    assert late["turn"]["n"] >= 4
    assert report["actions_sent"] >= 4
    assert report["unmatched"]["deal"] == 0
    assert report["messages"] > 0

    code, report, err = finish(pack)
    assert code == 0, err
    assert report["tables_joined"] == 1
    assert report["lateness_ms"]["first_turn"]["n"] >= 1
    assert report["lateness_ms"]["next_round"]["n"] == 1
    assert report["rounds_seen"] == 2


@pytest.mark.parametrize("private", [False, True])
def test_tables_fills_shared_tables_with_groups_of_people(server, private):
    # Configuration 201 of the shipped tables file is shared: two groups of five, each at a table of its own.
    code, report, err = load("tables", "--port", server.ws_port, "-c", 10, "--people-per-table", 5, "--conf", 201,
                             "--strategy", "mixed", "--delay", 50, "-d", 12, *(["--private"] if private else []))
    assert code == 0, err
    assert report["errors"] == 0 and report["connections_lost"] == 0 and report["joins_refused"] == 0
    assert report["people_per_table"] == 5 and report["private"] is private
    assert report["tables"] == 2
    assert report["action_to_others_ms"]["n"] > 0
    assert report["lateness_ms"]["deal"]["n"] > 0 and report["unmatched"]["deal"] == 0


def test_tables_reports_refused_joins_and_unknown_configurations(server):
    # Configuration 4 asks for 2000 points; a login has 1000.
    code, report, err = load("tables", "--port", server.ws_port, "-c", 2, "--tables-per-conn", 2, "--conf", 4,
                             "-d", 0)
    assert code == 0, err
    assert report["tables_joined"] == 0 and report["joins_refused"] == 4

    code, report, err = load("tables", "--port", server.ws_port, "--conf", 99, "-d", 0)
    assert code == 1
    assert "no table configuration '99'" in err and "1, 2, 3" in err


def test_churn_leaves_no_rooms(server_factory):
    console = tplib.free_port()
    srv = server_factory(config={"LogLevel": "release", "ConsolePort": console})
    srv.wait_ready()
    srv.wait_for_line(f"console listening on 127.0.0.1:{console}", 30)
    code, report, err = load("churn", "--port", srv.ws_port, "-n", 20, "--rate", 100, "--inflight", 5, "--console",
                             console, "--settle", 10)
    assert code == 0, err
    assert report["cycles_done"] == 20
    assert report["left"] == 10 and report["disconnected"] == 10
    assert report["rooms_left"] == 0


def test_bad_command_lines_and_refused_connections_fail_clearly(server_factory):
    port = tplib.free_port()
    code, report, err = load("heartbeat", "--port", port, "-c", 2, "-d", 5)
    assert code == 1
    assert re.search(rf"connect 127\.0\.0\.1:{port}: Connection refused", err), err
    assert report is not None and report["ok"] is False

    for args, text in [(["flood", "--port", port], "unknown mode 'flood'"),
                       (["heartbeat", "--port", port, "--turbo"], "unknown option --turbo"),
                       (["heartbeat"], "no --port")]:
        proc = subprocess.run([str(LOAD), *map(str, args)], capture_output=True, text=True, timeout=RUN_SLACK)
        assert proc.returncode == 2 and text in proc.stderr, (args, proc.stderr)

    proc = subprocess.run([str(LOAD), "--help"], capture_output=True, text=True, timeout=RUN_SLACK)
    assert proc.returncode == 0 and "churn" in proc.stdout and "NOT verified" in proc.stdout


def test_a_server_that_closes_connections_is_an_error(server_factory):
    srv = server_factory(config={"LogLevel": "release", "MaxConnNum": 2})
    srv.wait_ready()
    code, report, err = load("idle", "--port", srv.ws_port, "-c", 4, "-d", 1, "--inflight", 1)
    assert code == 1
    # A socket closed with the upgrade request still unread reaches the tool as a reset.
    assert any(text in err for text in ("server closed the connection", "WebSocket upgrade",
                                        "Connection reset by peer")), err
    assert report["logged_in"] == 2


@pytest.fixture
def echo_server():
    if not ECHO.is_file():
        pytest.skip(f"{ECHO} not built")
    proc = subprocess.Popen([str(ECHO), "--ws", "127.0.0.1:0", "--tcp", "127.0.0.1:0", "-t", "2"],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    ports = {}
    deadline = time.monotonic() + 30
    while len(ports) < 2 and time.monotonic() < deadline:
        line = proc.stdout.readline()
        if not line:
            break
        m = re.match(r"echo_server: (ws|tcp) listening on 127\.0\.0\.1:(\d+)", line)
        if m:
            ports[m.group(1)] = int(m.group(2))
    if len(ports) < 2:
        proc.kill()
        pytest.fail(f"echo_server did not start: {proc.stderr.read()}")
    yield ports
    proc.send_signal(signal.SIGINT)
    try:
        assert proc.wait(20) == 0
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()


def test_echo_server_answers_heartbeats_and_logins(echo_server):
    for flags, port in [([], echo_server["ws"]), (["--tcp"], echo_server["tcp"])]:
        code, report, err = load("heartbeat", "--port", port, *flags, "-c", 2, "-p", 2, "-d", 0.5, "--warmup", 0.1)
        assert code == 0, err
        assert report["answers"] > 0
        code, report, err = load("logins", "--port", port, *flags, "-c", 20)
        assert code == 0, err
        assert report["logins"] == 20
