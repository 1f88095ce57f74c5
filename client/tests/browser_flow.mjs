// Plays the built page in the installed chromium (headless) against one server and checks the page against the
// messages the server sent it, read from the browser's own WebSocket frames (DevTools protocol), not from the
// page:
//   1. the lobby: the real-point tables first, each table marked real points or practice, the favicon, the help
//      panel with one example hand per category;
//   2. a round at a classic table with the sound off (the default): login, join, see, chaal, a side show when
//      the table allows one, pack until the result, the points shown, no hand named, no tone played; leave;
//   3. rounds at a standard table with the sound on: the hand's name after seeing, the key hints on a touch
//      screen, the wait for a side show's answer (when the robots allow one) and the loser it names, a reload
//      mid-round that takes the seat back with its table name, pot, limits, log and countdown, the names of the
//      hands at a show and the winner's line;
//   4. the page away for longer than the server keeps the seat: the page says the seat was given up;
//   5. once the caller has stopped the server, the dropped connection and a reconnect that finds no server.
// Usage: node browser_flow.mjs --url http://HOST:PORT/ --screenshot FILE --classic CONF --standard CONF
//                              --resume-seconds N
// Prints "left" when it is done with the server (the caller then stops it), then one JSON line with what it
// saw; exits 1 with the reason (and FILE.failure.png) when a check fails. Server fields of the standard rules
// that never came are listed in the JSON line under "missing" rather than failing the flow.
import fs from "node:fs";
import path from "node:path";
import { pathToFileURL } from "node:url";
import * as esbuild from "esbuild";
import puppeteer from "puppeteer-core";

import { OPT, arg, check, chromiumArgs, chromiumPath, decodeFrame, repo, sleep, waiter } from "./browser_support.mjs";


// Every wait is bounded. A classic round needs the first turn (7 s after the join), four robot turns (up to
// 7 s each) and a few of ours; the standard rounds go on until every check has had its chance.
const kClassicMs = 110_000;
const kStandardMs = 170_000;
const kSideShowMs = 60_000;
const kStepMs = 45_000;
// How long the page may take to show what a message changed (a redraw, not a round trip).
const kDrawMs = 1500;

const kBets = [OPT.OPT_BLIND, OPT.OPT_CHAAL];
const kPaid = [...kBets, OPT.OPT_SITESHOW];

const url = arg("--url");
const screenshot = arg("--screenshot");
const classicConf = arg("--classic");
const standardConf = arg("--standard");
const resumeSeconds = Number(arg("--resume-seconds"));
const { work, args } = chromiumArgs("--autoplay-policy=no-user-gesture-required");

// The page's own ranking module names the hands the server sent: the page must show those names for those
// cards (the module itself has its unit tests).
const handsModule = path.join(work, "hands.mjs");
await esbuild.build({ entryPoints: [path.join(repo, "client/src/hands.ts")], bundle: true, format: "esm",
                      platform: "node", outfile: handsModule, logLevel: "warning" });
const { standardHand, compareHands } = await import(pathToFileURL(handsModule).href);

const frames = []; // {name, msg, at} in arrival order
const sent = [];
const missing = new Set(); // server fields of the standard rules that did not come
let browser;
let page;
let cdp;

function last(name, pred = () => true, from = 0) {
  for (let i = frames.length - 1; i >= from; --i) if (frames[i].name === name && pred(frames[i].msg)) return frames[i].msg;
  return undefined;
}

function lastIndex(name, before = frames.length, pred = () => true) {
  for (let i = before - 1; i >= 0; --i) if (frames[i].name === name && pred(frames[i].msg)) return i;
  return -1;
}

const until = waiter(kStepMs);

const enabled = (action) => page.$eval(`button[data-action="${action}"]`, (b) => !b.disabled).catch(() => false);
const click = (selector) => page.click(selector);
const text = (selector) => page.$eval(selector, (el) => el.textContent).catch(() => null);
const cardsOf = (seen) => (seen ?? []).map((c) => ({ color: c.Color, point: c.Point }));
const isRound = (f, type, seat) => f.name === "ReqRound" && f.msg.playerOpt?.opt_type === type && (seat === undefined || f.msg.roundSitPos === seat);

