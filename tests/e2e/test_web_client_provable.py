"""A table that proves its deals, in a real browser: the page served by the server's HTTP port, driven in
Debian's chromium.

client/tests/provable_flow.mjs joins a standard table whose configuration says "deals": "provable", answers
the deal's commitment with a seed of its own, sees its cards and chaals until the round is decided, then
checks that the page marks the round "deal verified" (at a phone's and a desktop's window size) with the
seeds one click away; the next round's reveal is altered on its way into the page, which must then warn that
the deal is not verified. Here the frames of the first round are checked once more, apart from the page: the
revealed server seed is the one committed to, the page's seed is among the counted ones, and the deck rebuilt
by provable.py deals the page the cards it was sent and every hand shown. The page is the build in bin/web of
this checkout.
"""

import json
import subprocess

import pytest

import provable
import tplib

# Short, but long enough for the page to see its cards and bet before its turn times out.
THINK_TIME = 3
BOOT = 10
FLOW = tplib.REPO / "client" / "tests" / "provable_flow.mjs"
# The flow bounds itself; this only catches a hung browser.
FLOW_TIMEOUT = 330

GAMEDATA = {
    "teen_patti_conf.json": {
        "game_id": "teen_patti", "name": "Teen Patti", "status": 1, "think_time": THINK_TIME,
        "room_list": [
            # A small pot limit ends the round soon, with every hand still in shown.
            {"boot": str(BOOT), "minBuyin": "100", "chaalLimmit": "80", "potLimit": "400", "totalPlayers": "5",
             "roomLevel": "1", "ConfId": "v1", "type": "Proven", "rules": "standard", "deals": "provable"},
        ],
    },
}


def cards_of(seen):
    return sorted((c.get("Color", 0), c.get("Point", 0)) for c in seen)


@pytest.mark.skipif(tplib.sanitized_build(), reason="a real-time flow in a browser: the default build only")
def test_a_proven_deal_is_verified_in_the_browser(server_factory, tmp_path):
    _, http_port = tplib.web_client_server(server_factory, GAMEDATA)

    shot = tmp_path / "provable.png"
    flow = subprocess.run(
        ["node", str(FLOW), "--url", f"http://127.0.0.1:{http_port}/?think={THINK_TIME}", "--conf", "v1",
         "--screenshot", str(shot)],
        capture_output=True, text=True, timeout=FLOW_TIMEOUT)
    assert flow.returncode == 0, flow.stdout + flow.stderr
    seen = json.loads(flow.stdout.strip().splitlines()[-1])

    assert "deal verified" in seen["verdict"] and "NOT" not in seen["verdict"]
    assert "deal NOT verified: the server seed does not match the commitment" in seen["altered"]["verdict"]
    commit, reveal = seen["commit"], seen["reveal"]
    # One seed for each commitment; the table counts its deals.
    assert seen["seedsSent"] == [commit["deal"], commit["deal"] + 1] and seen["altered"]["deal"] == commit["deal"] + 1
    assert reveal["roomId"] == commit["roomId"] == seen["roomId"] and reveal["deal"] == commit["deal"]
    server_seed = bytes.fromhex(reveal["serverSeed"])
    assert len(server_seed) == 32 and provable.commitment(server_seed) == commit["commitment"]
    assert seen["seed"] in reveal["clientSeed"].split(":")

    # The dealing order is the order of the first card's notices, by seat from the dealer's up; the deck deals
    # three cards a seat in it.
    order = [seat for seat, index in seen["notices"] if not index]
    assert seen["mySeat"] in order and len(set(order)) == len(order)
    assert order == sorted(order, key=lambda seat: (seat - order[0]) % 5)
    deck = provable.deck(server_seed, reveal["clientSeed"], reveal["roomId"], reveal["deal"])
    hands = {seat: sorted(deck[3 * i:3 * i + 3]) for i, seat in enumerate(order)}
    assert cards_of(seen["cards"]) == hands[seen["mySeat"]]
    for seat, cards in seen["shown"]:
        assert cards_of(cards) == hands[seat], f"seat {seat}"
    for size in [*seen["sizes"].values(), *seen["altered"]["sizes"].values()]:
        assert size["inside"] and size["overflow"] <= 0
    assert shot.stat().st_size > 10_000
