// The table model at a shared table: our seat may be any of the five, messages name their table, and people
// sit down and get up beside robots.
import assert from "node:assert/strict";
import { test } from "node:test";
import { PlayerOptType as Opt, type ReqPlayer, type ReqRound } from "../gen/proto_types";
import type { Incoming } from "../src/proto";
import {
  applyToTable, awaitedAnswer, choices, kSeats, newTable, placeOf, RoomStatusPlaying, type Table, type TableSetup,
} from "../src/table";

const limits = { minBlindBet: 10, maxBlindBet: 20, minCheelBet: 20, maxCheelBet: 40, roomMinBet: 10, roomMaxBet: 1280 };
const setup: TableSetup = { standard: true, boot: 10, thinkMs: 3000 };
const kRoom = "room_7";

// Seat 0 is ours ("me"); people at 0 and 2, robots elsewhere.
function players(mine = 0): ReqPlayer[] {
  return [0, 1, 2, 3, 4].map((s) => ({
    Id: s === mine ? "me" : s === 2 ? "asha" : `robot_${s}`, SitPos: s, Nickname: s === 2 ? "Asha" : `n${s}`,
    IsPerson: s === mine || s === 2,
  }));
}

function playing(mySeat: number, turn: number): Table {
  const t = newTable(kRoom, mySeat, { ReqPlayers: players(mySeat), Status: RoomStatusPlaying, BetInfo: limits }, setup, false);
  assert.ok(applyToTable(t, { name: "ReqPlayerAction", msg: { sitPos: turn, roomId: kRoom } }, 0));
  return t;
}

function round(sitPos: number, type: Opt, roomId?: string, amount = 0): Incoming {
  const r: ReqRound = { roundSitPos: sitPos, playerOpt: { opt_type: type, bet_amount: amount }, resBet: limits, roomId };
  return { name: "ReqRound", msg: r };
}

const lines = (t: Table) => t.log.map((l) => l.text);

test("our seat is drawn at the bottom whatever its number, the others round the table in the order of play", () => {
  for (let mine = 0; mine < kSeats; ++mine) {
    assert.equal(placeOf(mine, mine), 0, `seat ${mine} ours`);
    const places = [1, 2, 3, 4].map((step) => placeOf((mine + step) % kSeats, mine));
    assert.deepEqual(places, [1, 2, 3, 4], `seat ${mine} ours: the next to play comes next`);
  }
  // A solo table seats us at 4, as before: seat 0 plays after us and sits at place 1.
  assert.deepEqual([0, 1, 2, 3, 4].map((s) => placeOf(s, 4)), [1, 2, 3, 4, 0]);
});

test("a message that names another table leaves this one alone; one that names it, or none, is applied", () => {
  const messages: [string, (roomId?: string) => Incoming, (t: Table) => unknown, ((t: Table) => void)?][] = [
    ["a bet", (roomId) => round(1, Opt.OPT_CHAAL, roomId, 20), (t) => t.turnSeat],
    ["a pack", (roomId) => round(3, Opt.OPT_PACKED, roomId), (t) => t.seats.get(3)!.isPacked],
    ["the pot", (roomId) => ({ name: "ReqBet", msg: { betAmount: 90, roomId } }), (t) => t.pot],
    ["a turn", (roomId) => ({ name: "ReqPlayerAction", msg: { sitPos: 3, msLeft: 2500, roomId } }), (t) => [t.turnSeat, t.turnEndsAt]],
    ["a deal", (roomId) => ({ name: "ReqDealCard", msg: { sitPos: 1, index: 2, roomId } }), (t) => t.seats.get(1)!.dealt,
      (t) => { t.seats.get(1)!.dealt = 0; }],
    ["the result", (roomId) => ({ name: "ReqResult", msg: { roundSitPos: 1, result: 50, winners: [1], roomId } }), (t) => t.result],
    ["a tip", (roomId) => ({ name: "ReqRoomTipsMessage", msg: { msg: "Not your turn", roomId } }), (t) => t.tip],
    ["a player list", (roomId) => ({ name: "ReqPlayerList", msg: { ReqPlayers: players().slice(0, 2), roomId } }), (t) => t.seats.size],
    ["a side show asked of us", (roomId) => ({ name: "SiteShowRequest", msg: { InitiatorSitPos: 1, OpponentSitPos: 0, roomId } }),
      (t) => awaitedAnswer(t)],
  ];
  for (const [name, make, read, prepare = () => {}] of messages) {
    const table = () => {
      const t = playing(0, 1);
      prepare(t);
      return t;
    };
    const untouched = read(table());
    const other = table();
    const logged = other.log.length;
    assert.ok(applyToTable(other, make("room_8"), 1000), `${name}: another table's message is taken in`);
    assert.deepEqual(read(other), untouched, `${name}: another table's`);
    assert.equal(other.log.length, logged, `${name}: another table's is not logged`);
    for (const roomId of [kRoom, undefined]) {
      const t = table();
      applyToTable(t, make(roomId), 1000);
      assert.notDeepEqual(read(t), untouched, `${name} with roomId ${roomId}`);
    }
  }
  // What is not a table's message is left to the page, whatever it names.
  assert.equal(applyToTable(playing(0, 1), { name: "ReqJoinRoom", msg: { roomId: "room_8", sitPos: 2 } }, 0), false);
});

