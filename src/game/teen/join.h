// Joining: a new table of the configuration asked for, opened for the player who may join it, with its
// robots, its snapshot and the first deal. REQUIRES for every function taking a GameGuard: the game lock is
// held.
#pragma once

#include <string>

#include "events/event.h"
#include "game/teen/game.h"
#include "platform/agent.h"

namespace teen {

// A new table of the configuration, in the registry; a private one (of a shared configuration) gets a code.
RoomPtr createRoom(GameGuard& g, const std::string& confId, bool privateTable = false);
bool canJoinRoom(GameGuard& g, const std::string& confId, const platform::Agent& agent);
// ResJoinRoom: with a code, a seat at that private table; else a new solo table, or at a shared
// configuration the fullest open public table.
void handleJoinTeenPattiRoom(GameGuard& g, const events::Event& event);
// ResCreateTable: a new private table of the shared configuration, answered like a join.
void handleCreateTable(GameGuard& g, const events::Event& event);

}  // namespace teen
