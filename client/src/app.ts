// The page: login, the table configurations, the table. One connection at a time; every message from the
// server updates the state, and every change of state draws the current screen again (patched into the page,
// so focus and clicks survive the redraw).
import { PlayerOptType, type ReqDealCommit, type ReqDealReveal, type ReqJoinRoom, type TeenPattiRoom } from "../gen/proto_types";
import { avatar } from "./avatar";
import { Connection } from "./connection";
import { h, patch } from "./dom";
import { kCategoryNames, standardHand, type HandCard } from "./hands";
import { hasField, type Incoming } from "./proto";
import { DealBook, dealKey, verifyDeal, type DealEntry } from "./provable";
import { Sound } from "./sound";
import {
  addDealCheck, applyToTable, awaitedAnswer, choices, handAt, kGameId, kNoChoices, nameAt, newTable, placeOf,
  resultLine, seenDeal, type Bet, type Card, type Choices, type DealCheck, type LogLine, type Seat, type Table,
  type TableSetup,
} from "./table";

export interface Settings {
  wsUrl: string;
  thinkTime: number; // seconds a player has for a turn, for the countdown when the server does not say
  token: string; // login token handed over by the operator's site (?token=), or ""
  code: string; // a private table to join once logged in (?code=), or ""
}

type Screen = "login" | "lobby" | "table";

const kUserIdKey = "teenpatti.userId";
const kNicknameKey = "teenpatti.nickname";
const kSoundKey = "teenpatti.sound";
// The table this browser's player sits at, so that a page opened again takes the seat back (the server keeps
// it for a while when ResumeSeconds is set) or says that it is gone. Kept like the user id: the seat is the
// user's, whichever tab asks. Only the tab that sat there logs in again by itself (a reload); another one
// would take the seat from it.
const kSeatKey = "teenpatti.seat";
const kSeatedKey = "teenpatti.seated";
// The commitments of proven deals and the seeds sent for them, kept by the tab: a reload during a round takes
// the seat back, and the round's reveal is still checked against the commitment that came before it.
const kDealsKey = "teenpatti.deals";
const kNicknameMax = 24;
const kCodeLength = 6;
const kConnecting = "Connecting…";

interface KeptSeat {
  roomId: string;
  confId: string;
  name: string;
}

function storedUserId(): string {
  let id = localStorage.getItem(kUserIdKey);
  if (!id) {
    const bytes = crypto.getRandomValues(new Uint8Array(8));
    id = "web-" + [...bytes].map((b) => b.toString(16).padStart(2, "0")).join("");
    localStorage.setItem(kUserIdKey, id);
  }
  return id;
}

function forgetSeat(): void {
  localStorage.removeItem(kSeatKey);
  sessionStorage.removeItem(kSeatedKey);
}

function keptSeat(): KeptSeat | null {
  try {
    const seat = JSON.parse(localStorage.getItem(kSeatKey) ?? "null") as KeptSeat | null;
    return seat && typeof seat.roomId === "string" ? seat : null;
  } catch {
    return null;
  }
}

function keptDeals(): [string, DealEntry][] {
  try {
    const kept = JSON.parse(sessionStorage.getItem(kDealsKey) ?? "[]") as unknown;
    if (!Array.isArray(kept)) return [];
    return kept.filter((e): e is [string, DealEntry] => Array.isArray(e) && typeof e[0] === "string"
      && typeof e[1]?.commitment === "string" && typeof e[1]?.seed === "string");
  } catch {
    return [];
  }
}

function isStandard(room: TeenPattiRoom | null | undefined): boolean {
  return room?.rules === "standard";
}

function isShared(room: TeenPattiRoom | null | undefined): boolean {
  return room?.seating === "shared";
}

// The page's own address that joins the private table: the server's address and the think time stay, a login
// token is the user's own and goes.
function codeLink(code: string): string {
  const url = new URL(location.href);
  url.searchParams.delete("token");
  url.searchParams.set("code", code);
  url.hash = "";
  return url.href;
}

// The answer a join waits for: a configuration's table, a new private table of one, or a private table by code.
interface Pending {
  kind: "join" | "create" | "code";
  room: TeenPattiRoom | null;
  code: string;
}

function tableName(room: TeenPattiRoom | null | undefined): string {
  return room?.type || (room?.confId ? `Table ${room.confId}` : "Table");
}

const kSuits = ["♠", "♥", "♣", "♦"];
const kRanks: Record<number, string> = { 1: "A", 11: "J", 12: "Q", 13: "K" };

