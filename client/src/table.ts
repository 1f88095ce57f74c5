// The table as this client knows it, updated from the server's messages, and the actions that make sense in
// it. No DOM here: the view reads this state and draws it.
import { PlayerOptType, type ReqCard, type ReqPlayer, type ReqRoom, type ReqRound, type ResBet } from "../gen/proto_types";
import { compareHands, standardHand, type StandardHand } from "./hands";
import type { Incoming } from "./proto";
import { dealingOrder, type SeenDeal, type Verdict } from "./provable";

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
  isPerson: boolean | null; // told at shared tables only; null where the server does not say (a solo table)
}

export interface LogLine {
  text: string;
  kind: "round" | "action" | "result" | "seat" | "deal";
  deal?: DealCheck; // the seeds behind a line of kind "deal"
}

// What the round showed of its deal, for the check of a proven deal once its seeds are revealed.
export interface RoundDeal {
  dealt: number[]; // the seats in the order of the round's first deal notices, which is the dealing order
  booted: number[]; // the seats that paid a boot: all a resumed seat knows of who was dealt
  hands: Map<number, Card[]>; // every hand seen face up, kept when its player leaves
  beforeJoin: boolean; // the round was under way when the snapshot seated us: its commitment came before
}

// A revealed deal and what its check found.
export interface DealCheck {
  roomId: string;
  deal: number;
  commitment: string; // "" when none came
  serverSeed: string;
  clientSeed: string;
  mySeed: string; // the seed this page sent, "" when none
  verdict: Verdict | null; // null when not checked: the round began before we sat down
}

// A side show asked at the table: who asked whom, and whether the answer (an accept) has come. An accepted
// side show lasts until both hands are shown.
export interface SideShow {
  from: number;
  to: number;
  accepted: boolean;
  shown: Set<number>;
}

export interface Result {
  winners: number[];
  pot: number;
  decidedBy: string; // as the server says ("show", "side show", "last one in", "pot limit"), or ""
}

// What the table's configuration tells the model.
export interface TableSetup {
  standard: boolean; // the standard rules: hands are named and ranked the standard way
  boot: number | null; // null when the configuration is unknown
  thinkMs: number; // the countdown of a turn the server announces without msLeft
}

export interface Table extends TableSetup {
  roomId: string;
  code: string; // the private table's code, "" at any other table
  mySeat: number;
  status: number;
  seats: Map<number, Seat>;
  turnSeat: number | null;
  turnEndsAt: number; // performance.now() time at which the turn runs out
  answerEndsAt: number; // the same for our answer to a side show
  pot: number | null; // null when a snapshot's history does not tell it (until the next ReqBet)
  limits: Required<ResBet>;
  result: Result | null;
  sideShow: SideShow | null;
  showReveals: number; // hands shown at a show this round
  awaiting: boolean; // an action of ours is on its way; buttons wait for the server's answer
  sittingOut: boolean; // we sat down during the round being played, which deals us no cards
  log: LogLine[];
  tip: string;
  roundDeal: RoundDeal;
  dealCheck: DealCheck | null; // the check of the round's deal, shown with its result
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
    isPerson: p.IsPerson ?? null,
  };
}

// Where a seat is drawn: place 0 is the bottom of the table, and the places go on round the table in the
// order of play. Our own seat, whatever its number, is place 0.
export function placeOf(sitPos: number, mySeat: number): number {
  return (((sitPos - mySeat) % kSeats) + kSeats) % kSeats;
}

// The messages that belong to one table. At a shared table each names it (roomId); one that names another
// table (one we have just left, whose last messages cross our join elsewhere) must not touch this one.
const kTableMessages: ReadonlySet<string> = new Set([
  "ReqRound", "ReqDealCard", "ReqPlayerAction", "ReqBet", "ReqPlayerList", "ReqResult", "ReqRoomTipsMessage",
  "SiteShowRequest", "NextRound", "ReqDealReveal",
]);

export function isOtherTables(table: Table, m: Incoming): boolean {
  if (!kTableMessages.has(m.name)) return false;
  const roomId = (m.msg as { roomId?: string }).roomId;
  return roomId !== undefined && roomId !== "" && roomId !== table.roomId;
}

// The hand of the seat, named, when the table is standard and the seat's three cards are face up.
export function handAt(table: Table, sitPos: number): StandardHand | null {
  const seat = table.seats.get(sitPos);
  return table.standard && seat ? standardHand(seat.cards) : null;
}

