// The standard ranking of three-card hands, as the server ranks them at standard tables, and the names the
// page gives them. Six categories, strongest first: trail, pure sequence, sequence, colour, pair, high card.
// The ace is high; runs go A-K-Q, then A-2-3, then K-Q-J, Q-J-10 … down to 4-3-2; K-A-2 is no run. Suits
// never rank. Nothing here knows about messages or the page, so that it can be tested on its own.

export interface HandCard {
  color: number; // 0..3
  point: number; // 1 (ace) .. 13 (king)
}

// Weakest first, so that categories compare as numbers.
export enum Category {
  HighCard,
  Pair,
  Colour,
  Sequence,
  PureSequence,
  Trail,
}

export const kCategoryNames: Record<Category, string> = {
  [Category.HighCard]: "High card",
  [Category.Pair]: "Pair",
  [Category.Colour]: "Colour",
  [Category.Sequence]: "Sequence",
  [Category.PureSequence]: "Pure sequence",
  [Category.Trail]: "Trail",
};

export interface StandardHand {
  category: Category;
  keys: number[]; // compared in turn after the category; higher is stronger
  name: string; // "Pair of tens", "Pure sequence K-Q-J", "High card ace"
  phrase: string; // the name as it reads inside a sentence: "a pair of tens"
}

const kSingular = ["", "ace", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten", "jack", "queen", "king"];
const kPlural = ["", "aces", "twos", "threes", "fours", "fives", "sixes", "sevens", "eights", "nines", "tens", "jacks",
  "queens", "kings"];
const kLetters = ["", "A", "2", "3", "4", "5", "6", "7", "8", "9", "10", "J", "Q", "K"];

// Ace high: 14 for the ace, the point for every other card.
function value(point: number): number {
  return point === 1 ? 14 : point;
}

function pointOf(v: number): number {
  return v === 14 ? 1 : v;
}

// The place of a run among runs, or 0 when the values (highest first) are none: A-K-Q above A-2-3 above
// K-Q-J, and every other run by its highest card.
function runKey(v: number[]): number {
  if (v[0] === 14 && v[1] === 3 && v[2] === 2) return 14;
  if (v[0] === 14 && v[1] === 13 && v[2] === 12) return 15;
  return v[0] - v[1] === 1 && v[1] - v[2] === 1 ? v[0] : 0;
}

function runLabel(v: number[]): string {
  const order = v[0] === 14 && v[1] === 3 ? [14, 2, 3] : v;
  return order.map((x) => kLetters[pointOf(x)]).join("-");
}

function named(category: Category, keys: number[], name: string): StandardHand {
  return { category, keys, name, phrase: `a ${name[0].toLowerCase()}${name.slice(1)}` };
}

// The hand's category and keys, or null unless it holds exactly three cards with points 1 to 13.
export function standardHand(cards: readonly HandCard[]): StandardHand | null {
  if (cards.length !== 3 || cards.some((c) => !Number.isInteger(c.point) || c.point < 1 || c.point > 13)) return null;
  const v = cards.map((c) => value(c.point)).sort((a, b) => b - a);
  const oneSuit = cards.every((c) => c.color === cards[0].color);
  const run = runKey(v);
  const high = kSingular[pointOf(v[0])];
  if (v[0] === v[2]) return named(Category.Trail, [v[0]], `Trail of ${kPlural[pointOf(v[0])]}`);
  if (run > 0 && oneSuit) return named(Category.PureSequence, [run], `Pure sequence ${runLabel(v)}`);
  if (run > 0) return named(Category.Sequence, [run], `Sequence ${runLabel(v)}`);
  if (oneSuit) return named(Category.Colour, v, `Colour, ${high} high`);
  if (v[0] === v[1] || v[1] === v[2]) {
    const pair = v[1];
    const odd = v[0] === v[1] ? v[2] : v[0];
    return named(Category.Pair, [pair, odd], `Pair of ${kPlural[pointOf(pair)]}`);
  }
  return named(Category.HighCard, v, `High card ${high}`);
}

// Positive when `a` is the stronger hand, negative when `b` is, 0 when they tie.
export function compareHands(a: StandardHand, b: StandardHand): number {
  if (a.category !== b.category) return a.category - b.category;
  for (let i = 0; i < Math.max(a.keys.length, b.keys.length); ++i) {
    const d = (a.keys[i] ?? 0) - (b.keys[i] ?? 0);
    if (d !== 0) return d;
  }
  return 0;
}
