#include "game/teen/round.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "events/event.h"
#include "game/teen/broadcast.h"
#include "game/teen/cards.h"
#include "game/teen/classic_rules.h"
#include "game/teen/drain.h"
#include "game/teen/game_config.h"
#include "game/teen/hand_record.h"
#include "game/teen/robot_strategy.h"
#include "game/teen/seating.h"
#include "platform/logger.h"
#include "platform/random.h"
#include "user/user_data.h"

namespace teen {
namespace {

using namespace std::chrono_literals;

constexpr platform::Duration kNextRoundDelay = 5s;
constexpr int32_t kSiteShowInitiatorSitPos = 0;
constexpr platform::Duration kBootDelay = 300ms;
constexpr platform::Duration kHandsDelay = 2s;
constexpr platform::Duration kDealNoticeGap = 300ms;
constexpr platform::Duration kFirstTurnAfterHands = 3s;
constexpr platform::Duration kDealAfterNextRound = 2s;
// At a shared table a person who lets this many turns in a row time out is stood up.
constexpr int kMissedTurnsToStandUp = 3;
constexpr int kCardsPerHand = 3;
constexpr platform::Duration kNextTurnDelay = 1s;
constexpr platform::Duration kSeeDelay = 1s;
constexpr uint64_t kChaalDelaySpread = 5;  // The chaal follows the see step after 1 to 5 s.
constexpr platform::Duration kAnswerDelayMin = 2s;
constexpr uint64_t kAnswerDelaySpread = 5;  // A side-show answer comes 2 to 6 s after the request.
constexpr uint64_t kDrawSteps = 1000;       // Chances are drawn in steps of a thousandth.

// The turn passes on (room::Room::SetNextRound).
void passTurn(GameGuard& g, room::Room& room) {
  room.SetNextRound();
  g.Debug("SetNextRound: 下一个操作的玩家座位：{}", room.turnSeat());
}

// The person at the seat of a shared table let too many turns go by: told so, let go, and the seat frees
// when the next round begins.
void standUp(GameGuard& g, room::Room& room, int32_t sitPos) {
  const room::Player* p = room.GetPlayerBySitPos(sitPos);
  if (p == nullptr || p->IsRobot()) return;
  ReqLeaveRoom leave;
  leave.set_gameid(events::TeenPattiGameId);
  leave.set_roomid(room.id());
  leave.set_userid(p->Id);
  leave.set_leavereason(fmt::format("missed {} turns in a row", kMissedTurnsToStandUp));
  g.Send(p->Agent, std::move(leave));
  if (p->UserData && p->UserData->Room_id == room.id()) p->UserData->Room_id = "0";
  if (p->Agent) g.game().ForgetSeat(g, *p->Agent, room.id());
  g.Debug("Player {} stood up at room {}: {} turns missed", p->Id, room.id(), kMissedTurnsToStandUp);
  room.StandUp(sitPos);
  retireIfUnreachable(g, room.shared_from_this());
}

}  // namespace
// ---- Show and side show

namespace {

const char* decisionName(Decision how) {
  switch (how) {
    case Decision::Show:
      return "show";
    case Decision::SideShow:
      return "side show";
    case Decision::LastOneIn:
      return "last one in";
    case Decision::PotLimit:
      break;
  }
  return "pot limit";
}

// The strongest hand still in among `players` by the classic ranking (compareCards), or null; the hands a
// comparison came down to the suits for are left sorted by point at the table.
const room::Player* classicBest(room::Room& room, const std::vector<const room::Player*>& players) {
  std::vector<int32_t> seats;
  std::vector<room::Hand> hands;
  for (const room::Player* p : players) {
    if (p->IsPacked()) continue;
    seats.push_back(p->SitPos);
    hands.push_back(p->HandCards);
  }
  const std::optional<size_t> best = compareCards(hands);
  for (size_t i = 0; i < seats.size(); ++i) room.SetCards(seats[i], std::move(hands[i]));
  return best ? room.GetPlayerBySitPos(seats[*best]) : nullptr;
}

ReqRound revealMsg(room::Room& room, const room::Player& p, PlayerOptType type) {
  ReqRound msg = newRoundMsg(room, p.SitPos, p.Id, type);
  for (room::Card card : p.HandCards) *msg.mutable_playeropt()->add_seencards() = room::ToReqCard(card);
  return msg;
}

}  // namespace

void revealHand(GameGuard& g, room::Room& room, const room::Player& p, PlayerOptType type) {
  SendRoundMsgToAll(g, room, revealMsg(room, p, type));
}

void settleShowdownWith(GameGuard& g, room::Room& room,
                        const std::function<std::vector<const room::Player*>()>& pickWinners, Decision how,
                        RevealPayment payment) {
  for (auto& p : room.players()) {
    if (p->IsPacked()) continue;
    ReqRound msg = revealMsg(room, *p, OPT_SHOW);
    if (p.get() != payment.By) {
      SendRoundMsgToAll(g, room, std::move(msg));
      continue;
    }
    msg.mutable_playeropt()->set_bet_amount(user::PointsOnWire(payment.Amount));
    SendRoundMsgToAll(g, room, std::move(msg));
    if (!p->IsRobot()) sendPlayerPoints(g, room, *p);
  }
  std::vector<int32_t> winners;
  for (const room::Player* w : pickWinners()) winners.push_back(w->SitPos);
  if (!winners.empty()) {
    settleWinners(g, room, winners, how);
  } else {
    g.Error("所有玩家都弃牌了");
  }
  g.game().After(g, kNextRoundDelay, room.shared_from_this(),
                 [](GameGuard& g2, room::Room& r) { startNextRound(g2, r); });
}

void settleShowdown(GameGuard& g, room::Room& room, Decision how) {
  settleShowdownWith(
      g, room,
      [&room]() -> std::vector<const room::Player*> {
        if (room.standard()) {
          const room::Player* dealer = room.GetDealerPlayer();
          return bestStandardHands(room.GetPlayersBySitPos(dealer ? dealer->SitPos : 0));
        }
        std::vector<const room::Player*> showdown;
        for (const auto& p : room.players()) showdown.push_back(p.get());
        const room::Player* best = classicBest(room, showdown);
        if (best == nullptr) return {};
        return {best};
      },
      how);
}

bool checkShow(GameGuard& g, room::Room& room, int32_t sitPos) {
  const ClassicCheck check = CheckClassicShow(tableStateOf(g, room), sitPos);
  g.Debug("{}", check.Trace);
  return check.Allowed;
}

void show(GameGuard& g, room::Room& room, int32_t sitPos, int32_t) {
  if (!checkShow(g, room, sitPos)) {
    g.Debug("Player {} cannot show cards, conditions not met.", sitPos);
    return;
  }
  const room::Player* p = room.GetPlayerBySitPos(sitPos);
  recordAction(g, room, sitPos, OPT_SHOW, 0);
  if (!p->IsRobot()) sendPlayerPoints(g, room, *p);
  settleShowdown(g, room, Decision::Show);
}

namespace {

bool provesDeals(GameGuard& g, const room::Room& room) {
  const TeenPattiRoom* conf = findConf(g.game().Config(), room.confId());
  return conf != nullptr && conf->Dealing == Deals::Provable;
}

// Before the boots of a provable deal: every person at the table learns what the table has committed to.
void commitDeal(GameGuard& g, room::Room& room) {
  room.CommitDeal(g.game().Rng(g).SecretBytes(room::kServerSeedBytes));
  ReqDealCommit commit;
  commit.set_roomid(room.id());
  commit.set_deal(static_cast<int32_t>(room.deals()));
  commit.set_commitment(room.proof()->Commitment);
  forEachReceiver(room, [&](const room::Player& p) {
    if (!p.IsRobot()) g.Send(p.Agent, commit);
  });
}

}  // namespace

void revealDeal(GameGuard& g, room::Room& room) {
  const room::DealProof* proof = room.proof();
  if (!proof) return;
  ReqDealReveal reveal;
  reveal.set_roomid(room.id());
  reveal.set_deal(static_cast<int32_t>(room.deals()));
  reveal.set_serverseed(room::ToHex(proof->ServerSeed));
  reveal.set_clientseed(proof->ClientSeed);
  forEachReceiver(room, [&](const room::Player& p) {
    if (!p.IsRobot()) g.Send(p.Agent, reveal);
  });
}

void sendResult(GameGuard& g, room::Room& room, const std::vector<int32_t>& winners, Decision how) {
  g.Debug("发送结果: {}", room.pot());
  ReqResult msg;
  msg.set_roundsitpos(winners.front());
  msg.set_result(room.pot());
  if (room.standard()) {
    msg.set_decidedby(decisionName(how));
    for (int32_t seat : winners) msg.add_winners(seat);
  }
  sendToPlayers(g, room, std::move(msg));
}

void settleWinners(GameGuard& g, room::Room& room, const std::vector<int32_t>& winners, Decision how) {
  room.EndRound();
  // The round is decided: its turn notices and robot moves go, and none is armed until the next round.
  g.game().CloseRound(g, room);
  const int64_t pot = room.pot();
  const auto n = static_cast<int64_t>(winners.size());
  for (size_t i = 0; i < winners.size(); ++i) {
    const room::Player* winner = room.GetPlayerBySitPos(winners[i]);
    if (winner == nullptr || winner->IsRobot() || !winner->Agent) continue;
    const int64_t share = pot / n + (i == 0 ? pot % n : 0);
    g.Store(user::AddUserPoint(share, store::PointsReason::Win, winner->Id, *winner->Agent));
    recordWon(room, *winner, share);
    sendPlayerPoints(g, room, *winner);
  }
  sendResult(g, room, winners, how);
  g.game().EndRecord(g, room, winners, decisionName(how));
  revealDeal(g, room);
}

// A player without a robot flag counts as connected while it has an agent, even one whose connection has
// closed: its turns still time out and pack it, and then the round is decided here.
bool decideIfNoConnectedPlayerIn(GameGuard& g, room::Room& room, Decision how) {
  int active = 0;
  for (const auto& p : room.players()) {
    if (p->IsPacked()) continue;
    if (!p->IsRobot() && p->Agent) return false;
    ++active;
  }
  if (active < 2) return false;
  g.Debug("No connected player left in the round of room {}, showing {} hands", room.id(), active);
  settleShowdown(g, room, how);
  return true;
}

bool checkSiteShow(GameGuard& g, room::Room& room, int32_t sitPos) {
  const ClassicCheck check = CheckClassicSideShow(tableStateOf(g, room), sitPos);
  g.Debug("{}", check.Trace);
  return check.Allowed;
}

void site_show(GameGuard& g, room::Room& room, int32_t sitPos, int32_t) {
  const room::Player* requester = room.GetPlayerBySitPos(sitPos);
  if (requester == nullptr) {
    g.Debug("Player with SitPos {} not found.", sitPos);
    return;
  }
  recordAction(g, room, sitPos, OPT_SITESHOW, 0);
  if (!requester->IsRobot()) sendPlayerPoints(g, room, *requester);
  SiteShowRequest request;
  request.set_opponentsitpos(room::SelfSitPos);
  SendSiteShowMsg(g, room, request);
  // An empty seat 0 leaves the announcement without a user id; the table still learns of the request.
  const room::Player* initiator = room.GetPlayerBySitPos(kSiteShowInitiatorSitPos);
  SendRoundMsgToAll(
      g, room, newRoundMsg(room, kSiteShowInitiatorSitPos, initiator ? initiator->Id : "", OPT_SITESHOW));
}

void SendSiteShowMsg(GameGuard& g, room::Room& room, const SiteShowRequest& msg) {
  // Only the seat's player: a person waiting for that robot's seat is not the one asked.
  SiteShowRequest request = msg;
  ForTable(room, request);
  for (const auto& p : room.players()) {
    if (p->Agent && p->SitPos == msg.opponentsitpos()) g.Send(p->Agent, request);
  }
}

void RefuseSiteShow(GameGuard& g, room::Room& room, int32_t sitPos) {
  const room::Player* p = room.GetPlayerBySitPos(sitPos);
  if (p == nullptr) return;
  recordAction(g, room, sitPos, OPT_REFUSESITESHOW, 0);
  SendRoundMsgToAll(g, room, newRoundMsg(room, sitPos, p->Id, OPT_REFUSESITESHOW));
  passTurn(g, room);
  checkRoomStatus(g, room);
}

void AgreeSiteShow(GameGuard& g, room::Room& room, int32_t sitPos) {
  if (!checkSiteShow(g, room, sitPos)) {
    g.Debug("Player {} cannot show cards, conditions not met.", sitPos);
    return;
  }
  // Allowed means the seat is held.
  const room::Player* current = room.GetPlayerBySitPos(sitPos);
  const auto seated = static_cast<int32_t>(room.players().size());
  const int32_t otherSitPos = (sitPos + 1) % seated;
  const room::Player* other = room.GetPlayerBySitPos(otherSitPos);
  if (other == nullptr) {
    g.Debug("Next player with SitPos {} not found.", otherSitPos);
    return;
  }
  const room::Player* winner = classicBest(room, {current, other});
  if (winner == nullptr) {
    g.Error("到这就错误了SiteShowResult");
    return;
  }
  const room::Player* loser = winner == current ? other : current;
  recordAction(g, room, sitPos, OPT_AGREESITESHOW, 0);
  recordSideShowLost(g, room, loser->SitPos);
  room.Pack(loser->SitPos);
  g.Debug("Player {} has packed, they lose the showdown.", loser->Id);
  revealHand(g, room, *current, OPT_AGREESITESHOW);
  revealHand(g, room, *other, OPT_AGREESITESHOW);
  if (decideIfNoConnectedPlayerIn(g, room, Decision::SideShow)) return;
  passTurn(g, room);
  checkRoomStatus(g, room);
}

// ---- Dealing

namespace {

// The dealer of the coming round. When the population step has just removed the robot made dealer, nobody is
// marked: the seated player with the lowest seat then deals, so that every round has a first turn.
const room::Player* dealerOf(GameGuard& g, room::Room& room) {
  if (const room::Player* dealer = room.GetDealerPlayer()) return dealer;
  const room::Player* lowest = nullptr;
  for (auto& p : room.players()) {
    if (lowest == nullptr || p->SitPos < lowest->SitPos) lowest = p.get();
  }
  if (lowest != nullptr) {
    room.MakeDealer(lowest->SitPos);
    g.Debug("Dealer left the table, setting player {} at seat {} as dealer", lowest->Id, lowest->SitPos);
  }
  return lowest;
}

// The seats of a dealing order (at most six, each 0 to 5), three bits each from the lowest: small enough for
// a step to hold without an allocation of its own.
uint32_t packSeats(const std::vector<int32_t>& order) {
  uint32_t seats = 0;
  for (size_t i = order.size(); i-- > 0;) seats = seats << 3 | static_cast<uint32_t>(order[i]);
  return seats;
}

int32_t seatOf(uint32_t seats, int i) { return static_cast<int32_t>(seats >> (3 * i) & 7); }

// Step B: the hands, then the deal notices three times round the table, then the first turn. The order is
// the seats fixed at step A; a seat left since then still takes its three cards off the deck.
void dealHands(GameGuard& g, room::Room& room, const std::vector<int32_t>& order, int32_t dealerSitPos) {
  if (room.proof()) room.DealProvably();
  for (int32_t sitPos : order) {
    room::Hand hand = room.TakeHand();
    recordHand(room, sitPos, hand);
    room.SetCards(sitPos, std::move(hand));
  }
  // Notice k, kDealNoticeGap after the one before, gives card k / n to the seat k % n of the order.
  const int n = static_cast<int>(order.size());
  g.game().AfterEach(g, platform::Duration::zero(), kDealNoticeGap, kCardsPerHand * n,
                     room.shared_from_this(),
                     [seats = packSeats(order), n](GameGuard& g2, room::Room& r, int k) {
                       notifyPlayerDealCard(g2, r, seatOf(seats, k % n), k / n);
                     });
  // Armed after the notices: the notice due at the same instant goes out first. The first turn begins the
  // round's turn chain (a notice scheduled since, by an action out of turn, replaces it); the end of the
  // dealing is a round step right after it. A round decided while it was being dealt (the connected player
  // packed) gets neither, and as only that step ends the dealing, the round is still being dealt when the
  // first turn is announced.
  g.game().AfterInChain(
      g, kFirstTurnAfterHands, room.shared_from_this(), g.game().NewTurnChain(g, room),
      [dealerSitPos](GameGuard& g2, room::Room& r) { notifyPlayerAction(g2, r, dealerSitPos, OPT_SELECT); });
  g.game().After(
      g, kFirstTurnAfterHands, room.shared_from_this(), [](GameGuard&, room::Room& r) { r.StartPlaying(); },
      room::TimerPhase::Round);
}

}  // namespace

void startDealCard(GameGuard& g, room::Room& room) {
  // A private table waits for a second person (the join that seats one deals).
  if (!room.code().empty() && room.People() < 2) return;
  // A provable deal's deck follows from its seeds when the hands are dealt.
  const bool provable = provesDeals(g, room);
  if (!provable) room.NewDeck(orderedDeck(), g.game().Rng(g));
  g.Debug("r.Status: {}", room.status());
  if (room.status() != room::RoomStatusWaiting) return;
  const room::Player* dealer = dealerOf(g, room);
  if (dealer == nullptr) return;  // Nobody seated: no round to deal.
  room.BeginDealing(dealer->SitPos);
  if (provable) commitDeal(g, room);
  recordRoundStart(g, room);

  std::vector<int32_t> order;
  for (const room::Player* p : room.GetPlayersBySitPos(dealer->SitPos)) order.push_back(p->SitPos);

  const int32_t boot = getAnte(g.game().Config(), room.confId());
  g.game().AfterEach(g, kBootDelay, platform::Duration::zero(), static_cast<int>(order.size()),
                     room.shared_from_this(),
                     [seats = packSeats(order), boot](GameGuard& g2, room::Room& r, int i) {
                       ante(g2, r, seatOf(seats, i), boot);
                     });
  g.game().After(g, kHandsDelay, room.shared_from_this(),
                 [order, dealerSitPos = dealer->SitPos](GameGuard& g2, room::Room& r) {
                   dealHands(g2, r, order, dealerSitPos);
                 });
}

void ante(GameGuard& g, room::Room& room, int32_t sitPos, int32_t betAmount) {
  const room::Player* p = room.GetPlayerBySitPos(sitPos);
  if (p == nullptr) return;
  if (room.standard() && !payBoot(g, room, *p, betAmount)) return;
  room.AddBet(betAmount);
  recordAction(g, room, sitPos, OPT_ANTE, betAmount);
  SendRoundMsgToAll(g, room, newRoundMsg(room, sitPos, p->Id, OPT_ANTE));
  if (!p->IsRobot()) sendPlayerPoints(g, room, *p);
  scheduleRoomBet(g, room);
}

void notifyPlayerDealCard(GameGuard& g, room::Room& room, int32_t sitPos, int32_t index) {
  ReqDealCard msg;
  msg.set_sitpos(sitPos);
  msg.set_index(index);
  sendToPlayers(g, room, std::move(msg));
}

void setNextDealer(GameGuard& g, room::Room& room, int32_t) {
  if (room.players().empty()) return;
  const room::Player& first = *room.players().front();
  room.MakeDealer(first.SitPos);
  g.Debug("No dealer found, setting player {} as dealer", first.Id);
}

void startNextRound(GameGuard& g, room::Room& room) {
  if (g.game().Draining(g)) {
    retireForDrain(g, room.shared_from_this());
    return;
  }
  room.NewRound();
  g.game().OpenRound(g, room);
  if (room.standard()) openStandardRound(g, room);
  setNextDealer(g, room, -1);
  g.Debug("Starting round {} for room {}", room.round(), room.id());
  if (room.shared()) {
    reseatForNextRound(g, room);
  } else {
    changeRobotPopulation(g, room);
  }
  sendCurrentRoundInfo(g, room);
  // The dump, then dealing as an entry of its own.
  g.game().After(g, kDealAfterNextRound, room.shared_from_this(), [](GameGuard& g2, room::Room& r) {
    printPlayersInfo(g2, r);
    g2.game().After(g2, platform::Duration::zero(), r.shared_from_this(),
                    [](GameGuard& g3, room::Room& r3) { startDealCard(g3, r3); });
  });
}

// ---- Turns

namespace {

std::string optTypeName(PlayerOptType type) {
  if (PlayerOptType_IsValid(type)) return PlayerOptType_Name(type);
  return std::to_string(static_cast<int>(type));
}

// A classic chaal or blind raises the limits as RaisedLimits says.
void placeClassicBet(GameGuard& g, room::Room& room, int32_t sitPos, int32_t betAmount, PlayerOptType type) {
  placeBet(g, room, sitPos, betAmount, type,
           RaisedLimits(betLimitsOf(room.limits()), betAmount,
                        getRoomChaalLimmit(g.game().Config(), room.confId())));
}

}  // namespace

// Chaal and blind differ only in the action they announce. The turn passes before the bet is recorded, so
// the next notice names the seat after the one whose turn it was.
void placeBet(GameGuard& g, room::Room& room, int32_t sitPos, int32_t betAmount, PlayerOptType type,
              const BetLimits& limits) {
  const room::Player* p = room.GetPlayerBySitPos(sitPos);
  if (p == nullptr) return;
  passTurn(g, room);
  room.AddBet(betAmount);
  recordAction(g, room, sitPos, type, betAmount);
  room.SetLimits(toResBet(limits));
  ReqRound echo = newRoundMsg(room, sitPos, p->Id, type);
  if (room.standard()) echo.mutable_playeropt()->set_bet_amount(betAmount);
  SendRoundMsgToAll(g, room, std::move(echo));
  if (!p->IsRobot()) sendPlayerPoints(g, room, *p);
  checkRoomStatus(g, room);
  scheduleRoomBet(g, room);
}

void recvPlayerOptAction(GameGuard& g, room::Room& room, int32_t sitPos, const PlayerOpt& opt) {
  const room::Player* p = room.GetPlayerBySitPos(sitPos);
  if (p == nullptr) return;
  const PlayerOptType type = opt.opt_type();
  // At a standard table the action is judged first: a refusal changes nothing and only the actor hears of it.
  std::optional<Accepted> standard;
  if (room.standard()) {
    standard = judgeStandardAction(g, room, sitPos, opt);
    if (!standard) return;
  }
  sendRoomDynamicMsg(g, room, fmt::format("玩家{}选择了{}", room::GetNickname(*p), optTypeName(type)));
  room.ActedAt(sitPos);

  if (standard) {
    applyStandardAction(g, room, sitPos, type, *standard);
  } else if (type == OPT_SEEN) {
    seen(g, room, sitPos);
  } else {
    cancelOptTimeout(g, room, *p, sitPos);
    const int32_t betAmount = opt.bet_amount();
    switch (type) {
      case OPT_PACKED:
        packed(g, room, sitPos);
        break;
      case OPT_CHAAL:
        chaal(g, room, sitPos, betAmount);
        break;
      case OPT_BLIND:
        blind(g, room, sitPos, betAmount);
        break;
      case OPT_SITESHOW:
        site_show(g, room, sitPos, betAmount);
        break;
      // The answers run right after this entry, so the player list below goes out first.
      case OPT_SHOW:
        g.game().After(g, platform::Duration::zero(), room.shared_from_this(),
                       [sitPos, betAmount](GameGuard& g2, room::Room& r) { show(g2, r, sitPos, betAmount); });
        break;
      case OPT_REFUSESITESHOW:
        g.game().After(g, platform::Duration::zero(), room.shared_from_this(),
                       [sitPos](GameGuard& g2, room::Room& r) { RefuseSiteShow(g2, r, sitPos); });
        break;
      case OPT_AGREESITESHOW:
        g.game().After(g, platform::Duration::zero(), room.shared_from_this(),
                       [sitPos](GameGuard& g2, room::Room& r) { AgreeSiteShow(g2, r, sitPos); });
        break;
      default:
        break;
    }
  }
  updateAllPlayerInfo(g, room);
}

void seen(GameGuard& g, room::Room& room, int32_t sitPos) {
  const room::Player* p = room.GetPlayerBySitPos(sitPos);
  if (p == nullptr) return;
  room.See(sitPos);
  recordAction(g, room, sitPos, OPT_SEEN, 0);
  ReqRound msg = newRoundMsg(room, sitPos, p->Id, OPT_SEEN);
  if (!p->IsRobot()) {
    for (room::Card card : p->HandCards) *msg.mutable_playeropt()->add_seencards() = room::ToReqCard(card);
  }
  SendRoundMsgToAll(g, room, std::move(msg));
}

void packed(GameGuard& g, room::Room& room, int32_t sitPos) {
  const room::Player* p = room.GetPlayerBySitPos(sitPos);
  if (p == nullptr) return;
  room.Pack(sitPos);
  recordAction(g, room, sitPos, OPT_PACKED, 0);
  // A decided round is not decided again: a second result would start the next round twice.
  if (room.status() == room::RoomStatusEnd) return;
  // At a standard table the pack is announced before anything it decides, so that the table hears of every
  // pack; a classic table announces only a pack that passes the turn on.
  const auto announce = [&] { SendRoundMsgToAll(g, room, newRoundMsg(room, sitPos, p->Id, OPT_PACKED)); };
  if (room.standard()) announce();
  auto [onlyOne, winnerSitPos] = room.IsOnlyOneNotPacked();
  if (onlyOne) {
    settleWinners(g, room, {winnerSitPos}, Decision::LastOneIn);
    g.game().After(g, kNextRoundDelay, room.shared_from_this(),
                   [](GameGuard& g2, room::Room& r) { startNextRound(g2, r); });
    return;
  }
  if (decideIfNoConnectedPlayerIn(g, room, Decision::Show)) return;
  passTurn(g, room);
  if (!room.standard()) announce();
  checkRoomStatus(g, room);
}

void chaal(GameGuard& g, room::Room& room, int32_t sitPos, int32_t betAmount) {
  placeClassicBet(g, room, sitPos, betAmount, OPT_CHAAL);
}

void blind(GameGuard& g, room::Room& room, int32_t sitPos, int32_t betAmount) {
  placeClassicBet(g, room, sitPos, betAmount, OPT_BLIND);
}

void checkRoomStatus(GameGuard& g, room::Room& room) {
  if (room.status() == room::RoomStatusEnd) return;
  g.Debug("checkRoomStatus:下一个操作的玩家座位：{}", room.turnSeat());
  // A step of a new turn chain: a round decided during the pause (a show) announces no further turn, and a
  // notice still pending (an action out of turn) gives way to this one.
  g.game().AfterInChain(
      g, kNextTurnDelay, room.shared_from_this(), g.game().NewTurnChain(g, room),
      [](GameGuard& g2, room::Room& r) { notifyPlayerAction(g2, r, r.turnSeat(), OPT_SELECT); });
}

void notifyPlayerAction(GameGuard& g, room::Room& room, int32_t sitPos, PlayerOptType optType) {
  const room::Player* p = room.GetPlayerBySitPos(sitPos);
  if (p == nullptr) return;
  if (p->IsRobot()) robotOpt(g, room, sitPos, optType);
  const auto think = std::chrono::seconds(g.game().Config().ThinkTime);
  ReqPlayerAction msg;
  msg.set_sitpos(sitPos);
  msg.mutable_playeropt()->set_opt_type(optType);
  if (room.standard()) {
    room.SetTurnDue(g.game().Now(g) + think);
    msg.set_msleft(MillisecondsOnWire(think));
  }
  ForTable(room, msg);
  for (const room::Player* q : room.GetPlayersBySitPos(sitPos)) {
    g.Send(q->Agent, msg);
    if (q->SitPos == sitPos && !q->IsRobot()) {
      addPlayerOptTimeout(g, room, *q, think);
    }
  }
  for (const auto& w : room.waiting()) g.Send(w->Agent, msg);
}

void addPlayerOptTimeout(GameGuard& g, room::Room& room, const room::Player& player,
                         platform::Duration timeout) {
  // The time-out is cancelled when the player acts or leaves and when the table is retired. A seat can
  // change hands without a leave (a player removed from the list): the player who left and the one seated
  // there since are different players.
  g.game().AfterTurn(g, timeout, room.shared_from_this(), player,
                     [playerId = player.Id, sitPos = player.SitPos](GameGuard& g2, room::Room& r) {
                       const room::Player* p = r.GetPlayerBySitPos(sitPos);
                       if (p == nullptr || p->Id != playerId) return;
                       packed(g2, r, sitPos);
                       if (r.shared() && r.MissTurn(sitPos) >= kMissedTurnsToStandUp) standUp(g2, r, sitPos);
                     });
}

bool leaveTable(GameGuard& g, const RoomPtr& room, const std::string& userId) {
  const room::Player* leaver = nullptr;
  for (const auto& p : room->players()) {
    if (!p->IsRobot() && p->UserData && p->UserData->Id == userId) leaver = p.get();
  }
  if (leaver == nullptr) {
    // A person waiting for a seat only goes.
    const bool left = takeOffTable(g, room, userId);
    if (left && !room->retired()) offerSeats(g, *room);
    return left;
  }
  const bool playing = room->status() == room::RoomStatusDealing || room->status() == room::RoomStatusPlaying;
  if (room->shared() && playing && !leaver->IsPacked()) {
    cancelOptTimeout(g, *room, *leaver, leaver->SitPos);
    packed(g, *room, leaver->SitPos);
  }
  const bool left = takeOffTable(g, room, userId);
  if (room->shared() && !room->retired()) {
    updateAllPlayerInfo(g, *room);
    offerSeats(g, *room);
  }
  return left;
}

void closeTables(GameGuard& g, const platform::Agent& agent) {
  for (const RoomPtr& room : g.game().TakeSeats(g, agent)) {
    const room::Player* seated = nullptr;
    forEachReceiver(*room, [&](const room::Player& p) {
      if (p.Agent.get() == &agent) seated = &p;
    });
    if (room->shared() && seated != nullptr && seated->UserData) {
      leaveTable(g, room, seated->UserData->Id);
    } else {
      closeSeat(g, room, agent);
    }
  }
}

void cancelOptTimeout(GameGuard& g, room::Room& room, const room::Player& player, int32_t sitPos) {
  g.game().CancelTurn(g, room, player.Id, sitPos);
}

// ---- The standard rules at the turn
namespace {

int64_t chaalLimmitOf(GameGuard& g, const room::Room& room) {
  return getRoomChaalLimmit(g.game().Config(), room.confId());
}

void setLimits(GameGuard& g, room::Room& room) {
  room.SetLimits(toResBet(
      StandardLimits(room.stake(), getAnte(g.game().Config(), room.confId()), chaalLimmitOf(g, room))));
}

// A payment into the pot: off a connected player's points, from the house for a robot. The caller tells
// the player its points (the bet and the boot announce them on their own path).
void pay(GameGuard& g, room::Room& room, const room::Player& p, int64_t amount, store::PointsReason reason) {
  if (p.IsRobot() || !p.Agent) return;
  g.Store(user::AddUserPoint(-amount, reason, p.Id, *p.Agent));
  recordPaid(room, p, amount);
}

void refuse(GameGuard& g, room::Room& room, int32_t sitPos, const Refused& r) {
  const room::Player* p = room.GetPlayerBySitPos(sitPos);
  g.Debug("refused action at seat {} of room {}: {}", sitPos, room.id(), r.Reason);
  if (p == nullptr || !p->Agent) return;
  ReqRoomTipsMessage tips;
  tips.set_msg(r.Reason);
  ForTable(room, tips);
  g.Send(p->Agent, std::move(tips));
}

// The echo of a payment to the table, with the amount paid; a connected payer's points follow it.
void echoPayment(GameGuard& g, room::Room& room, const room::Player& p, PlayerOptType type, int64_t paid) {
  ReqRound echo = newRoundMsg(room, p.SitPos, p.Id, type);
  echo.mutable_playeropt()->set_bet_amount(static_cast<int32_t>(paid));
  SendRoundMsgToAll(g, room, std::move(echo));
  if (!p.IsRobot()) sendPlayerPoints(g, room, p);
}

// Asks the player at `asked` for the side show of `requester`, who paid `paid`: a robot answers after its
// usual delay, a connected player has its think time, after which no answer is a refusal.
void askSideShow(GameGuard& g, room::Room& room, const room::Player& requester, const room::Player& asked,
                 int64_t paid) {
  room.AskSideShow(room::SideShowAsk{requester.SitPos, asked.SitPos});
  SiteShowRequest request;
  request.set_initiatorsitpos(requester.SitPos);
  request.set_opponentsitpos(asked.SitPos);
  SendSiteShowMsg(g, room, request);
  echoPayment(g, room, requester, OPT_SITESHOW, paid);
  if (asked.IsRobot()) {
    robotAnswerSideShow(g, room, asked.SitPos);
    return;
  }
  g.game().AfterTurn(g, std::chrono::seconds(g.game().Config().ThinkTime), room.shared_from_this(), asked,
                     [playerId = asked.Id, seat = asked.SitPos](GameGuard& g2, room::Room& r) {
                       const room::Player* p = r.GetPlayerBySitPos(seat);
                       if (p == nullptr || p->Id != playerId) return;
                       PlayerOpt no;
                       no.set_opt_type(OPT_REFUSESITESHOW);
                       recvPlayerOptAction(g2, r, seat, no);
                     });
}

// The side show was accepted: the worse hand packs (the requester's on equal hands), both hands are shown
// and the turn passes on from the requester.
void settleSideShow(GameGuard& g, room::Room& room, const room::Player& requester,
                    const room::Player& asked) {
  const room::Player& loser = requesterWins(requester.HandCards, asked.HandCards) ? asked : requester;
  recordAction(g, room, asked.SitPos, OPT_AGREESITESHOW, 0);
  recordSideShowLost(g, room, loser.SitPos);
  room.Pack(loser.SitPos);
  revealHand(g, room, requester, OPT_AGREESITESHOW);
  revealHand(g, room, asked, OPT_AGREESITESHOW);
  if (decideIfNoConnectedPlayerIn(g, room, Decision::SideShow)) return;
  passTurn(g, room);
  checkRoomStatus(g, room);
}

}  // namespace

TableState tableStateOf(GameGuard& g, room::Room& room) {
  TableState t;
  t.Status = room.status();
  t.TurnSeat = room.turnSeat();
  t.Stake = room.stake();
  t.ChaalLimmit = chaalLimmitOf(g, room);
  t.Pending = room.pendingSideShow();
  for (const auto& p : room.players()) {
    SeatState s;
    s.Seat = p->SitPos;
    s.Id = p->Id;
    s.In = !p->IsPacked();
    s.Seen = p->IsSeen();
    s.HasHand = !p->HandCards.empty();
    s.Pays = !p->IsRobot();
    s.Points = p->UserData ? p->UserData->Points : 0;
    t.Seats.push_back(s);
  }
  return t;
}

std::optional<Accepted> judgeStandardAction(GameGuard& g, room::Room& room, int32_t sitPos,
                                            const PlayerOpt& opt) {
  Judgement j = JudgeAction(tableStateOf(g, room), sitPos, opt.opt_type(), opt.bet_amount());
  if (const auto* r = std::get_if<Refused>(&j)) {
    recordAction(g, room, sitPos, opt.opt_type(), opt.bet_amount(), r->Reason);
    refuse(g, room, sitPos, *r);
    return std::nullopt;
  }
  return std::get<Accepted>(j);
}

void applyStandardAction(GameGuard& g, room::Room& room, int32_t sitPos, PlayerOptType type,
                         const Accepted& a) {
  const room::Player* p = room.GetPlayerBySitPos(sitPos);
  if (p == nullptr) return;
  const room::Player* other = room.GetPlayerBySitPos(a.Other);
  // The other player of a show or side show sits at the table while the round lasts; a table whose connected
  // player has gone is retired before any answer could come.
  const bool needsOther =
      a.What == Effect::Show || a.What == Effect::AskSideShow || a.What == Effect::AcceptSideShow;
  if (needsOther && other == nullptr) return;
  switch (a.What) {
    case Effect::See:
      seen(g, room, sitPos);
      return;
    case Effect::Pack:
      cancelOptTimeout(g, room, *p, sitPos);
      packed(g, room, sitPos);
      return;
    case Effect::Bet:
      cancelOptTimeout(g, room, *p, sitPos);
      pay(g, room, *p, a.Pay, type == OPT_BLIND ? store::PointsReason::Blind : store::PointsReason::Chaal);
      room.SetStake(a.Stake);
      setLimits(g, room);
      placeBet(g, room, sitPos, static_cast<int32_t>(a.Pay), type, betLimitsOf(room.limits()));
      endIfPotLimitReached(g, room);
      return;
    case Effect::Show:
      cancelOptTimeout(g, room, *p, sitPos);
      pay(g, room, *p, a.Pay, store::PointsReason::Show);
      room.AddBet(static_cast<int32_t>(a.Pay));
      recordAction(g, room, sitPos, OPT_SHOW, a.Pay);
      scheduleRoomBet(g, room);
      settleShowdownWith(
          g, room,
          [p, other]() -> std::vector<const room::Player*> {
            return {requesterWins(p->HandCards, other->HandCards) ? p : other};
          },
          Decision::Show, RevealPayment{p, a.Pay});
      return;
    case Effect::AskSideShow:
      cancelOptTimeout(g, room, *p, sitPos);
      pay(g, room, *p, a.Pay, store::PointsReason::SideShow);
      room.AddBet(static_cast<int32_t>(a.Pay));
      recordAction(g, room, sitPos, OPT_SITESHOW, a.Pay);
      scheduleRoomBet(g, room);
      if (potLimitReached(g, room)) {
        echoPayment(g, room, *p, OPT_SITESHOW, a.Pay);
        endIfPotLimitReached(g, room);
        return;
      }
      askSideShow(g, room, *p, *other, a.Pay);
      return;
    case Effect::AcceptSideShow:
      cancelOptTimeout(g, room, *p, sitPos);
      room.EndSideShow();
      settleSideShow(g, room, *other, *p);
      return;
    case Effect::RefuseSideShow:
      cancelOptTimeout(g, room, *p, sitPos);
      room.EndSideShow();
      RefuseSiteShow(g, room, sitPos);
      return;
  }
}

void openStandardRound(GameGuard& g, room::Room& room) {
  room.SetStake(getAnte(g.game().Config(), room.confId()));
  room.EndSideShow();
  setLimits(g, room);
}

bool payBoot(GameGuard& g, room::Room& room, const room::Player& player, int32_t boot) {
  const int64_t points = player.UserData ? player.UserData->Points : 0;
  if (!player.IsRobot() && points < boot) {
    ReqLeaveRoom leave;
    leave.set_gameid(events::TeenPattiGameId);
    leave.set_roomid("0");
    leave.set_userid(player.Id);
    leave.set_leavereason(fmt::format("Not enough points to pay the boot of {}: you have {}.", boot, points));
    g.Send(player.Agent, std::move(leave));
    if (player.UserData) player.UserData->Room_id = "0";
    const std::string id = player.Id;
    takeOffTable(g, room.shared_from_this(), id);
    return false;
  }
  pay(g, room, player, boot, store::PointsReason::Boot);
  return true;
}

bool potLimitReached(GameGuard& g, const room::Room& room) {
  if (room.status() == room::RoomStatusEnd) return false;
  const TeenPattiRoom* conf = findConf(g.game().Config(), room.confId());
  const int64_t limit = conf == nullptr ? 0 : conf->PotLimit.Value();
  return limit > 0 && room.pot() >= limit;
}

bool endIfPotLimitReached(GameGuard& g, room::Room& room) {
  if (!potLimitReached(g, room)) return false;
  g.Debug("The pot of room {} reached its limit: every hand still in is shown", room.id());
  settleShowdown(g, room, Decision::PotLimit);
  return true;
}

// ---- Robots

namespace {

PlayerOpt robotMove(PlayerOptType type) {
  PlayerOpt opt;
  opt.set_opt_type(type);
  return opt;
}

double draw(GameGuard& g) { return static_cast<double>(g.game().Rng(g).Uniform(kDrawSteps)) / kDrawSteps; }

double strengthOf(const room::Player& p) { return HandStrength(rankStandard(p.HandCards)); }

// The robot's move at a standard table, judged like any other: a move the rules would refuse becomes a pack.
PlayerOpt standardMove(GameGuard& g, room::Room& room, const room::Player& robot) {
  const TableState table = tableStateOf(g, room);
  RobotView view;
  view.Strength = strengthOf(robot);
  view.Seen = robot.IsSeen();
  view.Stake = room.stake();
  view.Boot = getAnte(g.game().Config(), room.confId());
  view.Amounts = AmountsAt(table.Stake, table.ChaalLimmit);
  for (const SeatState& s : table.Seats) view.PlayersIn += s.In ? 1 : 0;
  view.SideShowOpen = std::holds_alternative<Accepted>(JudgeAction(table, robot.SitPos, OPT_SITESHOW, 0));
  const double packDraw = draw(g);
  const RobotMove move = ChooseRobotMove(view, packDraw, draw(g));
  PlayerOpt opt = robotMove(move.Type);
  opt.set_bet_amount(static_cast<int32_t>(move.Amount));
  if (std::holds_alternative<Refused>(JudgeAction(table, robot.SitPos, move.Type, move.Amount))) {
    g.Error("robot move {} of {} refused at room {}: it packs", static_cast<int>(move.Type), move.Amount,
            room.id());
    opt = robotMove(OPT_PACKED);
  }
  return opt;
}

}  // namespace

// The selection itself is a table step: it runs, and logs, even when the round is decided meanwhile; the
// see and the chaal are steps of the turn chain the notice belongs to, so a move whose round has ended
// (decided, or a new round begun) or whose turn has been announced again since (an action out of turn) is
// never made. Robots leave only when a new round begins, so the robot is still at its seat when its move
// runs. A turn announced while the round is still being dealt (a client may act out of turn) is played like
// any other.
void robotOpt(GameGuard& g, room::Room& room, int32_t sitPos, PlayerOptType optType) {
  if (optType != OPT_SELECT) return;
  g.game().After(g, platform::Duration::zero(), room.shared_from_this(),
                 [sitPos, chain = room.timers().Chain()](GameGuard& g2, room::Room& r) {
                   robotSelect(g2, r, sitPos, chain);
                 });
}

void robotSelect(GameGuard& g, room::Room& room, int32_t sitPos, room::TableTimers::ChainId chain) {
  g.Debug("robotSelect, sitPos: {}", sitPos);
  g.game().AfterInChain(g, kSeeDelay, room.shared_from_this(), chain,
                        [sitPos, chain](GameGuard& g2, room::Room& r) {
                          if (g2.game().Rng(g2).Uniform(2) == 0) {
                            const bool isSeen = r.GetPlayerBySitPos(sitPos)->IsSeen();
                            g2.Debug("isSeen: {}", isSeen);
                            if (!isSeen) recvPlayerOptAction(g2, r, sitPos, robotMove(OPT_SEEN));
                          }
                          g2.Debug("robotChaal, sitPos: {}", sitPos);
                          robotChaal(g2, r, sitPos, chain);
                        });
}

void robotChaal(GameGuard& g, room::Room& room, int32_t sitPos, room::TableTimers::ChainId chain) {
  const auto extra = static_cast<int64_t>(g.game().Rng(g).Uniform(kChaalDelaySpread));
  g.game().AfterInChain(g, std::chrono::seconds(extra + 1), room.shared_from_this(), chain,
                        [sitPos](GameGuard& g2, room::Room& r) {
                          if (r.standard()) {
                            if (const room::Player* robot = r.GetPlayerBySitPos(sitPos)) {
                              recvPlayerOptAction(g2, r, sitPos, standardMove(g2, r, *robot));
                            }
                            return;
                          }
                          PlayerOpt chaalMove = robotMove(OPT_CHAAL);
                          chaalMove.set_bet_amount(RobotChaalBet);
                          recvPlayerOptAction(g2, r, sitPos, chaalMove);
                        });
}

void robotAnswerSideShow(GameGuard& g, room::Room& room, int32_t sitPos) {
  const auto extra = static_cast<int64_t>(g.game().Rng(g).Uniform(kAnswerDelaySpread));
  g.game().After(
      g, kAnswerDelayMin + std::chrono::seconds(extra), room.shared_from_this(),
      [sitPos](GameGuard& g2, room::Room& r) {
        const room::Player* robot = r.GetPlayerBySitPos(sitPos);
        if (robot == nullptr) return;
        const bool accept = RobotAcceptsSideShow(strengthOf(*robot), draw(g2));
        recvPlayerOptAction(g2, r, sitPos, robotMove(accept ? OPT_AGREESITESHOW : OPT_REFUSESITESHOW));
      },
      room::TimerPhase::Round);
}

}  // namespace teen