// The entries of the round being played: the history holds earlier rounds too, each closed by a marker that
// carries no action.
function currentRound(rounds: ReqRound[]): ReqRound[] {
  let start = 0;
  rounds.forEach((r, i) => {
    if ((r.playerOpt?.opt_type ?? PlayerOptType.OPT_NONE) === PlayerOptType.OPT_NONE) start = i + 1;
  });
  return rounds.slice(start);
}

const kPaid = [PlayerOptType.OPT_BLIND, PlayerOptType.OPT_CHAAL, PlayerOptType.OPT_SITESHOW];

// The pot from the round's entries: every boot and every paid amount. Unknown (null) when the round's start
// is not among them or a payment's amount is missing.
export function potOf(round: ReqRound[], boot: number | null): number | null {
  if (round.length === 0) return 0;
  if (round[0].playerOpt?.opt_type !== PlayerOptType.OPT_ANTE) return null;
  let pot = 0;
  for (const r of round) {
    const type = r.playerOpt?.opt_type ?? PlayerOptType.OPT_NONE;
    const amount = r.playerOpt?.bet_amount ?? 0;
    if (type === PlayerOptType.OPT_ANTE) {
      if (amount <= 0 && boot === null) return null;
      pot += amount > 0 ? amount : boot ?? 0;
    } else if (type === PlayerOptType.OPT_SHOW) {
      // Every hand still in is shown; the one who asked for the show pays, the others' reveals carry nothing.
      pot += amount;
    } else if (kPaid.includes(type)) {
      if (amount <= 0) return null;
      pot += amount;
    }
  }
  return pot;
}

// A table from the snapshot of ReqJoinRoom. A snapshot taken while a round is played (a resumed seat) brings
// the round's history: it is replayed, so that the log, the cards shown and the pot are those of the round.
export function newTable(roomId: string, mySeat: number, room: ReqRoom | undefined, setup: TableSetup,
                         replay: boolean): Table {
  const status = room?.Status ?? RoomStatusWaiting;
  const table: Table = {
    ...setup, roomId, code: room?.code ?? "", mySeat, status: RoomStatusWaiting, seats: new Map(), turnSeat: null,
    turnEndsAt: 0, answerEndsAt: 0, pot: 0, limits: limitsOf(room?.BetInfo), result: null, sideShow: null,
    showReveals: 0, awaiting: false, sittingOut: false, log: [], tip: "", roundDeal: newRoundDeal(),
    dealCheck: null,
  };
  const players = room?.ReqPlayers ?? [];
  for (const p of players) table.seats.set(p.SitPos ?? 0, seatOf(p, undefined));
  // The seats dealt into the round being played, by their boots: a person who sat down during the round sits
  // it out and holds no cards. Unknown (null) when the history does not reach back to the boots.
  let inRound: Set<number> | null = null;
  if (replay) {
    const round = currentRound(room?.GameRound?.Rounds ?? []);
    for (const r of round) applyRound(table, r);
    table.pot = potOf(round, setup.boot);
    const antes = round.filter((r) => r.playerOpt?.opt_type === PlayerOptType.OPT_ANTE).map((r) => r.roundSitPos ?? 0);
    if (antes.length > 0) inRound = new Set(antes);
  }
  // The snapshot's own figures win over the replay's: a seat packed by a lost side show has no entry of its
  // own, and entries carry the limits current when the snapshot was made.
  table.status = status;
  table.limits = limitsOf(room?.BetInfo);
  const dealt = status === RoomStatusPlaying || status === RoomStatusEnd ? 3 : 0;
  for (const p of players) {
    const seat = table.seats.get(p.SitPos ?? 0);
    if (!seat) continue;
    Object.assign(seat, { isSeen: p.IsSeen ?? false, isPacked: p.IsPacked ?? false, isDealer: p.IsDealer ?? false });
    seat.dealt = inRound === null || inRound.has(seat.sitPos) ? Math.max(seat.dealt, dealt) : 0;
  }
  table.sittingOut = status === RoomStatusPlaying && inRound !== null && !inRound.has(mySeat);
  table.roundDeal.beforeJoin = status !== RoomStatusWaiting;
  return table;
}

export function nameAt(table: Table, sitPos: number): string {
  if (sitPos === table.mySeat) return "You";
  return table.seats.get(sitPos)?.nickname ?? `seat ${sitPos}`;
}

// The name as the object of a sentence: "asks you", "asks Meera".
function objectAt(table: Table, sitPos: number): string {
  return sitPos === table.mySeat ? "you" : nameAt(table, sitPos);
}

