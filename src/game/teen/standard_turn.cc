/*
 * Turns a player's action at a table into a judged result and then into changes to the room.
 * judgeStandardAction takes a snapshot of the room, has the rules judge it and yields an Accepted,
 * which applyStandardAction carries out with the amounts and the other seat it holds. A side show
 * spans two actions: the first leaves PendingSideShow set on the room, and the answer is judged
 * against it and clears it. Stake, limits and pot live on the room, so the stake is written before
 * the limits are drawn, and the pot is raised before its limit is tested.
 */
#include "game/teen/standard_turn.h"

#include <fmt/format.h>

#include <chrono>
#include <string>

#include "events/event.h"
#include "game/teen/broadcast.h"
#include "game/teen/cards.h"
#include "game/teen/game_config.h"
#include "game/teen/join.h"
#include "game/teen/robot_decision.h"
#include "game/teen/showdown.h"
#include "game/teen/turn.h"
#include "platform/logger.h"
#include "user/user_data.h"

namespace teen {
namespace {

int64_t chaalLimmitOf(GameGuard& g, const room::Room& room) {
  return getRoomChaalLimmit(g.game().Config(), room.ConfId);
}

// Reads room.Stake, so call it after each change of the stake. With a boot of 10 and a chaal limit
// of 40, a stake of 20 gives blind bets of 20 to 40 and chaal bets of 40 to 80.
void setLimits(GameGuard& g, room::Room& room) {
  room.GameRound.Limits =
      toResBet(StandardLimits(room.Stake, getAnte(g.game().Config(), room.ConfId), chaalLimmitOf(g, room)));
}

// A payment into the pot: off a connected player's points, from the house for a robot. The caller tells
// the player its points (the bet and the boot announce them on their own path).
void pay(room::Player& p, int64_t amount, store::PointsReason reason) {
  if (!p.IsRobot && p.Agent) user::AddUserPoint(-amount, reason, p.Id, *p.Agent);
}

// Changes nothing in the room and leaves the timer alone, so the actor can try again in the same
// turn. A refused robot leaves only the log line.
void refuse(GameGuard& g, room::Room& room, int32_t sitPos, const Refused& r) {
  room::Player* p = room.GetPlayerBySitPos(sitPos);
  platform::log::Debug("refused action at seat {} of room {}: {}", sitPos, room.Id, r.Reason);
  if (p == nullptr || !p->Agent) return;
  ReqRoomTipsMessage tips;
  tips.set_msg(r.Reason);
  g.Send(p->Agent, std::move(tips));
}

// The echo of a payment to the table, with the amount paid; a connected payer's points follow it.
void echoPayment(GameGuard& g, room::Room& room, const room::Player& p, PlayerOptType type, int64_t paid) {
  ReqRound echo = newRoundMsg(room, p.SitPos, p.Id, type);
  echo.mutable_playeropt()->set_bet_amount(static_cast<int32_t>(paid));
  SendRoundMsgToAll(g, room, std::move(echo));
  if (!p.IsRobot) sendPlayerPoints(g, room, p);
}

// Asks the player at `asked` for the side show of `requester`, who paid `paid`: a robot answers after its
// usual delay, a connected player has its think time, after which no answer is a refusal.
void askSideShow(GameGuard& g, room::Room& room, room::Player& requester, room::Player& asked, int64_t paid) {
  // Set before anyone is asked, because tableStateOf hands it to the rules when the answer is
  // judged.
  room.PendingSideShow = room::SideShowAsk{requester.SitPos, asked.SitPos};
  SiteShowRequest request;
  request.set_initiatorsitpos(requester.SitPos);
  request.set_opponentsitpos(asked.SitPos);
  SendSiteShowMsg(g, room, request);
  echoPayment(g, room, requester, OPT_SITESHOW, paid);
  if (asked.IsRobot) {
    robotAnswerSideShow(g, room, asked.SitPos);
    return;
  }
  // The callback captures the id and seat by value and looks the player up again, since the seat
  // may be empty or hold someone else when the time runs out. Its refusal goes through
  // recvPlayerOptAction, like an answer the player sends.
  g.game().AfterTurn(g, std::chrono::seconds(g.game().Config().ThinkTime), room.shared_from_this(), asked,
                     [playerId = asked.Id, seat = asked.SitPos](GameGuard& g2, room::Room& r) {
                       room::Player* p = r.GetPlayerBySitPos(seat);
                       if (p == nullptr || p->Id != playerId) return;
                       PlayerOpt no;
                       no.set_opt_type(OPT_REFUSESITESHOW);
                       recvPlayerOptAction(g2, r, seat, no);
                     });
}

// The side show was accepted: the worse hand packs (the requester's on equal hands), both hands are shown
// and the turn passes on from the requester.
void settleSideShow(GameGuard& g, room::Room& room, room::Player& requester, room::Player& asked) {
  // requesterWins is false on equal hands, which makes the requester the loser.
  room::Player& loser = requesterWins(requester.HandCards, asked.HandCards) ? asked : requester;
  loser.IsPacked = true;
  revealHand(g, room, requester, OPT_AGREESITESHOW);
  revealHand(g, room, asked, OPT_AGREESITESHOW);
  // When this has already decided the round, the turn must not move on.
  if (decideIfNoConnectedPlayerIn(g, room, Decision::SideShow)) return;
  room.SetNextRound();
  checkRoomStatus(g, room);
}

}  // namespace

TableState tableStateOf(GameGuard& g, room::Room& room) {
  TableState t;
  t.Status = room.Status;
  t.TurnSeat = room.RoundSitPos;
  t.Stake = room.Stake;
  t.ChaalLimmit = chaalLimmitOf(g, room);
  t.Pending = room.PendingSideShow;
  for (const auto& p : room.Players) {
    SeatState s;
    s.Seat = p->SitPos;
    s.In = !p->IsPacked;
    s.Seen = p->IsSeen;
    s.HasHand = !p->HandCards.empty();
    // Matches pay(), which never debits a robot.
    s.Pays = !p->IsRobot;
    s.Points = p->UserData ? p->UserData->Points : 0;
    t.Seats.push_back(s);
  }
  return t;
}

std::optional<Accepted> judgeStandardAction(GameGuard& g, room::Room& room, int32_t sitPos,
                                            const PlayerOpt& opt) {
  Judgement j = JudgeAction(tableStateOf(g, room), sitPos, opt.opt_type(), opt.bet_amount());
  if (const auto* r = std::get_if<Refused>(&j)) {
    refuse(g, room, sitPos, *r);
    return std::nullopt;
  }
  return std::get<Accepted>(j);
}

// The amount the client sent is not passed in: a show sent with 777 at stake 10 by a blind player
// still costs 10.
void applyStandardAction(GameGuard& g, room::Room& room, int32_t sitPos, PlayerOptType type,
                         const Accepted& a) {
  room::Player* p = room.GetPlayerBySitPos(sitPos);
  if (p == nullptr) return;
  room::Player* other = room.GetPlayerBySitPos(a.Other);
  // The other player of a show or side show sits at the table while the round lasts; a table whose connected
  // player has gone is retired before any answer could come.
  const bool needsOther =
      a.What == Effect::Show || a.What == Effect::AskSideShow || a.What == Effect::AcceptSideShow;
  if (needsOther && other == nullptr) return;
  switch (a.What) {
    case Effect::See:
      // Seeing does not use up the turn, so the time-out is not cancelled here, unlike in the
      // other cases.
      seen(g, room, sitPos);
      return;
    case Effect::Pack:
      cancelOptTimeout(g, room, *p, sitPos);
      packed(g, room, sitPos);
      return;
    case Effect::Bet:
      cancelOptTimeout(g, room, *p, sitPos);
      pay(*p, a.Pay, type == OPT_BLIND ? store::PointsReason::Blind : store::PointsReason::Chaal);
      // The order matters: setLimits reads the new stake, and placeBet is given the new limits. A
      // chaal of 80 at stake 20 makes the stake 40.
      room.Stake = a.Stake;
      setLimits(g, room);
      placeBet(g, room, sitPos, static_cast<int32_t>(a.Pay), type, betLimitsOf(room.GameRound.Limits));
      // Runs after placeBet, so the bet just made counts: a pot of 480 plus 20 meets a limit of
      // 500.
      endIfPotLimitReached(g, room);
      return;
    case Effect::Show:
      cancelOptTimeout(g, room, *p, sitPos);
      pay(*p, a.Pay, store::PointsReason::Show);
      // This path bypasses placeBet, so it adds to the pot itself, before the showdown pays it
      // out: 50 plus a show of 10 wins 60.
      room.AddBet(static_cast<int32_t>(a.Pay));
      scheduleRoomBet(g, room);
      settleShowdownWith(
          g, room,
          [p, other]() -> std::vector<room::Player*> {
            // On equal hands the other player wins, so asking for a show loses ties.
            return {requesterWins(p->HandCards, other->HandCards) ? p : other};
          },
          Decision::Show, RevealPayment{p, a.Pay});
      return;
    case Effect::AskSideShow:
      cancelOptTimeout(g, room, *p, sitPos);
      pay(*p, a.Pay, store::PointsReason::SideShow);
      room.AddBet(static_cast<int32_t>(a.Pay));
      scheduleRoomBet(g, room);
      // A payment that fills the pot ends the round without asking for the side show. The echo is
      // sent here because askSideShow, which otherwise sends it, is skipped.
      if (potLimitReached(g, room)) {
        echoPayment(g, room, *p, OPT_SITESHOW, a.Pay);
        endIfPotLimitReached(g, room);
        return;
      }
      askSideShow(g, room, *p, *other, a.Pay);
      return;
    case Effect::AcceptSideShow:
      cancelOptTimeout(g, room, *p, sitPos);
      room.PendingSideShow.reset();
      // The roles are swapped here: the actor `p` is the player who was asked, and `other` is the
      // requester.
      settleSideShow(g, room, *other, *p);
      return;
    case Effect::RefuseSideShow:
      cancelOptTimeout(g, room, *p, sitPos);
      room.PendingSideShow.reset();
      RefuseSiteShow(g, room, sitPos);
      return;
  }
}

void openStandardRound(GameGuard& g, room::Room& room) {
  // Comes before setLimits, which derives the limits from it: a boot of 10 opens with blind bets
  // of 10 to 20.
  room.Stake = getAnte(g.game().Config(), room.ConfId);
  room.PendingSideShow.reset();
  setLimits(g, room);
}

bool payBoot(GameGuard& g, room::Room& room, room::Player& player, int32_t boot) {
  const int64_t points = player.UserData ? player.UserData->Points : 0;
  if (!player.IsRobot && points < boot) {
    ReqLeaveRoom leave;
    leave.set_gameid(events::TeenPattiGameId);
    leave.set_roomid("0");
    leave.set_userid(player.Id);
    leave.set_leavereason(fmt::format("Not enough points to pay the boot of {}: you have {}.", boot, points));
    g.Send(player.Agent, std::move(leave));
    if (player.UserData) player.UserData->Room_id = "0";
    // Copied because takeOffTable removes the player that owns this string. For the same reason
    // the caller should not use `player` after a false result.
    const std::string id = player.Id;
    takeOffTable(g, room.shared_from_this(), id);
    return false;
  }
  pay(player, boot, store::PointsReason::Boot);
  return true;
}

bool potLimitReached(GameGuard& g, const room::Room& room) {
  // Keeps a round that has already ended from being settled a second time by endIfPotLimitReached.
  if (room.Status == room::RoomStatusEnd) return false;
  const TeenPattiRoom* conf = findConf(g.game().Config(), room.ConfId);
  // A room without a configuration entry counts as having no limit.
  const int64_t limit = conf == nullptr ? 0 : conf->PotLimit.Value();
  return limit > 0 && room.GameRound.TotalBet >= limit;
}

bool endIfPotLimitReached(GameGuard& g, room::Room& room) {
  if (!potLimitReached(g, room)) return false;
  platform::log::Debug("The pot of room {} reached its limit: every hand still in is shown", room.Id);
  settleShowdown(g, room, Decision::PotLimit);
  return true;
}

}  // namespace teen
