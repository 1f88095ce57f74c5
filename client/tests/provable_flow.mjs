// One round at a table that proves its deals, in the installed chromium (headless). The page is checked against
// the WebSocket frames the browser received and sent (DevTools protocol):
//   1. the table's commitment comes before the boots, and the page answers it at once with a seed of its own
//      for that table and deal, before the hands are dealt;
//   2. the page sees its cards and chaals on its turns until the round is decided;
//   3. after the result and the reveal, the round is marked "deal verified" at both window sizes, and one click
//      on the mark opens the seeds in the log, as the server sent them, without widening the page;
//   4. the next round's reveal is altered on its way into the page (one digit of the server seed): the page
//      warns that the deal is not verified, and why.
// Usage: node provable_flow.mjs --url http://HOST:PORT/?think=N --conf CONF --screenshot FILE
// Prints one JSON line with what it saw (the frames of the deal, for the caller's own rebuild of the deck);
// exits 1 with the reason (and FILE.failure.png) when a check fails.
import fs from "node:fs";
import puppeteer from "puppeteer-core";

import { OPT, arg, check, chromiumArgs, chromiumPath, decodeFrame, msgId, waiter } from "./browser_support.mjs";

const kStepMs = 30_000;
// A round of five seats: the boots and the deal (about 7 s), then turns of a few seconds each until the pot
// limit or the last one in. The flow plays two.
const kRoundMs = 120_000;
// How long the page may take to show what a message changed (a redraw, not a round trip).
const kDrawMs = 1500;
const kFlowMs = 270_000;
const kWide = { width: 1280, height: 900 };
const kPhone = { width: 390, height: 844 };

const url = arg("--url");
const conf = arg("--conf");
const screenshot = arg("--screenshot");
const { work, args } = chromiumArgs();

const until = waiter(kStepMs);
const frames = []; // received, {name, msg, at} in arrival order
const sent = [];
let browser;
let page;

function last(name, pred = () => true, list = frames, from = 0) {
  for (let i = list.length - 1; i >= from; --i) if (list[i].name === name && pred(list[i].msg)) return list[i];
  return undefined;
}

const enabled = (action) => page.$eval(`button[data-action="${action}"]`, (b) => !b.disabled).catch(() => false);
const text = (selector) => page.$eval(selector, (el) => el.textContent).catch(() => null);

async function open() {
  page = await browser.newPage();
  await page.setViewport(kWide);
  const cdp = await page.createCDPSession();
  await cdp.send("Network.enable");
  cdp.on("Network.webSocketFrameReceived", ({ response }) => {
    if (response.opcode === 2) frames.push(decodeFrame(Buffer.from(response.payloadData, "base64")));
  });
  cdp.on("Network.webSocketFrameSent", ({ response }) => {
    if (response.opcode === 2) sent.push(decodeFrame(Buffer.from(response.payloadData, "base64")));
  });
  page.on("pageerror", (err) => console.error(`page error: ${err.message}`));
  // Once window.__alter is set, every reveal that reaches the page has the first digit of its server seed
  // changed (the frames recorded above are the server's own).
  await page.evaluateOnNewDocument((revealId) => {
    const native = Object.getOwnPropertyDescriptor(WebSocket.prototype, "onmessage");
    const alter = (event) => {
      const bytes = event.data instanceof ArrayBuffer ? new Uint8Array(event.data.slice(0)) : null;
      if (!window.__alter || bytes === null || ((bytes[0] << 8) | bytes[1]) !== revealId) return event;
      const hex = (b) => (b >= 0x30 && b <= 0x39) || (b >= 0x61 && b <= 0x66);
      for (let i = 2; i + 64 <= bytes.length; ++i) {
        if (!bytes.subarray(i, i + 64).every(hex)) continue;
        bytes[i] = (parseInt(String.fromCharCode(bytes[i]), 16) ^ 1).toString(16).charCodeAt(0);
        window.__altered = (window.__altered ?? 0) + 1;
        return new MessageEvent("message", { data: bytes.buffer });
      }
      return event;
    };
    Object.defineProperty(WebSocket.prototype, "onmessage", {
      get: native.get,
      set(handler) { native.set.call(this, handler && ((event) => handler.call(this, alter(event)))); },
    });
  }, msgId("ReqDealReveal"));
}

