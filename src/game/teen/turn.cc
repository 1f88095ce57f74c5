#include "game/teen/turn.h"

#include <fmt/format.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "game/teen/broadcast.h"
#include "game/teen/dealing.h"
#include "game/teen/game_config.h"
#include "game/teen/robot_decision.h"
#include "game/teen/showdown.h"
#include "game/teen/standard_turn.h"
#include "platform/logger.h"

namespace teen {

namespace {

using namespace std::chrono_literals;

constexpr platform::Duration kNextTurnDelay = 1s;
constexpr platform::Duration kNextRoundDelay = 5s;

std::string optTypeName(PlayerOptType type) {
  if (PlayerOptType_IsValid(type)) return PlayerOptType_Name(type);
  return std::to_string(static_cast<int>(type));
}

// A classic chaal or blind raises the limits as RaisedLimits says.
void placeClassicBet(GameGuard& g, room::Room& room, int32_t sitPos, int32_t betAmount, PlayerOptType type) {
  placeBet(g, room, sitPos, betAmount, type,
           RaisedLimits(betLimitsOf(room.GameRound.Limits), betAmount,
                        getRoomChaalLimmit(g.game().Config(), room.ConfId)));
}

}  // namespace

// Chaal and blind differ only in the action they announce. The turn passes before the bet is recorded, so
// the next notice names the seat after the one whose turn it was.
void placeBet(GameGuard& g, room::Room& room, int32_t sitPos, int32_t betAmount, PlayerOptType type,
              const BetLimits& limits) {
  room::Player* p = room.GetPlayerBySitPos(sitPos);
  if (p == nullptr) return;
  room.SetNextRound();
  room.AddBet(betAmount);
  room.GameRound.Limits = toResBet(limits);
  ReqRound echo = newRoundMsg(room, sitPos, p->Id, type);
  if (room.StandardRules) echo.mutable_playeropt()->set_bet_amount(betAmount);
  SendRoundMsgToAll(g, room, std::move(echo));
  if (!p->IsRobot) sendPlayerPoints(g, room, *p);
  checkRoomStatus(g, room);
  scheduleRoomBet(g, room);
}

void recvPlayerOptAction(GameGuard& g, room::Room& room, int32_t sitPos, const PlayerOpt& opt) {
  room::Player* p = room.GetPlayerBySitPos(sitPos);
  if (p == nullptr) return;
  const PlayerOptType type = opt.opt_type();
  // At a standard table the action is judged first: a refusal changes nothing and only the actor hears of it.
  std::optional<Accepted> standard;
  if (room.StandardRules) {
    standard = judgeStandardAction(g, room, sitPos, opt);
    if (!standard) return;
  }
  sendRoomDynamicMsg(g, room, fmt::format("玩家{}选择了{}", room::GetNickname(*p), optTypeName(type)));
  p->LastOpt = type;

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
  room::Player* p = room.GetPlayerBySitPos(sitPos);
  if (p == nullptr) return;
  p->IsSeen = true;
  ReqRound msg = newRoundMsg(room, sitPos, p->Id, OPT_SEEN);
  if (!p->IsRobot) {
    for (room::Card card : p->HandCards) *msg.mutable_playeropt()->add_seencards() = room::ToReqCard(card);
  }
  SendRoundMsgToAll(g, room, std::move(msg));
}

void packed(GameGuard& g, room::Room& room, int32_t sitPos) {
  room::Player* p = room.GetPlayerBySitPos(sitPos);
  if (p == nullptr) return;
  p->IsPacked = true;
  // A decided round is not decided again: a second result would start the next round twice.
  if (room.Status == room::RoomStatusEnd) return;
  // At a standard table the pack is announced before anything it decides, so that the table hears of every
  // pack; a classic table announces only a pack that passes the turn on.
  const auto announce = [&] { SendRoundMsgToAll(g, room, newRoundMsg(room, sitPos, p->Id, OPT_PACKED)); };
  if (room.StandardRules) announce();
  auto [onlyOne, winnerSitPos] = room.IsOnlyOneNotPacked();
  if (onlyOne) {
    settleWinners(g, room, {winnerSitPos}, Decision::LastOneIn);
    g.game().After(g, kNextRoundDelay, room.shared_from_this(),
                   [](GameGuard& g2, room::Room& r) { startNextRound(g2, r); });
    return;
  }
  if (decideIfNoConnectedPlayerIn(g, room, Decision::Show)) return;
  room.SetNextRound();
  if (!room.StandardRules) announce();
  checkRoomStatus(g, room);
}

void chaal(GameGuard& g, room::Room& room, int32_t sitPos, int32_t betAmount) {
  placeClassicBet(g, room, sitPos, betAmount, OPT_CHAAL);
}

void blind(GameGuard& g, room::Room& room, int32_t sitPos, int32_t betAmount) {
  placeClassicBet(g, room, sitPos, betAmount, OPT_BLIND);
}

void checkRoomStatus(GameGuard& g, room::Room& room) {
  if (room.Status == room::RoomStatusEnd) return;
  platform::log::Debug("checkRoomStatus:下一个操作的玩家座位：{}", room.RoundSitPos);
  // A step of a new turn chain: a round decided during the pause (a show) announces no further turn, and a
  // notice still pending (an action out of turn) gives way to this one.
  g.game().AfterInChain(
      g, kNextTurnDelay, room.shared_from_this(), g.game().NewTurnChain(g, room),
      [](GameGuard& g2, room::Room& r) { notifyPlayerAction(g2, r, r.RoundSitPos, OPT_SELECT); });
}

void notifyPlayerAction(GameGuard& g, room::Room& room, int32_t sitPos, PlayerOptType optType) {
  room::Player* p = room.GetPlayerBySitPos(sitPos);
  if (p == nullptr) return;
  if (p->IsRobot) robotOpt(g, room, sitPos, optType);
  const auto think = std::chrono::seconds(g.game().Config().ThinkTime);
  ReqPlayerAction msg;
  msg.set_sitpos(sitPos);
  msg.mutable_playeropt()->set_opt_type(optType);
  if (room.StandardRules) {
    room.TurnDue = g.game().Now(g) + think;
    msg.set_msleft(MillisecondsOnWire(think));
  }
  for (room::Player* q : room.GetPlayersBySitPos(sitPos)) {
    g.Send(q->Agent, msg);
    if (q->SitPos == sitPos && !q->IsRobot) {
      addPlayerOptTimeout(g, room, *q, think);
    }
  }
}

void addPlayerOptTimeout(GameGuard& g, room::Room& room, const room::Player& player,
                         platform::Duration timeout) {
  // The time-out is cancelled when the player acts or leaves and when the table is retired. A seat can
  // change hands without a leave (a player removed from the list): the player who left and the one seated
  // there since are different players.
  g.game().AfterTurn(g, timeout, room.shared_from_this(), player,
                     [playerId = player.Id, sitPos = player.SitPos](GameGuard& g2, room::Room& r) {
                       room::Player* p = r.GetPlayerBySitPos(sitPos);
                       if (p == nullptr || p->Id != playerId) return;
                       packed(g2, r, sitPos);
                     });
}

void cancelOptTimeout(GameGuard& g, room::Room& room, const room::Player& player, int32_t sitPos) {
  g.game().CancelTurn(g, room, player.Id, sitPos);
}

}  // namespace teen
