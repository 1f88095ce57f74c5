// The table model on its own: what each message does to it, and which actions it offers.
import assert from "node:assert/strict";
import { test } from "node:test";
import { PlayerOptType as Opt, type ReqCard, type ReqPlayer, type ReqRound } from "../gen/proto_types";
import type { Incoming } from "../src/proto";
import {
  applyToTable, awaitedAnswer, choices, newTable, potOf, resultLine, RoomStatusPlaying, RoomStatusWaiting,
  type Table, type TableSetup,
} from "../src/table";

const limits = { minBlindBet: 50, maxBlindBet: 100, minCheelBet: 100, maxCheelBet: 200, roomMinBet: 50, roomMaxBet: 6400 };
const standard: TableSetup = { standard: true, boot: 50, thinkMs: 15_000 };
const classic: TableSetup = { standard: false, boot: 50, thinkMs: 15_000 };

function players(): ReqPlayer[] {
  return [0, 1, 2, 3, 4].map((s) => ({ Id: s === 4 ? "me" : `robot_${s}`, SitPos: s, Nickname: `n${s}` }));
}

// A table in play with every seat dealt; `turn` holds the turn.
function playing(turn: number, setup = standard): Table {
  const t = newTable("room_1", 4, { ReqPlayers: players(), Status: RoomStatusPlaying, BetInfo: limits }, setup, false);
  apply(t, { name: "ReqPlayerAction", msg: { sitPos: turn, playerOpt: { opt_type: Opt.OPT_SELECT } } });
  return t;
}

function apply(t: Table, m: Incoming, now = 0): void {
  assert.ok(applyToTable(t, m, now), m.name);
}

function round(sitPos: number, type: Opt, cards: ReqCard[] = [], amount = 0): ReqRound {
  return { roundSitPos: sitPos, playerOpt: { opt_type: type, seenCards: cards, bet_amount: amount }, resBet: limits };
}

function msg(r: ReqRound): Incoming {
  return { name: "ReqRound", msg: r };
}

function result(winners: number[], pot: number, decidedBy = ""): Incoming {
  return { name: "ReqResult", msg: { roundSitPos: winners[0], result: pot, decidedBy, winners } };
}

const card = (text: string): ReqCard => ({ Point: { A: 1, J: 11, Q: 12, K: 13 }[text.slice(0, -1)] ?? Number(text.slice(0, -1)),
  Color: { S: 0, H: 1, C: 2, D: 3 }[text.slice(-1)] });
const cardsOf = (text: string) => text.split(" ").map(card);
const pairOfTens = cardsOf("10S 10H 4C");
const kingHigh = cardsOf("KS 9H 4D");
const trailOfTwos = cardsOf("2S 2H 2D");

const lines = (t: Table) => t.log.map((l) => l.text);

