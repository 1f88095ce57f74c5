"""Two people at one private table in a real browser: the page served by the server's HTTP port, two browser
contexts (so two users) driven in Debian's chromium.

client/tests/private_flow.mjs checks the lobby's marks of a shared configuration and the refusal of an unknown
code, then A opens a private table and B joins it by the link A's page shows: each draws its own seat at the
bottom and the other as a person by name, each sees only its own cards, each bets once on its turn, and B
leaving during the round shows in A's log and hands A the pot. It checks the pages against the WebSocket
frames each browser context received. The page is the build in bin/web of this checkout.
"""

import json
import subprocess

import pytest

import tplib

# Short, but long enough for a page to see its cards and bet before its turn times out.
THINK_TIME = 4
BOOT = 10
FLOW = tplib.REPO / "client" / "tests" / "private_flow.mjs"
# The flow bounds itself; this only catches a hung browser.
FLOW_TIMEOUT = 200

GAMEDATA = {
    "teen_patti_conf.json": {
        "game_id": "teen_patti", "name": "Teen Patti", "status": 1, "think_time": THINK_TIME,
        "room_list": [
            {"boot": str(BOOT), "minBuyin": "100", "chaalLimmit": "80", "potLimit": "400", "totalPlayers": "5",
             "roomLevel": "1", "ConfId": "s1", "type": "Casual", "rules": "standard"},
            {"boot": str(BOOT), "minBuyin": "100", "chaalLimmit": "80", "potLimit": "400", "totalPlayers": "5",
             "roomLevel": "1", "ConfId": "p1", "type": "Together", "rules": "standard", "seating": "shared"},
        ],
    },
}


@pytest.mark.skipif(tplib.sanitized_build(), reason="a real-time flow in a browser: the default build only")
def test_two_people_at_a_private_table_in_the_browser(server_factory, tmp_path):
    _, http_port = tplib.web_client_server(server_factory, GAMEDATA)

    shot = tmp_path / "private.png"
    flow = subprocess.run(
        ["node", str(FLOW), "--url", f"http://127.0.0.1:{http_port}/?think={THINK_TIME}", "--shared", "p1",
         "--solo", "s1", "--screenshot", str(shot)],
        capture_output=True, text=True, timeout=FLOW_TIMEOUT)
    assert flow.returncode == 0, flow.stdout + flow.stderr
    seen = json.loads(flow.stdout.strip().splitlines()[-1])

    assert seen["refusal"].endswith("no table with code ZZZZZZ.")
    assert len(seen["code"]) == 6
    assert seen["seats"]["a"] != seen["seats"]["b"]
    assert seen["cards"] == {"a": 3, "b": 3}
    # Both bets went into the pot A took: the two boots and the two chaals.
    assert set(seen["bets"]) == {"Alice", "Bala"}
    assert seen["result"]["pot"] == 2 * BOOT + sum(b["amount"] for b in seen["bets"].values())
    assert seen["result"]["winners"] == [seen["seats"]["a"]] and seen["result"]["decidedBy"] == "last one in"
    assert shot.stat().st_size > 10_000