async function join() {
  await page.goto(url, { waitUntil: "load" });
  await page.waitForSelector("#nickname");
  await page.$eval("#nickname", (el) => { el.value = ""; });
  await page.type("#nickname", "Prover");
  await page.click("#play");
  await page.waitForSelector(`button.join[data-conf="${conf}"]:not([disabled])`, { timeout: kStepMs });
  await page.click(`button.join[data-conf="${conf}"]`);
  return (await until("the join", () => last("ReqJoinRoom"))).msg;
}

// The commitment of the first deal after frame `from`, before its boots, and the seed the page answered it
// with, before the hands.
async function commitment(roomId, from) {
  const commit = await until("the deal's commitment", () => last("ReqDealCommit", () => true, frames, from));
  const { deal, commitment: hash } = commit.msg;
  check(commit.msg.roomId === roomId && deal >= 1 && /^[0-9a-f]{64}$/.test(hash), `commitment ${JSON.stringify(commit.msg)}`);
  const boots = frames.slice(from).filter((f) => f.name === "ReqRound" && f.msg.playerOpt?.opt_type === OPT.OPT_ANTE);
  check(boots.every((f) => f.at >= commit.at), "a boot came before the commitment");
  const seed = await until("the page's seed", () => last("ResClientSeed", (m) => m.roomId === roomId && m.deal === deal, sent), kDrawMs);
  check(/^[\x20-\x7e]{1,64}$/.test(seed.msg.seed), `seed "${seed.msg.seed}"`);
  const dealt = await until("the first deal notice", () => frames.find((f) => f.name === "ReqDealCard" && f.at >= commit.at));
  check(seed.at <= dealt.at, `the seed went ${seed.at - dealt.at} ms after the first deal notice`);
  return { commit: commit.msg, seed: seed.msg.seed };
}

// Sees the cards, then chaals on every turn until the round is decided; our cards and the result.
async function play(mySeat, from) {
  await until("the see button", () => enabled("see"));
  await page.click('button[data-action="see"]');
  const seen = await until("our cards", () => last("ReqRound", (m) => m.playerOpt?.opt_type === OPT.OPT_SEEN && m.roundSitPos === mySeat, frames, from));
  const result = await until("the result", async () => {
    const r = last("ReqResult", () => true, frames, from);
    if (!r && await enabled("bet-0")) await page.click('button[data-action="bet-0"]');
    return r;
  }, kRoundMs);
  return { cards: seen.msg.playerOpt.seenCards, result };
}

// The page's window is no wider than the viewport, and the element lies inside it.
async function fits(selector) {
  return page.$eval(selector, (el) => {
    const box = el.getBoundingClientRect();
    const width = document.documentElement.clientWidth;
    return { inside: box.left >= 0 && box.right <= width && box.width > 0, overflow: document.documentElement.scrollWidth - width };
  });
}

// The mark of the round after its reveal, which must read `want` with the round's result, and fit at both
// sizes; the log keeps its line. Ends at the phone's size.
async function mark(commit, result, want, kind) {
  const reveal = await until("the reveal", () => frames.find((f) => f.name === "ReqDealReveal" && f.msg.deal === commit.deal));
  check(frames.indexOf(result) < frames.indexOf(reveal), "the reveal came before the result");
  const verdict = await page.waitForFunction(() => document.querySelector("#deal-mark")?.textContent, { timeout: kDrawMs })
    .then((h) => h.jsonValue());
  check(verdict.includes(want) && (kind === "bad" || !verdict.includes("NOT")), `the mark reads "${verdict}", not "${want}"`);
  check(await page.$eval("#deal-mark", (el, k) => el.classList.contains(k), kind), `the mark is not drawn ${kind}`);
  check(await text("#result") !== null, "the mark shows without the round's result");
  const sizes = {};
  for (const [name, size] of [["wide", kWide], ["phone", kPhone]]) {
    await page.setViewport(size);
    sizes[name] = await fits("#deal-mark");
    check(sizes[name].inside && sizes[name].overflow <= 0, `at ${name} size the mark does not fit: ${JSON.stringify(sizes[name])}`);
  }
  const logLine = `Deal ${commit.deal} ${want.replace(/^deal /, "")}`;
  const lines = await page.$$eval("#log li", (els) => els.map((e) => e.querySelector("summary")?.textContent ?? e.textContent));
  check(lines.includes(logLine), `the log lacks "${logLine}": ${JSON.stringify(lines)}`);
  return { reveal: reveal.msg, verdict, sizes };
}

