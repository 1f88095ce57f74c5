"""Helpers for the store's end-to-end tests: a table played until the connected player wins, tables with
short think times, and the free-standing servers the tests start (redis-server)."""

import pathlib
import shutil
import socket
import subprocess
import time

import tplib

THINK_TIME = 2
GAMEDATA = {
    "teen_patti_conf.json": {
        "game_id": "teen_patti", "name": "Teen Patti", "status": 1, "think_time": THINK_TIME,
        "room_list": [{
            "boot": "50", "minBuyin": "100", "chaalLimmit": "10000", "potLimit": "100000",
            "totalPlayers": "5", "roomLevel": "1", "ConfId": "c1", "type": "classic",
        }],
    },
    "robot_name.json": {"name": ["Asha", "Ravi", "Meera"]},
    "robot_head_image.json": {"head_image": ["h1.png", "h2.png"]},
}


def store_config(store, **more):
    """server.json keys for a server on `store`. These tests play at classic tables (GAMEDATA, and the
    bundled configurations), which a server beside a store refuses unless allowed."""
    return {"Store": store, "AllowClassicWithStore": True, **more}


# A seed under which the first table of a fresh server brings the connected player a win within a few
# rounds when it plays as play_until_points() does.
SEED = "2"


def join(c, pb, user_id):
    c.send(pb.ResJoinRoom(userId=user_id, confId="c1", gameId="teen_patti"))
    return c.recv_until("ReqJoinRoom")


def play_until_points(c, pb, user_id, room_id, start, timeout=120):
    """Plays at the table until the player's points differ from `start`; returns the ReqUserInfo points seen
    in order. On each turn the player shows (a win when one robot is left beside it), else packs."""
    deadline = time.monotonic() + timeout
    infos = []
    pack_at = None  # When a show that was not taken is followed by a pack.
    while time.monotonic() < deadline:
        wait = max(0.05, deadline - time.monotonic())
        if pack_at is not None:
            wait = max(0.05, pack_at - time.monotonic())
        try:
            name, msg = c.recv(timeout=wait)
        except TimeoutError:
            if pack_at is not None and time.monotonic() >= pack_at:
                act(c, pb, user_id, room_id, pb.OPT_PACKED)
                pack_at = None
            continue
        if name == "ReqUserInfo" and msg.UserId == user_id:
            infos.append(msg.Points)
            if msg.Points != start:
                return infos
        elif name == "ReqResult":
            pack_at = None
        elif name == "ReqPlayerAction" and msg.sitPos == 4:
            act(c, pb, user_id, room_id, pb.OPT_SHOW)
            pack_at = time.monotonic() + 0.5
    raise TimeoutError(f"no points change for {user_id}: {infos}")


def act(c, pb, user_id, room_id, opt_type):
    c.send(pb.ResPlayerOptAction(sitPos=4, roomId=room_id, gameId="teen_patti", userId=user_id,
                                 playerOpt=pb.PlayerOpt(opt_type=opt_type)))


class Restarts:
    """Servers started again on an earlier server's deployment root and ports; stop() ends them all and
    reports any that needed SIGKILL or printed a sanitizer report."""

    def __init__(self):
        self.servers = []

    def start(self, srv, extra_args=()):
        again = tplib.Server(srv.root, srv.ws_port, srv.tcp_port, False, extra_args)
        self.servers.append(again)
        again.wait_ready()
        return again

    def stop(self):
        problems = []
        for s in self.servers:
            s.stop()
            if s.killed:
                problems.append(f"server in {s.root} did not stop on SIGINT")
            if s.sanitizer_report() is not None:
                problems.append(s.sanitizer_report())
        return problems


class Redis:
    """A redis-server of its own on a free loopback port, its data (append-only file) in `dir`."""

    def __init__(self, dir):
        self.dir = pathlib.Path(dir)
        self.dir.mkdir(parents=True, exist_ok=True)
        self.port = tplib.free_port()
        self.url = f"redis://127.0.0.1:{self.port}"
        self.proc = None
        self.start()

    def start(self):
        self.proc = subprocess.Popen(
            [shutil.which("redis-server") or "/usr/bin/redis-server", "--port", str(self.port), "--bind",
             "127.0.0.1", "--dir", str(self.dir), "--save", "", "--appendonly", "yes", "--daemonize", "no"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 20
        while True:
            try:
                if self.command("PING") == "PONG":
                    return
            except OSError:
                pass
            if time.monotonic() > deadline:
                raise TimeoutError("redis-server did not start")
            time.sleep(0.05)

    def stop(self):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(20)
        self.proc = None

    def command(self, *args):
        """One command; returns the reply (str, int, None or list)."""
        with socket.create_connection(("127.0.0.1", self.port), timeout=5) as s:
            out = f"*{len(args)}\r\n"
            for a in args:
                a = str(a).encode()
                out += f"${len(a)}\r\n" + a.decode() + "\r\n"
            s.sendall(out.encode())
            f = s.makefile("rb")
            return _read_reply(f)


def _read_reply(f):
    line = f.readline().rstrip(b"\r\n")
    kind, rest = line[:1], line[1:].decode()
    if kind == b"+":
        return rest
    if kind == b"-":
        raise RuntimeError(rest)
    if kind == b":":
        return int(rest)
    if kind == b"$":
        n = int(rest)
        if n < 0:
            return None
        data = f.read(n + 2)[:-2]
        return data.decode()
    if kind == b"*":
        n = int(rest)
        return None if n < 0 else [_read_reply(f) for _ in range(n)]
    raise RuntimeError(f"bad reply {line!r}")
