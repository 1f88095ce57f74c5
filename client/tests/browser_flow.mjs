// Plays one round in the built page with the installed chromium (headless) and checks the page against the
// messages the server sent it, read from the browser's own WebSocket frames (DevTools protocol), not from the
// page: login, the table list, a join, seeing the cards, a chaal, a side show when the table allows one (the
// request answered with accept), packing until the round is decided, the points shown, leaving; then, once the
// caller has stopped the server, the dropped connection and a reconnect that finds no server.
// Usage: node browser_flow.mjs --url http://HOST:PORT/ --screenshot FILE
// Prints "left" when it has left the table (the caller then stops the server), then one JSON line with what it
// saw; exits 1 with the reason (and FILE.failure.png) when a check fails.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import protobuf from "protobufjs";
import puppeteer from "puppeteer-core";

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, "../..");

// Every wait is bounded: the round needs the first turn (7 s after the join), four robot turns (up to 7 s
// each) and a few of ours; the whole flow stays well under this.
const kFlowMs = 110_000;
const kStepMs = 45_000;

function arg(name) {
  const i = process.argv.indexOf(name);
  if (i < 0 || i + 1 >= process.argv.length) throw new Error(`missing ${name}`);
  return process.argv[i + 1];
}

function chromiumPath() {
  for (const name of ["chromium", "chromium-browser"]) {
    try {
      return execFileSync("sh", ["-c", `command -v ${name}`], { encoding: "utf8" }).trim();
    } catch {
      // try the next name
    }
  }
  throw new Error("no chromium on PATH");
}

// The server's messages, decoded with the schema and the ids the page was built from (client/gen).
const schema = protobuf.parse(fs.readFileSync(path.join(repo, "src/msg/common.proto"), "utf8"), { keepCase: true }).root;
const msgNames = [];
for (const m of fs.readFileSync(path.join(repo, "client/gen/msg.ts"), "utf8").matchAll(/^\s+(\w+) = (\d+),$/gm)) {
  msgNames[Number(m[2])] = m[1];
}
const OPT = schema.lookupEnum("PlayerOptType").values;

function decodeFrame(bytes) {
  const name = msgNames[(bytes[0] << 8) | bytes[1]];
  const type = schema.lookupType(name);
  return { name, msg: type.toObject(type.decode(bytes.subarray(2)), { longs: Number, enums: Number, defaults: true }) };
}

const url = arg("--url");
const screenshot = arg("--screenshot");
const profile = fs.mkdtempSync(path.join(os.tmpdir(), "tp-chromium-"));
const args = [
  "--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
  "--disable-component-update", "--disable-sync", `--user-data-dir=${profile}`, "--window-size=1100,900",
];
if (process.getuid?.() === 0) args.push("--no-sandbox");

const frames = []; // {name, msg} in arrival order
const sent = [];
let browser;
let page;

function last(name, pred = () => true) {
  for (let i = frames.length - 1; i >= 0; --i) if (frames[i].name === name && pred(frames[i].msg)) return frames[i].msg;
  return undefined;
}

