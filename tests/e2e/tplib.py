"""Helpers for the end-to-end tests: a temporary deployment, the server process and synchronous clients.

Typical use (fixtures `server_factory` and `pb` come from conftest.py):

    def test_login(server_factory, pb):
        srv = server_factory(config={"MaxConnNum": 5})
        srv.wait_ready()
        with tplib.WsClient(srv.ws_url) as c:
            ans = tplib.login(c, "u1", "nick")          # a ReqLogin
            c.send(pb.ResHeartBeat(msg="ping"))
            beat = c.recv_until("ReqHeartBeat")         # other messages on the way go to c.seen
        assert srv.stop() == 0

Server (returned by `server_factory(config=None, gamedata=None, ws=True, tcp=True, extra_args=(), prepare=None)`):
  .root (pathlib.Path), .ws_port / .tcp_port (None when that listener is off), .ws_url, .proc
  .wait_ready(timeout)    every configured listener accepts (without listeners: the start-up line appeared)
  .output() / .errors()   standard output / standard error so far (text)
  .wait_for_line(text, timeout=10, stderr=False) -> the first line containing `text`; fails on time-out or exit
  .stop(sig=SIGINT, timeout=20) -> return code (negative: killed by that signal); SIGKILL after the time-out
  .wait(timeout=20) -> return code of a server that ends by itself (start-up failures, --help)
  `config` is merged over {"WSAddr", "TCPAddr", "LogLevel": "debug"}; `gamedata` maps a file name in
  bin/gamedata to its text (str), to a JSON value (dict/list, written as JSON) or to None (the file is removed).
  `prepare(root)` runs after the deployment is written and before the server starts. At fixture teardown every
  server is stopped with SIGINT; a server that needs SIGKILL, or that printed a sanitizer report, fails the test.

Clients (both are context managers; every wait is bounded and raises TimeoutError):
  WsClient(url, ssl_context=None, **connect_kwargs), TcpClient(port)
  .send(msg)                         the message framed with its 2-byte id
  .send_raw(data, text=False)        `data` (id + body) as one message: a WebSocket text/binary message, or
                                     one TCP frame with its length prefix
  TcpClient.send_frame_raw(data)     `data` written to the socket as it is (build bad prefixes yourself)
  .recv(timeout=5) -> (name, msg)    the next message; raises ConnectionClosed when the server closed
  .recv_until(name, timeout=10)      the first message of that type; the others received meanwhile are appended
                                     to .seen as (name, msg)
  .expect_closed(timeout=10)         waits for the server to close: the close code (WebSocket; 1006 when the
                                     socket closed without a close frame), "eof" or "reset" (TCP); None if the
                                     connection is still open at the time-out. Messages received are put in .seen
  .close()

sanitized_build() tells whether the server binary carries a sanitizer (timing tests skip then).

Messages: pb() is the generated module common_pb2; MSG_NAMES lists the 31 names in id order (ResCreateTable only
where a configuration is shared or proves its deals, the last three only where one proves its deals);
encode(msg) -> bytes and decode(bytes) -> (name, msg) use the 2-byte big-endian id.
"""

import asyncio
import atexit
import importlib
import json
import os
import pathlib
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

REPO = pathlib.Path(__file__).resolve().parents[2]

MSG_NAMES = [
    "Hello", "ReqLogin", "ResLogin", "EnterHall", "LeaveHall", "ResJoinRoom", "ReqJoinRoom", "PlayList", "Shop",
    "ReqGameInfo", "ResGameInfo", "TeenPattiRoomList", "TeenPattiRoom", "ReqDealCard", "ReqPlayerAction",
    "ResPlayerOptAction", "ReqRound", "ReqBet", "ReqPlayerList", "ReqResult", "ReqRoomTipsMessage",
    "ReqHeartBeat", "ResHeartBeat", "NextRound", "ReqLeaveRoom", "ReqUserInfo", "SiteShowRequest",
    "ResCreateTable",  # Registered only by a server whose tables file has a shared configuration.
    # Registered, after ResCreateTable, only by a server whose tables file has a configuration with provable deals.
    "ReqDealCommit", "ResClientSeed", "ReqDealReveal",
]
MSG_IDS = {name: i for i, name in enumerate(MSG_NAMES)}
# The catalogue of a server on the shipped tables files, which share tables but prove no deals.
SHIPPED_MSG_NAMES = MSG_NAMES[:MSG_IDS["ResCreateTable"] + 1]

# Lines that a sanitizer writes when it finds a fault; any of them fails the test that ran the server.
SANITIZER_MARKERS = (
    "ERROR: AddressSanitizer",
    "runtime error:",
    "WARNING: ThreadSanitizer",
    "ERROR: LeakSanitizer",
)