test("people sitting down and getting up are logged by name; robots and we are not", () => {
  const t = playing(0, 1);
  const list = (ps: ReqPlayer[]): Incoming => ({ name: "ReqPlayerList", msg: { ReqPlayers: ps, roomId: kRoom } });
  const before = t.log.length;
  // Asha gets up, Ravi sits down in her seat, and a robot comes in for another.
  applyToTable(t, list(players().map((p) => (p.SitPos === 2 ? { ...p, Id: "ravi", Nickname: "Ravi" } : p))), 0);
  applyToTable(t, list(players().map((p) => (p.SitPos === 2 ? { ...p, Id: "ravi", Nickname: "Ravi" }
    : p.SitPos === 3 ? { ...p, Id: "robot_new" } : p))), 0);
  assert.deepEqual(lines(t).slice(before), ["Asha leaves the table", "Ravi sits down"]);
  assert.deepEqual([t.seats.get(2)!.isPerson, t.seats.get(3)!.isPerson, t.seats.get(0)!.isPerson], [true, false, true]);

  // A solo table's lists say nothing of people: robots replaced there are no news.
  const unsaid = (ps: ReqPlayer[]) => ps.map((p) => ({ ...p, IsPerson: undefined }));
  const solo = newTable("room_1", 4, { ReqPlayers: unsaid(players(4)) }, setup, false);
  applyToTable(solo, { name: "ReqPlayerList", msg: { ReqPlayers: unsaid(players(4)).map((p) => ({ ...p, Id: `x${p.SitPos}` })) } }, 0);
  assert.equal(solo.seats.get(1)!.id, "x1", "the solo table's list was applied");
  assert.deepEqual([lines(solo), solo.seats.get(1)!.isPerson], [[], null]);
});

test("at any seat of ours, a person's side show asks us, and our turn offers our own choices", () => {
  for (const mine of [0, 3, 4]) {
    const asker = (mine + 1) % kSeats; // we are the player before the asker
    const t = playing(mine, asker);
    for (const s of [mine, asker]) applyToTable(t, round(s, Opt.OPT_SEEN, kRoom), 0);
    applyToTable(t, round(asker, Opt.OPT_SITESHOW, kRoom, 20), 0);
    applyToTable(t, { name: "SiteShowRequest", msg: { InitiatorSitPos: asker, OpponentSitPos: mine, roomId: kRoom } }, 500);
    assert.equal(awaitedAnswer(t), mine, `seat ${mine}: asked`);
    assert.equal(choices(t).answerSideShow, true, `seat ${mine}: the answer is offered`);
    assert.equal(t.answerEndsAt, 3500, `seat ${mine}: the answer counts down from the think time`);
    assert.equal(lines(t).at(-1), `n${asker} asks you for a side show, paying 20`);

    const mineTurn = playing(mine, mine);
    const offered = choices(mineTurn);
    assert.deepEqual([offered.pack, offered.bets.map((b) => b.amount)], [true, [10, 20]], `seat ${mine}: our turn`);
    assert.deepEqual(choices(playing(mine, asker)).bets, [], `seat ${mine}: not our turn`);
  }
});

test("a person who sat down during the round sits it out: no cards until the next", () => {
  const antes = [0, 1, 3].map((s) => ({ roundSitPos: s, playerOpt: { opt_type: Opt.OPT_ANTE } }));
  const snapshot = { ReqPlayers: players(2), Status: RoomStatusPlaying, BetInfo: limits, GameRound: { Rounds: antes }, code: "K7M2QX" };
  const t = newTable(kRoom, 2, snapshot, setup, true);
  assert.deepEqual([0, 1, 2, 3, 4].map((s) => t.seats.get(s)!.dealt), [3, 3, 0, 3, 0]);
  assert.equal(choices(t).see, false, "nothing to see");
  assert.equal(t.code, "K7M2QX");
  // The next round's boot deals us in.
  applyToTable(t, { name: "ReqResult", msg: { roundSitPos: 0, result: 30, winners: [0], roomId: kRoom } }, 0);
  applyToTable(t, round(0, Opt.OPT_ANTE, kRoom), 0);
  applyToTable(t, round(2, Opt.OPT_ANTE, kRoom), 0);
  applyToTable(t, { name: "ReqDealCard", msg: { sitPos: 2, index: 0, roomId: kRoom } }, 0);
  assert.equal(choices(t).see, true, "dealt in at the next round");
  // Without the boots in the history, every seat counts as dealt, as before.
  const cut = newTable(kRoom, 2, { ...snapshot, GameRound: { Rounds: [] } }, setup, true);
  assert.deepEqual([...cut.seats.values()].map((s) => s.dealt), [3, 3, 3, 3, 3]);
});
