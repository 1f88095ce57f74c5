// The game event dispatcher: what each game event does at the tables, run as one entry under the game lock
// of the shard that owns the sender's connection; and leaving a table.
#pragma once

#include <string>

#include "events/event.h"
#include "game/teen/game.h"

namespace teen {

// Handles one event. REQUIRES: the game lock is held.
void handleEvent(GameGuard& g, const events::Event& event);
// REQUIRES: the game lock is held.
void LeaveTeenPattiRoom(GameGuard& g, const std::string& roomId, const std::string& userId);

// Handles the event as one entry of `game`; a failure is logged ("game event N failed: ...") and the
// caller goes on.
void RunEvent(Game& game, const events::Event& event);

}  // namespace teen
