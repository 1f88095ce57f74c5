// Deals anyone can check, at tables that prove them. Before a round the table commits to a server seed (the
// SHA-256 of its 32 bytes); the page answers with a seed of its own, so that the deck depends on something the
// server did not choose; after the result the server reveals both. From them the page rebuilds the deck
// (Fisher-Yates over the ordered deck, fed by HMAC-SHA256 of the server seed) and checks it against every
// hand it saw. Nothing here knows about the page or the connection, so that it can be tested on its own.
import type { ReqDealCommit, ReqDealReveal, ResClientSeed } from "../gen/proto_types";
import type { HandCard } from "./hands";

const kDeckSize = 52;
const kPoints = 13;
const kHandSize = 3;
const kServerSeedBytes = 32;
const kClientSeedBytes = 16;
// The commitments and seeds kept: enough for the rounds whose reveal may still come, at a few tables.
const kKeptDeals = 16;

const encoder = new TextEncoder();

function hexOf(bytes: Uint8Array): string {
  return [...bytes].map((b) => b.toString(16).padStart(2, "0")).join("");
}

// The bytes of lowercase hex, or null for anything else (an odd length, upper case, other characters).
export function bytesOfHex(hex: string): Uint8Array<ArrayBuffer> | null {
  if (!/^(?:[0-9a-f]{2})*$/.test(hex)) return null;
  const bytes = new Uint8Array(hex.length / 2);
  for (let i = 0; i < bytes.length; ++i) bytes[i] = parseInt(hex.slice(2 * i, 2 * i + 2), 16);
  return bytes;
}

export async function sha256Hex(bytes: Uint8Array<ArrayBuffer>): Promise<string> {
  return hexOf(new Uint8Array(await crypto.subtle.digest("SHA-256", bytes)));
}

// A fresh seed for a deal: hex, so that it is printable and never holds the ":" that joins the seeds.
export function newClientSeed(): string {
  return hexOf(crypto.getRandomValues(new Uint8Array(kClientSeedBytes)));
}

// The deal's random numbers: the blocks HMAC-SHA256(server seed, "<client seed>:<room>:<deal>:<k>") for k = 0,
// 1, 2 …, read as big-endian 32-bit words.
class DealNumbers {
  private block = new DataView(new ArrayBuffer(0));
  private at = 0;
  private k = 0;

  constructor(private readonly key: CryptoKey, private readonly prefix: string) {}

  async next(): Promise<number> {
    if (this.at + 4 > this.block.byteLength) {
      const message = encoder.encode(`${this.prefix}:${this.k}`);
      this.block = new DataView(await crypto.subtle.sign("HMAC", this.key, message));
      this.k += 1;
      this.at = 0;
    }
    const x = this.block.getUint32(this.at);
    this.at += 4;
    return x;
  }
}

type Words = () => Promise<number>;

// Uniform in [0, n): a word at or above the largest multiple of n would favour the small results, and is
// passed over.
async function below(n: number, next: Words): Promise<number> {
  const limit = 2 ** 32 - (2 ** 32 % n);
  for (;;) {
    const x = await next();
    if (x < limit) return x % n;
  }
}

// The ordered deck (card i: colour i / 13, point i % 13 + 1) shuffled by Fisher-Yates from the last card
// down, with the random numbers drawn from `next`; the top first.
export async function shuffledDeck(next: Words): Promise<HandCard[]> {
  const deck = Array.from({ length: kDeckSize }, (_, i) => ({ color: Math.floor(i / kPoints), point: (i % kPoints) + 1 }));
  for (let i = deck.length - 1; i > 0; --i) {
    const j = await below(i + 1, next);
    [deck[i], deck[j]] = [deck[j], deck[i]];
  }
  return deck;
}

// The deck the seeds deal.
export async function dealtDeck(serverSeed: Uint8Array<ArrayBuffer>, clientSeed: string, roomId: string,
                                deal: number): Promise<HandCard[]> {
  const key = await crypto.subtle.importKey("raw", serverSeed, { name: "HMAC", hash: "SHA-256" }, false, ["sign"]);
  const numbers = new DealNumbers(key, `${clientSeed}:${roomId}:${deal}`);
  return shuffledDeck(() => numbers.next());
}

// The seats of a round in dealing order: from the dealer's seat up, round the table.
export function dealingOrder(dealer: number, seats: Iterable<number>, seatCount = 5): number[] {
  const from = (s: number) => (((s - dealer) % seatCount) + seatCount) % seatCount;
  return [...new Set(seats)].sort((a, b) => from(a) - from(b));
}

