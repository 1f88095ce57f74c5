"""The web client in a real browser: the page served by the server's HTTP port, driven in Debian's chromium.

client/tests/browser_flow.mjs plays one round (login, join, see, chaal, a side show when the table allows one,
pack until the result, the points shown, leave) and checks the page against the WebSocket frames the browser
received; then the server stops and the page must say that the connection dropped. The page is the build in
bin/web of this checkout (./scripts/test builds it).
"""

import json
import shutil
import subprocess

import pytest

import tplib

THINK_TIME = 3
BOOT = 50
WEB = tplib.REPO / "bin" / "web"
FLOW = tplib.REPO / "client" / "tests" / "browser_flow.mjs"
# The flow bounds itself (about two minutes at most); this only catches a hung browser.
FLOW_TIMEOUT = 180

GAMEDATA = {
    "teen_patti_conf.json": {
        "game_id": "teen_patti",
        "name": "Teen Patti",
        "status": 1,
        "think_time": THINK_TIME,
        "room_list": [
            {"boot": str(BOOT), "minBuyin": "100", "chaalLimmit": "10000", "potLimit": "100000",
             "totalPlayers": "5", "roomLevel": "1", "ConfId": "c1", "type": "Beginner"},
            {"boot": "5000", "minBuyin": "50000", "chaalLimmit": "100000", "potLimit": "100000",
             "totalPlayers": "5", "roomLevel": "2", "ConfId": "c2", "type": "Royal"},
        ],
    },
}


def test_a_round_played_in_the_browser(server_factory, tmp_path):
    if not (WEB / "index.html").is_file():
        pytest.fail(f"{WEB} is not built: run `npm run build` in client/ (./scripts/test does)")
    if shutil.which("chromium") is None or shutil.which("node") is None:
        pytest.fail("chromium and node are needed: run ./scripts/setup")
    http_port = tplib.free_port()
    srv = server_factory(config={"HTTPAddr": f"127.0.0.1:{http_port}"}, gamedata=GAMEDATA, tcp=False,
                         prepare=lambda root: shutil.copytree(WEB, root / "bin" / "web"))
    srv.wait_ready()
    tplib.wait_listening(http_port)

    shot = tmp_path / "table.png"
    flow = subprocess.Popen(
        ["node", str(FLOW), "--url", f"http://127.0.0.1:{http_port}/?think={THINK_TIME}", "--screenshot", str(shot)],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        # The flow ends by itself within its time limit, so this read returns.
        if flow.stdout.readline().strip() == "left":
            srv.stop()
        out, err = flow.communicate(timeout=FLOW_TIMEOUT)
    finally:
        if flow.poll() is None:
            flow.kill()
            flow.wait()
    assert flow.returncode == 0, out + err
    seen = json.loads(out.strip().splitlines()[-1])

    assert seen["tables"] == 2 and seen["seat"] == 4 and len(seen["seenCards"]) == 3
    # Boots of five seats, our chaal of the smaller amount (the boot, at the first turn) and four robot chaals.
    assert seen["pot"] >= 5 * BOOT + BOOT + 4 * 200
    assert seen["winner"] in seen["revealed"] or seen["winner"] == 4
    assert seen["userInfos"] >= 1
    if seen["askedSideShow"]:
        assert seen["sideShowRequests"] == 1 and seen["answeredSideShow"]
    assert "Disconnected" in seen["dropped"]
    assert shot.stat().st_size > 10_000