// The seats as the server last described them before frame `before`: nickname and whether packed.
function seatsBefore(before) {
  for (let i = before - 1; i >= 0; --i) {
    const f = frames[i];
    const players = f.name === "ReqPlayerList" ? f.msg.ReqPlayers : f.name === "ReqJoinRoom" ? f.msg.roomInfo?.ReqPlayers : null;
    if (players) return new Map(players.map((p) => [p.SitPos, { nick: p.Nickname || p.Id, packed: p.IsPacked }]));
  }
  return new Map();
}

let mySeat = 4;
const display = (seats, s) => (s === mySeat ? "You" : seats.get(s)?.nick ?? `seat ${s}`);

function previousIn(seats, s) {
  for (let step = 1; step < 5; ++step) {
    const seat = (s - step + 5) % 5;
    if (seats.has(seat) && !seats.get(seat).packed) return seat;
  }
  return undefined;
}

// A new tab of the browser, whose WebSocket frames are recorded.
async function openPage() {
  page = await browser.newPage();
  await page.setViewport({ width: 1100, height: 900 });
  // Counts the tones the page starts, on every document the tab loads.
  await page.evaluateOnNewDocument(() => {
    window.__tones = 0;
    const start = OscillatorNode.prototype.start;
    OscillatorNode.prototype.start = function (...a) {
      window.__tones += 1;
      return start.apply(this, a);
    };
  });
  cdp = await page.createCDPSession();
  await cdp.send("Network.enable");
  cdp.on("Network.webSocketFrameReceived", ({ response }) => {
    if (response.opcode === 2) frames.push(decodeFrame(Buffer.from(response.payloadData, "base64")));
  });
  cdp.on("Network.webSocketFrameSent", ({ response }) => {
    if (response.opcode === 2) sent.push(decodeFrame(Buffer.from(response.payloadData, "base64")));
  });
  page.on("pageerror", (err) => console.error(`page error: ${err.message}`));
}

async function lobby() {
  await page.goto(url, { waitUntil: "load" });
  await page.waitForSelector("#nickname");
  await page.$eval("#nickname", (el) => { el.value = ""; });
  await page.type("#nickname", "Tester");
  await click("#play");
  await page.waitForSelector("button.join:not([disabled])", { timeout: kStepMs });
  const login = await until("ReqLogin", () => last("ReqLogin"));
  const rooms = last("ReqGameInfo").teenPattiRoomList.teenPattiRoom;
  const listed = await page.$$eval("li.room", (els) => els.map((e) => [e.dataset.conf, e.querySelector(".rules").textContent]));
  const standardFirst = [...rooms.filter((r) => r.rules === "standard"), ...rooms.filter((r) => r.rules !== "standard")];
  check(JSON.stringify(listed) === JSON.stringify(standardFirst.map((r) => [r.confId, r.rules === "standard" ? "Real points" : "Practice"])),
        `lobby lists ${JSON.stringify(listed)}, the server sent ${JSON.stringify(rooms.map((r) => [r.confId, r.rules]))}`);

  const icon = await page.evaluate(async () => {
    const link = document.querySelector('link[rel="icon"]');
    const res = await fetch(link.href);
    return { status: res.status, type: res.headers.get("content-type"), body: await res.text() };
  });
  check(icon.status === 200 && icon.type.startsWith("image/svg+xml") && icon.body.includes("<svg"), `favicon: ${icon.status} ${icon.type}`);

  // The help, by its key: one example per category, strongest first, each named as the ranking names it.
  await page.keyboard.press("?");
  await page.waitForSelector("#ranking li", { timeout: kDrawMs });
  const examples = await page.$$eval("#ranking li", (els) => els.map((li) => ({
    category: li.dataset.category,
    cards: [...li.querySelectorAll(".card")].map((c) => c.getAttribute("aria-label")),
    name: li.querySelector(".example").textContent,
  })));
  const suits = ["♠", "♥", "♣", "♦"];
  const ranks = { A: 1, J: 11, Q: 12, K: 13 };
  const categories = examples.map((e) => e.category);
  check(JSON.stringify(categories) === JSON.stringify(["Trail", "Pure sequence", "Sequence", "Colour", "Pair", "High card"]),
        `help ranks ${categories}`);
  for (const e of examples) {
    const hand = standardHand(e.cards.map((l) => ({ point: ranks[l.slice(0, -1)] ?? Number(l.slice(0, -1)), color: suits.indexOf(l.slice(-1)) })));
    check(hand?.name === e.name && e.name.startsWith(e.category), `help example ${e.cards} named "${e.name}"`);
  }
  await page.keyboard.press("?");
  await page.waitForFunction(() => !document.querySelector("#help"), { timeout: kDrawMs });
  check(await page.$eval("#sound", (b) => b.getAttribute("aria-pressed")) === "false", "the sound is on by default");
  return { login, rooms };
}