function cardView(card: Card | null): HTMLElement {
  if (card === null) return h("span", { class: "card down", "aria-label": "card face down" });
  const rank = kRanks[card.point] ?? String(card.point);
  const suit = kSuits[card.color] ?? "?";
  return h("span", { class: `card up${card.color % 2 === 1 ? " red" : ""}`, "aria-label": `${rank}${suit}` },
           h("b", {}, rank), h("i", {}, suit));
}

function betLabel(bet: Bet): string {
  const word = { [PlayerOptType.OPT_CHAAL]: "Chaal", [PlayerOptType.OPT_BLIND]: "Blind" }[bet.type as number];
  return `${word ?? "Bet"} ${bet.amount}`;
}

// One example of each category for the help panel, strongest first; the names come from the ranking itself.
const kExamples: HandCard[][] = [
  [{ color: 0, point: 1 }, { color: 1, point: 1 }, { color: 2, point: 1 }],
  [{ color: 1, point: 13 }, { color: 1, point: 12 }, { color: 1, point: 11 }],
  [{ color: 0, point: 5 }, { color: 1, point: 4 }, { color: 3, point: 3 }],
  [{ color: 2, point: 13 }, { color: 2, point: 9 }, { color: 2, point: 4 }],
  [{ color: 0, point: 10 }, { color: 3, point: 10 }, { color: 2, point: 7 }],
  [{ color: 3, point: 1 }, { color: 2, point: 11 }, { color: 0, point: 6 }],
];

export class App {
  private readonly userId = storedUserId();
  private nickname = localStorage.getItem(kNicknameKey) ?? "";
  private readonly sound = new Sound(localStorage.getItem(kSoundKey) === "on");
  private conn: Connection | null = null;
  private screen: Screen = "login";
  private loggedIn = false;
  private points: number | null = null;
  private rooms: TeenPattiRoom[] = [];
  private table: Table | null = null;
  private tableConf: TeenPattiRoom | null = null;
  private joining: Pending | null = null;
  private codeToJoin: string;
  private leaving = false;
  private helpOpen = false;
  private notice = ""; // the lobby's or the login's message: a refusal, an error
  private dropped: string | null = null;
  // Until the table list has come, a table's messages wait here with the time they came: a resumed seat's
  // snapshot comes before it, and the table's rules and boot are needed to read the snapshot.
  private held: { m: Incoming; at: number }[] | null = null;
  private readonly deals = new DealBook(keptDeals());
  private openDeal: string | null = null; // the deal whose seeds the log shows

  constructor(private readonly root: HTMLElement, private readonly settings: Settings) {
    this.codeToJoin = settings.code;
    document.addEventListener("keydown", (e) => this.onKey(e));
    window.setInterval(() => this.tick(), 250);
    this.render();
    const kept = keptSeat();
    if (kept && this.nickname && sessionStorage.getItem(kSeatedKey)) {
      this.connect();
    } else if (this.codeToJoin) {
      this.notice = `Play to join the private table ${this.codeToJoin}.`;
      this.render();
    } else if (kept) {
      this.notice = `You were seated at ${kept.name}: play to take the seat back.`;
      this.render();
    }
  }

  // --- the session

  private connect(): void {
    this.conn?.close();
    this.dropped = null;
    this.loggedIn = false;
    this.table = null;
    this.held = [];
    this.notice = kConnecting;
    this.render();
    this.conn = new Connection(this.settings.wsUrl, {
      onOpen: () => this.login(),
      onMessage: (m) => this.onMessage(m),
      onClose: (reason) => {
        this.conn = null;
        this.dropped = reason;
        if (this.notice === kConnecting) this.notice = "";
        this.render();
      },
    });
  }

  private login(): void {
    const body: { userId: string; nikeName: string; token?: string } = { userId: this.userId, nikeName: this.nickname };
    if (this.settings.token && hasField("ResLogin", "token")) body.token = this.settings.token;
    this.conn?.send("ResLogin", body);
  }

  private onMessage(m: Incoming): void {
    // Answered at once, held or not: a seed counts only until the hands are dealt.
    if (m.name === "ReqDealCommit") this.answerCommit(m.msg);
    if (this.held !== null && m.name !== "ReqLogin" && m.name !== "ReqGameInfo") {
      this.held.push({ m, at: performance.now() });
      return;
    }
    this.process(m, performance.now());
    this.render();
  }

