// The table as this client knows it, updated from the server's messages, and the actions that make sense in
// it. No DOM here: the view reads this state and draws it.
import { PlayerOptType, type ReqCard, type ReqPlayer, type ReqRound, type ResBet } from "../gen/proto_types";
import type { Incoming } from "./proto";

export const kSeats = 5;
export const kGameId = "teen_patti";

// Room.Status values of the snapshot.
export const RoomStatusWaiting = 0;
export const RoomStatusDealing = 1;
export const RoomStatusPlaying = 2;
export const RoomStatusEnd = 3;

export interface Card {
  color: number;
  point: number;
}

export interface Seat {
  id: string;
  sitPos: number;
  nickname: string;
  avatar: string;
  isDealer: boolean;
  isSeen: boolean;
  isPacked: boolean;
  cards: Card[]; // face up: our own after seeing, anybody's at a show or an accepted side show
  dealt: number; // cards dealt to the seat so far this round (deal notices), 0 to 3
}

export interface LogLine {
  text: string;
  kind: "action" | "result";
}

export interface Table {
  roomId: string;
  mySeat: number;
  status: number;
  seats: Map<number, Seat>;
  turnSeat: number | null;
  turnSince: number; // performance.now() when the turn was announced
  pot: number;
  limits: Required<ResBet>;
  winner: { sitPos: number; pot: number } | null;
  sideShowFrom: number | null; // the initiator of a side show we are asked to answer
  awaiting: boolean; // an action of ours is on its way; buttons wait for the server's answer
  log: LogLine[];
  tip: string;
}

const kLogLines = 60;
const kActionTip = /^玩家.*选择了OPT_[A-Z]+$/;

function limitsOf(bet: ResBet | undefined): Required<ResBet> {
  return {
    minBlindBet: bet?.minBlindBet ?? 0,
    maxBlindBet: bet?.maxBlindBet ?? 0,
    minCheelBet: bet?.minCheelBet ?? 0,
    maxCheelBet: bet?.maxCheelBet ?? 0,
    roomMinBet: bet?.roomMinBet ?? 0,
    roomMaxBet: bet?.roomMaxBet ?? 0,
  };
}

function cardsOf(cards: ReqCard[] | undefined): Card[] {
  return (cards ?? []).map((c) => ({ color: c.Color ?? 0, point: c.Point ?? 0 }));
}

function seatOf(p: ReqPlayer, before: Seat | undefined): Seat {
  return {
    id: p.Id ?? "",
    sitPos: p.SitPos ?? 0,
    nickname: p.Nickname || p.Id || "?",
    avatar: p.Avatar ?? "",
    isDealer: p.IsDealer ?? false,
    isSeen: p.IsSeen ?? false,
    isPacked: p.IsPacked ?? false,
    cards: before && before.id === p.Id ? before.cards : [],
    dealt: before && before.id === p.Id ? before.dealt : 0,
  };
}

export function newTable(roomId: string, mySeat: number, players: ReqPlayer[], status: number,
                         limits: ResBet | undefined): Table {
  const table: Table = {
    roomId, mySeat, status, seats: new Map(), turnSeat: null, turnSince: 0, pot: 0, limits: limitsOf(limits),
    winner: null, sideShowFrom: null, awaiting: false, log: [], tip: "",
  };
  // A snapshot taken while a round is played (a resumed seat) has every hand dealt.
  const dealt = status === RoomStatusPlaying || status === RoomStatusEnd ? 3 : 0;
  for (const p of players) table.seats.set(p.SitPos ?? 0, { ...seatOf(p, undefined), dealt });
  return table;
}

export function nameAt(table: Table, sitPos: number): string {
  if (sitPos === table.mySeat) return "You";
  return table.seats.get(sitPos)?.nickname ?? `seat ${sitPos}`;
}