async function join(confId) {
  const from = frames.length;
  await click(`button.join[data-conf="${confId}"]`);
  const join = await until(`ReqJoinRoom of ${confId}`, () => last("ReqJoinRoom", () => true, from));
  await page.waitForSelector(".seat", { timeout: kStepMs });
  const seats = await page.$$eval(".seat", (els) => els.length);
  check(seats === join.roomInfo.ReqPlayers.length, `${seats} seats drawn, snapshot has ${join.roomInfo.ReqPlayers.length}`);
  mySeat = join.sitPos;
  return join;
}

async function leave() {
  const from = frames.length;
  await click('button[data-action="leave"]');
  await until("ReqLeaveRoom", () => last("ReqLeaveRoom", () => true, from));
  await page.waitForSelector("button.join", { timeout: kStepMs });
}

async function classicRound(login) {
  const join0 = frames.length;
  await join(classicConf);

  // See the cards, with the keyboard: they come face up in our seat, the ones the server sent.
  await until("the see button", () => enabled("see"));
  await page.keyboard.press("s");
  const seen = await until("our OPT_SEEN", () => last("ReqRound", (m) => m.playerOpt?.opt_type === OPT.OPT_SEEN && m.roundSitPos === mySeat));
  await page.waitForFunction((s) => document.querySelectorAll(`.seat[data-seat="${s}"] .card.up`).length === 3, { timeout: kStepMs }, mySeat);
  const shown = await page.$$eval(`.seat[data-seat="${mySeat}"] .card.up`, (els) => els.map((e) => e.getAttribute("aria-label")));
  check(shown.length === seen.playerOpt.seenCards.length, `cards shown ${shown}`);

  // Our turn: a chaal of the smaller allowed amount, as the limits say.
  await until("our first turn", () => enabled("bet-0"));
  const label = await page.$eval('button[data-action="bet-0"]', (b) => b.textContent);
  const limits = last("ReqRound").resBet;
  check(label.startsWith(`Chaal ${limits.minCheelBet}`), `bet button reads "${label}", limits ${JSON.stringify(limits)}`);
  check(await page.evaluate(() => window.__tones) === 0, "a tone played with the sound off");
  await click('button[data-action="bet-0"]');
  await until("our OPT_CHAAL", () => last("ReqRound", (m) => m.playerOpt?.opt_type === OPT.OPT_CHAAL && m.roundSitPos === mySeat));

  // Until the round is decided: answer a side-show request with accept, ask for one once when the table
  // allows it, otherwise pack on our turn.
  let askedSideShow = false;
  let answeredSideShow = false;
  await until("the result", async () => {
    if (last("ReqResult", () => true, join0)) return true;
    if (await enabled("agree")) {
      await click('button[data-action="agree"]');
      answeredSideShow = true;
    } else if (!askedSideShow && await enabled("sideshow")) {
      await click('button[data-action="sideshow"]');
      askedSideShow = true;
    } else if (await enabled("pack")) {
      await click('button[data-action="pack"]');
    }
    return false;
  }, kClassicMs);
  const result = last("ReqResult");
  await page.waitForSelector("#result", { timeout: kStepMs });
  const winnerText = await text("#result");
  check(winnerText.includes(String(result.result)), `result reads "${winnerText}", pot ${result.result}`);

  // Every hand revealed at the show is face up at its seat, and no hand is named at a classic table.
  const reveals = frames.slice(join0).filter((f) => isRound(f, OPT.OPT_SHOW));
  for (const r of reveals) {
    const up = await page.$$eval(`.seat[data-seat="${r.msg.roundSitPos}"] .card.up`, (els) => els.length);
    check(up === 3, `seat ${r.msg.roundSitPos} shows ${up} cards after its reveal`);
  }
  check(await page.$$eval(".hand", (els) => els.length) === 0, "a hand is named at a classic table");
  check(await text(".table-info .rules") === "Practice", "the classic table is not marked practice");

  // The points shown are the last ReqUserInfo's (or the login's when none came).
  const info = last("ReqUserInfo");
  const expected = info ? info.Points ?? 0 : login.points;
  const points = await until("the points shown", async () => (Number(await text("#points")) === expected ? expected : null), 5000);
  await leave();
  return {
    seat: mySeat, seenCards: shown, winner: result.roundSitPos, pot: result.result, revealed: reveals.map((r) => r.msg.roundSitPos),
    points, userInfos: frames.filter((f) => f.name === "ReqUserInfo").length, askedSideShow, answeredSideShow,
    sideShowRequests: frames.slice(join0).filter((f) => f.name === "SiteShowRequest").length,
  };
}