  private process(m: Incoming, at: number): void {
    const t = this.table;
    if (t) {
      const wasMyTurn = t.turnSeat === t.mySeat;
      const wasAsked = awaitedAnswer(t) === t.mySeat;
      if (applyToTable(t, m, at)) {
        if ((t.turnSeat === t.mySeat && !wasMyTurn) || (awaitedAnswer(t) === t.mySeat && !wasAsked)) this.sound.turn();
        if (m.name === "ReqResult" && t.result?.winners.includes(t.mySeat)) this.sound.win();
        return;
      }
    }
    switch (m.name) {
      case "ReqLogin":
        if (m.msg.error?.error_msg || m.msg.error?.error_code) {
          this.notice = `Login refused: ${m.msg.error.error_msg || `error ${m.msg.error.error_code}`}`;
          this.screen = "login";
          break;
        }
        this.loggedIn = true;
        this.points = m.msg.points ?? 0;
        this.notice = "";
        this.screen = this.table ? "table" : "lobby";
        this.conn?.send("ResGameInfo", { gameId: kGameId });
        break;
      case "ReqGameInfo":
        this.onRooms(m.msg.teenPattiRoomList?.teenPattiRoom ?? []);
        break;
      case "ReqUserInfo":
        if (m.msg.UserId === this.userId) this.points = m.msg.Points ?? 0;
        break;
      case "ReqJoinRoom":
        this.onJoin(m.msg);
        break;
      case "ReqLeaveRoom":
        this.onLeave(m.msg.roomId ?? "", m.msg.leaveReason ?? "", m.msg.url ?? "");
        break;
      case "ReqDealReveal":
        void this.checkDeal(m.msg);
        break;
      default:
        break;
    }
  }

  private confById(confId: string | undefined): TeenPattiRoom | null {
    return confId ? this.rooms.find((r) => r.confId === confId) ?? null : null;
  }

  private onRooms(rooms: TeenPattiRoom[]): void {
    this.rooms = rooms;
    const held = this.held ?? [];
    this.held = null;
    for (const { m, at } of held) this.process(m, at);
    // A resumed seat's snapshot comes before the table list: a seat this tab sat at that has not come back
    // was given up while the connection was away.
    const kept = keptSeat();
    if (kept && this.table?.roomId !== kept.roomId) {
      forgetSeat();
      this.notice = `Your seat at ${kept.name} was given up while you were away.`;
    }
    // The code of the address is used once: a reload of the page then takes the seat back instead.
    const code = this.codeToJoin;
    if (code) {
      this.codeToJoin = "";
      const url = new URL(location.href);
      url.searchParams.delete("code");
      history.replaceState(history.state, "", url.href);
      if (!this.table) this.joinByCode(code);
    }
  }

  private onJoin(msg: ReqJoinRoom): void {
    const roomId = msg.roomId ?? "";
    const info = msg.roomInfo;
    const previous = this.table?.roomId === roomId ? this.table : null;
    const kept = keptSeat();
    const conf = this.confById(info?.confId) ?? this.joining?.room ?? (previous ? this.tableConf : null)
      ?? this.confById(kept?.roomId === roomId ? kept.confId : undefined);
    const boot = Number(conf?.boot);
    const setup: TableSetup = {
      standard: isStandard(conf), boot: conf && Number.isFinite(boot) ? boot : null,
      thinkMs: this.settings.thinkTime * 1000,
    };
    // Seat 0 is proto3's default, left off the wire.
    this.table = newTable(roomId, msg.sitPos ?? 0, info, setup, previous === null);
    // Every round opens with a snapshot, which may come before the reveal of the round just played: what that
    // round showed of its deal stays for the check.
    if (previous) Object.assign(this.table, { log: previous.log, roundDeal: previous.roundDeal });
    this.tableConf = conf;
    this.joining = null;
    this.screen = "table";
    localStorage.setItem(kSeatKey, JSON.stringify({ roomId, confId: conf?.confId ?? "", name: tableName(conf) }));
    sessionStorage.setItem(kSeatedKey, "1");
  }

  private onLeave(roomId: string, reason: string, elsewhere: string): void {
    if (this.joining && roomId === "0" && !this.leaving) {
      const { kind, room, code } = this.joining;
      // Another server holds the private table: the page opens again on that server, joined to it.
      if (kind === "code" && elsewhere) {
        const url = new URL(codeLink(code));
        url.searchParams.set("ws", elsewhere);
        location.assign(url.href);
        return;
      }
      const need = Number(room?.minBuyin);
      const why = this.points !== null && need > this.points
        ? `you hold ${this.points} points and the table needs ${need}`
        : reason && reason !== "0" ? reason : "the server gave no reason";
      const what = kind === "code" ? `the private table ${code}`
        : kind === "create" ? `a private table of ${room?.type || "that kind"}` : room?.type || "the table";
      this.notice = `Could not ${kind === "create" ? "open" : "join"} ${what}: ${why}.`;
      this.joining = null;
      return;
    }
    // Standing up from a table we have already left (for another) is old news.
    if (this.table && roomId && roomId !== "0" && roomId !== this.table.roomId) return;
    this.notice = this.leaving ? ""
      : `You were taken off ${tableName(this.tableConf)}${reason && reason !== "0" ? `: ${reason}` : "."}`;
    this.leaving = false;
    this.table = null;
    this.screen = "lobby";
    forgetSeat();
  }

