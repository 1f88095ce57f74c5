"""deploy/prometheus/: promtool accepts the shipped configuration and rules; promtool's rule tests feed each
alert the series of its fault, and of a healthy server beside it; and a real Prometheus, started from the
shipped configuration, scrapes two servers on one Redis, fires the store alert while Redis is down and clears
it when Redis returns, then fires the target alert for the server that stopped.

The live test rewrites every rule's `for:` to 1s in its copy (and the intervals to 1s), so that it waits
seconds, not the minutes the shipped durations ask; the rule tests run the shipped durations as they are."""

import json
import pathlib
import subprocess
import urllib.error
import urllib.request

import pytest
import yaml

import storelib
import tplib

DEPLOY = tplib.REPO / "deploy" / "prometheus"
PROMETHEUS = pathlib.Path("/usr/bin/prometheus")
PROMTOOL = pathlib.Path("/usr/bin/promtool")

pytestmark = pytest.mark.skipif(not PROMETHEUS.is_file(), reason="prometheus is not installed")


def shipped_rules():
    return yaml.safe_load((DEPLOY / "alerts.yml").read_text())


def alert_rules(doc):
    return [r for g in doc["groups"] for r in g["rules"] if "alert" in r]


def promtool(*args):
    run = subprocess.run([str(PROMTOOL), *args], capture_output=True, text=True, timeout=60)
    return run.returncode, run.stdout + run.stderr


def test_promtool_accepts_the_shipped_configuration_and_rules():
    # check config also loads the rule files the configuration names.
    status, out = promtool("check", "config", str(DEPLOY / "prometheus.yml"))
    assert status == 0, out
    assert "1 rule files found" in out, out
    status, out = promtool("check", "rules", str(DEPLOY / "alerts.yml"))
    assert status == 0, out


# Rule tests: (id, alert, step of the series, series -> values in promtool's notation, time of the check,
# the label sets of the alerts expected to fire then, without alertname and the rule's own labels).
A = 'job="teenpatti",instance="a"'
B = 'job="teenpatti",instance="b"'


def closes(reason, values, listener="ws"):
    return {f'teenpatti_connections_closed_total{{{A},listener="{listener}",reason="{reason}"}}': values}


def lateness(instance, per_step):
    """A lateness histogram whose buckets grow by `per_step` (cumulative counts, le -> count) each step."""
    return {f'teenpatti_timer_lateness_seconds_bucket{{{instance},le="{le}"}}': f"0+{n}x60" for le, n in per_step}


LATE = [("0.0005", 50), ("0.001", 80), ("0.0025", 90), ("0.005", 93), ("0.01", 95), ("0.025", 95), ("0.05", 100),
        ("0.1", 100), ("0.25", 100), ("0.5", 100), ("1", 100), ("+Inf", 100)]  # 5 % between 25 and 50 ms.
ON_TIME = [(le, 200 if float(le) >= 0.001 else 180) for le, _ in LATE]  # All within 1 ms.
FAR_MORE_ON_TIME = [(le, 100 * n) for le, n in ON_TIME]