// Checks the page while a side show asked at frame `i` waits for its answer: it names the player asked and
// offers no action. An answer that comes before the page could be looked at leaves nothing to check.
async function checkSideShowWait(i) {
  const seats = seatsBefore(i);
  const asker = frames[i].msg.roundSitPos;
  const asked = previousIn(seats, asker);
  const answered = () => frames.slice(i + 1).some((f) => f.name === "ReqResult"
    || isRound(f, OPT.OPT_AGREESITESHOW) || isRound(f, OPT.OPT_REFUSESITESHOW) || isRound(f, OPT.OPT_SHOW));
  if (asked === mySeat) {
    const ask = await page.waitForSelector(".ask", { timeout: kDrawMs }).then(() => text(".ask")).catch(() => null);
    check(ask !== null || answered(), "no request drawn for a side show asked of us");
    if (ask !== null) check(ask.includes(`${display(seats, asker)} asks you for a side show`), `the request reads "${ask}"`);
    return { asker, asked, checked: ask !== null };
  }
  const want = `waiting for ${display(seats, asked)}'s answer`;
  const state = await page.waitForFunction((w) => {
    if (!document.querySelector("#turn-text")?.textContent.includes(w)) return false;
    return [...document.querySelectorAll(".actions button[data-action]")]
      .filter((b) => b.dataset.action !== "leave" && !b.disabled).map((b) => b.dataset.action);
  }, { timeout: kDrawMs }, want).then((h) => h.jsonValue()).catch(() => null);
  check(state !== null || answered(), `the page never said "${want}"`);
  if (state !== null) check(state.length === 0, `while waiting for the answer these are enabled: ${state}`);
  return { asker, asked, checked: state !== null };
}

// An accepted side show (both hands at frames a and b, then the player list): the page's log names both
// hands and, as the loser, the player the server packed.
async function checkSideShowLoser(a, b, list) {
  const seats = seatsBefore(a);
  const after = new Map(frames[list].msg.ReqPlayers.map((p) => [p.SitPos, p.IsPacked]));
  const pair = [frames[a].msg.roundSitPos, frames[b].msg.roundSitPos];
  const loser = pair.find((s) => after.get(s) && !seats.get(s)?.packed);
  const [ha, hb] = [a, b].map((i) => standardHand(cardsOf(frames[i].msg.playerOpt.seenCards)));
  const want = `: ${display(seats, loser)} lose`;
  const line = await until("the side show's loser in the log", async () => {
    const lines = await page.$$eval("#log li", (els) => els.map((e) => e.textContent));
    return lines.find((l) => l.startsWith("Side show:") && l.includes(`(${ha.phrase})`) && l.includes(`(${hb.phrase})`));
  }, kDrawMs).catch(() => null);
  check(line && line.includes(want), `side show of ${pair} (server packed ${loser}): the log reads "${line}"`);
  return { pair, loser, line };
}

const kWhy = { "show": "at the show", "side show": "after the side show", "last one in": "everyone else packed",
  "pot limit": "pot limit reached: all hands shown" };

