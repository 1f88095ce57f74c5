// The room registry, seating and joining, and the retirement of tables nobody can reach any more.
// REQUIRES for every function taking a GameGuard: the game lock is held.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "events/event.h"
#include "game/room/room.h"
#include "game/teen/game.h"
#include "platform/status.h"
#include "user/user_data.h"

namespace teen {

// "room_" / "robot_" and the Unix time in nanoseconds, strictly increasing across calls.
std::string generateRoomId();
std::string generateRobotId();

RoomPtr createRoom(GameGuard& g, const std::string& confId);
// The room (never null), or the error "Room with id %v does not exist".
[[nodiscard]] platform::Result<RoomPtr> getRoomInfo(GameGuard& g, const std::string& roomId);
bool canJoinRoom(GameGuard& g, const std::string& confId, const platform::Agent& agent);
void handleJoinTeenPattiRoom(GameGuard& g, const events::Event& event);
void joinRoomAsPlayer(GameGuard& g, const std::shared_ptr<user::UserData>& userData,
                      const platform::AgentPtr& agent, room::Room& room);
void joinRoomAsRobot(GameGuard& g, room::Room& room);
int32_t getRandomSitPos(GameGuard& g, room::Room& room);
// The seats 0 to 4 that no player holds, in increasing order.
std::vector<int32_t> getAvailableSitPos(const room::Room& room);
// One of `freeSeats` (not empty), drawn uniformly on a one-use generator of `random` (Random::Fresh).
int32_t drawFreeSeat(const std::vector<int32_t>& freeSeats, platform::Random& random);

// Takes the connected player whose record is `userId` off the table (its seat and turn time-out go), then
// retires the table if nobody can reach it any more. False when no such player sits there.
bool takeOffTable(GameGuard& g, const RoomPtr& room, const std::string& userId);
// Retires the room when none of its players is connected: it leaves the registry and every step and action
// time-out still armed for it is cancelled.
void retireIfUnreachable(GameGuard& g, const RoomPtr& room);
// A connection has closed: retire every room it made unreachable.
void onAgentClosed(GameGuard& g, const platform::Agent& agent);

}  // namespace teen
