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


SHARED_GAMEDATA = dict(storelib.GAMEDATA, **{"teen_patti_conf.json": dict(
    storelib.GAMEDATA["teen_patti_conf.json"],
    room_list=[{"boot": "10", "minBuyin": "100", "chaalLimmit": "40", "potLimit": "0", "totalPlayers": "5",
                "roomLevel": "1", "ConfId": "p1", "type": "private", "rules": "standard", "seating": "shared"}])})


def test_a_code_held_by_another_server_is_refused_with_its_address(server_factory, redis, pb):
    servers = []
    for name in ("a", "b"):
        config = storelib.store_config(redis.url, PublicWSURL=f"ws://{name}.example/ws")
        servers.append(server_factory(config=config, gamedata=SHARED_GAMEDATA, tcp=False))
    for srv in servers:
        srv.wait_ready()
    a, b = servers
    with tplib.WsClient(a.ws_url) as on_a, tplib.WsClient(b.ws_url) as on_b:
        tplib.login(on_a, "u1", "u1-nick")
        tplib.login(on_b, "u2", "u2-nick")
        on_a.send(pb.ResCreateTable(userId="u1", confId="p1", gameId="teen_patti"))
        code = on_a.recv_until("ReqJoinRoom").roomInfo.code
        _until(lambda: (redis.command("GET", f"tp:table:{code}") or "").endswith(" ws://a.example/ws"))

        on_b.send(pb.ResJoinRoom(userId="u2", gameId="teen_patti", code=code))
        refusal = on_b.recv_until("ReqLeaveRoom")
        assert (refusal.leaveReason, refusal.url) == (f"no table with code {code}", "ws://a.example/ws")
        on_b.send(pb.ResJoinRoom(userId="u2", gameId="teen_patti", code="ZZZZZZ"))
        unknown = on_b.recv_until("ReqLeaveRoom")
        assert unknown.leaveReason == "no table with code ZZZZZZ" and not unknown.HasField("url")

        # The client goes where it was sent: on A the same user joins the table.
        with tplib.WsClient(a.ws_url) as again:
            tplib.login(again, "u2", "u2-nick")
            again.send(pb.ResJoinRoom(userId="u2", gameId="teen_patti", code=code))
            joined = again.recv_until("ReqJoinRoom")
            assert joined.roomInfo.code == code and len(joined.roomInfo.ReqPlayers) == 2
    # The table's people have gone with their connections: the code leaves Redis with the table.
    _until(lambda: redis.command("GET", f"tp:table:{code}") is None)


def _until(done, timeout=10):
    deadline = time.monotonic() + timeout
    while not done():
        assert time.monotonic() < deadline, "timed out"
        time.sleep(0.05)
