// Proven deals: the deck rebuilt from revealed seeds, the checks of a reveal against the commitment and the
// hands the page saw, the seed sent for each commitment, and what the table model keeps of a round's deal.
// The expected decks come from tests/e2e/provable.py, written apart from this client.
import assert from "node:assert/strict";
import { test } from "node:test";
import { PlayerOptType as Opt, type ReqCard, type ReqDealReveal, type ReqPlayer } from "../gen/proto_types";
import type { HandCard } from "../src/hands";
import { decode, encode, type Incoming } from "../src/proto";
import {
  bytesOfHex, DealBook, dealingOrder, dealtDeck, sha256Hex, shuffledDeck, verifyDeal, type DealEntry, type SeenDeal,
} from "../src/provable";
import { addDealCheck, applyToTable, newTable, RoomStatusPlaying, RoomStatusWaiting, seenDeal, type Table } from "../src/table";

const kSeed = Uint8Array.from({ length: 32 }, (_, i) => i);
const kSeedHex = [...kSeed].map((b) => b.toString(16).padStart(2, "0")).join("");
const kCommitment = "630dcd2966c4336691125448bbb25b4ff412a49c732db2c8abc1b8581bd710dd";
const kRoom = "1000001";

// "3.8 1.8" as cards: color.point.
const cards = (text: string): HandCard[] => text.split(" ").map((c) => {
  const [color, point] = c.split(".").map(Number);
  return { color, point };
});
const wire = (hand: HandCard[]): ReqCard[] => hand.map((c) => ({ Color: c.color, Point: c.point }));

test("the deck follows from the seeds, the room and the deal", async () => {
  assert.equal(await sha256Hex(kSeed), kCommitment, "the commitment of the seed 00 01 … 1f");
  const cases: { seed: Uint8Array<ArrayBuffer>; clientSeed: string; room: string; deal: number; top: string }[] = [
    { seed: kSeed, clientSeed: "alice:bob", room: kRoom, deal: 1, top: "3.8 1.8 0.9 1.2 2.9 0.6 3.12 0.10 3.9" },
    { seed: kSeed, clientSeed: "", room: kRoom, deal: 1, top: "1.5 3.1 1.9 0.10 1.11 1.2 3.10 0.8 3.11" },
    // The whole deck, so that every block of the stream and every swap down to the last counts; a client seed
    // with the characters a person may type.
    { seed: bytesOfHex("2af4ac5e14c71b0a188aee5d4f35ac149737c543990d696e1c34a64c699ef572")!, clientSeed: "9f:~ Z",
      room: "shared-7", deal: 12345,
      top: "1.12 2.7 0.4 0.12 2.4 0.3 1.3 2.13 2.6 1.11 3.5 2.1 2.5 1.6 3.7 0.1 1.2 1.4 1.5 3.4 0.6 0.8 1.8 0.10 2.11 "
        + "3.11 3.3 1.10 2.3 3.12 0.11 0.5 3.8 3.2 0.9 3.9 0.13 3.10 1.1 1.9 2.8 2.9 2.2 2.10 2.12 1.7 0.2 3.1 1.13 "
        + "0.7 3.6 3.13" },
  ];
  for (const c of cases) {
    const want = cards(c.top);
    const deck = await dealtDeck(c.seed, c.clientSeed, c.room, c.deal);
    assert.equal(deck.length, 52);
    assert.deepEqual(deck.slice(0, want.length), want, `client seed "${c.clientSeed}", room ${c.room}, deal ${c.deal}`);
  }
});

test("a word that would favour the small numbers is passed over", async () => {
  // The first draw is for the last card, bound 52: 2^32 = 52 * 82595524 + 48, so the words from 2^32 - 48 up
  // are passed over, and the word just below takes the last card of the bound's range (51).
  const words = (...first: number[]) => { const queue = [...first]; return async () => queue.shift() ?? 0; };
  const seven = await shuffledDeck(words(7));
  assert.deepEqual(await shuffledDeck(words(2 ** 32 - 1, 2 ** 32 - 48, 7)), seven, "both passed over, then 7 as without them");
  const kept = await shuffledDeck(words(2 ** 32 - 49, 7));
  assert.notDeepEqual(kept, seven, "the largest word taken");
  assert.deepEqual(kept, await shuffledDeck(words(51, 7)), "taken as 51");
});

test("hex and the dealing order", () => {
  const hex: [string, number[] | null][] = [
    ["00ff10", [0, 255, 16]], ["", []], ["0", null], ["00FF", null], ["0g", null], [" 00", null],
  ];
  for (const [text, want] of hex) assert.deepEqual(bytesOfHex(text) && [...bytesOfHex(text)!], want, `"${text}"`);
  const orders: [number, number[], number[]][] = [
    [0, [4, 2, 0, 1, 3], [0, 1, 2, 3, 4]],
    [3, [0, 1, 3, 4], [3, 4, 0, 1]],
    [4, [4, 0, 2, 3], [4, 0, 2, 3]],
    [2, [0, 4, 3], [3, 4, 0]], // the dealer's seat not dealt (the dealer left): the next seat up starts
    [1, [3, 1, 3], [1, 3]],
  ];
  for (const [dealer, seats, want] of orders) assert.deepEqual(dealingOrder(dealer, seats), want, `dealer ${dealer}, ${seats}`);
});