// The verb agreeing with the subject: "You chaal", "Meera chaals".
function verb(table: Table, sitPos: number, base: string, third = `${base}s`): string {
  return `${nameAt(table, sitPos)} ${sitPos === table.mySeat ? base : third}`;
}

function addLog(table: Table, text: string, kind: LogLine["kind"], deal?: DealCheck): void {
  table.log.push(deal ? { text, kind, deal } : { text, kind });
  if (table.log.length > kLogLines) table.log.splice(0, table.log.length - kLogLines);
}

function newRoundDeal(): RoundDeal {
  return { dealt: [], booted: [], hands: new Map(), beforeJoin: false };
}

// Cards face up at a seat: drawn there, and kept for the deal's check (a seat's cards go with its player).
function showCards(table: Table, seat: Seat | undefined, sitPos: number, cards: Card[]): void {
  if (cards.length === 0) return;
  if (seat) seat.cards = cards;
  table.roundDeal.hands.set(sitPos, cards);
}

// A round that starts without a fresh snapshot (a snapshot too long for one message is not sent) still starts
// with clean seats: the first boot clears them.
function startRound(table: Table): void {
  table.result = null;
  table.roundDeal = newRoundDeal();
  table.dealCheck = null;
  table.sideShow = null;
  table.showReveals = 0;
  table.pot = 0;
  table.sittingOut = false;
  for (const seat of table.seats.values()) {
    seat.cards = [];
    seat.dealt = 0;
    seat.isSeen = seat.isPacked = false;
  }
}

function shownHand(table: Table, sitPos: number): string {
  return handAt(table, sitPos)?.phrase ?? "the cards";
}

// Both hands of an accepted side show are shown: the worse one packs, the asker's on equal hands. Only the
// standard ranking is known here; at a classic table the player list tells who packed.
function settleSideShow(table: Table, ss: SideShow): void {
  table.sideShow = null;
  const asker = handAt(table, ss.from);
  const asked = handAt(table, ss.to);
  if (!asker || !asked) return;
  const loser = compareHands(asker, asked) > 0 ? ss.to : ss.from;
  const seat = table.seats.get(loser);
  if (seat) seat.isPacked = true;
  addLog(table, `Side show: ${nameAt(table, ss.from)} (${asker.phrase}) against ${objectAt(table, ss.to)} `
    + `(${asked.phrase}): ${verb(table, loser, "lose", "loses")} and ${loser === table.mySeat ? "pack" : "packs"}`,
  "action");
}

