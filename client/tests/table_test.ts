// The table model on its own: what each message does to it, and which actions it offers.
import assert from "node:assert/strict";
import { test } from "node:test";
import { PlayerOptType as Opt, type ReqPlayer } from "../gen/proto_types";
import type { Incoming } from "../src/proto";
import { applyToTable, choices, newTable, RoomStatusPlaying, type Table } from "../src/table";

const limits = { minBlindBet: 50, maxBlindBet: 100, minCheelBet: 100, maxCheelBet: 200, roomMinBet: 50, roomMaxBet: 6400 };

function players(): ReqPlayer[] {
  return [0, 1, 2, 3, 4].map((s) => ({ Id: s === 4 ? "me" : `robot_${s}`, SitPos: s, Nickname: `n${s}` }));
}

// A table in play with every seat dealt; `turn` holds the turn.
function playing(turn: number): Table {
  const t = newTable("room_1", 4, players(), RoomStatusPlaying, limits);
  apply(t, { name: "ReqPlayerAction", msg: { sitPos: turn, playerOpt: { opt_type: Opt.OPT_SELECT } } });
  return t;
}

function apply(t: Table, m: Incoming): void {
  assert.ok(applyToTable(t, m, 0), m.name);
}

function round(sitPos: number, type: Opt, cards: { Color: number; Point: number }[] = []): Incoming {
  return { name: "ReqRound", msg: { roundSitPos: sitPos, playerOpt: { opt_type: type, seenCards: cards }, resBet: limits } };
}

const hand = [{ Color: 0, Point: 1 }, { Color: 1, Point: 13 }, { Color: 2, Point: 2 }];

test("the actions offered follow the turn, seeing and the players still in", () => {
  const cases: { name: string; setup: (t: Table) => void; want: Partial<ReturnType<typeof choices>> & { bets?: unknown } }[] = [
    { name: "our turn, blind", setup: () => {},
      want: { see: true, pack: true, bets: [{ type: Opt.OPT_BLIND, amount: 50 }, { type: Opt.OPT_BLIND, amount: 100 }], show: null, sideShow: null } },
    { name: "our turn, seen", setup: (t) => apply(t, round(4, Opt.OPT_SEEN, hand)),
      want: { see: false, bets: [{ type: Opt.OPT_CHAAL, amount: 100 }, { type: Opt.OPT_CHAAL, amount: 200 }], sideShow: null } },
    { name: "seen, the previous player (seat 3) seen: side show for the smaller chaal",
      setup: (t) => { apply(t, round(4, Opt.OPT_SEEN, hand)); apply(t, round(3, Opt.OPT_SEEN)); },
      want: { sideShow: { type: Opt.OPT_SITESHOW, amount: 100 }, show: null } },
    { name: "seat 3 packed: the previous player is seat 2, not seen",
      setup: (t) => { apply(t, round(4, Opt.OPT_SEEN, hand)); apply(t, round(3, Opt.OPT_SEEN)); t.seats.get(3)!.isPacked = true; },
      want: { sideShow: null } },
    { name: "two players in: show for the smaller blind",
      setup: (t) => { for (const s of [0, 1, 2]) t.seats.get(s)!.isPacked = true; },
      want: { show: { type: Opt.OPT_SHOW, amount: 50 }, sideShow: null } },
    { name: "limits capped: one amount", setup: (t) => { t.limits.maxBlindBet = 50; },
      want: { bets: [{ type: Opt.OPT_BLIND, amount: 50 }] } },
    { name: "a side show asked of us: only the answer (and seeing)",
      setup: (t) => apply(t, { name: "SiteShowRequest", msg: { InitiatorSitPos: 0, OpponentSitPos: 4 } }),
      want: { answerSideShow: true, bets: [], pack: false } },
    { name: "our action on its way", setup: (t) => { t.awaiting = true; }, want: { see: false, bets: [], pack: false } },
    { name: "round decided", setup: (t) => apply(t, { name: "ReqResult", msg: { roundSitPos: 2, result: 900 } }),
      want: { see: false, bets: [], pack: false } },
  ];
  for (const c of cases) {
    const t = playing(4);
    c.setup(t);
    const got = choices(t);
    for (const [key, value] of Object.entries(c.want)) assert.deepEqual(got[key as keyof typeof got], value, `${c.name}: ${key}`);
  }
  const theirs = choices(playing(2));
  assert.deepEqual([theirs.see, theirs.bets, theirs.pack], [true, [], false], "a robot's turn: only seeing");
});

test("messages update the table", () => {
  const t = playing(4);
  apply(t, round(4, Opt.OPT_SEEN, hand));
  apply(t, round(1, Opt.OPT_SEEN));
  assert.equal(t.seats.get(4)!.cards.length, 3);
  assert.deepEqual([t.seats.get(1)!.isSeen, t.seats.get(1)!.cards.length], [true, 0]);

  apply(t, round(4, Opt.OPT_CHAAL));
  assert.equal(t.turnSeat, null, "a chaal by the turn holder ends its turn");
  apply(t, { name: "ReqBet", msg: { betAmount: 350 } });
  assert.equal(t.pot, 350);

  // A new robot at seat 2 loses the old one's cards; the others keep theirs.
  apply(t, round(2, Opt.OPT_SHOW, hand));
  apply(t, { name: "ReqPlayerList", msg: { ReqPlayers: players().map((p) => (p.SitPos === 2 ? { ...p, Id: "robot_new" } : p)) } });
  assert.deepEqual([t.seats.get(2)!.cards.length, t.seats.get(4)!.cards.length], [0, 3]);

  // The next round's first boot, without a snapshot before it, starts from clean seats.
  apply(t, { name: "ReqResult", msg: { roundSitPos: 4, result: 350 } });
  assert.deepEqual(t.winner, { sitPos: 4, pot: 350 });
  apply(t, round(0, Opt.OPT_ANTE));
  assert.deepEqual([t.winner, t.seats.get(4)!.cards.length, t.seats.get(1)!.isSeen, t.pot], [null, 0, false, 0]);
});
