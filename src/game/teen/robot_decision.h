// Robot decisions: a robot's turn is a see with even odds after 1 s, then its move after 1 to 5 more seconds:
// a chaal of 200 at a classic table, the move of robot_strategy.h at a standard one. REQUIRES for every
// function: the game lock is held (the GameGuard).
#pragma once

#include <cstdint>

#include "common.pb.h"
#include "game/room/room.h"
#include "game/teen/game.h"

namespace teen {

inline constexpr int32_t RobotChaalBet = 200;

void robotOpt(GameGuard& g, room::Room& room, int32_t sitPos, PlayerOptType optType);
// The see and the chaal are steps of turn chain `chain`, the one the robot's turn was announced in.
void robotSelect(GameGuard& g, room::Room& room, int32_t sitPos, room::TableTimers::ChainId chain);
void robotChaal(GameGuard& g, room::Room& room, int32_t sitPos, room::TableTimers::ChainId chain);
// The robot at the seat of a standard table has been asked for a side show: it answers by the strength of
// its hand 2 to 6 s later.
void robotAnswerSideShow(GameGuard& g, room::Room& room, int32_t sitPos);

}  // namespace teen