RULE_CASES = [
    ("target down", "TeenpattiTargetDown", "5s", {f"up{{{A}}}": "1 1 0x30"}, "2m", [{"instance": "a"}]),
    ("target back after a restart", "TeenpattiTargetDown", "5s", {f"up{{{A}}}": "1 0 0 1x30"}, "2m", []),
    ("store unreachable", "TeenpattiStoreUnreachable", "5s", {f"teenpatti_store_unreachable{{{A}}}": "0 0 1x10"},
     "50s", [{"instance": "a"}]),
    ("store reachable after a retry", "TeenpattiStoreUnreachable", "5s",
     {f"teenpatti_store_unreachable{{{A}}}": "0 1 0x10"}, "50s", []),
    ("store lost its data", "TeenpattiStoreDataLost", "15s",
     {f"teenpatti_store_data_losses_total{{{A}}}": "0x4 1x20"}, "2m", [{"instance": "a"}]),
    ("store kept its data", "TeenpattiStoreDataLost", "15s", {f"teenpatti_store_data_losses_total{{{A}}}": "2x20"},
     "2m", []),
    ("writes stay queued", "TeenpattiStoreQueueBacklog", "15s", {f"teenpatti_store_queued_writes{{{A}}}": "0 20000x10"},
     "2m", [{"instance": "a"}]),
    ("a burst of writes drains", "TeenpattiStoreQueueBacklog", "15s",
     {f"teenpatti_store_queued_writes{{{A}}}": "0 50000 0x10 500x10"}, "5m", []),
    ("logins refused", "TeenpattiStoreRefusingLogins", "15s",
     {f"teenpatti_store_refused_logins_total{{{A}}}": "0x4 3x10"}, "2m", [{"instance": "a"}]),
    ("no logins refused", "TeenpattiStoreRefusingLogins", "15s",
     {f"teenpatti_store_refused_logins_total{{{A}}}": "0x20"}, "2m", []),
    ("timers late", "TeenpattiTimersLate", "15s", lateness(A, LATE), "10m", [{"instance": "a"}]),
    ("timers on time", "TeenpattiTimersLate", "15s", lateness(A, ON_TIME), "10m", []),
    # Each server is judged by its own timers: the late one is named although the other runs far more.
    ("timers late on one of two servers", "TeenpattiTimersLate", "15s",
     {**lateness(A, LATE), **lateness(B, FAR_MORE_ON_TIME)}, "10m", [{"instance": "a"}]),
    ("connections near the limit", "TeenpattiConnectionsNearLimit", "15s",
     {f'teenpatti_connections_open{{{A},listener="ws"}}': "0 19000x20"}, "4m", [{"instance": "a", "listener": "ws"}]),
    ("connections well below the limit", "TeenpattiConnectionsNearLimit", "15s",
     {f'teenpatti_connections_open{{{A},listener="ws"}}': "0 15000x20"}, "4m", []),
    ("connections refused at the limit", "TeenpattiConnectionsRefused", "15s", closes("too_many", "0x4 1+1x10"),
     "2m", [{"instance": "a", "listener": "ws", "reason": "too_many"}]),
    ("many normal closes", "TeenpattiConnectionsRefused", "15s", closes("normal", "0+500x20"), "2m", []),
    ("full queues close connections", "TeenpattiQueueFullCloses", "5s", closes("queue_full", "0+1x80"), "5m",
     [{"instance": "a", "listener": "ws", "reason": "queue_full"}]),
    ("a few full queues", "TeenpattiQueueFullCloses", "5s", closes("queue_full", "0 1 2 3x80"), "5m", []),
    ("other closes are not full queues", "TeenpattiQueueFullCloses", "5s",
     {**closes("normal", "0+50x80"), **closes("login_timeout", "0+5x80")}, "5m", []),
    ("stalled writes close connections", "TeenpattiWriteStalledCloses", "5s", closes("write_stalled", "0+1x80"), "5m",
     [{"instance": "a", "listener": "ws", "reason": "write_stalled"}]),
    ("other closes are not stalled writes", "TeenpattiWriteStalledCloses", "5s", closes("queue_full", "0+1x80"),
     "5m", []),
    ("a drain that never ends", "TeenpattiDrainingTooLong", "30s", {f"teenpatti_draining{{{A}}}": "0 1x30"}, "12m",
     [{"instance": "a"}]),
    # The longest drain the server allows (300 s), seen at its last moment; then the server stops.
    ("a drain of five minutes", "TeenpattiDrainingTooLong", "30s", {f"teenpatti_draining{{{A}}}": "0 1x10 stale"},
     "5m30s", []),
]


def test_every_alert_has_a_case_that_fires_it_and_one_that_does_not():
    alerts = {r["alert"] for r in alert_rules(shipped_rules())}
    assert {alert for _, alert, *_, expected in RULE_CASES if expected} == alerts
    assert {alert for _, alert, *_, expected in RULE_CASES if not expected} == alerts


@pytest.mark.parametrize("alert, step, series, at, expected", [c[1:] for c in RULE_CASES],
                         ids=[c[0] for c in RULE_CASES])
def test_the_rule_fires_on_its_fault_only(tmp_path, alert, step, series, at, expected):
    rules = shipped_rules()
    (rule,) = [r for r in alert_rules(rules) if r["alert"] == alert]
    # promtool compares annotations too; they are templates checked by check rules, not what is tested here.
    for r in alert_rules(rules):
        r.pop("annotations", None)
    (tmp_path / "alerts.yml").write_text(yaml.safe_dump(rules))
    base = {"job": "teenpatti", **rule.get("labels", {})}
    test = {
        "rule_files": ["alerts.yml"],
        "evaluation_interval": step,
        "tests": [{
            "interval": step,
            "input_series": [{"series": s, "values": v} for s, v in series.items()],
            "alert_rule_test": [{"eval_time": at, "alertname": alert,
                                 "exp_alerts": [{"exp_labels": {**base, **labels}} for labels in expected]}],
        }],
    }
    (tmp_path / "test.yml").write_text(yaml.safe_dump(test))
    status, out = promtool("test", "rules", str(tmp_path / "test.yml"))
    assert status == 0, out


def api(port, path):
    with urllib.request.urlopen(f"http://127.0.0.1:{port}/api/v1/{path}", timeout=5) as r:
        body = json.load(r)
    assert body["status"] == "success", body
    return body["data"]


def live_configuration(tmp_path, targets):
    """The shipped configuration and rules, pointed at `targets`, with 1 s intervals and 1 s `for:`."""
    rules = shipped_rules()
    for r in alert_rules(rules):
        if "for" in r:
            r["for"] = "1s"
    (tmp_path / "alerts.yml").write_text(yaml.safe_dump(rules))
    conf = yaml.safe_load((DEPLOY / "prometheus.yml").read_text())
    assert conf["rule_files"] == ["alerts.yml"]
    conf["global"].update(scrape_interval="1s", scrape_timeout="1s", evaluation_interval="1s")
    (job,) = [j for j in conf["scrape_configs"] if j["job_name"] == "teenpatti"]
    job["static_configs"] = [{"targets": targets}]
    (tmp_path / "prometheus.yml").write_text(yaml.safe_dump(conf))
    return tmp_path / "prometheus.yml"


