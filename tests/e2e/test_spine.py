"""Start-up, logging, shutdown and the operator console of the server process."""

import re
import signal
import socket
import time

import pytest

import tplib

FATAL = "[fatal  ] "
DESTROYED = re.compile(r"\[debug  \] module (\w+) destroyed")


def lines(text):
    return [l for l in text.splitlines() if l]


def test_missing_server_json_is_one_fatal_line(server_factory):
    srv = server_factory(prepare=lambda root: (root / "bin" / "conf" / "server.json").unlink())
    assert srv.wait() == 1
    out = lines(srv.output())
    assert len(out) == 1, out
    assert FATAL in out[0] and "server.json" in out[0], out


@pytest.mark.parametrize("level", ["verbose", "VeRbose"])
def test_unknown_level_stops_start_up(server_factory, level):
    srv = server_factory(config={"LogLevel": level})
    assert srv.wait() != 0
    out = srv.output()
    assert f"unknown level: {level}" in out
    assert "server starting" not in out


def test_without_listeners_runs_and_stops_in_reverse_order(server_factory):
    srv = server_factory(ws=False, tcp=False)
    srv.wait_ready()
    assert srv.stop() == 0
    out = srv.output()
    assert "closing down (signal: interrupt)" in out
    assert DESTROYED.findall(out) == ["hall", "game", "login", "gate"]
    closing = out.index("closing down")
    assert out.index("module hall destroyed") > closing


def test_sigterm_ends_at_once_without_the_shutdown_lines(server_factory):
    srv = server_factory(ws=False, tcp=False)
    srv.wait_ready()
    assert srv.stop(sig=signal.SIGTERM) == -signal.SIGTERM
    assert "closing down" not in srv.output()
    assert not DESTROYED.findall(srv.output())


@pytest.mark.parametrize("level, debug_after_start", [("Release", False), ("debug", True)])
def test_configured_level_gates_lines_after_start_up(server_factory, level, debug_after_start):
    srv = server_factory(config={"LogLevel": level}, ws=False, tcp=False)
    srv.wait_ready()
    assert srv.stop() == 0
    out = srv.output()
    # The message-id lines come before the configured logger takes over.
    assert "[debug  ] 消息ID: 0, 消息类型: Hello" in out
    assert "closing down (signal: interrupt)" in out
    assert bool(DESTROYED.findall(out)) == debug_after_start


@pytest.mark.parametrize("level, file_expected", [("release", True), ("", False)])
def test_log_path_takes_lines_only_once_a_level_is_set(server_factory, level, file_expected):
    srv = server_factory(config={"LogLevel": level, "LogPath": "logs"}, ws=False, tcp=True,
                         prepare=lambda root: (root / "logs").mkdir())
    srv.wait_ready()
    # A frame the decoder refuses is logged at debug, below the file's level.
    with tplib.TcpClient(srv.tcp_port) as c:
        c.send_frame_raw(b"\x00\x01\x00")
        assert c.expect_closed(10) is not None
    assert srv.stop() == 0
    out = srv.output()
    assert "消息ID: 26, 消息类型: SiteShowRequest" in out
    files = list((srv.root / "logs").iterdir())
    if not file_expected:
        assert files == []
        assert "closing down (signal: interrupt)" in out
        return
    assert len(files) == 1 and re.fullmatch(r"\d{8}_\d{2}_\d{2}_\d{2}\.log", files[0].name), files
    logged = lines(files[0].read_text(encoding="utf-8"))
    assert any("[release] closing down (signal: interrupt)" in l for l in logged), logged
    assert all("[debug  ] " not in l for l in logged), logged
    assert "closing down" not in out


@pytest.mark.parametrize("args, ok", [(["--help"], True), (["--bogus"], False)])
def test_command_line(server_factory, args, ok):
    srv = server_factory(extra_args=args)
    code = srv.wait()
    assert (code == 0) == ok, (code, srv.output(), srv.errors())
    assert "Usage" in (srv.output() if ok else srv.errors())


PROMPT = b"teenpatti> "


def _read_console(sock, timeout=10):
    """Everything up to the next prompt (without it), or up to the end of the stream."""
    data = b""
    deadline = time.monotonic() + timeout
    while not data.endswith(PROMPT):
        sock.settimeout(max(deadline - time.monotonic(), 0.01))
        chunk = sock.recv(4096)
        if not chunk:
            return data.decode()
        data += chunk
    return data[:-len(PROMPT)].decode()


def test_console_answers_status_on_loopback(server_factory):
    port = tplib.free_port()
    srv = server_factory(config={"ConsolePort": port})
    srv.wait_ready()
    srv.wait_for_line(f"console listening on 127.0.0.1:{port}", 30)
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        assert _read_console(s) == ""
        s.sendall(b"status\n")
        reply = _read_console(s)
        assert re.search(r"^connections: \d+$", reply, re.M), reply
        s.sendall(b"quit\n")
        assert _read_console(s) == "bye\n"
    assert srv.stop() == 0
