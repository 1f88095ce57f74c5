// Draining before a restart: the server stops taking people in and lets the ones it has finish their rounds.
// From the drain on, every join is refused with kDrainReason; a table not playing a round retires at once and
// one playing retires when its round ends, its people told why; a connection left without a table is closed,
// so that its client comes back through the balancer to a server that takes it; seats kept for dropped
// connections end.
//
// REQUIRES for every function taking a GameGuard: the game lock is held.
#pragma once

#include <string_view>

#include "game/teen/game.h"

namespace teen {

inline constexpr std::string_view kDrainReason = "this server is restarting: join again in a moment";

// This shard's tables begin to drain (the seats kept here are the caller's to end: seat_resume.h).
void drainTables(GameGuard& g);
// The draining table's round is over (or none is played): it retires.
void retireForDrain(GameGuard& g, const RoomPtr& room);

}  // namespace teen