  private answerCommit(commit: ReqDealCommit): void {
    this.conn?.send("ResClientSeed", this.deals.commit(commit));
    sessionStorage.setItem(kDealsKey, JSON.stringify(this.deals));
  }

  // What the page saw of the round is taken when the reveal comes; the check itself (Web Crypto) answers
  // later, when the table may have moved on.
  private async checkDeal(reveal: ReqDealReveal): Promise<void> {
    const roomId = reveal.roomId ?? "";
    const t = this.table;
    if (!t || t.roomId !== roomId) return;
    const deal = reveal.deal ?? 0;
    const entry = this.deals.get(roomId, deal);
    const check: DealCheck = {
      roomId, deal, commitment: entry?.commitment ?? "", serverSeed: reveal.serverSeed ?? "",
      clientSeed: reveal.clientSeed ?? "", mySeed: entry?.seed ?? "", verdict: null,
    };
    // A round under way when we sat down committed before we could hear it: nothing to check against.
    if (entry || !t.roundDeal.beforeJoin) {
      check.verdict = await verifyDeal(entry, reveal, seenDeal(t))
        .catch((err: unknown) => ({ ok: false, why: `the page could not check it (${String(err)})` }));
    }
    const now = this.table;
    if (now?.roomId !== roomId) return;
    addDealCheck(now, check);
    this.render();
  }

  private toggleDeal(key: string, scroll = false): void {
    this.openDeal = this.openDeal === key ? null : key;
    this.render();
    if (scroll && this.openDeal !== null) {
      this.root.querySelector(`details[data-deal="${CSS.escape(key)}"]`)?.scrollIntoView({ block: "nearest" });
    }
  }

  // --- what the player does

  private join(room: TeenPattiRoom): void {
    this.joining = { kind: "join", room, code: "" };
    this.notice = "";
    this.conn?.send("ResJoinRoom", { userId: this.userId, confId: room.confId, gameId: kGameId });
    this.render();
  }

  private createTable(room: TeenPattiRoom): void {
    this.joining = { kind: "create", room, code: "" };
    this.notice = "";
    this.conn?.send("ResCreateTable", { userId: this.userId, confId: room.confId, gameId: kGameId });
    this.render();
  }

  private joinByCode(raw: string): void {
    const code = raw.trim().toUpperCase();
    if (!code) return;
    this.joining = { kind: "code", room: null, code };
    this.notice = "";
    this.conn?.send("ResJoinRoom", { userId: this.userId, gameId: kGameId, code });
    this.render();
  }

  private leave(): void {
    if (!this.table) return;
    this.leaving = true;
    this.conn?.send("ReqLeaveRoom", { gameId: kGameId, roomId: this.table.roomId, userId: this.userId });
    this.render();
  }

  private act(type: PlayerOptType, amount = 0): void {
    const t = this.table;
    if (!t) return;
    if (type !== PlayerOptType.OPT_SEEN) t.awaiting = true;
    t.tip = "";
    this.conn?.send("ResPlayerOptAction", {
      sitPos: t.mySeat, roomId: t.roomId, gameId: kGameId, userId: this.userId,
      playerOpt: { opt_type: type, bet_amount: amount },
    });
    this.render();
  }

  private toggleSound(): void {
    this.sound.setEnabled(!this.sound.enabled);
    localStorage.setItem(kSoundKey, this.sound.enabled ? "on" : "off");
    this.render();
  }

  private toggleHelp(): void {
    this.helpOpen = !this.helpOpen;
    this.render();
  }

  private onKey(e: KeyboardEvent): void {
    if (e.ctrlKey || e.metaKey || e.altKey) return;
    if (e.target instanceof HTMLInputElement) return;
    const button = this.root.querySelector<HTMLButtonElement>(`button[data-shortcut="${CSS.escape(e.key.toLowerCase())}"]`);
    if (button && !button.disabled) {
      e.preventDefault();
      button.click();
    }
  }

  // Countdowns count down between redraws: each names the moment it runs out.
  private tick(): void {
    for (const el of this.root.querySelectorAll<HTMLElement>("[data-ends]")) {
      el.textContent = String(this.secondsLeft(Number(el.dataset.ends)));
    }
  }

  private secondsLeft(endsAt: number): number {
    return Math.max(0, Math.ceil((endsAt - performance.now()) / 1000));
  }

  // --- drawing

