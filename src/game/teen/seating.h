// Who sits at a table: the room and robot ids, the seats a person and the robots take, the robot that
// comes or goes between rounds, a person taken off, and the retirement of tables nobody can reach any more.
// REQUIRES for every function taking a GameGuard: the game lock is held.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "game/room/room.h"
#include "game/teen/game.h"
#include "platform/agent.h"
#include "platform/random.h"
#include "platform/status.h"
#include "user/user_data.h"

namespace teen {

// "room_" / "robot_" and Game::NextStamp.
std::string generateRoomId(GameGuard& g);
std::string generateRobotId(GameGuard& g);
// The room (never null), or the error "Room with id %v does not exist".
[[nodiscard]] platform::Result<RoomPtr> getRoomInfo(GameGuard& g, const std::string& roomId);

// Seats the person at `seat`; while a round is being played the person sits it out (room::Play::Out). With
// `waits`, the person waits for the robot's seat there instead (room::Room::Wait).
void joinRoomAsPlayer(GameGuard& g, const std::shared_ptr<user::UserData>& userData,
                      const platform::AgentPtr& agent, room::Room& room, int32_t seat = room::SelfSitPos,
                      bool waits = false);
void joinRoomAsRobot(GameGuard& g, room::Room& room);
int32_t getRandomSitPos(GameGuard& g, room::Room& room);
// The seats 0 to 4 that no player holds, in increasing order.
std::vector<int32_t> getAvailableSitPos(const room::Room& room);
// One of `freeSeats` (not empty), drawn uniformly on a one-use generator of `random` (Random::Fresh).
int32_t drawFreeSeat(const std::vector<int32_t>& freeSeats, platform::Random& random);

// A robot's user record: an avatar and a nickname from the robot lists (at a standard table no two robots
// share a name).
std::shared_ptr<user::UserData> createRobotUserData(GameGuard& g, const room::Room& room);
void addNewRobot(GameGuard& g, room::Room& room);
void removeRandomRobot(GameGuard& g, room::Room& room);
// The population step between rounds: a robot comes, goes or neither, as newPlayerCount says for a draw.
void changeRobotPopulation(GameGuard& g, room::Room& room);
// The population step's target count for `currentPlayerCount` players and a draw of 0 or 1: one more on 0
// below five players, else one fewer above two, else unchanged.
int newPlayerCount(int currentPlayerCount, int draw);

// Takes the connected player whose record is `userId` off the table (its seat and turn time-out go), then
// retires the table if nobody can reach it any more. False when no such player sits there.
bool takeOffTable(GameGuard& g, const RoomPtr& room, const std::string& userId);
// Retires the room when none of its players is connected: it leaves the registry and every step and action
// time-out still armed for it is cancelled.
void retireIfUnreachable(GameGuard& g, const RoomPtr& room);
// A connection has closed: retire every room it made unreachable.
void onAgentClosed(GameGuard& g, const platform::Agent& agent);
// The same for one room the connection sat at (its seat already forgotten, as Game::TakeSeats does).
void closeSeat(GameGuard& g, const RoomPtr& room, const platform::Agent& agent);

// ---- Shared tables.
// Whether one more person finds a seat at the shared table: a free seat, or a robot's that no waiting person
// has taken.
[[nodiscard]] bool hasSeatForOneMore(const room::Room& room);
// The seat the next person takes (hasSeatForOneMore must hold): the lowest free seat; else the seat of the
// robot at the highest seat not yet taken, which the robot gives up now while no round is being played, or
// at the next round while one is (the person waits for it meanwhile).
struct PersonSeat {
  int32_t seat = 0;
  bool waits = false;
};
PersonSeat takeSeatForPerson(GameGuard& g, room::Room& room);
// Whether the person whose record is `userId` sits at the table.
[[nodiscard]] bool seatsUser(const room::Room& room, const std::string& userId);
// Files a public table's count of people and whether it is open on the board of open tables.
void offerSeats(GameGuard& g, const room::Room& room);
// Between rounds at a shared table: the people stood up leave their seats, the waiting people take the seats
// of the robots they waited for and, at a public table, robots come or go so that one seat stays free for a
// person while fewer than five people sit.
void reseatForNextRound(GameGuard& g, room::Room& room);

}  // namespace teen
