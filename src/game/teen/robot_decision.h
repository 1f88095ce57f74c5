// Robot decisions: a robot's turn is a see with even odds after 1 s, then a chaal of 200 after 1 to 5 more
// seconds. REQUIRES for every function: the game lock is held (the GameGuard).
#pragma once

#include <cstdint>

#include "common.pb.h"
#include "game/room/room.h"
#include "game/teen/game.h"

namespace teen {

inline constexpr int32_t RobotChaalBet = 200;

void robotOpt(GameGuard& g, room::Room& room, int32_t sitPos, PlayerOptType optType);
void robotSelect(GameGuard& g, room::Room& room, int32_t sitPos);
void robotChaal(GameGuard& g, room::Room& room, int32_t sitPos);

}  // namespace teen
