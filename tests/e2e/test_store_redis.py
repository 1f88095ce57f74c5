"""Store "redis://HOST:PORT": two servers share users and sessions through one redis-server (started here on
a free port), the game goes on while Redis is down, and a full queue refuses logins."""

import time

import pytest

import storelib
import tplib


@pytest.fixture
def redis(tmp_path):
    r = storelib.Redis(tmp_path / "redis")
    yield r
    r.stop()


def redis_server(server_factory, redis, seed=storelib.SEED, **config):
    srv = server_factory(config={"Store": redis.url, **config}, gamedata=storelib.GAMEDATA, tcp=False,
                         extra_args=("--seed", seed))
    srv.wait_ready()
    return srv


def test_two_servers_share_points_and_sessions_through_an_outage(server_factory, redis, pb):
    a = redis_server(server_factory, redis)
    b = redis_server(server_factory, redis)
    with tplib.WsClient(a.ws_url) as on_a:
        assert tplib.login(on_a, "u1", "on-a").points == 1000
        join = storelib.join(on_a, pb, "u1")
        # Redis goes away mid-game: the table plays on and the settled points wait in the queue.
        redis.stop()
        infos = storelib.play_until_points(on_a, pb, "u1", join.roomId, 1000)
        settled = infos[-1]
        a.wait_for_line(f"[error  ] store {redis.url} unreachable, retrying:")
        redis.start()
        a.wait_for_line(f"store {redis.url} reachable again", timeout=20)
        assert a.output().count("unreachable, retrying") == 1
        assert redis.command("HGET", "teenpatti:user:u1", "points") == str(settled)

        # A login on B closes the session on A and reads what A stored of it.
        with tplib.WsClient(b.ws_url) as on_b:
            ans = tplib.login(on_b, "u1", "on-b")
            assert (ans.points, ans.nikeName) == (settled, "on-b")
            assert on_a.expect_closed(timeout=15) is not None
            with tplib.WsClient(a.ws_url) as back_on_a:
                assert tplib.login(back_on_a, "u1", "again").points == settled
                assert on_b.expect_closed(timeout=15) is not None
    assert redis.command("HGET", "teenpatti:user:u1", "nikeName") == "again"


def test_a_login_elsewhere_while_a_server_does_not_listen_reaches_it_when_it_listens_again(
        server_factory, redis, pb):
    a = redis_server(server_factory, redis)
    b = redis_server(server_factory, redis)
    with tplib.WsClient(a.ws_url) as on_a:
        tplib.login(on_a, "u1", "on-a")
        # A loses its subscription and cannot subscribe again, while commands still work.
        assert redis.command("ACL", "SETUSER", "default", "-subscribe") == "OK"
        redis.command("CLIENT", "KILL", "TYPE", "pubsub")
        with tplib.WsClient(b.ws_url) as on_b:
            assert tplib.login(on_b, "u1", "on-b").points == 1000
            assert on_a.expect_closed(timeout=1) is None
            assert redis.command("ACL", "SETUSER", "default", "+subscribe") == "OK"
            assert on_a.expect_closed(timeout=15) is not None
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