def ready(port):
    try:
        with urllib.request.urlopen(f"http://127.0.0.1:{port}/-/ready", timeout=5) as r:
            return r.status == 200
    except urllib.error.HTTPError as e:
        if e.code == 503:
            return False
        raise


@pytest.fixture
def prometheus(tmp_path):
    """start(targets) runs Prometheus on a free port against `targets`; returns its port. Stopped at the end."""
    procs = []

    def start(targets):
        port = tplib.free_port()
        config = live_configuration(tmp_path, targets)
        log = open(tmp_path / "prometheus.log", "wb")
        procs.append(subprocess.Popen(
            [str(PROMETHEUS), f"--config.file={config}", f"--storage.tsdb.path={tmp_path / 'data'}",
             f"--web.listen-address=127.0.0.1:{port}"], stdout=log, stderr=subprocess.STDOUT))
        log.close()

        def running():
            if procs[-1].poll() is not None:
                raise AssertionError("prometheus ended: " + (tmp_path / "prometheus.log").read_text())

        tplib.wait_listening(port, check=running)
        # Prometheus listens before its storage is open and answers 503 to the API until it is.
        tplib.wait_until("prometheus ready", lambda: running() or ready(port))
        return port

    yield start
    for p in procs:
        p.terminate()
        p.wait(20)


def firing(port, alert, states=("firing",)):
    """The instances for which `alert` is in one of `states` now."""
    return {a["labels"]["instance"] for a in api(port, "alerts")["alerts"]
            if a["labels"]["alertname"] == alert and a["state"] in states}


def test_a_live_prometheus_fires_the_store_and_target_alerts(tmp_path, server_factory, prometheus, pb):
    redis = storelib.Redis(tmp_path / "redis")
    try:
        http_ports = tplib.free_ports(2)
        servers = [server_factory(config=storelib.store_config(redis.url, HTTPAddr=f"127.0.0.1:{p}"),
                                  gamedata=storelib.GAMEDATA, tcp=False) for p in http_ports]
        for s in servers:
            s.wait_ready()
        targets = [f"127.0.0.1:{p}" for p in http_ports]
        port = prometheus(targets)

        def targets_up():
            active = api(port, "targets")["activeTargets"]
            return sorted(t["labels"]["instance"] for t in active if t["health"] == "up") == sorted(targets)

        tplib.wait_until("both servers scraped", targets_up)

        # Two evaluations after both servers' store gauges are in: every rule evaluates without an error,
        # and neither alert fires while all is well.
        tplib.wait_until("the store gauges",
                         lambda: len(api(port, "query?query=teenpatti_store_unreachable")["result"]) == 2)
        seen = [g["lastEvaluation"] for g in api(port, "rules")["groups"]]
        for _ in range(2):
            tplib.wait_until("a rule evaluation",
                             lambda: [g["lastEvaluation"] for g in api(port, "rules")["groups"]] != seen)
            seen = [g["lastEvaluation"] for g in api(port, "rules")["groups"]]
        rules = [r for g in api(port, "rules")["groups"] for r in g["rules"]]
        assert {r["name"] for r in rules} == {r["alert"] for r in alert_rules(shipped_rules())}
        assert [(r["name"], r["lastError"]) for r in rules if r["health"] != "ok"] == []
        assert firing(port, "TeenpattiStoreUnreachable", ("pending", "firing")) == set()
        assert firing(port, "TeenpattiTargetDown", ("pending", "firing")) == set()

        redis.stop()
        # The store finds the outage when it next needs Redis: a login's read on each server.
        with tplib.WsClient(servers[0].ws_url) as c0, tplib.WsClient(servers[1].ws_url) as c1:
            for i, c in enumerate((c0, c1)):
                c.send(pb.ResLogin(userId=f"u{i}", nikeName=f"u{i}"))
            for s in servers:
                s.wait_for_line("unreachable, retrying")
            tplib.wait_until("the store alert for both servers",
                       lambda: firing(port, "TeenpattiStoreUnreachable") == set(targets))
            summaries = {a["labels"]["instance"]: a["annotations"]["summary"] for a in api(port, "alerts")["alerts"]
                         if a["labels"]["alertname"] == "TeenpattiStoreUnreachable"}
            assert all(instance in summary for instance, summary in summaries.items()), summaries

            redis.start()
            for c in (c0, c1):
                assert c.recv_until("ReqLogin", timeout=20).points == 1000
            tplib.wait_until("the store alert to clear", lambda: not firing(port, "TeenpattiStoreUnreachable"))

        assert servers[1].stop() == 0
        tplib.wait_until("the target alert", lambda: firing(port, "TeenpattiTargetDown"))
        assert firing(port, "TeenpattiTargetDown") == {targets[1]}
        assert servers[0].stop() == 0
    finally:
        redis.stop()