// The round decided at frame `r` (begun at frame `from`): every hand shown is named at its seat, and the result
// names the winners, the pot, the winner's hand and why. Null when the next round has begun before the look.
async function checkResult(from, r) {
  if (frames.slice(r).some((f) => f.name === "ReqJoinRoom")) return null;
  const res = frames[r].msg;
  const seats = seatsBefore(r);
  const round = frames.slice(from, r);
  const reveals = round.filter((f) => isRound(f, OPT.OPT_SHOW) && f.msg.playerOpt.seenCards.length === 3);
  const known = new Map();
  for (const f of round) {
    const mine = isRound(f, OPT.OPT_SEEN, mySeat);
    if ((mine || isRound(f, OPT.OPT_SHOW) || isRound(f, OPT.OPT_AGREESITESHOW)) && f.msg.playerOpt.seenCards.length === 3) {
      known.set(f.msg.roundSitPos, standardHand(cardsOf(f.msg.playerOpt.seenCards)));
    }
  }
  await page.waitForSelector("#result", { timeout: kDrawMs });
  const state = await page.evaluate(() => ({
    result: document.querySelector("#result")?.textContent ?? "",
    hands: Object.fromEntries([...document.querySelectorAll(".seat")].map((s) => [s.dataset.seat, s.querySelector(".hand")?.textContent ?? null])),
  }));
  for (const f of reveals) {
    const want = standardHand(cardsOf(f.msg.playerOpt.seenCards)).name;
    check(state.hands[f.msg.roundSitPos] === want, `seat ${f.msg.roundSitPos} shows "${state.hands[f.msg.roundSitPos]}" for ${want}`);
  }
  if (!res.decidedBy) missing.add("ReqResult.decidedBy");
  if (res.winners.length === 0) missing.add("ReqResult.winners");
  const winners = res.winners.length > 0 ? res.winners : [res.roundSitPos];
  for (const w of winners) check(state.result.includes(display(seats, w)), `result "${state.result}" does not name ${display(seats, w)}`);
  check(state.result.includes(String(res.result)), `result "${state.result}" does not tell the pot ${res.result}`);
  if (res.decidedBy) {
    check(state.result.includes(kWhy[res.decidedBy] ?? res.decidedBy), `result "${state.result}" does not say why (${res.decidedBy})`);
    const hand = winners.map((w) => known.get(w)).find((x) => x);
    if (res.decidedBy !== "last one in" && hand) check(state.result.includes(`with ${hand.phrase}`), `result "${state.result}" lacks ${hand.phrase}`);
  }
  // The server's winner holds the best hand shown, as the page names them: a disagreement would show a
  // weaker name winning.
  if (reveals.length >= 2) {
    for (const w of winners) {
      check(known.has(w), `winner ${w} of a show without its hand shown`);
      for (const f of reveals) {
        const other = standardHand(cardsOf(f.msg.playerOpt.seenCards));
        check(compareHands(known.get(w), other) >= 0, `winner ${w} (${known.get(w)?.name}) is beaten by ${other.name}`);
      }
    }
  }
  return { result: state.result, decidedBy: res.decidedBy, shown: reveals.length, winners };
}

