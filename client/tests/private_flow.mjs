// Two people at one private table, each in a browser context of its own (its own storage, so its own user id),
// in the installed chromium (headless). The page is checked against the messages the server sent it, read
// from the browser's own WebSocket frames (DevTools protocol):
//   1. the lobby marks the shared configuration and offers a private table there only; a code that names no
//      table is refused with the server's reason;
//   2. A opens a private table and reads its code and link; B opens the link, and after the login sits at A's
//      table; each page draws its own seat at the bottom, the other person by name as a person, and A's log
//      tells that B sat down;
//   3. both see their cards: each page shows its own face up and the other's face down, and no page is sent
//      the other's; the one whose turn comes bets, with the countdown on its seat on both pages, then the other;
//   4. B leaves during the round: A's log tells that B packed and left, and A wins.
// Usage: node private_flow.mjs --url http://HOST:PORT/?think=N --shared CONF --solo CONF --screenshot FILE
// Prints one JSON line with what it saw; exits 1 with the reason (and FILE.failure.png) when a check fails.
import fs from "node:fs";
import puppeteer from "puppeteer-core";

import { OPT, arg, check, chromiumArgs, chromiumPath, decodeFrame, waiter } from "./browser_support.mjs";


const kStepMs = 30_000;
// How long a page may take to show what a message changed (a redraw, not a round trip).
const kDrawMs = 1500;
const kFlowMs = 150_000;


const url = arg("--url");
const sharedConf = arg("--shared");
const soloConf = arg("--solo");
const screenshot = arg("--screenshot");
const { work, args } = chromiumArgs();

const until = waiter(kStepMs);

// One person: a page in a browser context of its own, with the frames its page received.
class Person {
  constructor(nick) {
    this.nick = nick;
    this.frames = [];
    this.seat = null;
    this.roomId = null;
  }

  async open(browser) {
    this.context = await browser.createBrowserContext();
    this.page = await this.context.newPage();
    await this.page.setViewport({ width: 1100, height: 900 });
    const cdp = await this.page.createCDPSession();
    await cdp.send("Network.enable");
    cdp.on("Network.webSocketFrameReceived", ({ response }) => {
      if (response.opcode === 2) this.frames.push(decodeFrame(Buffer.from(response.payloadData, "base64")));
    });
    this.page.on("pageerror", (err) => console.error(`${this.nick}: page error: ${err.message}`));
  }

  last(name, pred = () => true, from = 0) {
    for (let i = this.frames.length - 1; i >= from; --i) {
      if (this.frames[i].name === name && pred(this.frames[i].msg)) return this.frames[i].msg;
    }
    return undefined;
  }

  enabled(action) {
    return this.page.$eval(`button[data-action="${action}"]`, (b) => !b.disabled).catch(() => false);
  }

  text(selector) {
    return this.page.$eval(selector, (el) => el.textContent).catch(() => null);
  }

  log() {
    return this.page.$$eval("#log li", (els) => els.map((e) => e.textContent));
  }

  async login(address) {
    await this.page.goto(address, { waitUntil: "load" });
    await this.page.waitForSelector("#nickname");
    await this.page.$eval("#nickname", (el) => { el.value = ""; });
    await this.page.type("#nickname", this.nick);
    await this.page.click("#play");
  }

  // The seat the server gave: the page knows it from the join's snapshot.
  joined(join) {
    this.seat = join.sitPos;
    this.roomId = join.roomId;
  }
}

async function lobbyChecks(a) {
  await a.page.waitForSelector(`button.create[data-conf="${sharedConf}"]:not([disabled])`, { timeout: kStepMs });
  const rooms = await a.page.$$eval("li.room", (els) => Object.fromEntries(els.map((e) => [e.dataset.conf, {
    badge: e.querySelector(".seating")?.textContent ?? null,
    create: e.querySelector("button.create") !== null,
    people: e.querySelector(".people")?.textContent ?? null,
  }])));
  // Nobody sits at a public table of the shared configuration yet; a solo one has no such figure.
  check(rooms[sharedConf]?.badge === "Play with people" && rooms[sharedConf].create && rooms[sharedConf].people === "0",
        `the shared table reads ${JSON.stringify(rooms[sharedConf])}`);
  check(rooms[soloConf]?.badge === null && !rooms[soloConf].create && rooms[soloConf].people === null,
        `the solo table reads ${JSON.stringify(rooms[soloConf])}`);
  return rooms;
}

async function refusedCode(b) {
  await b.page.waitForSelector("#code", { timeout: kStepMs });
  await b.page.type("#code", "zzzzzz");
  await b.page.click("#join-code");
  const refusal = await until("the refusal of a code", () => b.last("ReqLeaveRoom"));
  check(refusal.leaveReason === "no table with code ZZZZZZ", `refusal "${refusal.leaveReason}"`);
  const notice = await b.page.waitForFunction(() => document.querySelector("#lobby-notice")?.textContent, { timeout: kDrawMs })
    .then((h) => h.jsonValue());
  check(notice.includes(refusal.leaveReason), `the lobby says "${notice}"`);
  return notice;
}