  private render(): void {
    const body = this.screen === "login" || !this.loggedIn ? this.loginView()
      : this.screen === "table" && this.table ? this.tableView(this.table) : this.lobbyView();
    patch(this.root, this.dropped !== null ? [this.droppedView(this.dropped), body] : [body]);
  }

  private droppedView(reason: string): HTMLElement {
    return h("div", { class: "banner", role: "alert" },
             h("span", {}, `Disconnected: ${reason}.`),
             h("button", { "data-key": "reconnect", id: "reconnect", onclick: () => this.connect() }, "Reconnect"));
  }

  private header(): HTMLElement {
    const on = this.sound.enabled;
    return h("header", {},
             h("span", { class: "brand" }, "Teen Patti"),
             h("span", { class: "who" }, this.nickname),
             h("span", { class: "points" }, "Points ",
               h("strong", { id: "points", "aria-live": "polite" }, this.points === null ? "–" : String(this.points))),
             h("button", { class: "tool", id: "sound", "data-key": "sound", "data-shortcut": "m", "aria-pressed": on ? "true" : "false",
                           title: "sound for your turn and a win", onclick: () => this.toggleSound() },
               on ? "Sound on" : "Sound off", h("kbd", {}, "M")),
             h("button", { class: "tool", id: "help-toggle", "data-key": "help", "data-shortcut": "?",
                           "aria-expanded": this.helpOpen ? "true" : "false", onclick: () => this.toggleHelp() },
               "Help", h("kbd", {}, "?")));
  }

  private loginView(): HTMLElement {
    const form = h("form", {
      class: "login panel",
      onsubmit: (e: Event) => {
        e.preventDefault();
        const data = new FormData(e.target as HTMLFormElement);
        this.nickname = String(data.get("nickname") ?? "").trim().slice(0, kNicknameMax);
        this.settings.wsUrl = String(data.get("server") ?? "").trim();
        if (!this.nickname) return;
        localStorage.setItem(kNicknameKey, this.nickname);
        this.connect();
      },
    },
    h("h1", {}, "Teen Patti"),
    h("label", {}, "Nickname", h("input", { name: "nickname", id: "nickname", required: true, maxlength: kNicknameMax,
                                           value: this.nickname, autocomplete: "nickname", "data-key": "nick" })),
    h("label", {}, "Server", h("input", { name: "server", id: "server", required: true, value: this.settings.wsUrl,
                                         "data-key": "server" })),
    h("button", { type: "submit", id: "play", "data-key": "play" }, "Play"),
    h("p", { class: "notice", role: "status" }, this.notice),
    h("p", { class: "small" }, `Player id ${this.userId} (kept in this browser)`));
    return h("main", { class: "screen" }, form);
  }

  private roomView(room: TeenPattiRoom): HTMLElement {
    const standard = isStandard(room);
    const shared = isShared(room);
    const busy = this.joining?.room === room ? this.joining.kind : null;
    const idle = this.joining === null && this.dropped === null;
    const kind = `${standard ? "standard" : "classic"}${shared ? " shared" : ""}`;
    return h("li", { class: `room ${kind}`, "data-conf": room.confId ?? "" },
             h("div", { class: "room-name" }, tableName(room),
               h("span", { class: "badges" },
                 shared ? h("span", { class: "seating" }, "Play with people") : null,
                 h("span", { class: `rules ${standard ? "standard" : "classic"}` }, standard ? "Real points" : "Practice"))),
             h("dl", {},
               h("dt", {}, "Boot"), h("dd", {}, room.boot ?? ""),
               h("dt", {}, "Min buy-in"), h("dd", {}, room.minBuyin ?? ""),
               h("dt", {}, "Chaal limit"), h("dd", {}, room.chaalLimmit ?? ""),
               h("dt", {}, "Pot limit"), h("dd", {}, room.potLimit ?? ""),
               shared ? h("dt", {}, "Playing now") : null,
               shared ? h("dd", { class: "people" }, String(room.people ?? 0)) : null),
             h("button", { class: "join", "data-key": `join-${room.confId}`, "data-conf": room.confId ?? "",
                           disabled: !idle, onclick: () => this.join(room) },
               busy === "join" ? "Joining…" : "Join"),
             shared ? h("button", { class: "create", "data-key": `create-${room.confId}`, "data-conf": room.confId ?? "",
                                    disabled: !idle, onclick: () => this.createTable(room) },
               busy === "create" ? "Opening…" : "Create private table") : null);
  }