test("the actions offered follow the turn, seeing, the players still in and a side show's answer", () => {
  const cases: { name: string; setup: (t: Table) => void; want: Partial<ReturnType<typeof choices>> }[] = [
    { name: "our turn, blind", setup: () => {},
      want: { see: true, pack: true, bets: [{ type: Opt.OPT_BLIND, amount: 50 }, { type: Opt.OPT_BLIND, amount: 100 }], show: null, sideShow: null } },
    { name: "our turn, seen", setup: (t) => apply(t, msg(round(4, Opt.OPT_SEEN, pairOfTens))),
      want: { see: false, bets: [{ type: Opt.OPT_CHAAL, amount: 100 }, { type: Opt.OPT_CHAAL, amount: 200 }], sideShow: null } },
    { name: "seen, the previous player (seat 3) seen: side show for the smaller chaal",
      setup: (t) => { apply(t, msg(round(4, Opt.OPT_SEEN, pairOfTens))); apply(t, msg(round(3, Opt.OPT_SEEN))); },
      want: { sideShow: { type: Opt.OPT_SITESHOW, amount: 100 }, show: null } },
    { name: "seat 3 packed: the previous player is seat 2, not seen",
      setup: (t) => { apply(t, msg(round(4, Opt.OPT_SEEN, pairOfTens))); apply(t, msg(round(3, Opt.OPT_SEEN))); t.seats.get(3)!.isPacked = true; },
      want: { sideShow: null } },
    { name: "two players in: show for the smaller blind",
      setup: (t) => { for (const s of [0, 1, 2]) t.seats.get(s)!.isPacked = true; },
      want: { show: { type: Opt.OPT_SHOW, amount: 50 }, sideShow: null } },
    { name: "limits capped: one amount", setup: (t) => { t.limits.maxBlindBet = 50; },
      want: { bets: [{ type: Opt.OPT_BLIND, amount: 50 }] } },
    { name: "a side show asked of us: only the answer",
      setup: (t) => apply(t, { name: "SiteShowRequest", msg: { InitiatorSitPos: 0, OpponentSitPos: 4 } }),
      want: { answerSideShow: true, see: false, bets: [], pack: false } },
    { name: "a side show between two others, on our turn: nothing until the answer",
      setup: (t) => { apply(t, msg(round(2, Opt.OPT_SEEN))); apply(t, msg(round(1, Opt.OPT_SEEN))); apply(t, msg(round(2, Opt.OPT_SITESHOW, [], 100))); },
      want: { answerSideShow: false, see: false, bets: [], pack: false } },
    { name: "our action on its way", setup: (t) => { t.awaiting = true; }, want: { see: false, bets: [], pack: false } },
    { name: "round decided", setup: (t) => apply(t, result([2], 900)), want: { see: false, bets: [], pack: false } },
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
  apply(t, msg(round(4, Opt.OPT_SEEN, pairOfTens)));
  apply(t, msg(round(1, Opt.OPT_SEEN)));
  assert.equal(t.seats.get(4)!.cards.length, 3);
  assert.deepEqual([t.seats.get(1)!.isSeen, t.seats.get(1)!.cards.length], [true, 0]);

  apply(t, msg(round(4, Opt.OPT_CHAAL, [], 100)));
  assert.equal(t.turnSeat, null, "a chaal by the turn holder ends its turn");
  apply(t, { name: "ReqBet", msg: { betAmount: 350 } });
  assert.equal(t.pot, 350);

  // A new robot at seat 2 loses the old one's cards; the others keep theirs.
  apply(t, msg(round(2, Opt.OPT_SHOW, kingHigh)));
  apply(t, { name: "ReqPlayerList", msg: { ReqPlayers: players().map((p) => (p.SitPos === 2 ? { ...p, Id: "robot_new" } : p)) } });
  assert.deepEqual([t.seats.get(2)!.cards.length, t.seats.get(4)!.cards.length], [0, 3]);

  // The next round's first boot, without a snapshot before it, starts from clean seats.
  apply(t, result([4], 350));
  assert.deepEqual(t.result, { winners: [4], pot: 350, decidedBy: "" });
  apply(t, msg(round(0, Opt.OPT_ANTE)));
  assert.deepEqual([t.result, t.seats.get(4)!.cards.length, t.seats.get(1)!.isSeen, t.pot], [null, 0, false, 0]);
});

test("the log names each action with its amount", () => {
  const t = playing(4);
  const steps: [ReqRound, string][] = [
    [round(0, Opt.OPT_ANTE), "New round: boot 50 from each player"],
    [round(4, Opt.OPT_SEEN, pairOfTens), "You see your cards: a pair of tens"],
    [round(1, Opt.OPT_SEEN), "n1 sees the cards"],
    [round(0, Opt.OPT_BLIND, [], 50), "n0 plays blind 50"],
    [round(1, Opt.OPT_CHAAL, [], 200), "n1 chaals 200"],
    [round(4, Opt.OPT_CHAAL, [], 100), "You chaal 100"],
    [round(2, Opt.OPT_PACKED), "n2 packs"],
    [round(3, Opt.OPT_SHOW, [], 100), "n3 pays 100 for a show"],
    [round(3, Opt.OPT_SHOW, trailOfTwos), "n3 shows a trail of twos"],
  ];
  for (const [r, line] of steps) {
    const before = t.log.length;
    apply(t, msg(r));
    assert.deepEqual(lines(t).slice(before), [line], line);
  }
  // Only the first boot of a round opens it in the log.
  apply(t, result([3], 900));
  const before = t.log.length;
  apply(t, msg(round(0, Opt.OPT_ANTE)));
  apply(t, msg(round(1, Opt.OPT_ANTE)));
  assert.deepEqual(lines(t).slice(before), ["New round: boot 50 from each player"]);

  const c = playing(4, classic);
  apply(c, msg(round(4, Opt.OPT_SEEN, pairOfTens)));
  apply(c, msg(round(3, Opt.OPT_SHOW, trailOfTwos)));
  assert.deepEqual(lines(c), ["You see your cards", "n3 shows the cards"], "a classic table names no hands");
});

test("a side show's whole story: the ask, the wait, the answer and the loser", () => {
  const cases: { name: string; asker: number; asked: number; answers: ReqRound[]; story: string[]; packed: number | null }[] = [
    { name: "refused", asker: 2, asked: 1, answers: [round(1, Opt.OPT_REFUSESITESHOW)],
      story: ["n2 asks n1 for a side show, paying 100", "n1 refuses the side show"], packed: null },
    { name: "accepted, the asker stronger", asker: 2, asked: 1,
      answers: [round(2, Opt.OPT_AGREESITESHOW, pairOfTens), round(1, Opt.OPT_AGREESITESHOW, kingHigh)],
      story: ["n2 asks n1 for a side show, paying 100", "n1 accepts the side show",
        "Side show: n2 (a pair of tens) against n1 (a high card king): n1 loses and packs"], packed: 1 },
    { name: "accepted, equal hands: the asker loses", asker: 2, asked: 1,
      answers: [round(2, Opt.OPT_AGREESITESHOW, kingHigh), round(1, Opt.OPT_AGREESITESHOW, cardsOf("KC 9D 4S"))],
      story: ["n2 asks n1 for a side show, paying 100", "n1 accepts the side show",
        "Side show: n2 (a high card king) against n1 (a high card king): n2 loses and packs"], packed: 2 },
    { name: "we ask seat 3 and lose", asker: 4, asked: 3,
      answers: [round(4, Opt.OPT_AGREESITESHOW, kingHigh), round(3, Opt.OPT_AGREESITESHOW, trailOfTwos)],
      story: ["You ask n3 for a side show, paying 100", "n3 accepts the side show",
        "Side show: You (a high card king) against n3 (a trail of twos): You lose and pack"], packed: 4 },
  ];
  for (const c of cases) {
    const t = playing(c.asker);
    for (const s of [0, 1, 2, 3, 4]) apply(t, msg(round(s, Opt.OPT_SEEN, s === 4 ? kingHigh : [])));
    const before = t.log.length;
    apply(t, msg(round(c.asker, Opt.OPT_SITESHOW, [], 100)));
    assert.equal(awaitedAnswer(t), c.asked, `${c.name}: waiting for the previous player in`);
    // A resumed seat hears of the asker's turn again: the side show still waits.
    apply(t, { name: "ReqPlayerAction", msg: { sitPos: c.asker, playerOpt: { opt_type: Opt.OPT_SELECT } } });
    assert.equal(awaitedAnswer(t), c.asked, `${c.name}: the asker's turn again`);
    for (const a of c.answers) apply(t, msg(a));
    assert.equal(awaitedAnswer(t), null, `${c.name}: answered`);
    assert.equal(t.sideShow, null, `${c.name}: settled`);
    assert.deepEqual(lines(t).slice(before), c.story, c.name);
    const packed = [...t.seats.values()].filter((s) => s.isPacked).map((s) => s.sitPos);
    assert.deepEqual(packed, c.packed === null ? [] : [c.packed], `${c.name}: packed`);
  }
});

test("a tip goes at the next action, and turns count down from what the server says is left", () => {
  const t = playing(4);
  apply(t, { name: "ReqRoomTipsMessage", msg: { msg: "玩家n4选择了OPT_CHAAL" } });
  assert.equal(t.tip, "", "the echo of an action is no tip");
  for (const next of [msg(round(2, Opt.OPT_SEEN)), msg(round(0, Opt.OPT_ANTE)), result([1], 300)]) {
    apply(t, { name: "ReqRoomTipsMessage", msg: { msg: "You cannot show now" } });
    assert.equal(t.tip, "You cannot show now");
    apply(t, next);
    assert.equal(t.tip, "", `cleared by ${next.name}`);
  }

  apply(t, { name: "ReqPlayerAction", msg: { sitPos: 4, playerOpt: { opt_type: Opt.OPT_SELECT }, msLeft: 4200 } }, 1000);
  assert.equal(t.turnEndsAt, 5200);
  apply(t, { name: "ReqPlayerAction", msg: { sitPos: 3, playerOpt: { opt_type: Opt.OPT_SELECT } } }, 1000);
  assert.equal(t.turnEndsAt, 16_000, "no msLeft: the whole think time");
  apply(t, { name: "ReqPlayerAction", msg: { sitPos: 2, playerOpt: { opt_type: Opt.OPT_SELECT }, msLeft: 0 } }, 1000);
  assert.equal(t.turnEndsAt, 1000, "no time left is no time left");
});

test("the result says who won what, with which hand and why", () => {
  const reveal = (t: Table, hands: [number, ReqCard[]][]) => { for (const [s, c] of hands) apply(t, msg(round(s, Opt.OPT_SHOW, c))); };
  const cases: { name: string; setup?: TableSetup; play: (t: Table) => void; res: Incoming; line: string }[] = [
    { name: "a show", play: (t) => reveal(t, [[1, pairOfTens], [4, kingHigh]]), res: result([1], 1280, "show"),
      line: "n1 wins 1280 with a pair of tens at the show" },
    { name: "our show", play: (t) => reveal(t, [[1, kingHigh], [4, pairOfTens]]), res: result([4], 640, "show"),
      line: "You win 640 with a pair of tens at the show" },
    { name: "pot limit, shared", play: (t) => reveal(t, [[0, cardsOf("KS 9S 4S")], [2, cardsOf("KH 9H 4H")], [4, kingHigh]]),
      res: result([0, 2], 900, "pot limit"),
      line: "n0 and n2 share 900 with a colour, king high — pot limit reached: all hands shown" },
    { name: "everyone else packed", play: (t) => apply(t, msg(round(4, Opt.OPT_SEEN, pairOfTens))), res: result([4], 300, "last one in"),
      line: "You win 300 — everyone else packed" },
    { name: "after a side show", play: (t) => reveal(t, [[3, trailOfTwos]]), res: result([3], 500, "side show"),
      line: "n3 wins 500 with a trail of twos after the side show" },
    { name: "classic: no hand names, the show told by the hands shown", setup: classic,
      play: (t) => reveal(t, [[1, pairOfTens], [4, kingHigh]]), res: result([1], 700), line: "n1 wins 700 at the show" },
    { name: "classic: nothing shown", setup: classic, play: () => {}, res: result([2], 400),
      line: "n2 wins 400 — everyone else packed" },
  ];
  for (const c of cases) {
    const t = playing(4, c.setup);
    c.play(t);
    apply(t, c.res);
    assert.equal(resultLine(t), c.line, c.name);
    assert.equal(lines(t).at(-1), c.line, `${c.name}: logged`);
  }
});

test("a resumed seat's snapshot brings the round back: log, pot, cards, limits and who packed", () => {
  const history: ReqRound[] = [
    round(0, Opt.OPT_ANTE), round(4, Opt.OPT_CHAAL, [], 99), { round: 7 }, // the round before, and its marker
    ...[0, 1, 2, 3, 4].map((s) => round(s, Opt.OPT_ANTE)),
    round(4, Opt.OPT_SEEN, pairOfTens),
    round(0, Opt.OPT_BLIND, [], 50),
    round(1, Opt.OPT_SEEN),
    round(1, Opt.OPT_CHAAL, [], 200),
    round(2, Opt.OPT_PACKED),
  ];
  const snapshot = (rounds: ReqRound[]) => ({
    ReqPlayers: players().map((p) => ({ ...p, IsSeen: [1, 4].includes(p.SitPos!), IsPacked: [2, 3].includes(p.SitPos!) })),
    Status: RoomStatusPlaying, BetInfo: { ...limits, minBlindBet: 100 }, GameRound: { Rounds: rounds },
  });
  const t = newTable("room_1", 4, snapshot(history), standard, true);
  assert.deepEqual(lines(t), ["New round: boot 50 from each player", "You see your cards: a pair of tens", "n0 plays blind 50",
    "n1 sees the cards", "n1 chaals 200", "n2 packs"]);
  assert.equal(t.pot, 5 * 50 + 50 + 200);
  assert.equal(t.limits.minBlindBet, 100, "the snapshot's limits");
  assert.equal(t.seats.get(4)!.cards.length, 3);
  assert.deepEqual([...t.seats.values()].map((s) => [s.isSeen, s.isPacked, s.dealt]),
    [[false, false, 3], [true, false, 3], [false, true, 3], [false, true, 3], [true, false, 3]], "the snapshot's seats");
  // Our cards come again after the snapshot: the log has them once.
  apply(t, msg(round(4, Opt.OPT_SEEN, pairOfTens)));
  assert.equal(lines(t).filter((l) => l.startsWith("You see")).length, 1);

  // The pot is told only when every payment of the round is there.
  const cases: [string, ReqRound[], number | null, number | null][] = [
    ["nothing played yet", [], 50, 0],
    ["boots only, boot known", [round(0, Opt.OPT_ANTE), round(1, Opt.OPT_ANTE)], 50, 100],
    ["boot unknown", [round(0, Opt.OPT_ANTE)], null, null],
    ["the boot's amount on the wire", [round(0, Opt.OPT_ANTE, [], 20)], null, 20],
    ["the round's start cut off", [round(1, Opt.OPT_CHAAL, [], 200)], 50, null],
    ["a chaal without its amount", [round(0, Opt.OPT_ANTE), round(1, Opt.OPT_CHAAL)], 50, null],
    ["a side show paid", [round(0, Opt.OPT_ANTE), round(1, Opt.OPT_SITESHOW, [], 100)], 50, 150],
  ];
  for (const [name, rounds, boot, pot] of cases) assert.equal(potOf(rounds, boot), pot, name);
  const waiting = newTable("room_1", 4, { ...snapshot([...history, { round: 9 }]), Status: RoomStatusWaiting }, standard, true);
  assert.deepEqual([waiting.log, waiting.pot], [[], 0], "a snapshot between rounds has nothing to replay");
});