// The other person at the table, as `viewer` draws it; our own seat at the bottom.
async function tableAsSeen(viewer, other) {
  return viewer.page.evaluate((mine, theirs) => {
    const seat = (s) => document.querySelector(`.seat[data-seat="${s}"]`);
    return {
      mineAtBottom: seat(mine)?.classList.contains("place-0") ?? false,
      bottoms: document.querySelectorAll(".seat.place-0").length,
      otherName: seat(theirs)?.querySelector(".name")?.textContent ?? null,
      otherKind: seat(theirs)?.querySelector(".kind")?.textContent ?? null,
      otherIsPerson: seat(theirs)?.classList.contains("person") ?? false,
    };
  }, viewer.seat, other.seat);
}

async function seeCards(p) {
  await until(`${p.nick}'s see button`, () => p.enabled("see"));
  await p.page.click('button[data-action="see"]');
  const seen = await until(`${p.nick}'s cards`, () => p.last("ReqRound", (m) => m.playerOpt?.opt_type === OPT.OPT_SEEN && m.roundSitPos === p.seat));
  check(seen.playerOpt.seenCards.length === 3, `${p.nick} was sent ${seen.playerOpt.seenCards.length} cards`);
  await p.page.waitForFunction((s) => document.querySelectorAll(`.seat[data-seat="${s}"] .card.up`).length === 3, { timeout: kDrawMs }, p.seat);
  return seen.playerOpt.seenCards;
}

// Each bets once, as its turn comes. The page that holds the turn says so; both draw the countdown at that seat.
async function oneTurnEach(people) {
  const acted = new Map();
  await until("a turn played by each", async () => {
    for (const p of people) {
      if (acted.has(p.nick) || !(await p.enabled("bet-0"))) continue;
      const views = await Promise.all(people.map((q) => q.page.evaluate((s) => ({
        turnText: document.querySelector("#turn-text")?.textContent ?? "",
        countdown: document.querySelector(`.seat[data-seat="${s}"] .countdown`)?.textContent ?? null,
      }), p.seat)));
      const label = await p.text('button[data-action="bet-0"]');
      const from = p.frames.length;
      await p.page.click('button[data-action="bet-0"]');
      const bet = await until(`${p.nick}'s bet`, () => p.last("ReqRound", (m) => m.roundSitPos === p.seat
        && [OPT.OPT_CHAAL, OPT.OPT_BLIND].includes(m.playerOpt?.opt_type), from));
      acted.set(p.nick, { label, amount: bet.playerOpt.bet_amount, type: bet.playerOpt.opt_type, views });
    }
    return acted.size === people.length;
  }, kStepMs * 2);
  for (const p of people) {
    const { views, amount, type, label } = acted.get(p.nick);
    views.forEach((v, i) => {
      const viewer = people[i];
      check(v.turnText === (viewer === p ? "Your turn" : `${p.nick} to act`), `${viewer.nick} reads "${v.turnText}" on ${p.nick}'s turn`);
      check(v.countdown !== null && Number(v.countdown) >= 0, `${viewer.nick} draws no countdown at ${p.nick}'s seat`);
    });
    check(type === OPT.OPT_CHAAL && label.startsWith(`Chaal ${amount}`), `${p.nick} pressed "${label}", the server took ${type} ${amount}`);
  }
  // Each page logs the other's bet by name.
  for (const viewer of people) {
    const lines = await viewer.log();
    for (const p of people) {
      const want = viewer === p ? `You chaal ${acted.get(p.nick).amount}` : `${p.nick} chaals ${acted.get(p.nick).amount}`;
      check(lines.includes(want), `${viewer.nick}'s log lacks "${want}": ${JSON.stringify(lines)}`);
    }
  }
  return Object.fromEntries(acted);
}