function applyRound(table: Table, round: ReqRound): void {
  const type: PlayerOptType = round.playerOpt?.opt_type ?? PlayerOptType.OPT_NONE;
  const sitPos = round.roundSitPos ?? 0;
  const amount = round.playerOpt?.bet_amount ?? 0;
  const paid = amount > 0 ? ` ${amount}` : "";
  const cards = cardsOf(round.playerOpt?.seenCards);
  const seat = table.seats.get(sitPos);
  if (round.resBet) table.limits = limitsOf(round.resBet);
  table.tip = "";
  if (sitPos === table.mySeat) table.awaiting = false;
  switch (type) {
    case PlayerOptType.OPT_ANTE:
      if (table.status !== RoomStatusDealing) {
        startRound(table);
        table.status = RoomStatusDealing;
        const boot = amount > 0 ? amount : table.boot;
        addLog(table, boot === null ? "New round" : `New round: boot ${boot} from each player`, "round");
      }
      if (!table.roundDeal.booted.includes(sitPos)) table.roundDeal.booted.push(sitPos);
      break;
    case PlayerOptType.OPT_SEEN: {
      // A resumed seat is told its own cards again after the snapshot that already showed them.
      const again = seat !== undefined && seat.isSeen && seat.cards.length > 0;
      if (seat) seat.isSeen = true;
      showCards(table, seat, sitPos, cards);
      if (again) break;
      const hand = sitPos === table.mySeat ? handAt(table, sitPos) : null;
      addLog(table, sitPos === table.mySeat ? `You see your cards${hand ? `: ${hand.phrase}` : ""}`
        : `${nameAt(table, sitPos)} sees the cards`, "action");
      break;
    }
    case PlayerOptType.OPT_PACKED:
      if (seat) seat.isPacked = true;
      addLog(table, verb(table, sitPos, "pack"), "action");
      break;
    case PlayerOptType.OPT_CHAAL:
      addLog(table, verb(table, sitPos, "chaal") + paid, "action");
      break;
    case PlayerOptType.OPT_BLIND:
      addLog(table, `${verb(table, sitPos, "play")} blind${paid}`, "action");
      break;
    case PlayerOptType.OPT_SHOW:
      table.sideShow = null;
      if (amount > 0) addLog(table, `${verb(table, sitPos, "pay")} ${amount} for a show`, "action");
      if (seat && cards.length > 0) {
        showCards(table, seat, sitPos, cards);
        table.showReveals += 1;
        addLog(table, `${verb(table, sitPos, "show")} ${shownHand(table, sitPos)}`, "action");
      }
      break;
    case PlayerOptType.OPT_SITESHOW: {
      // The one asked is told alone (SiteShowRequest); everybody else knows it by the rule: the previous
      // player still in.
      const to = table.sideShow?.from === sitPos ? table.sideShow.to : previousInPlay(table, sitPos)?.sitPos;
      if (to === undefined) break;
      table.sideShow = { from: sitPos, to, accepted: false, shown: new Set() };
      table.turnSeat = null;
      addLog(table, `${verb(table, sitPos, "ask")} ${objectAt(table, to)} for a side show`
        + (amount > 0 ? `, paying ${amount}` : ""), "action");
      break;
    }
    case PlayerOptType.OPT_REFUSESITESHOW:
      table.sideShow = null;
      addLog(table, `${verb(table, sitPos, "refuse")} the side show`, "action");
      break;
    case PlayerOptType.OPT_AGREESITESHOW: {
      // Both hands come as answers, the asker's first: the answer itself is the first of them.
      showCards(table, seat, sitPos, cards);
      const ss = table.sideShow;
      if (!ss) break;
      if (!ss.accepted) {
        ss.accepted = true;
        addLog(table, `${verb(table, ss.to, "accept")} the side show`, "action");
      }
      ss.shown.add(sitPos);
      if (ss.shown.has(ss.from) && ss.shown.has(ss.to)) settleSideShow(table, ss);
      break;
    }
    default:
      break;
  }
  if (sitPos === table.turnSeat && [PlayerOptType.OPT_CHAAL, PlayerOptType.OPT_BLIND, PlayerOptType.OPT_PACKED].includes(type)) {
    table.turnSeat = null;
  }
}

