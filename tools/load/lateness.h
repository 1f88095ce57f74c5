// The schedule a table promises its player and how late a step arrives against it. Lateness is the arrival
// time minus (the arrival of the message that starts the step plus the promised delay); it is negative for a
// step that came early, which happens when the message that started it was itself late.
//
// Also the seat arithmetic a client needs to know which step comes next: the dealing order and the seat the
// turn passes to.
//
// Thread safety: pure functions and constants.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string_view>
#include <vector>

namespace load {

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;

// The timed steps that a table promises, each measured from the message that starts it.
enum class StepKind {
  Deal,       // a deal notice, from the previous deal notice of the same round
  Turn,       // a turn notice, from the announcement of the action that passed the turn
  FirstTurn,  // the first turn of a round, from the room snapshot that opens the round (the join's too)
  NextRound,  // the next round's room snapshot, from the result of the round before
};
inline constexpr size_t kStepKinds = 4;
inline constexpr std::array<StepKind, kStepKinds> kAllStepKinds = {StepKind::Deal, StepKind::Turn,
                                                                   StepKind::FirstTurn, StepKind::NextRound};

// "deal", "turn", "first_turn", "next_round".
[[nodiscard]] std::string_view StepName(StepKind kind);

struct Schedule {
  std::chrono::milliseconds dealGap{300};
  std::chrono::milliseconds turnAfterAction{1000};
  // The snapshot opens the round; dealing starts 2 s later and the hands 2 s after that, so the first deal
  // notice is due 4 s and the dealer's first turn 7 s after the snapshot.
  std::chrono::milliseconds firstDealAfterSnapshot{4000};
  std::chrono::milliseconds firstTurnAfterSnapshot{7000};
  std::chrono::milliseconds snapshotAfterResult{5000};
};
inline constexpr Schedule kPromisedSchedule{};

// The promised delay of a step of `kind`.
[[nodiscard]] std::chrono::milliseconds PromisedDelay(const Schedule& schedule, StepKind kind);

// arrival - (start + promised), in whole microseconds (rounded towards zero).
[[nodiscard]] std::chrono::microseconds Lateness(TimePoint arrival, TimePoint start,
                                                 std::chrono::nanoseconds promised);

// The seats in dealing order: the dealer, the seats above it in increasing order, then those below it.
// `seats` need not be sorted; a dealer not among them starts the order at the next seat above it.
[[nodiscard]] std::vector<int32_t> DealingOrder(std::vector<int32_t> seats, int32_t dealer);

// The seat the turn passes to from `current`: the next seat above it, round the table, whose player has not
// packed; the current seat keeps the turn when every other player has packed. `seats` and `packed` are
// parallel. A `current` seat not at the table passes the turn to the first unpacked seat from the lowest.
// REQUIRES: `seats` is not empty.
[[nodiscard]] int32_t NextTurnSeat(const std::vector<int32_t>& seats, const std::vector<bool>& packed,
                                   int32_t current);

}  // namespace load
