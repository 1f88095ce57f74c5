#include "game/teen/join.h"

#include <algorithm>
#include <atomic>
#include <random>
#include <utility>
#include <vector>

#include "conf/conf.h"
#include "game/teen/broadcast.h"
#include "game/teen/dealing.h"
#include "game/teen/robot_population.h"
#include "game/teen/standard_turn.h"
#include "game/teen/turn.h"
#include "platform/logger.h"
#include "platform/random.h"

namespace teen {
namespace {

constexpr platform::Duration kDealDelay = std::chrono::seconds(2);
constexpr int kRobotsPerTable = 4;

// The clock in nanoseconds, strictly increasing across calls so that two ids made in the same nanosecond
// still differ.
int64_t nextStamp() {
  static std::atomic<int64_t> last{0};
  int64_t prev = last.load();
  int64_t next = 0;
  do {
    next = std::max(platform::UnixNanos(), prev + 1);
  } while (!last.compare_exchange_weak(prev, next));
  return next;
}

void refuseJoin(GameGuard& g, const ResJoinRoom& req, const platform::AgentPtr& agent) {
  platform::log::Debug("Room creation failed, returning RoomId: 0");
  ReqLeaveRoom answer;
  answer.set_gameid(req.gameid());
  answer.set_roomid("0");
  answer.set_userid(req.userid());
  answer.set_leavereason("0");
  g.Send(agent, std::move(answer));
}

// True when no player of the room can be reached: every player is a robot or its connection is closed.
// `closing` is a connection that counts as closed whatever it reports.
bool unreachable(const room::Room& room, const platform::Agent* closing) {
  return std::none_of(room.Players.begin(), room.Players.end(),
                      [closing](const std::unique_ptr<room::Player>& p) {
                        return isConnected(*p) && p->Agent.get() != closing;
                      });
}

void retire(GameGuard& g, const RoomPtr& room) {
  g.game().RetireRoom(g, room);
  platform::log::Debug("Room {} retired: no connected player", room->Id);
}

}  // namespace

std::string generateRoomId() { return fmt::format("room_{}", nextStamp()); }
std::string generateRobotId() { return fmt::format("robot_{}", nextStamp()); }

RoomPtr createRoom(GameGuard& g, const std::string& confId) {
  auto room = std::make_shared<room::Room>();
  room->Id = generateRoomId();
  room->ConfId = confId;
  room->GameRound.Limits = loadTeemConf(g.game().Config(), confId);
  room->StandardRules = rulesOf(g.game().Config(), confId) == RuleSet::Standard;
  if (room->StandardRules) openStandardRound(g, *room);
  g.game().AddRoom(g, room);
  return room;
}

platform::Result<RoomPtr> getRoomInfo(GameGuard& g, const std::string& roomId) {
  RoomPtr room = g.game().FindRoom(g, roomId);
  if (!room) return platform::Fail(fmt::format("Room with id {} does not exist", roomId));
  return room;
}

bool canJoinRoom(GameGuard& g, const std::string& confId, const platform::Agent& agent) {
  auto user = user::GetUserInfoById("", agent);
  if (!user) return false;
  const TeenPattiRoom* conf = findConf(g.game().Config(), confId);
  if (conf == nullptr) {
    platform::log::Debug("Room not found with ID: {}", confId);
    return false;
  }
  const int64_t minBuyin = conf->MinBuyin.Value();
  if (conf->MinBuyin.Error()) platform::log::Error("Invalid minBuyin value: {}", conf->MinBuyin.Text());
  if (user->Points >= minBuyin) return true;
  platform::log::Debug("User {} does not have enough balance. Required: {}, Available: {}\n", user->Id,
                       minBuyin, user->Points);
  return false;
}

void handleJoinTeenPattiRoom(GameGuard& g, const events::Event& event) {
  const auto* req = dynamic_cast<const ResJoinRoom*>(event.Data.get());
  if (req == nullptr || !event.Agent) {
    platform::log::Error("join event without a join request");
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
  user->Room_id = room->Id;
  joinRoomAsPlayer(g, user, event.Agent, *room);
  if (room->Players.size() < 2) {
    for (int i = 0; i < kRobotsPerTable; ++i) joinRoomAsRobot(g, *room);
    setNextDealer(g, *room, -1);
  }
  std::vector<std::pair<platform::AgentPtr, ReqJoinRoom>> snapshots;
  for (const auto& p : room->Players) {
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
  if (room->Status == room::RoomStatusWaiting) {
    g.game().After(g, kDealDelay, room, [](GameGuard& gg, room::Room& r) { startDealCard(gg, r); });
  }
}

void joinRoomAsPlayer(GameGuard& g, const std::shared_ptr<user::UserData>& userData,
                      const platform::AgentPtr& agent, room::Room& room) {
  if (agent) g.game().NoteSeat(g, *agent, room.shared_from_this());
  auto player = std::make_unique<room::Player>();
  player->Id = userData->Id;
  player->Agent = agent;
  player->UserData = userData;
  player->SitPos = room::SelfSitPos;
  room.Players.push_back(std::move(player));
  platform::log::Debug("Player joined room");
}

void joinRoomAsRobot(GameGuard& g, room::Room& room) {
  auto robot = std::make_unique<room::Player>();
  robot->SitPos = getRandomSitPos(g, room);
  robot->UserData = createRobotUserData(g, room);
  robot->Id = generateRobotId();
  robot->IsRobot = true;
  room.Players.push_back(std::move(robot));
}

std::vector<int32_t> getAvailableSitPos(const room::Room& room) {
  std::vector<int32_t> free;
  for (int32_t seat = 0; seat <= room::SelfSitPos; ++seat) {
    const bool taken =
        std::any_of(room.Players.begin(), room.Players.end(),
                    [seat](const std::unique_ptr<room::Player>& p) { return p->SitPos == seat; });
    if (!taken) free.push_back(seat);
  }
  return free;
}

int32_t drawFreeSeat(const std::vector<int32_t>& freeSeats, platform::Random& random) {
  std::mt19937_64 gen = random.Fresh();
  return freeSeats[std::uniform_int_distribution<size_t>(0, freeSeats.size() - 1)(gen)];
}

int32_t getRandomSitPos(GameGuard& g, room::Room& room) {
  const std::vector<int32_t> freeSeats = getAvailableSitPos(room);
  if (freeSeats.empty()) {
    platform::log::Debug("No available seats for new robot in room {}", room.Id);
    return 0;
  }
  return drawFreeSeat(freeSeats, g.game().Rng(g));
}

bool takeOffTable(GameGuard& g, const RoomPtr& room, const std::string& userId) {
  auto& players = room->Players;
  // Only a connected player leaves: every robot's record has the Id "robot", which a client may log in as.
  for (auto it = players.begin(); it != players.end(); ++it) {
    const room::Player& p = **it;
    if (p.IsRobot || !p.UserData || p.UserData->Id != userId) continue;
    std::unique_ptr<room::Player> leaver = std::move(*it);
    players.erase(it);
    if (leaver->Agent) g.game().ForgetSeat(g, *leaver->Agent, room->Id);
    g.game().CancelTurn(g, *room, leaver->Id, leaver->SitPos);
    platform::log::Debug("Player {} left room {}", userId, room->Id);
    retireIfUnreachable(g, room);
    return true;
  }
  return false;
}

void retireIfUnreachable(GameGuard& g, const RoomPtr& room) {
  if (!unreachable(*room, nullptr)) return;
  retire(g, room);
}

void onAgentClosed(GameGuard& g, const platform::Agent& agent) {
  for (const RoomPtr& room : g.game().TakeSeats(g, agent)) {
    const bool seated =
        std::any_of(room->Players.begin(), room->Players.end(),
                    [&agent](const std::unique_ptr<room::Player>& p) { return p->Agent.get() == &agent; });
    if (seated && unreachable(*room, &agent)) retire(g, room);
  }
}

}  // namespace teen
