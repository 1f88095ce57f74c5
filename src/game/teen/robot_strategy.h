// How a robot plays at a standard table, on plain values: the strength of its hand, the move it makes on its
// turn and its answer to a side show. Every chance is decided by draws in [0, 1) that the caller takes from
// the game's seeded generator, so that a seeded game repeats.
//
// Thread safety: pure functions on values; safe to call from any thread.
#pragma once

#include <cstdint>

#include "common.pb.h"
#include "game/teen/standard_rank.h"
#include "game/teen/standard_rules.h"

namespace teen {

// The share of the deck's hands that rank below it by the standard ranking: 0 for the weakest high card,
// nearly 1 for a trail of aces.
[[nodiscard]] double HandStrength(const StandardRank& rank);

struct RobotView {
  double Strength = 0;  // Of its own hand; read only once it has seen.
  bool Seen = false;
  int64_t Stake = 0;
  int64_t Boot = 0;
  StakeAmounts Amounts;
  int PlayersIn = 0;
  bool SideShowOpen = false;  // Three or more in and the previous player has seen.
};

struct RobotMove {
  PlayerOptType Type = OPT_PACKED;
  int64_t Amount = 0;
};

// Weak seen hands pack with a chance that grows with the stake (against `packDraw`); with two left a strong
// hand asks for a show; a middling hand sometimes asks for a side show; a strong hand raises. A blind robot
// bets the smaller blind, now and then the larger.
[[nodiscard]] RobotMove ChooseRobotMove(const RobotView& view, double packDraw, double moveDraw);

// A side show is accepted with a hand of middling strength or better, a little noise around the line.
[[nodiscard]] bool RobotAcceptsSideShow(double strength, double draw);

}  // namespace teen