// Reloads the page in the middle of a round (our bet of frame `bet` has been announced and its pot told) and
// checks the table that comes back with the seat against what the server had said before and says now.
async function reloadAndResume(bet, conf) {
  const cut = frames.length;
  const roundStart = lastIndex("ReqJoinRoom", cut);
  const seenBefore = frames.slice(roundStart + 1, cut).filter((f) => f.name === "ReqRound").length;
  const potBefore = last("ReqBet").betAmount;
  const reloadAt = Date.now();
  await page.reload({ waitUntil: "load" });
  const joinAt = await until("the snapshot after the reload", () => {
    const i = frames.findIndex((f, k) => k >= cut && f.name === "ReqJoinRoom");
    return i >= 0 ? i + 1 : 0;
  }) - 1;
  const snapshot = frames[joinAt].msg.roomInfo;
  if (snapshot.confId === undefined) missing.add("ReqRoom.confId");
  const turnAt = await until("the turn after the reload", () => {
    const i = frames.findIndex((f, k) => k > joinAt && (f.name === "ReqPlayerAction" || f.name === "ReqResult"));
    return i >= 0 ? i + 1 : 0;
  }) - 1;
  await page.waitForSelector(".seat", { timeout: kStepMs });

  // The pot: what it was, plus what the history shows paid since. An action right after the resume is told
  // by its own ReqBet, which the page then shows.
  const rounds = snapshot.GameRound?.Rounds ?? [];
  let startAt = 0;
  rounds.forEach((r, i) => { if ((r.playerOpt?.opt_type ?? 0) === 0) startAt = i + 1; });
  const current = rounds.slice(startAt);
  check(current.length >= seenBefore, `the snapshot holds ${current.length} entries of the round, ${seenBefore} were seen`);
  let pot = potBefore;
  for (const r of current.slice(seenBefore)) pot += r.playerOpt.bet_amount;
  const priced = current.every((r) => !kPaid.includes(r.playerOpt.opt_type) || r.playerOpt.bet_amount > 0);
  const drawn = await page.evaluate((s) => ({
    limits: document.querySelector("#limits")?.textContent,
    name: document.querySelector(".table-info .table-name")?.textContent,
    rules: document.querySelector(".table-info .rules")?.textContent,
    log: [...document.querySelectorAll("#log li")].map((e) => e.textContent),
    countdown: s === null ? null : document.querySelector(`.seat[data-seat="${s}"] .countdown`)?.textContent ?? null,
    // What the countdown counts down to, as milliseconds from now.
    left: s === null ? null : Number(document.querySelector(`.seat[data-seat="${s}"] .countdown`)?.dataset.ends) - performance.now(),
    at: Date.now(),
  }), frames[turnAt].name === "ReqPlayerAction" ? frames[turnAt].msg.sitPos : null);
  const potNow = () => {
    const later = frames.slice(joinAt).filter((f) => f.name === "ReqBet");
    return later.length > 0 ? String(later.at(-1).msg.betAmount) : priced ? String(pot) : "–";
  };
  const potShown = await until("the pot after the reload", async () => ((await text("#pot")) === potNow() ? potNow() : null), kDrawMs)
    .catch(async () => `${await text("#pot")}, not ${potNow()}`);
  check(potShown === potNow(), `pot after the reload reads ${potShown}`);

  const l = snapshot.BetInfo;
  if (frames.slice(joinAt + 1).every((f) => f.name !== "ReqRound" || f.at > drawn.at)) {
    const want = `Blind ${l.minBlindBet}–${l.maxBlindBet} · Chaal ${l.minCheelBet}–${l.maxCheelBet}`;
    check(drawn.limits === want, `limits after the reload read "${drawn.limits}", the snapshot's are "${want}"`);
  }
  check(drawn.name === conf.type && drawn.rules === "Real points", `the table after the reload reads "${drawn.name}" "${drawn.rules}"`);
  const amount = bet.playerOpt.bet_amount;
  const ours = `You ${bet.playerOpt.opt_type === OPT.OPT_CHAAL ? "chaal" : "play blind"}${amount > 0 ? ` ${amount}` : ""}`;
  check(drawn.log.includes(ours), `the log after the reload lacks "${ours}": ${JSON.stringify(drawn.log)}`);

  // The countdown goes on from what the server says is left, not from the whole think time.
  let countdown = null;
  if (frames[turnAt].name === "ReqPlayerAction") {
    const { msLeft } = frames[turnAt].msg;
    if (msLeft === undefined) {
      missing.add("ReqPlayerAction.msLeft");
    } else {
      // The turn notice came after the reload began, so at most that long ago.
      const since = drawn.at - reloadAt;
      const shownLeft = Number(drawn.countdown);
      check(shownLeft <= Math.ceil(msLeft / 1000) && shownLeft >= Math.floor((msLeft - since) / 1000) - 1,
            `countdown after the reload reads ${drawn.countdown}, msLeft ${msLeft}`);
      check(drawn.left <= msLeft + 50 && drawn.left >= msLeft - since - 100,
            `countdown after the reload runs out in ${drawn.left} ms, msLeft ${msLeft} (${since} ms since the reload)`);
      countdown = { msLeft, shown: shownLeft, left: Math.round(drawn.left) };
    }
  }
  return { joinAt, pot: potShown, priced, countdown, reloadMs: frames[joinAt].at - reloadAt, log: drawn.log.length };
}

