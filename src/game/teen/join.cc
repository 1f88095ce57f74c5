#include "game/teen/join.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "conf/conf.h"
#include "game/teen/broadcast.h"
#include "game/teen/round.h"
#include "game/teen/seating.h"
#include "platform/logger.h"
#include "platform/random.h"

namespace teen {
namespace {

constexpr platform::Duration kDealDelay = std::chrono::seconds(2);
constexpr int kRobotsPerTable = 4;

void refuseJoin(GameGuard& g, const ResJoinRoom& req, const platform::AgentPtr& agent) {
  g.Debug("Room creation failed, returning RoomId: 0");
  ReqLeaveRoom answer;
  answer.set_gameid(req.gameid());
  answer.set_roomid("0");
  answer.set_userid(req.userid());
  answer.set_leavereason("0");
  g.Send(agent, std::move(answer));
}

}  // namespace

RoomPtr createRoom(GameGuard& g, const std::string& confId) {
  auto room = std::make_shared<room::Room>(generateRoomId(g), confId,
                                           rulesOf(g.game().Config(), confId) == RuleSet::Standard);
  room->SetLimits(loadTeemConf(g.game().Config(), confId));
  if (room->standard()) openStandardRound(g, *room);
  g.game().AddRoom(g, room);
  return room;
}

bool canJoinRoom(GameGuard& g, const std::string& confId, const platform::Agent& agent) {
  auto user = user::GetUserInfoById("", agent);
  if (!user) return false;
  const TeenPattiRoom* conf = findConf(g.game().Config(), confId);
  if (conf == nullptr) {
    g.Debug("Room not found with ID: {}", confId);
    return false;
  }
  const int64_t minBuyin = conf->MinBuyin.Value();
  if (conf->MinBuyin.Error()) g.Error("Invalid minBuyin value: {}", conf->MinBuyin.Text());
  if (user->Points >= minBuyin) return true;
  g.Debug("User {} does not have enough balance. Required: {}, Available: {}\n", user->Id, minBuyin,
          user->Points);
  return false;
}

void handleJoinTeenPattiRoom(GameGuard& g, const events::Event& event) {
  const auto* req = dynamic_cast<const ResJoinRoom*>(event.Data.get());
  if (req == nullptr || !event.Agent) {
    g.Error("join event without a join request");
    return;
  }
  // A connection that has not logged in has no record and is refused like a join without enough points.
  if (!canJoinRoom(g, req->confid(), *event.Agent)) {
    refuseJoin(g, *req, event.Agent);
    return;
  }
  // Every join opens a table: without a bound one connection could hold any number of them.
  if (const size_t most = g.game().MaxTablesPerConn();
      most > 0 && g.game().SeatCount(g, *event.Agent) >= most) {
    refuseJoin(g, *req, event.Agent);
    return;
  }
  auto user = user::GetUserInfoById(req->userid(), *event.Agent);
  const std::string previousRoomId = user->Room_id;
  RoomPtr room = createRoom(g, req->confid());
  user->Room_id = room->id();
  joinRoomAsPlayer(g, user, event.Agent, *room);
  if (room->players().size() < 2) {
    for (int i = 0; i < kRobotsPerTable; ++i) joinRoomAsRobot(g, *room);
    setNextDealer(g, *room, -1);
  }
  std::vector<std::pair<platform::AgentPtr, ReqJoinRoom>> snapshots;
  for (const auto& p : room->players()) {
    if (p->Agent) snapshots.emplace_back(p->Agent, buildJoinRoom(g, *room, *p));
  }
  // The history gives way to the wire limit, the players do not: a table whose snapshot cannot reach a
  // player (a nickname of thousands of bytes) is undone before it arms anything.
  const bool fits = std::all_of(snapshots.begin(), snapshots.end(), [](const auto& s) {
    return s.second.ByteSizeLong() + conf::LenMsgLen <= conf::MaxMsgLen;
  });
  if (!fits) {
    g.game().RetireRoom(g, room);
    user->Room_id = previousRoomId;
    refuseJoin(g, *req, event.Agent);
    return;
  }
  for (auto& [agent, snapshot] : snapshots) g.Send(agent, std::move(snapshot));
  // A connection that closed while its join waited in the queue leaves a table nobody can reach.
  retireIfUnreachable(g, room);
  if (room->status() == room::RoomStatusWaiting) {
    g.game().After(g, kDealDelay, room, [](GameGuard& gg, room::Room& r) { startDealCard(gg, r); });
  }
}

}  // namespace teen