// One click on the mark opens the deal's seeds in the log, the ones the server committed to and revealed.
async function seedsOf(commit, reveal) {
  await page.click("#deal-mark");
  const seeds = await page.waitForFunction(() => {
    const d = document.querySelector("#log details[open]");
    if (!d) return null;
    const terms = [...d.querySelectorAll("dt")].map((e) => e.textContent);
    return Object.fromEntries([...d.querySelectorAll("dd")].map((e, i) => [terms[i], e.textContent]));
  }, { timeout: kDrawMs }).then((h) => h.jsonValue());
  const want = { "Commitment": commit.commitment, "Server seed": reveal.serverSeed, "Client seed": reveal.clientSeed || "none counted" };
  for (const [term, value] of Object.entries(want)) check(seeds[term] === value, `${term} reads "${seeds[term]}", the server's is "${value}"`);
  check(seeds.Deal?.startsWith(`${commit.deal} `), `the deal reads "${seeds.Deal}"`);
  const opened = await fits("#log details[open]");
  check(opened.inside && opened.overflow <= 0, `the seeds do not fit at phone size: ${JSON.stringify(opened)}`);
  return seeds;
}

async function flow() {
  // headless: false keeps puppeteer from adding a headless flag of its own; --headless is in args.
  browser = await puppeteer.launch({ executablePath: chromiumPath(), headless: false, args });
  await open();
  const joined = await join();
  const { roomId, sitPos: mySeat } = joined;

  // A round as the server dealt it.
  const { commit, seed } = await commitment(roomId, 0);
  const { cards, result } = await play(mySeat, 0);
  const honest = await mark(commit, result, "deal verified", "ok");
  const seeds = await seedsOf(commit, honest.reveal);
  await page.screenshot({ path: screenshot.replace(/\.png$/, ".phone.png") });
  await page.setViewport(kWide);
  await page.screenshot({ path: screenshot });
  // The frames of the deal, from its commitment to its reveal, for the caller's rebuild of the deck.
  const round = frames.slice(frames.findIndex((f) => f.msg === commit), frames.findIndex((f) => f.msg === honest.reveal));
  const notices = round.filter((f) => f.name === "ReqDealCard").map((f) => [f.msg.sitPos, f.msg.index]);
  const shown = round.filter((f) => f.name === "ReqRound" && [OPT.OPT_SHOW, OPT.OPT_AGREESITESHOW].includes(f.msg.playerOpt?.opt_type)
    && f.msg.playerOpt.seenCards.length === 3).map((f) => [f.msg.roundSitPos, f.msg.playerOpt.seenCards]);

  // The next round, its reveal altered on the way in.
  const from = frames.findIndex((f) => f.msg === honest.reveal) + 1;
  await page.evaluate(() => { window.__alter = true; });
  const next = await commitment(roomId, from);
  const second = await play(mySeat, from);
  const altered = await mark(next.commit, second.result, "deal NOT verified: the server seed does not match the commitment", "bad");
  check(await page.evaluate(() => window.__altered) === 1, "the reveal was not altered once");
  await page.screenshot({ path: screenshot.replace(/\.png$/, ".altered.png") });
  await page.setViewport(kWide);

  await page.click('button[data-action="leave"]');
  await page.waitForSelector("button.join", { timeout: kStepMs });
  return {
    roomId, mySeat, commit, seed, seedsSent: sent.filter((f) => f.name === "ResClientSeed").map((f) => f.msg.deal),
    reveal: honest.reveal, cards, shown, notices,
    result: { winners: result.msg.winners, decidedBy: result.msg.decidedBy }, verdict: honest.verdict, seeds,
    sizes: honest.sizes, altered: { deal: next.commit.deal, verdict: altered.verdict, sizes: altered.sizes },
  };
}

let status = 0;
const timer = setTimeout(() => {
  console.error("provable deal flow: over its time limit");
  process.exit(1);
}, kFlowMs);
try {
  console.log(JSON.stringify(await flow()));
} catch (err) {
  status = 1;
  console.error(`provable deal flow: ${err.stack}`);
  console.error(`frames received: ${frames.map((f) => f.name).join(" ")}`);
  await page?.screenshot({ path: `${screenshot}.failure.png` }).catch(() => {});
} finally {
  clearTimeout(timer);
  await browser?.close().catch(() => {});
  fs.rmSync(work, { recursive: true, force: true });
}
process.exit(status);