// Each seat's hand off the top of the deck, three cards at a time in dealing order.
export function handsOf(deck: HandCard[], dealing: number[]): Map<number, HandCard[]> {
  return new Map(dealing.map((seat, i) => [seat, deck.slice(kHandSize * i, kHandSize * (i + 1))]));
}

// A hand is the same hand in any order: the server may show a hand's cards sorted rather than as dealt.
function sameHand(a: HandCard[], b: HandCard[]): boolean {
  const key = (cards: HandCard[]) => cards.map((c) => c.color * kPoints + c.point).sort((x, y) => x - y).join(",");
  return key(a) === key(b);
}

// What this page keeps of a deal between its commitment and its reveal.
export interface DealEntry {
  commitment: string;
  seed: string; // the seed this page sent
}

// The commitments of the deals this page was told of, each with the seed it answered with, by table and deal.
export class DealBook {
  private readonly entries: Map<string, DealEntry>;

  constructor(kept: [string, DealEntry][] = []) {
    this.entries = new Map(kept.slice(-kKeptDeals));
  }

  // Keeps the commitment with a fresh seed, and answers with the message that sends the seed. A commitment
  // told again gets a new seed: the latest seed sent is the one that counts.
  commit(m: ReqDealCommit, seed = newClientSeed()): ResClientSeed {
    const roomId = m.roomId ?? "";
    const deal = m.deal ?? 0;
    const key = dealKey(roomId, deal);
    this.entries.delete(key);
    this.entries.set(key, { commitment: m.commitment ?? "", seed });
    while (this.entries.size > kKeptDeals) this.entries.delete(this.entries.keys().next().value!);
    return { roomId, deal, seed };
  }

  get(roomId: string, deal: number): DealEntry | undefined {
    return this.entries.get(dealKey(roomId, deal));
  }

  toJSON(): [string, DealEntry][] {
    return [...this.entries];
  }
}

export function dealKey(roomId: string, deal: number): string {
  return `${roomId}:${deal}`;
}

// What the page saw of the round that is revealed.
export interface SeenDeal {
  dealing: number[]; // the seats dealt, in dealing order; empty when the page did not see the deal
  hands: ReadonlyMap<number, HandCard[]>; // every hand the page saw face up, by seat
  mySeat: number;
  nameOf?: (seat: number) => string; // how the reasons name a seat's player
}

export interface Verdict {
  ok: boolean;
  why: string; // what does not hold, "" when the deal is verified
}

const verified: Verdict = { ok: true, why: "" };
const refused = (why: string): Verdict => ({ ok: false, why });

// Whether the revealed seeds are the ones committed to, our own seed among them, and deal every hand seen.
export async function verifyDeal(entry: DealEntry | undefined, reveal: ReqDealReveal, seen: SeenDeal): Promise<Verdict> {
  if (!entry) return refused("no commitment came before the deal");
  // Browsers offer Web Crypto to secure pages only (HTTPS, or this machine).
  if (!globalThis.crypto?.subtle) return refused("this page cannot check deals: it is not served over HTTPS");
  const serverSeed = reveal.serverSeed ?? "";
  const seedBytes = bytesOfHex(serverSeed);
  if (seedBytes === null || seedBytes.length !== kServerSeedBytes) return refused("the server seed is not 32 bytes of hex");
  if ((await sha256Hex(seedBytes)) !== entry.commitment.toLowerCase()) {
    return refused("the server seed does not match the commitment");
  }
  // Without our seed the server alone chose the deck (its seed may have been picked for the deck it gives).
  const clientSeed = reveal.clientSeed ?? "";
  if (seen.dealing.includes(seen.mySeat) && !clientSeed.split(":").includes(entry.seed)) {
    return refused("your seed was left out");
  }
  if (seen.hands.size === 0) return verified;
  if (seen.dealing.length === 0) return refused("the page did not see who was dealt");
  const hands = handsOf(await dealtDeck(seedBytes, clientSeed, reveal.roomId ?? "", reveal.deal ?? 0), seen.dealing);
  const nameOf = seen.nameOf ?? ((seat: number) => `seat ${seat}`);
  for (const [seat, cards] of seen.hands) {
    const dealt = hands.get(seat);
    const whose = seat === seen.mySeat ? "your hand" : `the hand of ${nameOf(seat)}`;
    if (!dealt) return refused(`${whose} was shown, but the seat was not dealt`);
    if (!sameHand(cards, dealt)) return refused(`${whose} is not the one the seeds deal`);
  }
  return verified;
}