  private codeForm(): HTMLElement {
    return h("form", {
      class: "by-code", id: "by-code",
      onsubmit: (e: Event) => {
        e.preventDefault();
        this.joinByCode(String(new FormData(e.target as HTMLFormElement).get("code") ?? ""));
      },
    },
    h("label", {}, "Private table code",
      h("input", { name: "code", id: "code", required: true, minlength: kCodeLength, maxlength: kCodeLength,
                   autocomplete: "off", autocapitalize: "characters", spellcheck: "false", "data-key": "code" })),
    h("button", { type: "submit", id: "join-code", "data-key": "join-code",
                  disabled: this.joining !== null || this.dropped !== null },
      this.joining?.kind === "code" ? "Joining…" : "Join by code"));
  }

  private lobbyView(): HTMLElement {
    const groups = [
      { key: "standard", title: "Real points", rooms: this.rooms.filter(isStandard),
        about: "Standard rules: the boot and every bet come off your points, the winner takes the pot, and the limits hold." },
      { key: "classic", title: "Practice", rooms: this.rooms.filter((r) => !isStandard(r)),
        about: "Classic rules: points never change and the limits are not enforced." },
    ].filter((g) => g.rooms.length > 0);
    return h("main", { class: "screen" }, this.header(), this.helpOpen ? this.helpView(null) : null,
             h("section", { class: "panel lobby" },
               h("h2", {}, "Tables"),
               h("p", { class: "notice", role: "status", id: "lobby-notice" }, this.notice),
               this.rooms.some(isShared) ? this.codeForm() : null,
               groups.length === 0 ? h("p", {}, "Waiting for the table list…")
                 : groups.map((g) => h("section", { class: `group ${g.key}`, "data-group": g.key },
                     h("h3", {}, g.title), h("p", { class: "small" }, g.about),
                     h("ul", { class: "rooms" }, g.rooms.map((r) => this.roomView(r)))))));
  }

  private rulesList(room: TeenPattiRoom | null): HTMLElement {
    const think = `${this.settings.thinkTime} s`;
    if (room !== null && !isStandard(room)) {
      return h("ul", { class: "rules-list" },
        h("li", {}, "Practice table (classic rules): points never change and the limits are not enforced."),
        h("li", {}, "Hands, strongest first: pure sequence (a run of one suit; A-2-3 and Q-K-A count), colour, pair, "
          + "high card. Within a category the larger sum of the points wins, the ace counting 1."),
        h("li", {}, `Boot ${room.boot}; about ${think} for each turn.`));
    }
    const v = (x: string | undefined) => x ?? "?";
    const pot = Number(room?.potLimit ?? 0);
    return h("ul", { class: "rules-list" },
      h("li", {}, room ? `Real points: a boot of ${room.boot} comes off your points at the start of every round, `
        + "and every bet you place; the winner takes the pot." : "Real points: the boot and every bet come off your "
        + "points; the winner takes the pot."),
      h("li", {}, "Blind, you bet the stake or twice it; seen, twice or four times the stake. The larger amount "
        + `doubles the stake, which never goes above the chaal limit${room ? ` of ${v(room.chaalLimmit)}` : ""}.`),
      room && pot > 0 ? h("li", {}, `Pot limit ${pot}: when the pot reaches it, every hand still in is shown and the best wins.`) : null,
      h("li", {}, "Show: only when two players are left; it costs the stake blind, twice the stake seen. On equal "
        + "hands the one who asked loses."),
      h("li", {}, "Side show: once seen, ask the previous player still in, if that player has seen too; it costs "
        + "twice the stake. Accepted, the worse hand packs (the asker's on equal hands); refused, play goes on."),
      h("li", {}, `You have about ${think} for each turn and for an answer; no answer refuses, no move packs.`));
  }

  private helpView(room: TeenPattiRoom | null): HTMLElement {
    const classic = room !== null && !isStandard(room);
    const ranking = classic ? null : h("section", { class: "ranking", "aria-label": "ranking of hands" },
      h("h3", {}, "Hands, strongest first"),
      h("ol", { id: "ranking" }, kExamples.map((cards) => {
        const hand = standardHand(cards);
        return h("li", { "data-category": hand ? kCategoryNames[hand.category] : "" },
                 h("span", { class: "category" }, hand ? kCategoryNames[hand.category] : ""),
                 h("span", { class: "cards" }, cards.map((c) => cardView(c))),
                 h("span", { class: "example" }, hand?.name ?? ""));
      })),
      h("p", { class: "small" }, "The ace is high. Runs from the highest: A-K-Q, A-2-3, K-Q-J, Q-J-10 … 4-3-2; "
        + "K-A-2 is no run. Within a category: trails and runs by their place, colours and high cards by the "
        + "highest card, then the second, then the third, pairs by the pair, then the odd card. Suits never rank."));
    return h("section", { class: "panel help", id: "help", "aria-label": "help" },
      ranking,
      h("section", { class: "table-rules" },
        h("h3", {}, room ? `Rules of ${tableName(room)}` : "Real-point tables"), this.rulesList(room),
        room ? null : h("h3", {}, "Practice tables"),
        room ? null : h("p", { class: "small" }, "Classic rules: points never change and the limits are not enforced.")),
      h("p", { class: "small keys" }, "Keys: S see, 1 and 2 the two amounts, P pack, H show, D side show, A and R "
        + "accept and refuse, L leave, M sound, ? this help."));
  }

