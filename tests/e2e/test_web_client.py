"""The web client in a real browser: the page served by the server's HTTP port, driven in Debian's chromium.

client/tests/browser_flow.mjs checks the lobby (real-point tables first, the favicon, the help), plays a round at
a classic table (login, join, see, chaal, a side show when the table allows one, pack until the result, the
points shown, leave), then rounds at a standard table (the hand's name after seeing, a side show's wait, a
reload within ResumeSeconds that brings back the pot, the log and the countdown, the names at a show and the
winner's line), then stays away longer than the seat is kept; it checks the page against the WebSocket frames
the browser received. Then the server stops and the page must say that the connection dropped. The page is the
build in bin/web of this checkout (./scripts/test builds it).
"""

import json
import subprocess

import tplib

THINK_TIME = 3
BOOT = 50
STANDARD_BOOT = 10
RESUME_SECONDS = 10
FLOW = tplib.REPO / "client" / "tests" / "browser_flow.mjs"
# The flow bounds itself (about five minutes at most); this only catches a hung browser.
FLOW_TIMEOUT = 420

GAMEDATA = {
    "teen_patti_conf.json": {
        "game_id": "teen_patti",
        "name": "Teen Patti",
        "status": 1,
        "think_time": THINK_TIME,
        # The standard table comes last here: the lobby must list it first.
        "room_list": [
            {"boot": str(BOOT), "minBuyin": "100", "chaalLimmit": "10000", "potLimit": "100000",
             "totalPlayers": "5", "roomLevel": "1", "ConfId": "c1", "type": "Beginner"},
            {"boot": "5000", "minBuyin": "50000", "chaalLimmit": "100000", "potLimit": "100000",
             "totalPlayers": "5", "roomLevel": "2", "ConfId": "c2", "type": "Royal"},
            # A small pot limit ends rounds with every hand shown, so that a show comes soon.
            {"boot": str(STANDARD_BOOT), "minBuyin": "100", "chaalLimmit": "80", "potLimit": "400",
             "totalPlayers": "5", "roomLevel": "1", "ConfId": "s1", "type": "Casual", "rules": "standard"},
        ],
    },
}


def test_classic_and_standard_rounds_played_in_the_browser(server_factory, tmp_path):
    srv, http_port = tplib.web_client_server(server_factory, GAMEDATA, {"ResumeSeconds": RESUME_SECONDS})

    shot = tmp_path / "table.png"
    flow = subprocess.Popen(
        ["node", str(FLOW), "--url", f"http://127.0.0.1:{http_port}/?think={THINK_TIME}", "--screenshot", str(shot),
         "--classic", "c1", "--standard", "s1", "--resume-seconds", str(RESUME_SECONDS)],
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

    classic = seen["classic"]
    assert seen["tables"] == 3 and classic["seat"] == 4 and len(classic["seenCards"]) == 3
    # Boots of five seats, our chaal of the smaller amount (the boot, at the first turn) and four robot chaals.
    assert classic["pot"] >= 5 * BOOT + BOOT + 4 * 200
    assert classic["winner"] in classic["revealed"] or classic["winner"] == 4
    assert classic["userInfos"] >= 1
    if classic["askedSideShow"]:
        assert classic["sideShowRequests"] == 1 and classic["answeredSideShow"]

    standard = seen["standard"]
    shows = [r for r in standard["results"] if r["shown"] >= 2]
    assert shows and all(r["result"] for r in standard["results"])
    assert any(r["countdown"] is not None for r in standard["resumes"]) or "ReqPlayerAction.msLeft" in seen["missing"]
    assert "given up" in seen["away"]["notice"]
    assert "Disconnected" in seen["dropped"]
    assert shot.stat().st_size > 10_000
    # The fields the standard rules add to the server's messages; the page draws the countdown, the pot after a
    # resume, the log's amounts and the winner's line from them.
    assert seen["missing"] == [], f"the server did not send {seen['missing']}"