function addLog(table: Table, text: string, kind: LogLine["kind"]): void {
  table.log.push({ text, kind });
  if (table.log.length > kLogLines) table.log.splice(0, table.log.length - kLogLines);
}

// A round that starts without a fresh snapshot (a snapshot too long for one message is not sent) still starts
// with clean seats: the first boot after a decided round clears them.
function startRound(table: Table): void {
  table.winner = null;
  table.sideShowFrom = null;
  table.pot = 0;
  for (const seat of table.seats.values()) {
    seat.cards = [];
    seat.dealt = 0;
    seat.isSeen = seat.isPacked = false;
  }
}

// How the log tells an action: [said of us, said of another player].
const kActionWords: Partial<Record<PlayerOptType, [string, string]>> = {
  [PlayerOptType.OPT_SEEN]: ["see your cards", "sees the cards"],
  [PlayerOptType.OPT_PACKED]: ["pack", "packs"],
  [PlayerOptType.OPT_CHAAL]: ["play chaal", "plays chaal"],
  [PlayerOptType.OPT_BLIND]: ["play blind", "plays blind"],
  [PlayerOptType.OPT_SHOW]: ["show", "shows"],
  [PlayerOptType.OPT_ANTE]: ["pay the boot", "pays the boot"],
  [PlayerOptType.OPT_SITESHOW]: ["ask for a side show", "asks for a side show"],
  [PlayerOptType.OPT_REFUSESITESHOW]: ["refuse the side show", "refuses the side show"],
  [PlayerOptType.OPT_AGREESITESHOW]: ["show your cards in the side show", "shows the cards in the side show"],
};

function applyRound(table: Table, round: ReqRound): void {
  const type: PlayerOptType = round.playerOpt?.opt_type ?? PlayerOptType.OPT_NONE;
  const sitPos = round.roundSitPos ?? 0;
  if (type === PlayerOptType.OPT_ANTE && (table.winner !== null || table.status === RoomStatusEnd)) {
    startRound(table);
  }
  if (type === PlayerOptType.OPT_ANTE) table.status = RoomStatusDealing;
  table.limits = limitsOf(round.resBet);
  const seat = table.seats.get(sitPos);
  const cards = cardsOf(round.playerOpt?.seenCards);
  switch (type) {
    case PlayerOptType.OPT_SEEN:
      if (seat) seat.isSeen = true;
      if (seat && cards.length > 0) seat.cards = cards;
      break;
    case PlayerOptType.OPT_PACKED:
      if (seat) seat.isPacked = true;
      break;
    case PlayerOptType.OPT_SHOW:
    case PlayerOptType.OPT_AGREESITESHOW:
      if (seat && cards.length > 0) seat.cards = cards;
      break;
    default:
      break;
  }
  if (sitPos === table.turnSeat && [PlayerOptType.OPT_CHAAL, PlayerOptType.OPT_BLIND, PlayerOptType.OPT_PACKED,
    PlayerOptType.OPT_REFUSESITESHOW].includes(type)) {
    table.turnSeat = null;
  }
  if (sitPos === table.mySeat) table.awaiting = false;
  const words = kActionWords[type];
  if (words !== undefined) addLog(table, `${nameAt(table, sitPos)} ${words[sitPos === table.mySeat ? 0 : 1]}`, "action");
}