// A round at room 1000001, deal 1, dealt from seat 2 up over seats 2, 3, 4 and 0, with the seeds of the worked
// example: seat 2 holds 3.8 1.8 0.9, seat 3 (ours) 1.2 2.9 0.6, seat 4 3.12 0.10 3.9; seat 0's hand is not seen.
const kEntry: DealEntry = { commitment: kCommitment, seed: "bob" };
const kReveal: ReqDealReveal = { roomId: kRoom, deal: 1, serverSeed: kSeedHex, clientSeed: "alice:bob" };
const kSeen: SeenDeal = {
  dealing: [2, 3, 4, 0], mySeat: 3,
  hands: new Map([[3, cards("0.6 1.2 2.9")], [4, cards("3.12 0.10 3.9")], [2, cards("3.8 1.8 0.9")]]),
  nameOf: (s) => `n${s}`,
};

test("a reveal is verified by its commitment, our seed and every hand seen, in any order of the cards", async () => {
  const cases: { name: string; entry?: DealEntry; reveal?: Partial<ReqDealReveal>; seen?: Partial<SeenDeal> }[] = [
    { name: "as dealt" },
    { name: "the commitment in capitals", entry: { ...kEntry, commitment: kCommitment.toUpperCase() } },
    { name: "only our own hand seen", seen: { hands: new Map([[3, cards("1.2 2.9 0.6")]]) } },
    { name: "no hand seen: the commitment and our seed", seen: { hands: new Map() } },
    // Sitting out: not dealt, so no seed of ours to find, and the deal of the empty client seed.
    { name: "we sat the round out", reveal: { clientSeed: "" },
      seen: { dealing: [2, 4], hands: new Map([[2, cards("1.5 3.1 1.9")], [4, cards("0.10 1.11 1.2")]]) } },
  ];
  for (const c of cases) {
    const verdict = await verifyDeal(c.entry ?? kEntry, { ...kReveal, ...c.reveal }, { ...kSeen, ...c.seen });
    assert.deepEqual(verdict, { ok: true, why: "" }, c.name);
  }
});

test("a reveal that does not hold is refused, saying why", async () => {
  const cases: { name: string; entry?: DealEntry | null; reveal?: Partial<ReqDealReveal>; seen?: Partial<SeenDeal>; why: RegExp }[] = [
    { name: "no commitment", entry: null, why: /^no commitment came before the deal$/ },
    { name: "another seed committed to", entry: { ...kEntry, commitment: kCommitment.replace(/^6/, "7") },
      why: /does not match the commitment/ },
    { name: "a seed of 31 bytes", reveal: { serverSeed: kSeedHex.slice(2) }, why: /not 32 bytes of hex/ },
    { name: "a seed in capitals", reveal: { serverSeed: kSeedHex.toUpperCase() }, why: /not 32 bytes of hex/ },
    { name: "our seed left out", reveal: { clientSeed: "alice" }, why: /your seed was left out/ },
    { name: "our seed only part of another", reveal: { clientSeed: "alice:bobby" }, why: /your seed was left out/ },
    { name: "a shown hand with one card changed", seen: { hands: new Map([...kSeen.hands, [4, cards("3.12 0.10 3.8")]]) },
      why: /^the hand of n4 is not the one the seeds deal$/ },
    { name: "our hand not the dealt one", seen: { hands: new Map([[3, cards("3.8 1.8 0.9")]]) },
      why: /^your hand is not the one/ },
    { name: "cards shown at a seat that was not dealt", seen: { hands: new Map([[1, cards("3.11 0.1 0.2")]]) },
      why: /^the hand of n1 was shown, but the seat was not dealt$/ },
    // The hands were dealt from other seeds than the revealed ones.
    { name: "the client seeds in another order", reveal: { clientSeed: "bob:alice" }, why: /is not the one the seeds deal/ },
    { name: "another deal's seeds", reveal: { deal: 2 }, why: /is not the one the seeds deal/ },
    { name: "another table's seeds", reveal: { roomId: "1000002" }, why: /is not the one the seeds deal/ },
    { name: "the dealer's seat taken for seat 0", seen: { dealing: [0, 2, 3, 4] }, why: /is not the one the seeds deal/ },
    { name: "hands seen, the dealing not", seen: { dealing: [], hands: new Map([[4, cards("3.12 0.10 3.9")]]) },
      why: /did not see who was dealt/ },
  ];
  for (const c of cases) {
    const verdict = await verifyDeal(c.entry === null ? undefined : c.entry ?? kEntry, { ...kReveal, ...c.reveal },
                                     { ...kSeen, ...c.seen });
    assert.equal(verdict.ok, false, c.name);
    assert.match(verdict.why, c.why, c.name);
  }
});

