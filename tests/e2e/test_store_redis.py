"""Store "redis://HOST:PORT": two servers share users and sessions through one redis-server (started here on
a free port), a server that cannot reach Redis stops play within the lease, a kick reaches a server that
cannot listen, and a full queue refuses logins."""

import time

import pytest

import storelib
import tplib

# store::LeaseTtl: the longest a session is held by a server that no longer renews it.
LEASE_SECONDS = 9


@pytest.fixture
def redis(tmp_path):
    r = storelib.Redis(tmp_path / "redis")
    yield r
    r.stop()


def redis_server(server_factory, redis, seed=storelib.SEED, **config):
    srv = server_factory(config=storelib.store_config(redis.url, **config), gamedata=storelib.GAMEDATA, tcp=False,
                         extra_args=("--seed", seed))
    srv.wait_ready()
    return srv


def ledger_sum(redis, user_id):
    return sum(int(dict(zip(fields[::2], fields[1::2]))["delta"])
               for _, fields in redis.command("XRANGE", f"teenpatti:ledger:{user_id}", "-", "+"))


def test_two_servers_share_points_and_sessions_and_an_outage_stops_play_within_the_lease(
        server_factory, redis, pb):
    a = redis_server(server_factory, redis)
    b = redis_server(server_factory, redis)
    with tplib.WsClient(a.ws_url) as on_a:
        assert tplib.login(on_a, "u1", "on-a").points == 1000
        join = storelib.join(on_a, pb, "u1")
        seen = storelib.play_until_points(on_a, pb, "u1", join.roomId, 1000)
        # Redis goes away mid-game: A cannot renew u1's lease, so it closes u1's connection before Redis
        # could give the session to another server.
        redis.stop()
        stopped = time.monotonic()
        assert on_a.expect_closed(timeout=LEASE_SECONDS + 5) is not None
        assert time.monotonic() - stopped < LEASE_SECONDS
        seen += [m.Points for name, m in on_a.seen if name == "ReqUserInfo" and m.UserId == "u1"]
        redis.start()

        # A login on B reads what A stored; one on A again closes B's session and reads everything A made.
        with tplib.WsClient(b.ws_url) as on_b:
            ans = tplib.login(on_b, "u1", "on-b")
            assert (ans.nikeName, ans.points in seen) == ("on-b", True)
            with tplib.WsClient(a.ws_url) as back_on_a:
                points = tplib.login(back_on_a, "u1", "again").points
                assert on_b.expect_closed(timeout=15) is not None
    assert points in seen and points == 1000 + ledger_sum(redis, "u1")
    assert redis.command("HGET", "teenpatti:user:u1", "nikeName") == "again"


def test_a_login_elsewhere_reaches_a_server_that_cannot_listen_through_its_kick_list(server_factory, redis, pb):
    a = redis_server(server_factory, redis)
    b = redis_server(server_factory, redis)
    with tplib.WsClient(a.ws_url) as on_a:
        tplib.login(on_a, "u1", "on-a")
        # No server can subscribe again, while commands still work.
        assert redis.command("ACL", "SETUSER", "default", "-subscribe") == "OK"
        redis.command("CLIENT", "KILL", "TYPE", "pubsub")
        with tplib.WsClient(b.ws_url) as on_b:
            on_b.send(pb.ResLogin(userId="u1", nikeName="on-b"))
            # A takes the kick from its list at its next renewal and gives the session up; B reads after.
            assert on_b.recv_until("ReqLogin", timeout=LEASE_SECONDS + 10).points == 1000
            assert on_a.expect_closed(timeout=1) is not None
            assert redis.command("ACL", "SETUSER", "default", "+subscribe") == "OK"
            on_b.send(pb.ResHeartBeat(msg="ping"))
            assert on_b.recv_until("ReqHeartBeat") is not None


def test_a_full_queue_refuses_logins_until_it_drains(server_factory, redis, pb):
    srv = redis_server(server_factory, redis, StoreQueueLen=1)
    with tplib.WsClient(srv.ws_url) as waiting, tplib.WsClient(srv.ws_url) as refused:
        redis.stop()
        # The first login's read waits in the queue for Redis; it fills the queue of one.
        waiting.send(pb.ResLogin(userId="w", nikeName="waits"))
        srv.wait_for_line("unreachable, retrying")
        ans = tplib.login(refused, "r", "refused")
        assert ans.error.error_msg == "the server's user store is not keeping up; log in again later"
        assert ans.error.error_code == 1 and ans.points == 0
        redis.start()
        assert waiting.recv_until("ReqLogin", timeout=20).points == 1000
        # The refused connection is still waiting for a login and may try again.
        assert tplib.login(refused, "r", "refused").points == 1000