async function standardRounds(rooms) {
  const conf = rooms.find((r) => r.confId === standardConf);
  await click("#sound");
  check(await page.$eval("#sound", (b) => b.getAttribute("aria-pressed")) === "true", "the sound did not switch on");
  const join0 = frames.length;
  const joined = await join(standardConf);
  if (joined.roomInfo.confId === undefined) missing.add("ReqRoom.confId");
  const info = await text(".table-info");
  check(info.includes(conf.type) && info.includes("Real points") && info.includes(`Boot ${conf.boot}`), `table reads "${info}"`);

  // Our hand's name, once seen.
  await until("the see button", () => enabled("see"));
  await page.keyboard.press("s");
  const seen = await until("our OPT_SEEN", () => last("ReqRound", (m) => m.playerOpt?.opt_type === OPT.OPT_SEEN && m.roundSitPos === mySeat, join0));
  const ours = standardHand(cardsOf(seen.playerOpt.seenCards));
  const handName = await page.waitForFunction((s) => document.querySelector(`.seat[data-seat="${s}"] .hand`)?.textContent, { timeout: kDrawMs }, mySeat)
    .then((h) => h.jsonValue());
  check(handName === ours.name, `our hand reads "${handName}", the cards are ${ours.name}`);
  check((await page.$$eval("#log li", (els) => els.map((e) => e.textContent))).includes(`You see your cards: ${ours.phrase}`), "the log lacks our hand");

  // Key hints: shown with a mouse, gone on a touch screen.
  const hint = () => page.$eval('button[data-action="see"] kbd', (k) => getComputedStyle(k).display);
  const withMouse = await hint();
  await cdp.send("Emulation.setTouchEmulationEnabled", { enabled: true, maxTouchPoints: 1 });
  const withTouch = await hint();
  await cdp.send("Emulation.setTouchEmulationEnabled", { enabled: false });
  check(withMouse !== "none" && withTouch === "none", `key hints: ${withMouse} with a mouse, ${withTouch} on touch`);

  const out = { hand: handName, tones: 0, resumes: [], sideShows: [], sideShowLosers: [], results: [], asked: false };
  let roundFrom = join0;
  let nextFrame = join0;
  let resumed = false;
  let shot = false;
  const deadline = Date.now() + kStandardMs;
  // A side show needs three players in who have seen: the robots may not allow one soon.
  const sideShowBudget = Date.now() + kSideShowMs;
  const done = () => resumed && out.results.some((r) => r.shown >= 2) && (out.sideShows.length > 0 || Date.now() > sideShowBudget);
  while (Date.now() < deadline && !done()) {
    // What the server said since the last look.
    for (; nextFrame < frames.length; ++nextFrame) {
      const f = frames[nextFrame];
      if (f.name === "ReqJoinRoom") roundFrom = nextFrame;
      if (f.name === "ReqPlayerAction" && f.msg.sitPos === mySeat && f.msg.msLeft === undefined) missing.add("ReqPlayerAction.msLeft");
      if ((isRound(f, OPT.OPT_CHAAL) || isRound(f, OPT.OPT_BLIND)) && f.msg.playerOpt.bet_amount === 0) missing.add("ReqRound.playerOpt.bet_amount");
      if (isRound(f, OPT.OPT_SITESHOW)) out.sideShows.push(await checkSideShowWait(nextFrame));
      if (isRound(f, OPT.OPT_AGREESITESHOW) && nextFrame > 0 && isRound(frames[nextFrame - 1], OPT.OPT_AGREESITESHOW)) {
        const list = await until("the player list after a side show", () => {
          const i = frames.findIndex((g, k) => k > nextFrame && g.name === "ReqPlayerList");
          return i >= 0 ? i + 1 : 0;
        }, kDrawMs * 2).catch(() => 0);
        if (list > 0) out.sideShowLosers.push(await checkSideShowLoser(nextFrame - 1, nextFrame, list - 1));
      }
      if (f.name === "ReqResult") {
        const r = await checkResult(roundFrom, nextFrame);
        if (r !== null) out.results.push(r);
        if (r?.shown >= 2 && !shot) {
          await page.screenshot({ path: screenshot });
          shot = true;
        }
      }
    }
    // A reload once our bet of this round is in the pot, while the round goes on.
    const betAt = lastIndex("ReqRound", frames.length, (m) => m.roundSitPos === mySeat && kBets.includes(m.playerOpt?.opt_type));
    if (!resumed && out.resumes.length < 3 && betAt > roundFrom && lastIndex("ReqBet") > betAt && !last("ReqResult", () => true, roundFrom)) {
      const { joinAt, ...r } = await reloadAndResume(frames[betAt].msg, conf);
      out.resumes.push(r);
      resumed = r.countdown !== null || missing.has("ReqPlayerAction.msLeft");
      nextFrame = joinAt;
      continue;
    }
    if (await enabled("agree")) {
      await click('button[data-action="agree"]');
    } else if (await enabled("bet-0")) {
      if (out.tones === 0) out.tones = await page.evaluate(() => window.__tones);
      if (!out.asked && await enabled("sideshow")) {
        await click('button[data-action="sideshow"]');
        out.asked = true;
      } else if (await enabled("show")) {
        await click('button[data-action="show"]');
      } else {
        await click('button[data-action="bet-0"]');
      }
    }
    await sleep(100);
  }
  check(resumed, `no reload that brought the seat back with its turn: ${JSON.stringify(out.resumes)}`);
  check(out.results.some((r) => r.shown >= 2), `no show in ${out.results.length} rounds`);
  check(out.tones > 0, "no tone for our turn with the sound on");
  if (!shot) await page.screenshot({ path: screenshot });
  return out;
}

