// The turn engine: every action of a round enters at recvPlayerOptAction, from the dispatcher (a client) or
// from a robot's move. REQUIRES for every function: the game lock is held (the GameGuard).
#pragma once

#include <cstdint>
#include <string>

#include "common.pb.h"
#include "game/room/room.h"
#include "game/teen/game.h"
#include "game/teen/limits.h"

namespace teen {

void recvPlayerOptAction(GameGuard& g, room::Room& room, int32_t sitPos, const PlayerOpt& opt);
// A chaal or blind of `betAmount` placed by the player at the seat: the turn passes, the pot grows, the
// table's limits become `limits`, and the bet is announced.
void placeBet(GameGuard& g, room::Room& room, int32_t sitPos, int32_t betAmount, PlayerOptType type,
              const BetLimits& limits);
void seen(GameGuard& g, room::Room& room, int32_t sitPos);
void packed(GameGuard& g, room::Room& room, int32_t sitPos);
void chaal(GameGuard& g, room::Room& room, int32_t sitPos, int32_t betAmount);
void blind(GameGuard& g, room::Room& room, int32_t sitPos, int32_t betAmount);
// Announces RoundSitPos's turn 1 s later, unless the round has been decided.
void checkRoomStatus(GameGuard& g, room::Room& room);
void notifyPlayerAction(GameGuard& g, room::Room& room, int32_t sitPos, PlayerOptType optType);
// The player's turn time-out (a pack when it fires), armed in the turn phase of the room's timers.
void addPlayerOptTimeout(GameGuard& g, room::Room& room, const room::Player& player,
                         platform::Duration timeout);
void cancelOptTimeout(GameGuard& g, room::Room& room, const room::Player& player, int32_t sitPos);

}  // namespace teen
