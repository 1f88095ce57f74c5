/*
 * Fills and empties the seats of a room. People and robots are built as room::Player values and
 * moved into the room, which holds them from then on; free seats are worked out afresh from its
 * player list. Random choices draw on the game's generator, so the order of the draws decides what
 * a seeded game produces. When a person is taken off, the connection's seat is forgotten and the
 * room is retired if nobody can be reached. At shared tables hasSeatForOneMore must hold before
 * takeSeatForPerson, and reseatForNextRound settles between rounds what a running round put off.
 */
#include "game/teen/seating.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "game/teen/broadcast.h"
#include "game/teen/robot_data.h"
#include "platform/logger.h"

namespace teen {
namespace {

// Robots that come between rounds get an id number below this bound, so "robot_999999" is the
// highest.
constexpr uint64_t kRobotIdRange = 1000000;
// Must equal the number of seats getAvailableSitPos walks (0 to room::SelfSitPos):
// hasSeatForOneMore compares a count of players with it, while takeSeatForPerson looks for free
// seats.
constexpr int kMaxPlayers = 5;
constexpr int kMinPlayers = 2;
// The most robot records a game keeps for sharing (every avatar with every name of the shipped lists is
// 24 x 36).
constexpr size_t kMaxRobotRecords = 4096;

// A seat list as the trace lines print it: "[0 1 2]".
std::string seatList(const std::vector<int32_t>& seats) {
  std::string out = "[";
  // The blank goes before every seat but the first, so an empty list prints as "[]".
  for (size_t i = 0; i < seats.size(); ++i) out += (i == 0 ? "" : " ") + std::to_string(seats[i]);
  return out + "]";
}

// True when no player of the room can be reached: every player is a robot or its connection is closed.
// `closing` is a connection that counts as closed whatever it reports.
bool unreachable(const room::Room& room, const platform::Agent* closing) {
  // Connections are compared by address. With a null `closing` the second test only asks that the
  // player has an agent, and the answer rests on isConnected.
  const auto reached = [closing](const std::unique_ptr<room::Player>& p) {
    return isConnected(*p) && p->Agent.get() != closing;
  };
  // Waiting people count as well, so a table stays while somebody waits for a robot's seat. A room
  // with both lists empty is unreachable.
  return std::none_of(room.players().begin(), room.players().end(), reached) &&
         std::none_of(room.waiting().begin(), room.waiting().end(), reached);
}

void retire(GameGuard& g, const RoomPtr& room) {
  g.game().RetireRoom(g, room);
  g.Debug("Room {} retired: no connected player", room->id());
}

}  // namespace

std::string generateRoomId(GameGuard& g) { return fmt::format("room_{}", g.game().NextStamp(g)); }
std::string generateRobotId(GameGuard& g) { return fmt::format("robot_{}", g.game().NextStamp(g)); }

platform::Result<RoomPtr> getRoomInfo(GameGuard& g, const std::string& roomId) {
  RoomPtr room = g.game().FindRoom(g, roomId);
  if (!room) return platform::Fail(fmt::format("Room with id {} does not exist", roomId));
  return room;
}

void joinRoomAsPlayer(GameGuard& g, const std::shared_ptr<user::UserData>& userData,
                      const platform::AgentPtr& agent, room::Room& room, int32_t seat, bool waits) {
  // The note is what lets onAgentClosed find this room through TakeSeats later, so it is made for
  // waiting people too. It needs a room owned by a shared_ptr, as shared_from_this does.
  if (agent) g.game().NoteSeat(g, *agent, room.shared_from_this());
  room::Player player;
  player.Id = userData->Id;
  player.Agent = agent;
  player.UserData = userData;
  player.SitPos = seat;
  // Anything but waiting counts as a round under way, so a person who comes during the deal sits
  // out as well.
  if (room.status() != room::RoomStatusWaiting) player.State = room::Play::Out;
  // The robot still holds the seat, so the person goes on the separate waiting list until
  // reseatForNextRound seats them and sets their state anew.
  if (waits) {
    room.Wait(std::move(player));
    return;
  }
  room.Seat(std::move(player));
  g.Debug("Player joined room");
}

// Draws the seat first, then the avatar and the name; another order would change what a seeded
// game produces. The state keeps its default, whereas addNewRobot seats its robot packed.
void joinRoomAsRobot(GameGuard& g, room::Room& room) {
  room::Player robot;
  robot.Kind = room::Holder::Robot;
  robot.SitPos = getRandomSitPos(g, room);
  robot.UserData = createRobotUserData(g, room);
  robot.Id = generateRobotId(g);
  room.Seat(std::move(robot));
}

// Tests each seat number against the whole player list, so the order of the players does not
// matter: players on seats 4 and 2 leave {0, 1, 3}. Waiting people are not looked at, since robots
// still hold their seats.
std::vector<int32_t> getAvailableSitPos(const room::Room& room) {
  std::vector<int32_t> free;
  for (int32_t seat = 0; seat <= room::SelfSitPos; ++seat) {
    const bool taken =
        std::any_of(room.players().begin(), room.players().end(),
                    [seat](const std::unique_ptr<room::Player>& p) { return p->SitPos == seat; });
    if (!taken) free.push_back(seat);
  }
  return free;
}

int32_t drawFreeSeat(const std::vector<int32_t>& freeSeats, platform::Random& random) {
  std::mt19937_64 gen = random.Fresh();
  // The distribution includes both ends, hence the size less one; on an empty list that would wrap
  // round to a huge number.
  return freeSeats[std::uniform_int_distribution<size_t>(0, freeSeats.size() - 1)(gen)];
}

// Callers need a free seat: for a full table the answer is 0, a seat number like any other.
int32_t getRandomSitPos(GameGuard& g, room::Room& room) {
  const std::vector<int32_t> freeSeats = getAvailableSitPos(room);
  if (freeSeats.empty()) {
    g.Debug("No available seats for new robot in room {}", room.id());
    return 0;
  }
  return drawFreeSeat(freeSeats, g.game().Rng(g));
}

std::shared_ptr<user::UserData> createRobotUserData(GameGuard& g, const room::Room& room) {
  // The avatar is drawn before the name. At a standard table no two robots share a name.
  std::string headImage = g.game().Robots(g).randomIndianHeadImage(g.game().Rng(g));
  std::vector<std::string> taken;
  // Only the robots' names are gathered, so a robot may bear the name of a person at the table.
  if (room.standard()) {
    for (const auto& p : room.players()) {
      if (p->IsRobot()) taken.push_back(room::GetNickname(*p));
    }
  }
  std::string nickname = g.game().Robots(g).randomIndianName(g.game().Rng(g), taken);
  // Robots that look alike share their record, which nothing changes; the robots seated keep theirs when
  // the lists change so much that the cache starts again.
  Game::RobotRecords& records = g.game().RobotRecordCache(g);
  // The avatar's length in front keeps different pairs apart: avatar "ab" with name "c" gives
  // "2:abc", avatar "a" with name "bc" gives "1:abc".
  std::string key = std::to_string(headImage.size()) + ':' + headImage + nickname;
  if (auto it = records.find(key); it != records.end()) return it->second;
  // The robot lists can change while the game runs and bring new pairs, so the cache needs a
  // bound. The 864 pairs of the shipped lists stay well below it.
  if (records.size() >= kMaxRobotRecords) records.clear();
  auto data = std::make_shared<user::UserData>();
  // Every robot record carries this same Id; robots are told apart by the player's own Id.
  data->Id = "robot";
  data->Status = 1;
  data->Head_Image = std::move(headImage);
  data->Nickname = std::move(nickname);
  records.emplace(std::move(key), data);
  return data;
}

void addNewRobot(GameGuard& g, room::Room& room) {
  const std::vector<int32_t> freeSeats = getAvailableSitPos(room);
  g.Debug("availableSitPos {}", seatList(freeSeats));
  g.Debug("Available seats for new robot in room {}: {}", room.id(), seatList(freeSeats));
  if (freeSeats.empty()) {
    g.Debug("No available seats for new robot in room {}", room.id());
    return;
  }
  // Drawn from the very list that was just checked and logged, so the seat is known to be free.
  const int32_t seat = drawFreeSeat(freeSeats, g.game().Rng(g));
  g.Debug("Selected seat position: {}", seat);
  room::Player robot;
  robot.Kind = room::Holder::Robot;
  robot.UserData = createRobotUserData(g, room);
  robot.Id = fmt::format("robot_{}", g.game().Rng(g).Uniform(kRobotIdRange));
  robot.SitPos = seat;
  // Seated between rounds, after the round was cleared: it is dealt in but sits the coming round out.
  robot.State = room::Play::PackedBlind;
  // `robot` has been moved from here on, so the id is read from the player the room now holds.
  const room::Player& added = room.Seat(std::move(robot));
  g.Debug("Added new robot to room {} at position {}", room.id(), seat);
  g.Debug("Simulating behavior for robot {}", added.Id);
}

void removeRandomRobot(GameGuard& g, room::Room& room) {
  if (room.players().size() < 2) return;
  size_t pos = 0;
  // Drawing again until a robot away from SelfSitPos comes up gives each such robot the same
  // chance. The loop ends only on such a robot, so the table must have one.
  do {
    pos = g.game().Rng(g).Uniform(room.players().size());
  } while (!room.players()[pos]->IsRobot() || room.players()[pos]->SitPos == room::SelfSitPos);
  // Copied before Unseat, after which `pos` no longer names this robot.
  const int32_t seat = room.players()[pos]->SitPos;
  g.Debug("Before removal: Removed robot at position {} (SitPos: {}) from room {}", pos, seat, room.id());
  room.Unseat(pos);
  g.Debug("Robot removed from room {} at position {}", room.id(), pos);
}

// A draw of 0 at a full table fails the first test and falls to the second, so five players become
// four on either draw. Two players become three on 0 and stay two on 1.
int newPlayerCount(int currentPlayerCount, int draw) {
  if (draw == 0 && currentPlayerCount < kMaxPlayers) return currentPlayerCount + 1;
  if (currentPlayerCount > kMinPlayers) return currentPlayerCount - 1;
  return currentPlayerCount;
}

void changeRobotPopulation(GameGuard& g, room::Room& room) {
  const int n = static_cast<int>(room.players().size());
  std::mt19937_64 gen = g.game().Rng(g).Fresh();
  const int target = newPlayerCount(n, std::uniform_int_distribution<int>(0, 1)(gen));
  g.Debug("currentPlayerCount: {}", n);
  g.Debug("newPlayerCount: {}", target);
  // The target differs from the count by one at most, so a single robot coming or going reaches
  // it.
  if (target > n) {
    addNewRobot(g, room);
  } else if (target < n) {
    removeRandomRobot(g, room);
  }
}

bool takeOffTable(GameGuard& g, const RoomPtr& room, const std::string& userId) {
  const auto& players = room->players();
  // Only a connected player leaves: every robot's record has the Id "robot", which a client may log in as.
  for (size_t i = 0; i < players.size(); ++i) {
    const room::Player& p = *players[i];
    if (p.IsRobot() || !p.UserData || p.UserData->Id != userId) continue;
    // Unseat changes the list that `players` refers to, so `p` and `i` are not used after it and
    // the loop is left by the return. The player must be out of the room before
    // retireIfUnreachable looks at who remains.
    const room::Player leaver = room->Unseat(i);
    if (leaver.Agent) g.game().ForgetSeat(g, *leaver.Agent, room->id());
    g.game().CancelTurn(g, *room, leaver.Id, leaver.SitPos);
    g.Debug("Player {} left room {}", userId, room->id());
    retireIfUnreachable(g, room);
    return true;
  }
  // A waiting person has no turn in the round, so there is no turn to cancel here.
  for (size_t i = 0; i < room->waiting().size(); ++i) {
    const room::Player& p = *room->waiting()[i];
    if (!p.UserData || p.UserData->Id != userId) continue;
    const room::Player leaver = room->Unwait(i);
    if (leaver.Agent) g.game().ForgetSeat(g, *leaver.Agent, room->id());
    g.Debug("Player {} left room {}", userId, room->id());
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
  for (const RoomPtr& room : g.game().TakeSeats(g, agent)) closeSeat(g, room, agent);
}

void closeSeat(GameGuard& g, const RoomPtr& room, const platform::Agent& agent) {
  const bool seated =
      std::any_of(room->players().begin(), room->players().end(),
                  [&agent](const std::unique_ptr<room::Player>& p) { return p->Agent.get() == &agent; });
  // The player still holds the closing connection at this point, so it is passed along to be
  // counted as closed. Other connected people keep the table.
  if (seated && unreachable(*room, &agent)) retire(g, room);
}

namespace {

// The robot at the highest seat that no waiting person has taken, by its index in the list.
std::optional<size_t> robotToGiveWay(const room::Room& room) {
  std::optional<size_t> robot;
  for (size_t i = 0; i < room.players().size(); ++i) {
    const room::Player& p = *room.players()[i];
    const bool taken =
        std::any_of(room.waiting().begin(), room.waiting().end(),
                    [&p](const std::unique_ptr<room::Player>& w) { return w->SitPos == p.SitPos; });
    // With robots on seats 1 to 4 and a person already waiting for seat 4, this ends on the robot
    // at seat 3. The test of `robot` comes first so that an empty optional is not read.
    if (p.IsRobot() && !taken && (!robot || p.SitPos > room.players()[*robot]->SitPos)) robot = i;
  }
  return robot;
}

}  // namespace

bool hasSeatForOneMore(const room::Room& room) {
  // People who were stood up still count here, because their seats free only when the next round
  // begins.
  return static_cast<int>(room.players().size()) < kMaxPlayers || robotToGiveWay(room).has_value();
}

PersonSeat takeSeatForPerson(GameGuard& g, room::Room& room) {
  const std::vector<int32_t> freeSeats = getAvailableSitPos(room);
  if (!freeSeats.empty()) return {freeSeats.front(), false};
  // With no free seat, hasSeatForOneMore can hold only through a robot, so the optional has a
  // value.
  const size_t robot = *robotToGiveWay(room);
  const int32_t seat = room.players()[robot]->SitPos;
  // The seat counts as spoken for only once the person is on the waiting list, so joinRoomAsPlayer
  // must follow before this is called for somebody else; otherwise both would get the same seat.
  if (room.status() != room::RoomStatusWaiting) {
    g.Debug("A person waits for seat {} of room {}", seat, room.id());
    return {seat, true};
  }
  const room::Player left = room.Unseat(robot);
  g.Debug("Robot {} gave seat {} of room {} to a person", left.Id, left.SitPos, room.id());
  return {seat, false};
}

bool seatsUser(const room::Room& room, const std::string& userId) {
  const auto isUser = [&userId](const std::unique_ptr<room::Player>& p) {
    // A person stood up no longer counts, though the seat is still held. The Id compared is that
    // of the user record, which robots share among themselves.
    return !p->IsRobot() && !p->StoodUp && p->UserData && p->UserData->Id == userId;
  };
  return std::any_of(room.players().begin(), room.players().end(), isUser) ||
         std::any_of(room.waiting().begin(), room.waiting().end(), isUser);
}

void offerSeats(GameGuard& g, const room::Room& room) {
  // A table with a code is private and stays off the board, as does a retired one.
  if (!room.shared() || !room.code().empty() || room.retired()) return;
  g.game().Offer(g, room, hasSeatForOneMore(room));
}

void reseatForNextRound(GameGuard& g, room::Room& room) {
  // Seats of people stood up are freed first, so that the counts of people and robots below are
  // those of the coming round.
  for (const room::Player& left : room.TakeStoodUp()) g.Debug("Player {} left room {}", left.Id, room.id());
  for (room::Player person : room.TakeWaiting()) {
    const auto& players = room.players();
    for (size_t i = 0; i < players.size(); ++i) {
      // The list is live, so the loop must stop right after the Unseat. If no robot holds the
      // seat, the person simply takes it.
      if (players[i]->SitPos == person.SitPos && players[i]->IsRobot()) {
        const room::Player left = room.Unseat(i);
        g.Debug("Robot {} gave seat {} of room {} to a person", left.Id, left.SitPos, room.id());
        break;
      }
    }
    // Replaces the Out state given on joining in mid-round, so the person is dealt in.
    person.State = room::Play::Blind;
    room.Seat(std::move(person));
  }
  if (room.code().empty()) {
    const int people = room.People();
    // One person gives 5 - 1 - 1 = 3 robots, four players in all. Five people would give -1, which
    // max turns into 0.
    const int wanted = std::max(0, kMaxPlayers - 1 - people);
    int robots = static_cast<int>(room.players().size()) - people;
    for (; robots < wanted; ++robots) joinRoomAsRobot(g, room);
    for (; robots > wanted; --robots) {
      // Searches from the back of the list, so the robot seated last goes first.
      for (size_t i = room.players().size(); i-- > 0;) {
        if (!room.players()[i]->IsRobot()) continue;
        const room::Player left = room.Unseat(i);
        g.Debug("Robot {} left seat {} of room {} for a person", left.Id, left.SitPos, room.id());
        break;
      }
    }
  }
  // Comes last because the offer is worked out from the final seating.
  offerSeats(g, room);
}

}  // namespace teen