# Seconds a test may wait for the server to come up; sanitizer builds start slowly on shared machines.
READY_TIMEOUT = 60


def wait_until(what, check, timeout=60):
    """Polls `check` until it returns something true, which is returned; fails the test naming `what` after
    `timeout` seconds."""
    import pytest  # Only tests, which run under pytest, come here.
    deadline = time.monotonic() + timeout
    while True:
        got = check()
        if got:
            return got
        if time.monotonic() > deadline:
            pytest.fail(f"timed out waiting for {what}", pytrace=False)
        time.sleep(0.2)


def wait_listening(port, timeout=READY_TIMEOUT, check=lambda: None):
    """Waits until 127.0.0.1:`port` accepts a connection; `check` runs before each try and may raise."""
    deadline = time.monotonic() + timeout
    while True:
        check()
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            if time.monotonic() > deadline:
                raise TimeoutError(f"port {port} not accepting within {timeout:.0f}s") from None
            time.sleep(0.05)


def server_binary():
    return pathlib.Path(os.environ.get("TP_SERVER", REPO / "build" / "default" / "teenpatti-server"))


def sanitized_build():
    """Whether the server binary is built with a sanitizer (its timings then say nothing of the server's)."""
    out = subprocess.run(["ldd", str(server_binary())], capture_output=True, text=True, timeout=30).stdout
    return any(lib in out for lib in ("libasan", "libtsan", "libubsan"))


_pb_module = None
_pb_lock = threading.Lock()


def pb():
    """The module generated from src/msg/common.proto (made once per process)."""
    global _pb_module
    with _pb_lock:
        if _pb_module is None:
            out = tempfile.mkdtemp(prefix="tp_pb_")
            atexit.register(shutil.rmtree, out, True)
            subprocess.run(
                ["protoc", f"--python_out={out}", "-I", str(REPO / "src" / "msg"),
                 str(REPO / "src" / "msg" / "common.proto")],
                check=True)
            sys.path.insert(0, out)
            _pb_module = importlib.import_module("common_pb2")
        return _pb_module


def encode(msg):
    name = msg.DESCRIPTOR.name
    if name not in MSG_IDS:
        raise ValueError(f"message {name} has no id")
    return struct.pack(">H", MSG_IDS[name]) + msg.SerializeToString()


def decode(data):
    if len(data) < 2:
        raise ValueError(f"message of {len(data)} bytes has no id")
    (msg_id,) = struct.unpack(">H", data[:2])
    if msg_id >= len(MSG_NAMES):
        raise ValueError(f"unknown message id {msg_id}")
    name = MSG_NAMES[msg_id]
    msg = getattr(pb(), name)()
    msg.ParseFromString(bytes(data[2:]))
    return name, msg


def free_ports(n):
    """`n` distinct loopback ports that were free a moment ago."""
    socks, ports = [], []
    try:
        for _ in range(n):
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            s.bind(("127.0.0.1", 0))
            socks.append(s)
            ports.append(s.getsockname()[1])
    finally:
        for s in socks:
            s.close()
    return ports


def free_port():
    return free_ports(1)[0]


class ConnectionClosed(Exception):
    """The server closed the connection while a message was awaited."""

    def __init__(self, code):
        super().__init__(f"connection closed ({code})")
        self.code = code


def login(client, user_id, nick):
    """Logs in and returns the server's ReqLogin."""
    client.send(pb().ResLogin(userId=user_id, nikeName=nick))
    return client.recv_until("ReqLogin")


