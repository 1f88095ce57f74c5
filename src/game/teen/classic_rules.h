// The classic rules on plain values. A classic table takes any action of any amount from any seat, in turn
// or not; only a show and the answer to a side show are checked, as below. Each answer carries the trace
// line the server logs for it.
//
// Thread safety: pure functions.
#pragma once

#include <cstdint>
#include <string>

#include "game/teen/standard_rules.h"

namespace teen {

struct ClassicCheck {
  bool Allowed = false;
  std::string Trace;
};

// A show: the seat's player is in, the round is undecided and exactly two players are in.
[[nodiscard]] ClassicCheck CheckClassicShow(const TableState& table, int32_t seat);
// An answer to a side show from the seat: its player is in, three or more players are in, and both it and
// the player at seat 3 have seen their cards.
[[nodiscard]] ClassicCheck CheckClassicSideShow(const TableState& table, int32_t seat);

}  // namespace teen
