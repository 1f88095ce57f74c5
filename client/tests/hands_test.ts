// The standard ranking's names and order, on hands written as "AS KH QD" (point letter, suit letter S H C D).
import assert from "node:assert/strict";
import { test } from "node:test";
import { Category, compareHands, standardHand, type HandCard, type StandardHand } from "../src/hands";

const kPoints: Record<string, number> = { A: 1, J: 11, Q: 12, K: 13 };
const kColors: Record<string, number> = { S: 0, H: 1, C: 2, D: 3 };

function cards(text: string): HandCard[] {
  return text.split(" ").map((c) => ({ point: kPoints[c.slice(0, -1)] ?? Number(c.slice(0, -1)), color: kColors[c.slice(-1)] }));
}

function hand(text: string): StandardHand {
  const h = standardHand(cards(text));
  assert.ok(h, `${text} is a hand`);
  return h;
}

test("every hand is named by its category", () => {
  const cases: [string, Category, string][] = [
    ["AS AH AD", Category.Trail, "Trail of aces"],
    ["6C 6D 6H", Category.Trail, "Trail of sixes"],
    ["AS KS QS", Category.PureSequence, "Pure sequence A-K-Q"],
    ["3H AH 2H", Category.PureSequence, "Pure sequence A-2-3"],
    ["JC QC KC", Category.PureSequence, "Pure sequence K-Q-J"],
    ["4D 2D 3D", Category.PureSequence, "Pure sequence 4-3-2"],
    ["QS AH KD", Category.Sequence, "Sequence A-K-Q"],
    ["2S 3H AC", Category.Sequence, "Sequence A-2-3"],
    ["10S 9H 8C", Category.Sequence, "Sequence 10-9-8"],
    ["KS AS 2S", Category.Colour, "Colour, ace high"],
    ["9H 4H KH", Category.Colour, "Colour, king high"],
    ["10S 10D 7C", Category.Pair, "Pair of tens"],
    ["AS 5D AC", Category.Pair, "Pair of aces"],
    ["KS AH 2D", Category.HighCard, "High card ace"],
    ["2S 5H 9C", Category.HighCard, "High card nine"],
    ["QS 10H 8C", Category.HighCard, "High card queen"],
  ];
  for (const [text, category, name] of cases) {
    const h = hand(text);
    assert.deepEqual([h.category, h.name], [category, name], text);
    assert.equal(h.phrase, `a ${name[0].toLowerCase()}${name.slice(1)}`, text);
  }
});

test("anything but three cards of points 1 to 13 has no name", () => {
  for (const c of [[], cards("AS KS"), cards("AS KS QS JS"), [{ color: 0, point: 0 }, ...cards("2S 3S")],
    [{ color: 0, point: 14 }, ...cards("2S 3S")]]) {
    assert.equal(standardHand(c), null, JSON.stringify(c));
  }
});

test("hands compare as the standard ranking orders them", () => {
  // Each row: stronger, weaker. Categories first, then the order within each.
  const stronger: [string, string][] = [
    ["2S 2H 2D", "AS KS QS"],
    ["4D 2D 3D", "AS KH QD"],
    ["2S 3H 4C", "AS KS 9S"],
    ["2S 3S 5S", "AS AH KD"],
    ["2S 2H 3D", "AS KH JD"],
    ["AS AH AD", "KS KH KD"],
    ["AS KH QD", "AS 2H 3D"],
    ["AS 2H 3D", "KS QH JD"],
    ["KS QH JD", "QS JH 10D"],
    ["3S 4H 5D", "2S 3H 4D"],
    ["AH 3H 2H", "KS QS JS"],
    ["AS 5S 3S", "KS QS 10S"],
    ["KS 9S 5S", "KH 9H 4H"],
    ["KS 10S 9S", "KH 9H 8H"],
    ["10S 10H 2D", "9S 9H AD"],
    ["9S 9H AD", "9C 9D KS"],
    ["AS 3H 2D", "KS QH JS"],
    ["KS AH 2D", "KS QH 2D"],
    ["KS QH 4D", "KS QH 3D"],
  ];
  for (const [a, b] of stronger) {
    assert.ok(compareHands(hand(a), hand(b)) > 0, `${a} beats ${b}`);
    assert.ok(compareHands(hand(b), hand(a)) < 0, `${b} loses to ${a}`);
  }
  // Suits never rank, and the order the cards come in does not matter.
  for (const [a, b] of [["AS KS QS", "QH AH KH"], ["9S 9H AD", "AC 9C 9D"], ["KS 9H 5D", "5S KC 9D"]]) {
    assert.equal(compareHands(hand(a), hand(b)), 0, `${a} ties ${b}`);
  }
});