class _ClientBase:
    def __init__(self):
        self.seen = []

    def recv_until(self, name, timeout=10):
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError(f"no {name} within {timeout}s; seen {[n for n, _ in self.seen]}")
            got, msg = self.recv(timeout=left)
            if got == name:
                return msg
            self.seen.append((got, msg))

    def expect_closed(self, timeout=10):
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            try:
                self.seen.append(self.recv(timeout=left))
            except TimeoutError:
                return None
            except ConnectionClosed as closed:
                return closed.code

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class WsClient(_ClientBase):
    """A WebSocket client driven synchronously; its asyncio loop runs on a private thread."""

    def __init__(self, url, ssl_context=None, open_timeout=10, **connect_kwargs):
        super().__init__()
        import websockets  # Imported here so that TCP-only tests do not need it.

        self._websockets = websockets
        self._loop = asyncio.new_event_loop()
        self._thread = threading.Thread(target=self._loop.run_forever, daemon=True)
        self._thread.start()
        kwargs = dict(ping_interval=None, compression=None, max_size=None, max_queue=None,
                      open_timeout=open_timeout, close_timeout=5)
        if ssl_context is not None:
            kwargs["ssl"] = ssl_context
        kwargs.update(connect_kwargs)
        async def open_connection():
            return await websockets.connect(url, **kwargs)

        try:
            self._ws = self._run(open_connection(), open_timeout + 5)
        except BaseException:
            self._stop_loop()
            raise

    def _run(self, coro, timeout):
        future = asyncio.run_coroutine_threadsafe(coro, self._loop)
        try:
            return future.result(timeout)
        except TimeoutError:
            future.cancel()
            raise

    def send(self, msg):
        self.send_raw(encode(msg))

    def send_raw(self, data, text=False):
        from websockets.frames import Opcode

        opcode = Opcode.TEXT if text else Opcode.BINARY
        # write_frame lets a text message carry any bytes, also ones that are not valid UTF-8.
        self._run(self._ws.write_frame(True, opcode, bytes(data)), 10)

    def recv(self, timeout=5):
        async def next_message():
            return await asyncio.wait_for(self._ws.recv(), timeout)

        try:
            data = self._run(next_message(), timeout + 5)
        except (asyncio.TimeoutError, TimeoutError):
            raise TimeoutError(f"no message within {timeout}s") from None
        except self._websockets.ConnectionClosed as closed:
            code = closed.rcvd.code if closed.rcvd is not None else 1006
            raise ConnectionClosed(code) from None
        if isinstance(data, str):
            data = data.encode("utf-8")
        return decode(data)

    def close(self):
        if self._loop.is_closed():
            return
        try:
            self._run(self._ws.close(), 10)
        except Exception:
            pass
        self._stop_loop()

    def _stop_loop(self):
        self._loop.call_soon_threadsafe(self._loop.stop)
        self._thread.join(10)
        self._loop.close()


class TcpClient(_ClientBase):
    """A TCP client with the 2-byte length framing (most significant byte first)."""

    def __init__(self, port, host="127.0.0.1", timeout=10):
        super().__init__()
        self.sock = socket.create_connection((host, port), timeout=timeout)
        self._buf = b""
        self._eof = None

    def send(self, msg):
        self.send_raw(encode(msg))

    def send_raw(self, data, text=False):
        del text  # TCP has no text messages.
        self.sock.sendall(struct.pack(">H", len(data)) + bytes(data))

    def send_frame_raw(self, data):
        self.sock.sendall(bytes(data))

    def _fill(self, n, deadline):
        while len(self._buf) < n:
            if self._eof is not None:
                raise ConnectionClosed(self._eof)
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError("no complete frame in time")
            self.sock.settimeout(left)
            try:
                chunk = self.sock.recv(65536)
            except socket.timeout:
                raise TimeoutError("no complete frame in time") from None
            except ConnectionResetError:
                self._eof = "reset"
                continue
            if not chunk:
                self._eof = "eof"
                continue
            self._buf += chunk

    def recv(self, timeout=5):
        deadline = time.monotonic() + timeout
        self._fill(2, deadline)
        (length,) = struct.unpack(">H", self._buf[:2])
        self._fill(2 + length, deadline)
        frame, self._buf = self._buf[2:2 + length], self._buf[2 + length:]
        return decode(frame)

    def close(self):
        self.sock.close()


