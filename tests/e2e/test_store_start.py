"""A server whose store is out of reach when it starts: it starts all the same, tells a balancer so on
/healthz, and answers the logins that waited once the store is back. Every wait is bounded."""

import tplib
import storelib
from test_http import _families, _get, _value


def test_a_server_started_while_redis_is_down_serves_logins_once_it_is_up(server_factory, tmp_path, pb):
    redis = storelib.Redis(tmp_path / "redis")
    redis.stop()  # Its port now has nothing behind it.
    http_port = tplib.free_port()
    srv = server_factory(config=storelib.store_config(redis.url, HTTPAddr=f"127.0.0.1:{http_port}"),
                         gamedata=storelib.GAMEDATA, tcp=False)
    try:
        srv.wait_ready()
        tplib.wait_listening(http_port)
        srv.wait_for_line(f"store {redis.url} unreachable, retrying: ")
        status, _, body = _get(http_port, "/healthz")
        assert (status, body) == (503, b"store unreachable")
        with tplib.WsClient(srv.ws_url) as c:
            c.send(pb.ResLogin(userId="u1", nikeName="nick"))
            try:
                name, _ = c.recv(timeout=1)
                raise AssertionError(f"answered {name} while the store was down")
            except TimeoutError:
                pass
            redis.start()
            assert c.recv_until("ReqLogin", timeout=20).points == 1000
        srv.wait_for_line(f"store {redis.url} reachable again")
        status, _, body = _get(http_port, "/healthz")
        assert (status, body) == (200, b"ok")
        families = _families(http_port)
        # The waiting login's read was timed once; no change of points was committed.
        assert _value(families, "teenpatti_store_login_read_seconds", "teenpatti_store_login_read_seconds_count") == 1
        assert _value(families, "teenpatti_store_commit_seconds", "teenpatti_store_commit_seconds_count") == 0
        # The user's session is this server's lease; Redis came up empty once, which is no loss of data.
        assert _value(families, "teenpatti_store_leases_held", "teenpatti_store_leases_held") == 1
        assert _value(families, "teenpatti_store_data_losses", "teenpatti_store_data_losses_total") == 0
        assert srv.stop() == 0
    finally:
        redis.stop()