// Applies one message addressed to the table. Answers false for messages that are not the table's business.
export function applyToTable(table: Table, m: Incoming, now: number): boolean {
  switch (m.name) {
    case "ReqRound":
      applyRound(table, m.msg);
      return true;
    case "ReqDealCard": {
      const seat = table.seats.get(m.msg.sitPos ?? 0);
      if (seat) seat.dealt = Math.max(seat.dealt, (m.msg.index ?? 0) + 1);
      return true;
    }
    case "ReqPlayerAction":
      table.turnSeat = m.msg.sitPos ?? 0;
      table.turnSince = now;
      table.status = RoomStatusPlaying;
      table.awaiting = false;
      return true;
    case "ReqBet":
      table.pot = m.msg.betAmount ?? 0;
      return true;
    case "ReqPlayerList": {
      const seats = new Map<number, Seat>();
      for (const p of m.msg.ReqPlayers ?? []) seats.set(p.SitPos ?? 0, seatOf(p, table.seats.get(p.SitPos ?? 0)));
      table.seats = seats;
      return true;
    }
    case "ReqResult": {
      const sitPos = m.msg.roundSitPos ?? 0;
      table.winner = { sitPos, pot: m.msg.result ?? 0 };
      table.status = RoomStatusEnd;
      table.turnSeat = null;
      table.sideShowFrom = null;
      table.awaiting = false;
      addLog(table, `${nameAt(table, sitPos)} ${sitPos === table.mySeat ? "win" : "wins"} the pot of ${table.winner.pot}`,
             "result");
      return true;
    }
    case "SiteShowRequest":
      if ((m.msg.OpponentSitPos ?? 0) === table.mySeat) table.sideShowFrom = m.msg.InitiatorSitPos ?? 0;
      return true;
    case "ReqRoomTipsMessage": {
      // "玩家%s选择了%s" repeats the action the log already shows; any other text (a refusal) is shown.
      const text = m.msg.msg ?? "";
      if (!kActionTip.test(text)) table.tip = text;
      table.awaiting = false;
      return true;
    }
    default:
      return false;
  }
}

export interface Bet {
  type: PlayerOptType;
  amount: number;
}

// What the player may do now. Amounts come from the current limits: blind while the cards are unseen, chaal
// once seen, each with the smaller and the larger allowed stake.
export interface Choices {
  see: boolean;
  bets: Bet[];
  pack: boolean;
  show: Bet | null;
  sideShow: Bet | null;
  answerSideShow: boolean;
}

function inPlay(table: Table): Seat[] {
  return [...table.seats.values()].filter((s) => !s.isPacked);
}

// The nearest seat before `sitPos`, counting down and round the table, whose player is still in.
export function previousInPlay(table: Table, sitPos: number): Seat | undefined {
  for (let step = 1; step < kSeats; ++step) {
    const seat = table.seats.get((sitPos - step + kSeats) % kSeats);
    if (seat && !seat.isPacked) return seat;
  }
  return undefined;
}

export const kNoChoices: Choices = { see: false, bets: [], pack: false, show: null, sideShow: null, answerSideShow: false };

export function choices(table: Table): Choices {
  const me = table.seats.get(table.mySeat);
  const none = kNoChoices;
  if (!me || table.awaiting || table.winner !== null) return none;
  const dealt = me.dealt > 0 || table.status === RoomStatusPlaying;
  const myTurn = table.turnSeat === table.mySeat && table.status === RoomStatusPlaying && !me.isPacked;
  const out: Choices = { ...none, see: dealt && !me.isSeen && !me.isPacked, answerSideShow: table.sideShowFrom !== null };
  if (!myTurn || table.sideShowFrom !== null) return out;
  const l = table.limits;
  const [type, low, high] = me.isSeen
    ? [PlayerOptType.OPT_CHAAL, l.minCheelBet, l.maxCheelBet]
    : [PlayerOptType.OPT_BLIND, l.minBlindBet, l.maxBlindBet];
  out.bets = [...new Set([low, high])].filter((a) => a > 0).map((amount) => ({ type, amount }));
  out.pack = true;
  const players = inPlay(table);
  if (players.length === 2) {
    out.show = { type: PlayerOptType.OPT_SHOW, amount: me.isSeen ? l.minCheelBet : l.minBlindBet };
  }
  if (players.length >= 3 && me.isSeen && previousInPlay(table, table.mySeat)?.isSeen) {
    out.sideShow = { type: PlayerOptType.OPT_SITESHOW, amount: l.minCheelBet };
  }
  return out;
}
