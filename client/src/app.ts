// The page: login, the table configurations, the table. One connection at a time; every message from the
// server updates the state, and every change of state draws the current screen again (patched into the page,
// so focus and clicks survive the redraw).
import { PlayerOptType, type TeenPattiRoom } from "../gen/proto_types";
import { avatar } from "./avatar";
import { Connection } from "./connection";
import { h, patch } from "./dom";
import { hasField, type Incoming } from "./proto";
import {
  applyToTable, choices, kGameId, kNoChoices, kSeats, nameAt, newTable, type Bet, type Card, type Choices, type Seat, type Table,
} from "./table";

export interface Settings {
  wsUrl: string;
  thinkTime: number; // seconds a player has for a turn, for the countdown
  token: string; // login token handed over by the operator's site (?token=), or ""
}

type Screen = "login" | "lobby" | "table";

const kUserIdKey = "teenpatti.userId";
const kNicknameKey = "teenpatti.nickname";
const kNicknameMax = 24;
const kConnecting = "Connecting…";

function storedUserId(): string {
  let id = localStorage.getItem(kUserIdKey);
  if (!id) {
    const bytes = crypto.getRandomValues(new Uint8Array(8));
    id = "web-" + [...bytes].map((b) => b.toString(16).padStart(2, "0")).join("");
    localStorage.setItem(kUserIdKey, id);
  }
  return id;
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

export class App {
  private readonly userId = storedUserId();
  private nickname = localStorage.getItem(kNicknameKey) ?? "";
  private conn: Connection | null = null;
  private screen: Screen = "login";
  private loggedIn = false;
  private points: number | null = null;
  private rooms: TeenPattiRoom[] = [];
  private table: Table | null = null;
  private tableConf: TeenPattiRoom | null = null;
  private joining: TeenPattiRoom | null = null;
  private leaving = false;
  private notice = ""; // the lobby's or the login's message: a refusal, an error
  private dropped: string | null = null;

  constructor(private readonly root: HTMLElement, private readonly settings: Settings) {
    document.addEventListener("keydown", (e) => this.onKey(e));
    window.setInterval(() => this.tick(), 250);
    this.render();
  }

  // --- the session

  private connect(): void {
    this.conn?.close();
    this.dropped = null;
    this.loggedIn = false;
    this.table = null;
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
    if (this.table && applyToTable(this.table, m, performance.now())) {
      this.render();
      return;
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
        // A seat kept from a dropped connection comes back with its own snapshot, which may come first.
        this.screen = this.table ? "table" : "lobby";
        this.conn?.send("ResGameInfo", { gameId: kGameId });
        break;
      case "ReqGameInfo":
        this.rooms = m.msg.teenPattiRoomList?.teenPattiRoom ?? [];
        break;
      case "ReqUserInfo":
        if (m.msg.UserId === this.userId) this.points = m.msg.Points ?? 0;
        break;
      case "ReqJoinRoom": {
        const info = m.msg.roomInfo;
        const previous = this.table?.roomId === m.msg.roomId ? this.table : null;
        this.table = newTable(m.msg.roomId ?? "", m.msg.sitPos ?? 4, info?.ReqPlayers ?? [], info?.Status ?? 0,
                              info?.BetInfo);
        if (previous) this.table.log = previous.log;
        if (this.joining) this.tableConf = this.joining;
        this.joining = null;
        this.screen = "table";
        break;
      }
      case "ReqLeaveRoom":
        this.onLeave(m.msg.roomId ?? "", m.msg.leaveReason ?? "");
        break;
      default:
        break;
    }
    this.render();
  }

  private onLeave(roomId: string, reason: string): void {
    if (this.joining && roomId === "0" && !this.leaving) {
      const need = Number(this.joining.minBuyin);
      const why = this.points !== null && need > this.points
        ? `you hold ${this.points} points and the table needs ${need}`
        : reason && reason !== "0" ? reason : "the server gave no reason";
      this.notice = `Could not join ${this.joining.type || "the table"}: ${why}.`;
      this.joining = null;
      return;
    }
    this.notice = this.leaving ? "" : `You were taken off the table${reason && reason !== "0" ? `: ${reason}` : ""}.`;
    this.leaving = false;
    this.table = null;
    this.screen = "lobby";
  }

  // --- what the player does

  private join(room: TeenPattiRoom): void {
    this.joining = room;
    this.notice = "";
    this.conn?.send("ResJoinRoom", { userId: this.userId, confId: room.confId, gameId: kGameId });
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
    if (type === PlayerOptType.OPT_AGREESITESHOW || type === PlayerOptType.OPT_REFUSESITESHOW) t.sideShowFrom = null;
    this.conn?.send("ResPlayerOptAction", {
      sitPos: t.mySeat, roomId: t.roomId, gameId: kGameId, userId: this.userId,
      playerOpt: { opt_type: type, bet_amount: amount },
    });
    this.render();
  }

  private onKey(e: KeyboardEvent): void {
    if (e.ctrlKey || e.metaKey || e.altKey) return;
    if (e.target instanceof HTMLInputElement) return;
    const button = this.root.querySelector<HTMLButtonElement>(`button[data-shortcut="${e.key.toLowerCase()}"]`);
    if (button && !button.disabled) {
      e.preventDefault();
      button.click();
    }
  }

  private tick(): void {
    const t = this.table;
    const el = this.root.querySelector<HTMLElement>(".countdown");
    if (!t || !el || t.turnSeat === null) return;
    el.textContent = String(this.secondsLeft(t));
  }

  private secondsLeft(t: Table): number {
    return Math.max(0, Math.ceil(this.settings.thinkTime - (performance.now() - t.turnSince) / 1000));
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
    return h("header", {},
             h("span", { class: "brand" }, "Teen Patti"),
             h("span", { class: "who" }, this.nickname),
             h("span", { class: "points" }, "Points ",
               h("strong", { id: "points", "aria-live": "polite" }, this.points === null ? "–" : String(this.points))));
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

  private lobbyView(): HTMLElement {
    const rows = this.rooms.map((room) => {
      const rules = (room as { rules?: string }).rules || "classic";
      const busy = this.joining === room;
      return h("li", { class: "room" },
               h("div", { class: "room-name" }, room.type || `Table ${room.confId}`,
                 h("span", { class: `rules ${rules}` }, rules)),
               h("dl", {},
                 h("dt", {}, "Boot"), h("dd", {}, room.boot ?? ""),
                 h("dt", {}, "Min buy-in"), h("dd", {}, room.minBuyin ?? ""),
                 h("dt", {}, "Chaal limit"), h("dd", {}, room.chaalLimmit ?? ""),
                 h("dt", {}, "Pot limit"), h("dd", {}, room.potLimit ?? "")),
               h("button", { class: "join", "data-key": `join-${room.confId}`, "data-conf": room.confId ?? "",
                             disabled: this.joining !== null || this.dropped !== null, onclick: () => this.join(room) },
                 busy ? "Joining…" : "Join"));
    });
    return h("main", { class: "screen" }, this.header(),
             h("section", { class: "panel lobby" },
               h("h2", {}, "Tables"),
               h("p", { class: "notice", role: "status", id: "lobby-notice" }, this.notice),
               rows.length ? h("ul", { class: "rooms" }, rows) : h("p", {}, "Waiting for the table list…")));
  }

  private seatView(t: Table, seat: Seat): HTMLElement {
    const place = (seat.sitPos - t.mySeat + kSeats) % kSeats;
    const turn = t.turnSeat === seat.sitPos;
    const won = t.winner?.sitPos === seat.sitPos;
    const cards = seat.cards.length > 0 ? seat.cards.map((c) => cardView(c))
      : Array.from({ length: seat.dealt }, () => cardView(null));
    const state = seat.isPacked ? "packed" : seat.isSeen ? "seen" : seat.dealt > 0 ? "blind" : "";
    return h("div", {
      class: `seat place-${place}${turn ? " turn" : ""}${seat.isPacked ? " packed" : ""}${won ? " won" : ""}`,
      "data-seat": seat.sitPos,
      "aria-label": `${nameAt(t, seat.sitPos)}${turn ? ", to act" : ""}${seat.isPacked ? ", packed" : ""}`,
    },
    h("div", { class: "who" }, avatar(seat.avatar, seat.nickname),
      seat.isDealer ? h("span", { class: "dealer", title: "dealer" }, "D") : null,
      turn ? h("span", { class: "countdown", title: "seconds left" }, String(this.secondsLeft(t))) : null),
    h("div", { class: "name" }, seat.sitPos === t.mySeat ? `${seat.nickname} (you)` : seat.nickname),
    h("div", { class: "cards" }, cards),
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
    if (!c.answerSideShow || t.sideShowFrom === null) return main;
    return h("div", { class: "action-area" },
      h("div", { class: "ask", role: "alertdialog", "aria-label": "side show request" },
        h("span", {}, `${nameAt(t, t.sideShowFrom)} asks you for a side show.`),
        button("agree", "Accept", true, () => this.act(PlayerOptType.OPT_AGREESITESHOW), "a"),
        button("refuse", "Refuse", true, () => this.act(PlayerOptType.OPT_REFUSESITESHOW), "r")),
      main);
  }

  private tableView(t: Table): HTMLElement {
    const l = t.limits;
    const seats = [...t.seats.values()].sort((a, b) => a.sitPos - b.sitPos).map((s) => this.seatView(t, s));
    const conf = this.tableConf;
    const rules = (conf as { rules?: string } | null)?.rules || "classic";
    const result = t.winner === null ? null
      : h("div", { class: "result", id: "result", role: "status" },
          `${nameAt(t, t.winner.sitPos)} ${t.winner.sitPos === t.mySeat ? "win" : "wins"} ${t.winner.pot}`);
    const turnText = t.turnSeat === null ? "" : t.turnSeat === t.mySeat ? "Your turn" : `${nameAt(t, t.turnSeat)} to act`;
    return h("main", { class: "screen table-screen" }, this.header(),
      h("div", { class: "table-info" },
        h("span", {}, conf?.type || "Table"), h("span", { class: `rules ${rules}` }, rules),
        h("span", {}, `Boot ${conf?.boot ?? "?"}`), h("span", { class: "turn-text", role: "status" }, turnText)),
      h("section", { class: "felt", "aria-label": "table" },
        seats,
        h("div", { class: "center" },
          h("div", { class: "pot" }, "Pot ", h("strong", { id: "pot" }, String(t.pot))),
          h("div", { class: "limits", id: "limits" },
            `Blind ${l.minBlindBet}–${l.maxBlindBet} · Chaal ${l.minCheelBet}–${l.maxCheelBet}`),
          result)),
      this.actionBar(t, this.dropped === null ? choices(t) : kNoChoices),
      h("section", { class: "log panel", "aria-label": "table log" },
        t.tip ? h("p", { class: "tip", id: "tip" }, t.tip) : null,
        h("ol", { id: "log" }, t.log.slice(-12).reverse().map((line) => h("li", { class: `log-${line.kind}` }, line.text)))));
  }
}