  private seatView(t: Table, seat: Seat): HTMLElement {
    const place = placeOf(seat.sitPos, t.mySeat);
    const kind = seat.isPerson === null ? "" : seat.isPerson ? " person" : " robot";
    const turn = t.turnSeat === seat.sitPos;
    const won = t.result?.winners.includes(seat.sitPos) ?? false;
    const cards = seat.cards.length > 0 ? seat.cards.map((c) => cardView(c))
      : Array.from({ length: seat.dealt }, () => cardView(null));
    const hand = handAt(t, seat.sitPos);
    const state = seat.isPacked ? "packed" : seat.isSeen ? "seen" : seat.cards.length > 0 ? "shown" : seat.dealt > 0 ? "blind" : "";
    return h("div", {
      class: `seat place-${place}${kind}${turn ? " turn" : ""}${seat.isPacked ? " packed" : ""}${won ? " won" : ""}`,
      "data-seat": seat.sitPos,
      "aria-label": `${nameAt(t, seat.sitPos)}${kind ? `,${kind}` : ""}${turn ? ", to act" : ""}${seat.isPacked ? ", packed" : ""}`,
    },
    h("div", { class: "who" }, avatar(seat.avatar, seat.nickname),
      seat.isDealer ? h("span", { class: "dealer", title: "dealer" }, "D") : null,
      turn ? h("span", { class: "countdown", title: "seconds left", "data-ends": t.turnEndsAt },
               String(this.secondsLeft(t.turnEndsAt))) : null),
    h("div", { class: "name" }, seat.sitPos === t.mySeat ? `${seat.nickname} (you)` : seat.nickname),
    seat.isPerson === null || seat.sitPos === t.mySeat ? null
      : h("div", { class: "kind" }, seat.isPerson ? "Player" : "Robot"),
    h("div", { class: "cards" }, cards),
    hand ? h("div", { class: "hand", "data-category": kCategoryNames[hand.category] }, hand.name) : null,
    h("div", { class: "state" }, won ? "winner" : state));
  }

  private actionBar(t: Table, c: Choices): HTMLElement {
    const button = (key: string, label: string, enabled: boolean, run: () => void, shortcut?: string) =>
      h("button", { "data-key": key, "data-action": key, "data-shortcut": shortcut, disabled: !enabled,
                    "aria-keyshortcuts": shortcut?.toUpperCase(), onclick: run },
        label, shortcut ? h("kbd", {}, shortcut.toUpperCase()) : null);
    const bets = c.bets.length > 0 ? c.bets : [{ type: PlayerOptType.OPT_CHAAL, amount: 0 }];
    const main = h("div", { class: "actions", role: "group", "aria-label": "actions" },
      button("see", "See cards", c.see, () => this.act(PlayerOptType.OPT_SEEN), "s"),
      bets.map((bet, i) => button(`bet-${i}`, bet.amount > 0 ? betLabel(bet) : "Chaal", c.bets.length > 0,
                                  () => this.act(bet.type, bet.amount), String(i + 1))),
      button("pack", "Pack", c.pack, () => this.act(PlayerOptType.OPT_PACKED), "p"),
      button("show", c.show ? `Show ${c.show.amount}` : "Show", c.show !== null,
             () => c.show && this.act(c.show.type, c.show.amount), "h"),
      button("sideshow", c.sideShow ? `Side show ${c.sideShow.amount}` : "Side show", c.sideShow !== null,
             () => c.sideShow && this.act(c.sideShow.type, c.sideShow.amount), "d"),
      button("leave", "Leave", !this.leaving && this.dropped === null, () => this.leave(), "l"));
    if (!c.answerSideShow || t.sideShow === null) return main;
    return h("div", { class: "action-area" },
      h("div", { class: "ask", role: "alertdialog", "aria-label": "side show request" },
        h("span", {}, `${nameAt(t, t.sideShow.from)} asks you for a side show.`),
        h("span", { class: "countdown", title: "seconds left to answer", "data-ends": t.answerEndsAt },
          String(this.secondsLeft(t.answerEndsAt))),
        button("agree", "Accept", true, () => this.act(PlayerOptType.OPT_AGREESITESHOW), "a"),
        button("refuse", "Refuse", true, () => this.act(PlayerOptType.OPT_REFUSESITESHOW), "r")),
      main);
  }