async function flow(browser) {
  const a = new Person("Alice");
  const b = new Person("Bala");
  await a.open(browser);
  await b.open(browser);
  await a.login(url);
  const rooms = await lobbyChecks(a);
  await b.login(url);
  const refusal = await refusedCode(b);

  // A opens a private table: its code and the link to it are on A's table.
  await a.page.click(`button.create[data-conf="${sharedConf}"]`);
  const created = await until("A's private table", () => a.last("ReqJoinRoom"));
  a.joined(created);
  const code = created.roomInfo.code;
  check(/^[A-Z0-9]{6}$/.test(code), `code "${code}"`);
  await a.page.waitForSelector("#table-link", { timeout: kDrawMs });
  check(await a.text("#table-code") === code, `A's table reads code ${await a.text("#table-code")}`);
  const link = await a.page.$eval("#table-link", (el) => el.href);
  check(new URL(link).searchParams.get("code") === code && new URL(link).searchParams.get("think") === new URL(url).searchParams.get("think"),
        `link ${link}`);

  // B opens the link, logs in and sits at A's table; the page forgets the code once used.
  await b.page.goto(link, { waitUntil: "load" });
  const offer = await b.page.waitForFunction(() => document.querySelector(".login .notice")?.textContent, { timeout: kStepMs })
    .then((h) => h.jsonValue());
  check(offer.includes(code), `B's login says "${offer}"`);
  const bFrom = b.frames.length;
  await b.page.click("#play");
  const joined = await until("B's join by code", () => b.last("ReqJoinRoom", () => true, bFrom));
  b.joined(joined);
  check(joined.roomId === created.roomId && joined.roomInfo.code === code, `B sat at ${joined.roomId}, A at ${created.roomId}`);
  check(!new URL(b.page.url()).searchParams.has("code"), `B's address still has the code: ${b.page.url()}`);
  await b.page.waitForSelector(`.seat[data-seat="${a.seat}"]`, { timeout: kDrawMs });
  await a.page.waitForSelector(`.seat[data-seat="${b.seat}"]`, { timeout: kStepMs });
  const views = { a: await tableAsSeen(a, b), b: await tableAsSeen(b, a) };
  for (const [viewer, other, v] of [[a, b, views.a], [b, a, views.b]]) {
    check(v.mineAtBottom && v.bottoms === 1, `${viewer.nick} (seat ${viewer.seat}) is not drawn at the bottom: ${JSON.stringify(v)}`);
    check(v.otherName === other.nick && v.otherKind === "Player" && v.otherIsPerson, `${viewer.nick} draws ${JSON.stringify(v)}`);
  }
  check((await b.text("#table-code")) === code, "B's table lacks the code");
  check((await a.log()).includes("Bala sits down"), `A's log lacks B: ${JSON.stringify(await a.log())}`);

  // Both see their cards: each its own.
  const cards = { a: await seeCards(a), b: await seeCards(b) };
  const bets = await oneTurnEach([a, b]);
  for (const [p, other] of [[a, b], [b, a]]) {
    const foreign = p.frames.filter((f) => f.name === "ReqRound" && f.msg.roundSitPos !== p.seat && f.msg.playerOpt?.seenCards?.length > 0);
    check(foreign.length === 0, `${p.nick} was sent ${other.nick}'s cards`);
    const up = await p.page.$$eval(`.seat[data-seat="${other.seat}"] .card.up`, (els) => els.length);
    const down = await p.page.$$eval(`.seat[data-seat="${other.seat}"] .card.down`, (els) => els.length);
    check(up === 0 && down === 3, `${p.nick} draws ${other.nick}'s cards ${up} up, ${down} down`);
  }
  // Every table message each page was sent names the table.
  for (const p of [a, b]) {
    const unnamed = p.frames.filter((f) => ["ReqRound", "ReqPlayerAction", "ReqPlayerList", "ReqBet"].includes(f.name) && f.msg.roomId !== p.roomId);
    check(unnamed.length === 0, `${p.nick} was sent ${unnamed.length} table messages of another table`);
  }
  await a.page.screenshot({ path: screenshot });

  // B leaves during the round: packed, then gone from A's table, and A wins what is in.
  const aFrom = a.frames.length;
  await b.page.click('button[data-action="leave"]');
  await b.page.waitForSelector(`button.create[data-conf="${sharedConf}"]`, { timeout: kStepMs });
  const result = await until("A's result", () => a.last("ReqResult", () => true, aFrom));
  check(result.winners.includes(a.seat), `A did not win: ${JSON.stringify(result)}`);
  await a.page.waitForFunction((s) => !document.querySelector(`.seat[data-seat="${s}"]`), { timeout: kStepMs }, b.seat);
  const aLog = await a.log();
  check(aLog.includes("Bala packs") && aLog.includes("Bala leaves the table"), `A's log: ${JSON.stringify(aLog)}`);
  check((await a.text("#result"))?.includes(String(result.result)), `A's result reads ${await a.text("#result")}`);
  await a.page.click('button[data-action="leave"]');
  await a.page.waitForSelector(`button.create[data-conf="${sharedConf}"]`, { timeout: kStepMs });

  return {
    rooms, refusal, code, seats: { a: a.seat, b: b.seat }, cards: { a: cards.a.length, b: cards.b.length }, bets,
    result: { winners: result.winners, pot: result.result, decidedBy: result.decidedBy }, aLog,
  };
}

let status = 0;
let browser;
const timer = setTimeout(() => {
  console.error("private table flow: over its time limit");
  process.exit(1);
}, kFlowMs);
try {
  // headless: false keeps puppeteer from adding a headless flag of its own; --headless is in args.
  browser = await puppeteer.launch({ executablePath: chromiumPath(), headless: false, args });
  console.log(JSON.stringify(await flow(browser)));
} catch (err) {
  status = 1;
  console.error(`private table flow: ${err.stack}`);
  const pages = browser ? (await browser.pages().catch(() => [])) : [];
  await pages.at(-1)?.screenshot({ path: `${screenshot}.failure.png` }).catch(() => {});
} finally {
  clearTimeout(timer);
  await browser?.close().catch(() => {});
  fs.rmSync(work, { recursive: true, force: true });
}
process.exit(status);
