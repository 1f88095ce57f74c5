"""Store "redis-sentinel://:PASSWORD@SENTINELS/MASTER/DB": the server finds its Redis primary through three
redis-sentinel processes (a primary, its replica and the sentinels all started here on free loopback ports,
the Redis ones behind a password), follows the failover when the primary dies, and never logs the password.
Every wait is bounded; everything started here stops with the test."""

import shutil
import signal
import subprocess
import time

import pytest

import storelib
import tplib

PASSWORD = "e2e-s3cret"
MASTER = "mymaster"
DB = 1
SENTINELS = 3
# Sentinels mark the primary down after DOWN_AFTER_MS of silence and then promote the replica: seconds.
DOWN_AFTER_MS = 1000
FAILOVER_TIMEOUT_MS = 3000
START_WAIT = 20
DISCOVERY_WAIT = 20
FAILOVER_WAIT = 30
POLL = 0.1
CLI_TIMEOUT = 5

pytestmark = pytest.mark.skipif(shutil.which("redis-sentinel") is None,
                                reason="redis-sentinel is not installed (./scripts/setup installs it)")


class RedisProcess:
    """redis-server or redis-sentinel with the given configuration lines, its files in `dir`."""

    def __init__(self, program, dir, lines):
        self.dir = dir
        self.dir.mkdir(parents=True)
        self.port = tplib.free_port()
        # A sentinel rewrites its configuration file, so each process gets one.
        conf = self.dir / "redis.conf"
        conf.write_text("\n".join([f"port {self.port}", "bind 127.0.0.1", f"dir {self.dir}",
                                   f"logfile {self.dir / 'redis.log'}", *lines]) + "\n")
        self.proc = subprocess.Popen([shutil.which(program), str(conf)], stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        # Any answer will do: one behind a password is NOAUTH.
        answers = ("PONG", "NOAUTH Authentication required.")
        assert wait_until(lambda: self.cli("PING", password=None) in answers, START_WAIT), \
            f"{program} on port {self.port} did not answer:\n{self.log()}"

    def cli(self, *args, password=PASSWORD, db=None):
        """One command through redis-cli; its output, stripped (empty when it could not connect)."""
        auth = ["-a", password, "--no-auth-warning"] if password else []
        select = ["-n", str(db)] if db is not None else []
        done = subprocess.run(["redis-cli", "-h", "127.0.0.1", "-p", str(self.port), *auth, *select,
                               *map(str, args)], capture_output=True, text=True, timeout=CLI_TIMEOUT)
        return done.stdout.strip()

    def log(self):
        path = self.dir / "redis.log"
        return path.read_text() if path.exists() else ""

    def kill(self):
        self.proc.send_signal(signal.SIGKILL)
        self.proc.wait(START_WAIT)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(START_WAIT)


def wait_until(done, timeout):
    """Whether `done()` came true within `timeout` seconds."""
    deadline = time.monotonic() + timeout
    while not done():
        if time.monotonic() > deadline:
            return False
        time.sleep(POLL)
    return True


class SentinelSet:
    """A primary and its replica behind PASSWORD, watched by SENTINELS sentinels with quorum 2."""

    def __init__(self, dir):
        self.processes = []
        auth = [f"requirepass {PASSWORD}", f"masterauth {PASSWORD}", 'save ""', "appendonly no"]
        self.primary = self._start("redis-server", dir / "primary", auth)
        self.replica = self._start("redis-server", dir / "replica",
                                   [*auth, f"replicaof 127.0.0.1 {self.primary.port}"])
        assert wait_until(lambda: "master_link_status:up" in self.replica.cli("INFO", "replication"),
                          DISCOVERY_WAIT), "the replica never synchronised:\n" + self.logs()
        self.sentinels = [
            self._start("redis-sentinel", dir / f"sentinel{i}", [
                f"sentinel monitor {MASTER} 127.0.0.1 {self.primary.port} 2",
                f"sentinel auth-pass {MASTER} {PASSWORD}",
                f"sentinel down-after-milliseconds {MASTER} {DOWN_AFTER_MS}",
                f"sentinel failover-timeout {MASTER} {FAILOVER_TIMEOUT_MS}",
            ]) for i in range(SENTINELS)]
        # The sentinels vote only among those they know: wait until each knows the others and the replica.
        assert wait_until(lambda: all(self._knows_everyone(s) for s in self.sentinels), DISCOVERY_WAIT), \
            "the sentinels did not find each other and the replica:\n" + self.logs()
        hosts = ",".join(f"127.0.0.1:{s.port}" for s in self.sentinels)
        self.url = f"redis-sentinel://:{PASSWORD}@{hosts}/{MASTER}/{DB}"
        self.name = f"redis-sentinel://:***@{hosts}/{MASTER}/{DB}"

    def _start(self, program, dir, lines):
        p = RedisProcess(program, dir, lines)
        self.processes.append(p)
        return p

    @staticmethod
    def _knows_everyone(sentinel):
        lines = sentinel.cli("SENTINEL", "master", MASTER, password=None).splitlines()
        fields = dict(zip(lines[::2], lines[1::2]))
        return fields.get("num-slaves") == "1" and fields.get("num-other-sentinels") == str(SENTINELS - 1)

    def logs(self):
        return "".join(f"--- {p.dir.name}\n{p.log()}" for p in self.processes)

    def stop(self):
        for p in reversed(self.processes):
            p.stop()


@pytest.fixture
def sentinels(tmp_path):
    s = SentinelSet(tmp_path / "redis")
    yield s
    s.stop()


# `sentinels` before `server_factory`: the servers stop before the Redis processes they use.
def test_the_server_follows_a_failover_and_never_logs_the_password(sentinels, server_factory, pb):
    srv = server_factory(config=storelib.store_config(sentinels.url), gamedata=storelib.GAMEDATA, tcp=False)
    srv.wait_ready()
    with tplib.WsClient(srv.ws_url) as before:
        assert tplib.login(before, "u1", "before").points == 1000
    assert sentinels.primary.cli("HGET", "teenpatti:user:u1", "nikeName", db=DB) == "before"

    sentinels.primary.kill()
    # The login's read fails on the dead primary; the store retries, and each connect asks the sentinels
    # again until they name the promoted replica.
    with tplib.WsClient(srv.ws_url) as after:
        after.send(pb.ResLogin(userId="u2", nikeName="after"))
        assert after.recv_until("ReqLogin", timeout=FAILOVER_WAIT).points == 1000
    assert sentinels.replica.cli("ROLE").splitlines()[0] == "master", sentinels.logs()
    assert sentinels.replica.cli("HGET", "teenpatti:user:u2", "nikeName", db=DB) == "after"
    assert sentinels.replica.cli("HGET", "teenpatti:user:u1", "nikeName", db=DB) == "before"

    srv.wait_for_line(f"[error  ] store {sentinels.name} unreachable, retrying: ")
    srv.wait_for_line(f"store {sentinels.name} reachable again")
    assert srv.stop() == 0
    assert PASSWORD not in srv.output() + srv.errors()