// Applies one message addressed to the table. Answers false for messages that are not the table's business.
export function applyToTable(table: Table, m: Incoming, now: number): boolean {
  if (isOtherTables(table, m)) return true;
  switch (m.name) {
    case "ReqRound":
      applyRound(table, m.msg);
      return true;
    case "ReqDealCard": {
      const sitPos = m.msg.sitPos ?? 0;
      const seat = table.seats.get(sitPos);
      if (seat) seat.dealt = Math.max(seat.dealt, (m.msg.index ?? 0) + 1);
      // The first card goes round the table once, seat by seat as the hands were dealt.
      const dealt = table.roundDeal.dealt;
      if ((m.msg.index ?? 0) === 0 && !dealt.includes(sitPos)) dealt.push(sitPos);
      return true;
    }
    case "ReqPlayerAction": {
      const sitPos = m.msg.sitPos ?? 0;
      table.turnSeat = sitPos;
      table.turnEndsAt = now + (m.msg.msLeft ?? table.thinkMs);
      table.status = RoomStatusPlaying;
      table.awaiting = false;
      // The asker keeps the turn while its side show waits for the answer (a resumed seat hears of that turn
      // again); a turn of anybody else, or any turn once it was accepted, means the side show is over.
      if (table.sideShow && (table.sideShow.accepted || table.sideShow.from !== sitPos)) table.sideShow = null;
      return true;
    }
    case "ReqBet":
      table.pot = m.msg.betAmount ?? 0;
      return true;
    case "ReqPlayerList": {
      const seats = new Map<number, Seat>();
      for (const p of m.msg.ReqPlayers ?? []) seats.set(p.SitPos ?? 0, seatOf(p, table.seats.get(p.SitPos ?? 0)));
      logComings(table, table.seats, seats);
      table.seats = seats;
      return true;
    }
    case "ReqResult": {
      const winners = m.msg.winners?.length ? m.msg.winners : [m.msg.roundSitPos ?? 0];
      table.result = { winners, pot: m.msg.result ?? 0, decidedBy: m.msg.decidedBy ?? "" };
      table.status = RoomStatusEnd;
      table.turnSeat = null;
      table.sideShow = null;
      table.awaiting = false;
      table.tip = "";
      addLog(table, resultLine(table), "result");
      return true;
    }
    case "SiteShowRequest":
      if ((m.msg.OpponentSitPos ?? 0) === table.mySeat) {
        table.sideShow = { from: m.msg.InitiatorSitPos ?? 0, to: table.mySeat, accepted: false, shown: new Set() };
        table.answerEndsAt = now + table.thinkMs;
      }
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

// What the page saw of the round's deal, to check it against the revealed seeds. Without the deal notices (a
// resumed seat's snapshot) the boots tell who was dealt, and the order is the dealing rule's.
export function seenDeal(table: Table): SeenDeal {
  const { dealt, booted, hands } = table.roundDeal;
  const dealer = [...table.seats.values()].find((s) => s.isDealer)?.sitPos ?? booted[0] ?? 0;
  return {
    dealing: dealt.length > 0 ? [...dealt] : dealingOrder(dealer, booted, kSeats),
    hands: new Map(hands),
    mySeat: table.mySeat,
    nameOf: (sitPos) => table.seats.get(sitPos)?.nickname ?? `seat ${sitPos}`,
  };
}

export function dealCheckLine(check: DealCheck): string {
  if (check.verdict === null) return `Deal ${check.deal} began before you sat down: not checked`;
  return check.verdict.ok ? `Deal ${check.deal} verified` : `Deal ${check.deal} NOT verified: ${check.verdict.why}`;
}

// The check of a revealed deal: in the log, with its seeds, and with the round's result when it was checked.
export function addDealCheck(table: Table, check: DealCheck): void {
  if (check.verdict !== null) table.dealCheck = check;
  addLog(table, dealCheckLine(check), "deal", check);
}

// People who sat down or got up since the last list, by their ids (a seat may change hands between two lists).
// Robots come and go with every round at a solo table: only people are told.
function logComings(table: Table, before: Map<number, Seat>, after: Map<number, Seat>): void {
  const ids = (seats: Map<number, Seat>) => new Set([...seats.values()].map((s) => s.id));
  const [was, is] = [ids(before), ids(after)];
  const people = (seats: Map<number, Seat>) =>
    [...seats.values()].filter((s) => s.isPerson === true && s.sitPos !== table.mySeat);
  for (const s of people(before)) if (!is.has(s.id)) addLog(table, `${s.nickname} leaves the table`, "seat");
  for (const s of people(after)) if (!was.has(s.id)) addLog(table, `${s.nickname} sits down`, "seat");
}

function listOf(names: string[]): string {
  return names.length < 2 ? names.join("") : `${names.slice(0, -1).join(", ")} and ${names[names.length - 1]}`;
}

// Why the round was won, after the winners and the amount.
const kDecided: Record<string, string> = {
  "show": " at the show",
  "side show": " after the side show",
  "last one in": " — everyone else packed",
  "pot limit": " — pot limit reached: all hands shown",
};

// One line that says who won what and why. Without the server's word on how the round was decided (a
// classic table), hands shown this round mean a show, none that everybody else packed.
export function resultLine(table: Table): string {
  const r = table.result;
  if (!r) return "";
  const decidedBy = r.decidedBy || (table.showReveals > 0 ? "show" : "last one in");
  const who = r.winners.length > 1 ? `${listOf(r.winners.map((s) => nameAt(table, s)))} share`
    : verb(table, r.winners[0], "win");
  const hand = decidedBy === "last one in" ? null : r.winners.map((s) => handAt(table, s)).find((x) => x !== null);
  return `${who} ${r.pot}${hand ? ` with ${hand.phrase}` : ""}${kDecided[decidedBy] ?? ` — ${decidedBy}`}`;
}

// The player whose answer the table waits for, while a side show has been asked and not answered.
export function awaitedAnswer(table: Table): number | null {
  return table.sideShow && !table.sideShow.accepted ? table.sideShow.to : null;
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
  if (!me || table.awaiting || table.result !== null) return none;
  // While a side show is settled nobody acts; only the one asked answers.
  if (table.sideShow) return { ...none, answerSideShow: awaitedAnswer(table) === table.mySeat };
  const dealt = me.dealt > 0 || (table.status === RoomStatusPlaying && !table.sittingOut);
  const myTurn = table.turnSeat === table.mySeat && table.status === RoomStatusPlaying && !me.isPacked;
  const out: Choices = { ...none, see: dealt && !me.isSeen && !me.isPacked };
  if (!myTurn) return out;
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