async function until(what, check, ms = kStepMs) {
  const deadline = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

const enabled = (action) => page.$eval(`button[data-action="${action}"]`, (b) => !b.disabled).catch(() => false);
const click = (selector) => page.click(selector);

async function flow() {
  // headless: false keeps puppeteer from adding a headless flag of its own; --headless is in args.
  browser = await puppeteer.launch({ executablePath: chromiumPath(), headless: false, args });
  page = await browser.newPage();
  await page.setViewport({ width: 1100, height: 900 });
  const cdp = await page.createCDPSession();
  await cdp.send("Network.enable");
  cdp.on("Network.webSocketFrameReceived", ({ response }) => {
    if (response.opcode === 2) frames.push(decodeFrame(Buffer.from(response.payloadData, "base64")));
  });
  cdp.on("Network.webSocketFrameSent", ({ response }) => {
    if (response.opcode === 2) sent.push(decodeFrame(Buffer.from(response.payloadData, "base64")));
  });
  page.on("pageerror", (err) => console.error(`page error: ${err.message}`));

  await page.goto(url, { waitUntil: "load" });
  await page.waitForSelector("#nickname");
  await page.$eval("#nickname", (el) => { el.value = ""; });
  await page.type("#nickname", "Tester");
  await click("#play");

  // The table list, then a join of the first configuration.
  await page.waitForSelector("button.join:not([disabled])", { timeout: kStepMs });
  const login = await until("ReqLogin", () => last("ReqLogin"));
  const rooms = last("ReqGameInfo").teenPattiRoomList.teenPattiRoom;
  const listed = await page.$$eval("li.room", (els) => els.length);
  if (listed !== rooms.length) throw new Error(`page lists ${listed} tables, the server sent ${rooms.length}`);
  await click(`button.join[data-conf="${rooms[0].confId}"]`);
  const join = await until("ReqJoinRoom", () => last("ReqJoinRoom"));
  await page.waitForSelector(".seat", { timeout: kStepMs });
  const seats = await page.$$eval(".seat", (els) => els.length);
  if (seats !== join.roomInfo.ReqPlayers.length) throw new Error(`${seats} seats drawn, snapshot has ${join.roomInfo.ReqPlayers.length}`);
  const mySeat = join.sitPos;

  // See the cards, with the keyboard: they come face up in our seat, the ones the server sent.
  await until("the see button", () => enabled("see"));
  await page.keyboard.press("s");
  const seen = await until("our OPT_SEEN", () => last("ReqRound", (m) => m.playerOpt?.opt_type === OPT.OPT_SEEN && m.roundSitPos === mySeat));
  await page.waitForFunction((s) => document.querySelectorAll(`.seat[data-seat="${s}"] .card.up`).length === 3, { timeout: kStepMs }, mySeat);
  const shown = await page.$$eval(`.seat[data-seat="${mySeat}"] .card.up`, (els) => els.map((e) => e.getAttribute("aria-label")));
  if (shown.length !== seen.playerOpt.seenCards.length) throw new Error(`cards shown ${shown}`);

  // Our turn: a chaal of the smaller allowed amount, as the limits say.
  await until("our first turn", () => enabled("bet-0"));
  const label = await page.$eval('button[data-action="bet-0"]', (b) => b.textContent);
  const limits = last("ReqRound").resBet;
  if (!label.startsWith(`Chaal ${limits.minCheelBet}`)) throw new Error(`bet button reads "${label}", limits ${JSON.stringify(limits)}`);
  await click('button[data-action="bet-0"]');
  await until("our OPT_CHAAL", () => last("ReqRound", (m) => m.playerOpt?.opt_type === OPT.OPT_CHAAL && m.roundSitPos === mySeat));

  // Until the round is decided: answer a side-show request with accept, ask for one once when the table
  // allows it, otherwise pack on our turn.
  let askedSideShow = false;
  let answeredSideShow = false;
  await until("the result", async () => {
    if (last("ReqResult")) return true;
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
  }, kFlowMs);
  const result = last("ReqResult");
  await page.waitForSelector("#result", { timeout: kStepMs });
  const winnerText = await page.$eval("#result", (el) => el.textContent);
  if (!winnerText.includes(String(result.result))) throw new Error(`result reads "${winnerText}", pot ${result.result}`);

  // Every hand revealed at the show is face up at its seat.
  const reveals = frames.filter((f) => f.name === "ReqRound" && f.msg.playerOpt?.opt_type === OPT.OPT_SHOW);
  for (const r of reveals) {
    const up = await page.$$eval(`.seat[data-seat="${r.msg.roundSitPos}"] .card.up`, (els) => els.length);
    if (up !== 3) throw new Error(`seat ${r.msg.roundSitPos} shows ${up} cards after its reveal`);
  }
  await page.screenshot({ path: screenshot });

  // The points shown are the last ReqUserInfo's (or the login's when none came).
  const info = last("ReqUserInfo");
  const expected = info ? info.Points ?? 0 : login.points;
  const points = await until("the points shown", async () => {
    const text = await page.$eval("#points", (el) => el.textContent);
    return Number(text) === expected ? text : null;
  }, 5000);

  await click('button[data-action="leave"]');
  await until("ReqLeaveRoom", () => last("ReqLeaveRoom"));
  await page.waitForSelector("button.join", { timeout: kStepMs });

  console.log("left");
  await page.waitForSelector("#reconnect", { timeout: kStepMs });
  const dropped = await page.$eval(".banner", (el) => el.textContent);
  await click("#reconnect");
  await page.waitForFunction(() => document.querySelector(".banner")?.textContent.includes("cannot be reached"),
                             { timeout: kStepMs });

  return {
    tables: rooms.length, seat: mySeat, seenCards: shown, winner: result.roundSitPos, pot: result.result,
    revealed: reveals.map((r) => r.msg.roundSitPos), points: Number(points), userInfos: frames.filter((f) => f.name === "ReqUserInfo").length,
    dropped, askedSideShow, answeredSideShow, sideShowRequests: frames.filter((f) => f.name === "SiteShowRequest").length,
    actionsSent: sent.filter((f) => f.name === "ResPlayerOptAction").map((f) => f.msg.playerOpt.opt_type),
  };
}

let status = 0;
const timer = setTimeout(() => {
  console.error("browser flow: over its time limit");
  process.exit(1);
}, kFlowMs + 30_000);
try {
  console.log(JSON.stringify(await flow()));
} catch (err) {
  status = 1;
  console.error(`browser flow: ${err.message}`);
  console.error(`frames received: ${frames.map((f) => f.name).join(" ")}`);
  await page?.screenshot({ path: `${screenshot}.failure.png` }).catch(() => {});
} finally {
  clearTimeout(timer);
  await browser?.close().catch(() => {});
  fs.rmSync(profile, { recursive: true, force: true });
}
process.exit(status);
