"""Store "redis://HOST:PORT" when Redis, the network or a server fails: a Redis restarted with or without its
data, run from the shipped deploy/redis/redis.conf (port and directory given here), and connections that go
silent behind a forwarder on loopback that drops what they carry."""

import contextlib
import os
import shutil
import signal
import socket
import subprocess
import threading
import time

import pytest

import storelib
import tplib

REDIS_CONF = tplib.REPO / "deploy" / "redis" / "redis.conf"
# How long a restarted Redis may take to load its append-only file and answer.
REDIS_READY_WAIT = 20
# store::LeaseTtl: the longest a session stays with a server that no longer renews it.
LEASE_SECONDS = 9
# A hand-over between two live servers is a few round trips to Redis; a login that waited for a time-out
# instead (a lease's, or a release that never came) takes seconds.
HAND_OVER_LIMIT = 1.0


class ShippedRedis(storelib.Redis):
    """storelib's Redis, run from the shipped configuration; restart() may lose its data on the way."""

    def start(self):
        self.proc = subprocess.Popen(
            [shutil.which("redis-server") or "/usr/bin/redis-server", str(REDIS_CONF), "--port", str(self.port),
             "--bind", "127.0.0.1", "--dir", str(self.dir), "--daemonize", "no"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + REDIS_READY_WAIT
        while True:
            try:
                # A Redis loading its append-only file answers -LOADING, raised as RuntimeError.
                if self.command("PING") == "PONG":
                    return
            except (OSError, RuntimeError):
                pass
            if time.monotonic() > deadline:
                raise TimeoutError("redis-server did not start")
            time.sleep(0.05)

    def restart(self, keep_data):
        self.stop()
        if not keep_data:
            shutil.rmtree(self.dir)
            self.dir.mkdir()
        self.start()


class SilencingProxy:
    """A TCP forwarder on a free loopback port in front of 127.0.0.1:`target`, failing as a network does:
    cut() silences the connections open now (nothing they carry passes, either way, and none of them ends,
    as when a NAT or a firewall forgets them) while new ones pass; partition() silences every connection, new
    ones too, until heal()."""

    def __init__(self, target):
        self.target = target
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.url = f"redis://127.0.0.1:{self.port}"
        self._lock = threading.Lock()
        self._conns = []  # (client, upstream, state); state["silent"] drops what the pair carries.
        self._partitioned = False
        threading.Thread(target=self._accept, daemon=True).start()

    def cut(self):
        with self._lock:
            for _, _, state in self._conns:
                state["silent"] = True

    def partition(self):
        with self._lock:
            self._partitioned = True
        self.cut()

    def heal(self):
        with self._lock:
            self._partitioned = False

    def close(self):
        self.listener.close()
        with self._lock:
            for client, upstream, _ in self._conns:
                client.close()
                upstream.close()

    def _accept(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            try:
                upstream = socket.create_connection(("127.0.0.1", self.target), timeout=5)
                upstream.settimeout(None)
            except OSError:
                client.close()
                continue
            with self._lock:
                state = {"silent": self._partitioned}
                self._conns.append((client, upstream, state))
            for src, dst in ((client, upstream), (upstream, client)):
                threading.Thread(target=self._pump, args=(src, dst, state), daemon=True).start()

    @staticmethod
    def _pump(src, dst, state):
        while True:
            try:
                data = src.recv(65536)
            except OSError:
                return
            if state["silent"]:
                if not data:
                    return  # A silenced connection's end does not pass either.
                continue
            try:
                if not data:
                    dst.shutdown(socket.SHUT_WR)
                    return
                dst.sendall(data)
            except OSError:
                return


@pytest.fixture
def redis(tmp_path):
    r = ShippedRedis(tmp_path / "redis")
    yield r
    r.stop()


@pytest.fixture
def proxy(redis):
    p = SilencingProxy(redis.port)
    yield p
    p.close()


def redis_server(server_factory, redis, url=None):
    srv = server_factory(config=storelib.store_config(url or redis.url), gamedata=storelib.GAMEDATA, tcp=False,
                         extra_args=("--seed", storelib.SEED))
    srv.wait_ready()
    return srv


@pytest.mark.parametrize("keep_data", [True, False], ids=["with its data", "without its data"])
def test_a_restarted_redis_leaves_no_session_on_two_servers(server_factory, redis, keep_data):
    a = redis_server(server_factory, redis)
    b = redis_server(server_factory, redis)
    lost = f"[error  ] store {redis.url} lost its data: "
    with tplib.WsClient(a.ws_url) as on_a:
        tplib.login(on_a, "u1", "on-a")
        redis.restart(keep_data)
        # A's next login finds its connection gone and connects again.
        with tplib.WsClient(a.ws_url) as second:
            assert tplib.login(second, "u2", "on-a").points == 1000
        assert a.output().count(lost) == (0 if keep_data else 1)
        assert redis.command("GET", "teenpatti:schema") == "2"
        # A restart shorter than the lease does not stop play.
        assert on_a.expect_closed(timeout=0.5) is None
        # Either way u1's session is A's: a login on B closes it there.
        with tplib.WsClient(b.ws_url) as on_b:
            assert tplib.login(on_b, "u1", "on-b").points == 1000
            assert on_a.expect_closed(timeout=15) is not None
    # The shipped configuration persists: no server warns that it does not.
    assert "Redis persists nothing" not in a.output() + b.output()


def test_a_subscription_cut_off_silently_is_subscribed_again_and_hears_the_kick(server_factory, redis, proxy):
    a = redis_server(server_factory, redis, proxy.url)
    b = redis_server(server_factory, redis)
    with tplib.WsClient(a.ws_url) as on_a:
        tplib.login(on_a, "u1", "on-a")
        # A's subscription still stands in Redis, so B's kick is published to it and lost on the way.
        proxy.cut()
        with tplib.WsClient(b.ws_url) as on_b:
            assert tplib.login(on_b, "u1", "on-b").points == 1000
            assert on_a.expect_closed(timeout=15) is not None


def ledger_of(redis, user_id):
    """The user's ledger entries as dicts of their fields."""
    return [dict(zip(fields[::2], fields[1::2]))
            for _, fields in redis.command("XRANGE", f"teenpatti:ledger:{user_id}", "-", "+")]


def assert_points_add_up_once(redis, user_ids):
    for user_id in user_ids:
        ledger = ledger_of(redis, user_id)
        points = int(redis.command("HGET", f"teenpatti:user:{user_id}", "points"))
        assert points == 1000 + sum(int(e["delta"]) for e in ledger), user_id
        changes = [e["change"] for e in ledger]
        assert len(changes) == len(set(changes)), f"{user_id}: a change stored twice"


def send_login(client, pb, user_id, nick):
    client.send(pb.ResLogin(userId=user_id, nikeName=nick))


@contextlib.contextmanager
def stopped(server):
    """The server's process frozen (SIGSTOP) inside the block, as a machine that stalls; it goes on after."""
    os.kill(server.proc.pid, signal.SIGSTOP)
    try:
        yield
    finally:
        os.kill(server.proc.pid, signal.SIGCONT)


PAIRS = 20


def test_users_crossing_between_two_servers_at_once_wait_for_no_time_out(server_factory, redis, pb):
    a = redis_server(server_factory, redis)
    b = redis_server(server_factory, redis)
    with contextlib.ExitStack() as stack:
        client = lambda srv: stack.enter_context(tplib.WsClient(srv.ws_url))
        old = [(client(a), f"x{i}") for i in range(PAIRS)] + [(client(b), f"y{i}") for i in range(PAIRS)]
        for c, user_id in old:
            tplib.login(c, user_id, "before")
        # Each x moves to B and each y to A at the same moment: each server asks the other for sessions
        # while the other asks it.
        new = [(client(b), f"x{i}") for i in range(PAIRS)] + [(client(a), f"y{i}") for i in range(PAIRS)]
        began = time.monotonic()
        for c, user_id in new:
            send_login(c, pb, user_id, "after")
        for c, user_id in new:
            ans = c.recv_until("ReqLogin", timeout=LEASE_SECONDS + 5)
            assert (ans.userId, ans.points) == (user_id, 1000)
            assert time.monotonic() - began < HAND_OVER_LIMIT, f"{user_id} waited for a time-out"
        for c, user_id in old:
            assert c.expect_closed(timeout=5) is not None, f"{user_id} still on its old server"


def test_a_stalled_server_loses_its_sessions_and_its_late_changes_count_once(server_factory, redis, pb):
    a = redis_server(server_factory, redis)
    b = redis_server(server_factory, redis)
    c = redis_server(server_factory, redis)
    with contextlib.ExitStack() as stack:
        client = lambda srv: stack.enter_context(tplib.WsClient(srv.ws_url))
        on_c = {u: client(c) for u in ("s1", "s2")}
        for u, conn in on_c.items():
            tplib.login(conn, u, "on-c")
            storelib.join(conn, pb, u)
        p_on_a = client(a)
        tplib.login(p_on_a, "p", "on-a")
        join = storelib.join(p_on_a, pb, "p")
        seen = storelib.play_until_points(p_on_a, pb, "p", join.roomId, 1000)
        with stopped(c):
            # A asks the frozen C for s1 and s2; the logins wait for C's leases to expire.
            waiting = {u: client(a) for u in on_c}
            for u, conn in waiting.items():
                send_login(conn, pb, u, "on-a")
            # Meanwhile A goes on storing P's changes, and hands P over to B at once.
            p_on_b = client(b)
            began = time.monotonic()
            moved = tplib.login(p_on_b, "p", "on-b")
            assert time.monotonic() - began < HAND_OVER_LIMIT
            assert p_on_a.expect_closed(timeout=5) is not None
            seen += [m.Points for name, m in p_on_a.seen if name == "ReqUserInfo" and m.UserId == "p"]
            assert moved.points in seen
            for u, conn in waiting.items():
                assert conn.recv_until("ReqLogin", timeout=LEASE_SECONDS + 5).points > 0, u
        # C goes on: it finds its leases lapsed and closes s1 and s2; what it had queued is stored late.
        for u, conn in on_c.items():
            assert conn.expect_closed(timeout=LEASE_SECONDS) is not None, f"{u} still plays on C"
    # A stopping server stores what it queued first.
    assert c.stop() == 0
    assert_points_add_up_once(redis, ["s1", "s2", "p"])


def test_a_server_cut_off_from_redis_closes_its_users_before_another_server_takes_them(
        server_factory, redis, proxy, pb):
    a = redis_server(server_factory, redis)
    c = redis_server(server_factory, redis, proxy.url)
    with tplib.WsClient(c.ws_url) as on_c:
        tplib.login(on_c, "u1", "on-c")
        storelib.join(on_c, pb, "u1")
        on_a = tplib.WsClient(a.ws_url)
        proxy.partition()
        cut = time.monotonic()
        send_login(on_a, pb, "u1", "on-a")
        assert on_c.expect_closed(timeout=LEASE_SECONDS) is not None
        closed_after = time.monotonic() - cut
        ans = on_a.recv_until("ReqLogin", timeout=LEASE_SECONDS + 5)
        assert ans.points > 0 and closed_after < LEASE_SECONDS
        on_a.close()
    # C's late changes, made before it stopped play, are stored once it reaches Redis again: at the latest
    # when it stops, as a stopping server stores what it queued first.
    proxy.heal()
    assert c.stop() == 0
    assert_points_add_up_once(redis, ["u1"])