class Server:
    """One server process in its own deployment root."""

    def __init__(self, root, ws_port, tcp_port, tls, extra_args=()):
        self.root = pathlib.Path(root)
        self.ws_port = ws_port
        self.tcp_port = tcp_port
        scheme = "wss" if tls else "ws"
        self.ws_url = f"{scheme}://127.0.0.1:{ws_port}/" if ws_port else None
        self.killed = False
        self._lock = threading.Condition()
        self._out = []
        self._err = []
        self.proc = subprocess.Popen(
            [str(server_binary()), "--root", str(self.root), *extra_args],
            cwd=self.root, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self._readers = [
            threading.Thread(target=self._pump, args=(self.proc.stdout, self._out), daemon=True),
            threading.Thread(target=self._pump, args=(self.proc.stderr, self._err), daemon=True),
        ]
        for t in self._readers:
            t.start()

    def _pump(self, stream, sink):
        for raw in iter(stream.readline, b""):
            with self._lock:
                sink.append(raw.decode("utf-8", "replace"))
                self._lock.notify_all()
        with self._lock:
            self._lock.notify_all()

    def output(self):
        with self._lock:
            return "".join(self._out)

    def errors(self):
        with self._lock:
            return "".join(self._err)

    def wait_for_line(self, text, timeout=10, stderr=False):
        sink = self._err if stderr else self._out
        deadline = time.monotonic() + timeout
        with self._lock:
            checked = 0
            while True:
                for line in sink[checked:]:
                    if text in line:
                        return line
                checked = len(sink)
                if self.proc.poll() is not None and not any(t.is_alive() for t in self._readers):
                    raise AssertionError(f"server exited ({self.proc.returncode}) before {text!r}:\n"
                                         + "".join(sink))
                left = deadline - time.monotonic()
                if left <= 0:
                    raise TimeoutError(f"no line with {text!r} within {timeout}s:\n" + "".join(sink))
                self._lock.wait(min(left, 0.2))

    def wait_ready(self, timeout=READY_TIMEOUT):
        deadline = time.monotonic() + timeout
        ports = [p for p in (self.ws_port, self.tcp_port) if p]
        if not ports:
            self.wait_for_line("server starting", timeout)
            return
        for port in ports:
            wait_listening(port, deadline - time.monotonic(), check=self._check_running)

    def _check_running(self):
        if self.proc.poll() is not None:
            raise AssertionError(f"server exited ({self.proc.returncode}) before listening:\n"
                                 + self.output() + self.errors())

    def wait(self, timeout=20):
        """Waits for the process to end by itself; returns its code."""
        code = self.proc.wait(timeout)
        self._join_readers()
        return code

    def stop(self, sig=signal.SIGINT, timeout=20):
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
            try:
                self.proc.wait(timeout)
            except subprocess.TimeoutExpired:
                self.killed = True
                self.proc.kill()
                self.proc.wait(10)
        self._join_readers()
        return self.proc.returncode

    def _join_readers(self):
        for t in self._readers:
            t.join(10)

    def sanitizer_report(self):
        text = self.output() + self.errors()
        for marker in SANITIZER_MARKERS:
            if marker in text:
                return text
        return None


WEB = REPO / "bin" / "web"


CONSOLE_PROMPT = b"teenpatti> "


def console_command(port, line):
    """Runs one line at the console on `port` and returns its answer (up to the next prompt)."""
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        data = b""
        for send in (None, line):
            if send is not None:
                s.sendall(send.encode() + b"\n")
            data = b""
            while not data.endswith(CONSOLE_PROMPT):
                chunk = s.recv(4096)
                assert chunk, data
                data += chunk
        return data[:-len(CONSOLE_PROMPT)].decode()


def web_client_server(server_factory, gamedata, config=None):
    """A server whose HTTP port serves this checkout's web client build (bin/web), ready, for a browser flow;
    returns (server, http_port). Fails the test when the build, chromium or node is missing."""
    import pytest  # Only the browser tests, which run under pytest, come here.
    if not (WEB / "index.html").is_file():
        pytest.fail(f"{WEB} is not built: run `npm run build` in client/ (./scripts/test does)")
    if shutil.which("chromium") is None or shutil.which("node") is None:
        pytest.fail("chromium and node are needed: run ./scripts/setup")
    http_port = free_port()
    srv = server_factory(config={"HTTPAddr": f"127.0.0.1:{http_port}", **(config or {})}, gamedata=gamedata,
                         tcp=False, prepare=lambda root: shutil.copytree(WEB, root / "bin" / "web"))
    srv.wait_ready()
    wait_listening(http_port)
    return srv, http_port


def make_deployment(root, config=None, gamedata=None, ws=True, tcp=True):
    """Writes bin/conf/server.json, bin/gamedata and bin/client_msg under `root`; returns (ws_port, tcp_port)."""
    root = pathlib.Path(root)
    (root / "bin" / "conf").mkdir(parents=True, exist_ok=True)
    (root / "bin" / "client_msg").mkdir(parents=True, exist_ok=True)
    data_dir = root / "bin" / "gamedata"
    src_data = REPO / "bin" / "gamedata"
    if src_data.is_dir():
        shutil.copytree(src_data, data_dir, dirs_exist_ok=True)
    data_dir.mkdir(parents=True, exist_ok=True)
    for name, content in (gamedata or {}).items():
        path = data_dir / name
        if content is None:
            path.unlink(missing_ok=True)
        elif isinstance(content, (dict, list)):
            path.write_text(json.dumps(content, ensure_ascii=False, indent=2), encoding="utf-8")
        else:
            path.write_text(content, encoding="utf-8")
    ws_port, tcp_port = free_ports(2)
    settings = {"LogLevel": "debug"}
    if ws:
        settings["WSAddr"] = f"127.0.0.1:{ws_port}"
    if tcp:
        settings["TCPAddr"] = f"127.0.0.1:{tcp_port}"
    settings.update(config or {})
    (root / "bin" / "conf" / "server.json").write_text(json.dumps(settings, indent=2), encoding="utf-8")
    return (ws_port if ws else None), (tcp_port if tcp else None)