// Away for longer than the server keeps the seat (the tab closed): the page, opened again in a new tab,
// offers the seat back and, logged in, says that it is gone.
async function givenUp() {
  await page.close();
  await sleep((resumeSeconds + 2) * 1000);
  const from = frames.length;
  await openPage();
  await page.goto(url, { waitUntil: "load" });
  const offer = await page.waitForFunction(() => document.querySelector(".login .notice")?.textContent, { timeout: kStepMs })
    .then((h) => h.jsonValue());
  check(offer.includes("play to take the seat back"), `the login says "${offer}"`);
  await click("#play");
  const notice = await page.waitForFunction(() => document.querySelector("#lobby-notice")?.textContent, { timeout: kStepMs })
    .then((h) => h.jsonValue());
  await until("the table list", () => last("ReqGameInfo", () => true, from));
  check(!frames.slice(from).some((f) => f.name === "ReqJoinRoom"), "the seat came back after all");
  check(/given up/.test(notice), `the lobby says "${notice}"`);
  return { offer, notice };
}

async function flow() {
  // headless: false keeps puppeteer from adding a headless flag of its own; --headless is in args.
  browser = await puppeteer.launch({ executablePath: chromiumPath(), headless: false, args });
  await openPage();
  const { login, rooms } = await lobby();
  const classic = await classicRound(login);
  const standard = await standardRounds(rooms);
  const away = await givenUp();

  console.log("left");
  await page.waitForSelector("#reconnect", { timeout: kStepMs });
  const dropped = await text(".banner");
  await click("#reconnect");
  await page.waitForFunction(() => document.querySelector(".banner")?.textContent.includes("cannot be reached"), { timeout: kStepMs });

  return {
    tables: rooms.length, classic, standard, away, dropped, missing: [...missing].sort(),
    actionsSent: sent.filter((f) => f.name === "ResPlayerOptAction").map((f) => f.msg.playerOpt.opt_type),
  };
}

let status = 0;
const timer = setTimeout(() => {
  console.error("browser flow: over its time limit");
  process.exit(1);
}, kClassicMs + kStandardMs + (resumeSeconds + 60) * 1000);
try {
  console.log(JSON.stringify(await flow()));
} catch (err) {
  status = 1;
  console.error(`browser flow: ${err.stack}`);
  console.error(`frames received: ${frames.map((f) => f.name).join(" ")}`);
  await page?.screenshot({ path: `${screenshot}.failure.png` }).catch(() => {});
} finally {
  clearTimeout(timer);
  await browser?.close().catch(() => {});
  fs.rmSync(work, { recursive: true, force: true });
}
process.exit(status);