test("every commitment is answered with a fresh seed for its table and deal", () => {
  const book = new DealBook();
  const first = book.commit({ roomId: kRoom, deal: 7, commitment: kCommitment });
  const other = book.commit({ roomId: "1000002", deal: 7, commitment: "ab" });
  assert.deepEqual([first.roomId, first.deal, other.roomId, other.deal], [kRoom, 7, "1000002", 7]);
  for (const m of [first, other]) assert.match(m.seed!, /^[0-9a-f]{32}$/, "printable, without the ':' that joins seeds");
  assert.notEqual(first.seed, other.seed);
  assert.deepEqual(book.get(kRoom, 7), { commitment: kCommitment, seed: first.seed });
  assert.equal(book.get(kRoom, 8), undefined);

  // The message goes on the wire as ResClientSeed with those fields.
  const sent = decode(encode("ResClientSeed", first));
  assert.deepEqual(sent, { name: "ResClientSeed", msg: { roomId: kRoom, deal: 7, seed: first.seed } });

  // A commitment told again: a new seed, which is the one that counts and the one kept.
  const again = book.commit({ roomId: kRoom, deal: 7, commitment: kCommitment });
  assert.notEqual(again.seed, first.seed);
  assert.equal(book.get(kRoom, 7)?.seed, again.seed);

  // What the tab keeps across a reload, and only the latest deals.
  const kept = new DealBook(JSON.parse(JSON.stringify(book)));
  assert.deepEqual(kept.get("1000002", 7), { commitment: "ab", seed: other.seed });
  for (let deal = 100; deal < 150; ++deal) kept.commit({ roomId: kRoom, deal, commitment: "" });
  assert.equal(kept.get(kRoom, 100), undefined, "an old deal is let go");
  assert.ok(kept.get(kRoom, 149));
});

function players(): ReqPlayer[] {
  return [0, 1, 2, 3, 4].map((s) => ({ Id: s === 3 ? "me" : `robot_${s}`, SitPos: s, Nickname: `n${s}`, IsDealer: s === 2 }));
}

function apply(t: Table, m: Incoming): void {
  assert.ok(applyToTable(t, m, 0), m.name);
}

const round = (sitPos: number, type: Opt, seen: HandCard[] = []): Incoming =>
  ({ name: "ReqRound", msg: { roundSitPos: sitPos, playerOpt: { opt_type: type, seenCards: wire(seen) } } });

test("the table keeps what the round showed of its deal: the dealing order, and every hand seen", async () => {
  const t = newTable(kRoom, 3, { ReqPlayers: players(), Status: RoomStatusWaiting }, { standard: true, boot: 10, thinkMs: 3000 }, false);
  // Seat 4 could not pay its boot and is dealt all the same; seat 1 is not dealt. The notices go round three
  // times, in dealing order.
  for (const s of [2, 3, 0]) apply(t, round(s, Opt.OPT_ANTE));
  for (let index = 0; index < 3; ++index) for (const s of [2, 3, 4, 0]) apply(t, { name: "ReqDealCard", msg: { sitPos: s, index } });
  apply(t, round(3, Opt.OPT_SEEN, cards("1.2 2.9 0.6")));
  apply(t, round(2, Opt.OPT_SHOW, cards("3.8 1.8 0.9")));
  apply(t, round(4, Opt.OPT_SHOW, cards("3.12 0.10 3.9")));
  // Seat 2's player leaves after the show: its hand still counts.
  apply(t, { name: "ReqPlayerList", msg: { ReqPlayers: players().filter((p) => p.SitPos !== 2) } });
  const seen = seenDeal(t);
  assert.deepEqual([seen.dealing, seen.mySeat, [...seen.hands.keys()].sort()], [[2, 3, 4, 0], 3, [2, 3, 4]]);
  assert.deepEqual(await verifyDeal(kEntry, kReveal, seen), { ok: true, why: "" }, "the worked example's round");

  // The check goes with the round's result; the next round's first boot starts afresh.
  apply(t, { name: "ReqResult", msg: { roomId: kRoom, winners: [3], result: 30 } });
  addDealCheck(t, { roomId: kRoom, deal: 1, commitment: kCommitment, serverSeed: kSeedHex, clientSeed: "alice:bob",
                    mySeed: "bob", verdict: { ok: true, why: "" } });
  assert.deepEqual([t.dealCheck?.deal, t.log.at(-1)?.text], [1, "Deal 1 verified"]);
  apply(t, round(3, Opt.OPT_ANTE));
  assert.deepEqual([t.dealCheck, t.roundDeal.dealt, t.roundDeal.hands.size], [null, [], 0]);

  // A seat resumed during a round hears no notices: its snapshot's boots and dealer tell the order (the history
  // keeps the boots as they were paid, which need not be seat order).
  const history = [4, 0, 2, 3].map((s) => ({ roundSitPos: s, playerOpt: { opt_type: Opt.OPT_ANTE } }));
  const resumed = newTable(kRoom, 3, { ReqPlayers: players(), Status: RoomStatusPlaying, GameRound: { Rounds: history } },
                           { standard: true, boot: 10, thinkMs: 3000 }, true);
  assert.deepEqual([seenDeal(resumed).dealing, resumed.roundDeal.beforeJoin], [[2, 3, 4, 0], true]);
  assert.equal(t.roundDeal.beforeJoin, false, "a table joined between rounds saw the round begin");
});
