/*
 * Decides a teen round by comparing hands and pays out its pot. A show passes checkShow, then
 * settleShowdown picks how winners are found, settleShowdownWith reveals the hands and schedules
 * the next round, and settleWinners pays and announces through sendResult. A side show has two
 * steps: site_show only sends messages, and the answer either passes the turn (RefuseSiteShow) or
 * packs the weaker of two hands (AgreeSiteShow). The functions share the room's state: IsPacked
 * says who is still in, TotalBet is the pot, and Status at RoomStatusEnd stops checkShow from
 * letting a round be paid twice.
 */
#include "game/teen/showdown.h"

#include <chrono>
#include <vector>

#include "game/teen/broadcast.h"
#include "game/teen/cards.h"
#include "game/teen/dealing.h"
#include "game/teen/turn.h"
#include "platform/logger.h"
#include "user/user_data.h"

namespace teen {

namespace {

using namespace std::chrono_literals;

constexpr platform::Duration kNextRoundDelay = 5s;
constexpr int32_t kSiteShowInitiatorSitPos = 0;
constexpr int32_t kSiteShowPreviousSitPos = 3;
constexpr int kSiteShowMinActive = 3;
constexpr int kShowActive = 2;

const char* decisionName(Decision how) {
  switch (how) {
    case Decision::Show:
      return "show";
    case Decision::SideShow:
      return "side show";
    case Decision::LastOneIn:
      return "last one in";
    case Decision::PotLimit:
      // Falls to the return after the switch, which also covers a value outside the enum. Without
      // a default label, compilers can still warn when a new Decision has no case.
      break;
  }
  return "pot limit";
}

ReqRound revealMsg(room::Room& room, const room::Player& p, PlayerOptType type) {
  ReqRound msg = newRoundMsg(room, p.SitPos, p.Id, type);
  for (room::Card card : p.HandCards) *msg.mutable_playeropt()->add_seencards() = room::ToReqCard(card);
  return msg;
}

// Counts the players that have not packed, robots included. Being seated is enough, with or
// without an agent.
int activePlayers(const room::Room& room) {
  int n = 0;
  for (const auto& p : room.Players) n += p->IsPacked ? 0 : 1;
  return n;
}

}  // namespace

void revealHand(GameGuard& g, room::Room& room, const room::Player& p, PlayerOptType type) {
  SendRoundMsgToAll(g, room, revealMsg(room, p, type));
}

void settleShowdownWith(GameGuard& g, room::Room& room,
                        const std::function<std::vector<room::Player*>()>& pickWinners, Decision how,
                        RevealPayment payment) {
  for (auto& p : room.Players) {
    if (p->IsPacked) continue;
    ReqRound msg = revealMsg(room, *p, OPT_SHOW);
    // The payer is matched by address, so By must point at a player of this room. The default
    // nullptr matches nobody, and then no reveal carries an amount.
    if (p.get() != payment.By) {
      SendRoundMsgToAll(g, room, std::move(msg));
      continue;
    }
    // The amount has to be set before the send, because the message is moved away there.
    msg.mutable_playeropt()->set_bet_amount(user::PointsOnWire(payment.Amount));
    SendRoundMsgToAll(g, room, std::move(msg));
    if (!p->IsRobot) sendPlayerPoints(g, room, *p);
  }
  std::vector<int32_t> winners;
  // The order from pickWinners is kept: settleWinners gives the remainder of the pot to the first
  // seat, and sendResult names that seat as the round's.
  for (room::Player* w : pickWinners()) winners.push_back(w->SitPos);
  // settleWinners divides by the number of winners and sendResult reads the first one, so neither
  // may get an empty list.
  if (!winners.empty()) {
    settleWinners(g, room, winners, how);
  } else {
    platform::log::Error("所有玩家都弃牌了");
  }
  // The callback captures nothing: when it fires it is handed a guard and the room, since the
  // guard of this call is gone by then.
  g.game().After(g, kNextRoundDelay, room.shared_from_this(),
                 [](GameGuard& g2, room::Room& r) { startNextRound(g2, r); });
}

void settleShowdown(GameGuard& g, room::Room& room, Decision how) {
  settleShowdownWith(
      g, room,
      [&room]() -> std::vector<room::Player*> {
        // The hands are listed starting from the dealer's seat, or from seat 0 without a dealer,
        // so that among tied winners the one nearest the start of that order comes first and takes
        // the remainder.
        if (room.StandardRules) {
          const room::Player* dealer = room.GetDealerPlayer();
          return bestStandardHands(room.GetPlayersBySitPos(dealer ? dealer->SitPos : 0));
        }
        std::vector<room::Player*> showdown;
        for (auto& p : room.Players) {
          if (!p->IsPacked) showdown.push_back(p.get());
        }
        room::Player* best = compareCards(showdown);
        // With no hand to pick, the empty list makes settleShowdownWith log the case instead of
        // paying.
        if (best == nullptr) return {};
        return {best};
      },
      how);
}

bool checkShow(GameGuard&, room::Room& room, int32_t sitPos) {
  room::Player* p = room.GetPlayerBySitPos(sitPos);
  if (p == nullptr) {
    platform::log::Debug("Player with SitPos {} not found.", sitPos);
    return false;
  }
  if (p->IsPacked) {
    platform::log::Debug("Player {} has packed, cannot show cards.", p->Id);
    return false;
  }
  // The winner has been paid already: a second show would pay again and start the next round twice.
  if (room.Status == room::RoomStatusEnd) {
    platform::log::Debug("The round has been decided, cannot show cards.");
    return false;
  }
  // The asking player is known to be in at this point, so a count of two means exactly one
  // opponent.
  if (activePlayers(room) == kShowActive) {
    platform::log::Debug("There are two players left, showing cards is allowed.");
    return true;
  }
  platform::log::Debug("There are not two players left, cannot show cards.");
  return false;
}

// The amount in the last parameter is not read: a show adds nothing to the pot here.
void show(GameGuard& g, room::Room& room, int32_t sitPos, int32_t) {
  if (!checkShow(g, room, sitPos)) {
    platform::log::Debug("Player {} cannot show cards, conditions not met.", sitPos);
    return;
  }
  room::Player* p = room.GetPlayerBySitPos(sitPos);
  // checkShow has already ruled out a null player. The points go out before the reveals and before
  // any win is credited, so they are the balance ahead of the result.
  if (!p->IsRobot) sendPlayerPoints(g, room, *p);
  settleShowdown(g, room, Decision::Show);
}

void sendResult(GameGuard& g, room::Room& room, const std::vector<int32_t>& winners, Decision how) {
  platform::log::Debug("发送结果: {}", room.GameRound.TotalBet);
  ReqResult msg;
  // Needs at least one winner. This field has room for one seat only, so ties are visible just in
  // the list that standard tables add.
  msg.set_roundsitpos(winners.front());
  msg.set_result(room.GameRound.TotalBet);
  if (room.StandardRules) {
    msg.set_decidedby(decisionName(how));
    for (int32_t seat : winners) msg.add_winners(seat);
  }
  sendToPlayers(g, room, std::move(msg));
}

void settleWinners(GameGuard& g, room::Room& room, const std::vector<int32_t>& winners, Decision how) {
  for (int32_t seat : winners) room.PlayerWin(seat);
  // The round is decided: its turn notices and robot moves go, and none is armed until the next round.
  g.game().CloseRound(g, room);
  const int64_t pot = room.GameRound.TotalBet;
  // Signed like the pot, which keeps the division and remainder below in signed arithmetic.
  const auto n = static_cast<int64_t>(winners.size());
  for (size_t i = 0; i < winners.size(); ++i) {
    room::Player* winner = room.GetPlayerBySitPos(winners[i]);
    // A robot's share is credited to nobody and does not enlarge the shares of the others.
    if (winner == nullptr || winner->IsRobot || !winner->Agent) continue;
    // Integer division can leave a rest, which goes to the first winner. A pot of 100 with three
    // winners gives 100 / 3 = 33 each and a rest of 1, so 34, 33 and 33.
    user::AddUserPoint(pot / n + (i == 0 ? pot % n : 0), store::PointsReason::Win, winner->Id,
                       *winner->Agent);
    sendPlayerPoints(g, room, *winner);
  }
  sendResult(g, room, winners, how);
}

// A player without a robot flag counts as connected while it has an agent, even one whose connection has
// closed: its turns still time out and pack it, and then the round is decided here.
bool decideIfNoConnectedPlayerIn(GameGuard& g, room::Room& room, Decision how) {
  int active = 0;
  for (const auto& p : room.Players) {
    if (p->IsPacked) continue;
    if (!p->IsRobot && p->Agent) return false;
    ++active;
  }
  // A single player left needs no comparison of hands, so that case is left to the caller.
  if (active < 2) return false;
  platform::log::Debug("No connected player left in the round of room {}, showing {} hands", room.Id, active);
  settleShowdown(g, room, how);
  return true;
}

// Only answers whether a side show may take place; it changes nothing in the room and logs the
// reason for a refusal.
bool checkSiteShow(GameGuard&, room::Room& room, int32_t sitPos) {
  room::Player* current = room.GetPlayerBySitPos(sitPos);
  if (current == nullptr) {
    platform::log::Debug("currentPlayer Player with SitPos {} not found.", sitPos);
    return false;
  }
  if (current->IsPacked) {
    platform::log::Debug("Player {} has packed, cannot show cards.", current->Id);
    return false;
  }
  // With two players in, checkShow allows a full show instead, so the two conditions never hold
  // together.
  if (activePlayers(room) < kSiteShowMinActive) {
    platform::log::Debug("Not enough active players (less than 3). Cannot show cards.");
    return false;
  }
  room::Player* previous = room.GetPlayerBySitPos(kSiteShowPreviousSitPos);
  if (previous == nullptr) {
    platform::log::Debug("previousPlayer1 Player with SitPos {} not found.", kSiteShowPreviousSitPos);
    return false;
  }
  if (previous->IsSeen && current->IsSeen) {
    platform::log::Debug("Player ture {} can show cards.", current->Id);
    return true;
  }
  platform::log::Debug("Either player {} or previous player {} has not seen their cards.", current->Id,
                       previous->Id);
  return false;
}

// Sends the request and its announcement but compares no hands, takes no bet and leaves the turn
// where it is. The amount in the last parameter is not read.
void site_show(GameGuard& g, room::Room& room, int32_t sitPos, int32_t) {
  room::Player* requester = room.GetPlayerBySitPos(sitPos);
  if (requester == nullptr) {
    platform::log::Debug("Player with SitPos {} not found.", sitPos);
    return;
  }
  if (!requester->IsRobot) sendPlayerPoints(g, room, *requester);
  SiteShowRequest request;
  // The seat set here also selects the receiver in SendSiteShowMsg, so it must be filled in before
  // the send.
  request.set_opponentsitpos(room::SelfSitPos);
  SendSiteShowMsg(g, room, request);
  // An empty seat 0 leaves the announcement without a user id; the table still learns of the request.
  room::Player* initiator = room.GetPlayerBySitPos(kSiteShowInitiatorSitPos);
  SendRoundMsgToAll(
      g, room, newRoundMsg(room, kSiteShowInitiatorSitPos, initiator ? initiator->Id : "", OPT_SITESHOW));
}

void SendSiteShowMsg(GameGuard& g, room::Room& room, const SiteShowRequest& msg) {
  sendToPlayers(g, room, msg, [&msg](const room::Player& p) { return p.SitPos == msg.opponentsitpos(); });
}

// For an empty seat nothing is announced and the turn stays. Otherwise the refusal is announced
// first, and only then does the turn move on.
void RefuseSiteShow(GameGuard& g, room::Room& room, int32_t sitPos) {
  room::Player* p = room.GetPlayerBySitPos(sitPos);
  if (p == nullptr) return;
  SendRoundMsgToAll(g, room, newRoundMsg(room, sitPos, p->Id, OPT_REFUSESITESHOW));
  room.SetNextRound();
  checkRoomStatus(g, room);
}

void AgreeSiteShow(GameGuard& g, room::Room& room, int32_t sitPos) {
  if (!checkSiteShow(g, room, sitPos)) {
    platform::log::Debug("Player {} cannot show cards, conditions not met.", sitPos);
    return;
  }
  room::Player* current = room.GetPlayerBySitPos(sitPos);
  if (current == nullptr) {
    platform::log::Debug("Player with SitPos {} not found.", sitPos);
    return;
  }
  const auto seated = static_cast<int32_t>(room.Players.size());
  // The next seat, wrapping at the number of seated players: from seat 4 with five seated, (4 + 1)
  // % 5 = 0; with four seated, (4 + 1) % 4 = 1.
  const int32_t otherSitPos = (sitPos + 1) % seated;
  room::Player* other = room.GetPlayerBySitPos(otherSitPos);
  // Seat numbers can have gaps, so the computed seat may be empty. Nobody is packed or revealed
  // then.
  if (other == nullptr) {
    platform::log::Debug("Next player with SitPos {} not found.", otherSitPos);
    return;
  }
  // The accepting player is listed first, which makes it the winner when the two hands tie.
  room::Player* winner = compareCards({current, other});
  if (winner == nullptr) {
    platform::log::Error("到这就错误了SiteShowResult");
    return;
  }
  room::Player* loser = winner == current ? other : current;
  // Packed before decideIfNoConnectedPlayerIn runs, so that a connected loser no longer counts as
  // in and its hand stays out of a showdown that follows.
  loser->IsPacked = true;
  platform::log::Debug("Player {} has packed, they lose the showdown.", loser->Id);
  revealHand(g, room, *current, OPT_AGREESITESHOW);
  revealHand(g, room, *other, OPT_AGREESITESHOW);
  // A round decided here must not go on to a next turn, hence the return before the turn moves.
  if (decideIfNoConnectedPlayerIn(g, room, Decision::SideShow)) return;
  room.SetNextRound();
  checkRoomStatus(g, room);
}

}  // namespace teen