  private turnText(t: Table): string {
    const asked = awaitedAnswer(t);
    if (asked !== null && asked !== t.mySeat) return `Side show: waiting for ${nameAt(t, asked)}'s answer`;
    if (t.code && t.seats.size < 2) return "Waiting for another player: share the code";
    if (t.turnSeat === null) return "";
    return t.turnSeat === t.mySeat ? "Your turn" : `${nameAt(t, t.turnSeat)} to act`;
  }

  private tableView(t: Table): HTMLElement {
    const l = t.limits;
    const seats = [...t.seats.values()].sort((a, b) => a.sitPos - b.sitPos).map((s) => this.seatView(t, s));
    const conf = this.tableConf;
    const standard = isStandard(conf);
    const result = t.result === null ? null : h("div", { class: "result", id: "result", role: "status" }, resultLine(t));
    const dealMark = t.result === null || t.dealCheck === null ? null : this.dealMark(t.dealCheck);
    return h("main", { class: "screen table-screen" }, this.header(), this.helpOpen ? this.helpView(conf) : null,
      h("div", { class: "table-info", id: "table-info" },
        h("span", { class: "table-name" }, tableName(conf)),
        t.code ? h("span", { class: "private", id: "private" }, "Private table ",
          h("strong", { id: "table-code" }, t.code), " ",
          h("a", { id: "table-link", href: codeLink(t.code), target: "_blank", rel: "noopener" }, "link to join")) : null,
        conf ? h("span", { class: `rules ${standard ? "standard" : "classic"}` }, standard ? "Real points" : "Practice") : null,
        h("span", {}, `Boot ${conf?.boot ?? "?"}`),
        conf ? h("span", {}, `Chaal limit ${conf.chaalLimmit}`) : null,
        conf && Number(conf.potLimit) > 0 ? h("span", {}, `Pot limit ${conf.potLimit}`) : null,
        h("span", { class: "turn-text", id: "turn-text", role: "status" }, this.turnText(t))),
      h("section", { class: "felt", "aria-label": "table" },
        seats,
        h("div", { class: "center" },
          h("div", { class: "pot" }, "Pot ", h("strong", { id: "pot" }, t.pot === null ? "–" : String(t.pot))),
          h("div", { class: "limits", id: "limits" },
            `Blind ${l.minBlindBet}–${l.maxBlindBet} · Chaal ${l.minCheelBet}–${l.maxCheelBet}`),
          result, dealMark)),
      this.actionBar(t, this.dropped === null ? choices(t) : kNoChoices),
      h("section", { class: "log panel", "aria-label": "table log" },
        t.tip ? h("p", { class: "tip", id: "tip", role: "status" }, t.tip) : null,
        h("ol", { id: "log" }, t.log.slice(-30).reverse().map((line) => this.logLine(line)))));
  }

  // The mark of the round's deal: calm when it checks out, loud when it does not; the seeds are in the log.
  private dealMark(check: DealCheck): HTMLElement {
    const ok = check.verdict?.ok ?? false;
    const key = dealKey(check.roomId, check.deal);
    return h("button", {
      class: `deal-mark ${ok ? "ok" : "bad"}`, id: "deal-mark", "data-key": "deal-mark", "aria-controls": "log",
      "aria-expanded": this.openDeal === key ? "true" : "false", title: "the seeds of this deal",
      onclick: () => this.toggleDeal(key, true),
    },
    h("span", { "aria-hidden": "true" }, ok ? "✓ " : "⚠ "),
    ok ? "deal verified" : `deal NOT verified: ${check.verdict?.why ?? ""}`);
  }

  private logLine(line: LogLine): HTMLElement {
    const d = line.deal;
    if (!d) return h("li", { class: `log-${line.kind}` }, line.text);
    const key = dealKey(d.roomId, d.deal);
    const state = d.verdict === null ? "unchecked" : d.verdict.ok ? "ok" : "bad";
    const seed = (term: string, value: string) => [h("dt", {}, term), h("dd", {}, value)];
    // The page keeps the open state: a redraw builds the element afresh, closed.
    return h("li", { class: `log-deal ${state}` },
      h("details", { open: this.openDeal === key, "data-deal": key },
        h("summary", { onclick: (e: Event) => { e.preventDefault(); this.toggleDeal(key); } }, line.text),
        h("dl", { class: "seeds" },
          seed("Deal", `${d.deal} at table ${d.roomId}`),
          seed("Commitment", d.commitment || "none came"),
          seed("Server seed", d.serverSeed),
          seed("Client seed", d.clientSeed || "none counted"),
          seed("Your seed", d.mySeed || "none sent"))));
  }
}
