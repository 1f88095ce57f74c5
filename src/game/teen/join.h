// Joining: a new table of the configuration asked for, opened for the player who may join it, with its
// robots, its snapshot and the first deal. REQUIRES for every function taking a GameGuard: the game lock is
// held.
#pragma once

#include <string>

#include "events/event.h"
#include "game/teen/game.h"
#include "platform/agent.h"

namespace teen {

RoomPtr createRoom(GameGuard& g, const std::string& confId);
bool canJoinRoom(GameGuard& g, const std::string& confId, const platform::Agent& agent);
void handleJoinTeenPattiRoom(GameGuard& g, const events::Event& event);

}  // namespace teen
