/*
 * Gives each timed step its report name and promised delay, computes how far an arrival is off
 * that promise, and works out the order of seats. Nothing is kept between calls. Both seat
 * functions sort first, because seats may come in any order, and then go round from the dealer or
 * the current seat.
 */
#include "lateness.h"

#include <algorithm>
#include <numeric>

namespace load {

std::string_view StepName(StepKind kind) {
  switch (kind) {
    case StepKind::Deal:
      return "deal";
    case StepKind::Turn:
      return "turn";
    case StepKind::FirstTurn:
      return "first_turn";
    case StepKind::NextRound:
      return "next_round";
  }
  return "unknown";
}

std::chrono::milliseconds PromisedDelay(const Schedule& schedule, StepKind kind) {
  switch (kind) {
    case StepKind::Deal:
      return schedule.dealGap;
    case StepKind::Turn:
      return schedule.turnAfterAction;
    case StepKind::FirstTurn:
      return schedule.firstTurnAfterSnapshot;
    case StepKind::NextRound:
      return schedule.snapshotAfterResult;
  }
  return {};
}

std::chrono::microseconds Lateness(TimePoint arrival, TimePoint start, std::chrono::nanoseconds promised) {
  return std::chrono::duration_cast<std::chrono::microseconds>(arrival - (start + promised));
}

std::vector<int32_t> DealingOrder(std::vector<int32_t> seats, int32_t dealer) {
  std::sort(seats.begin(), seats.end());
  // A dealer above all seats gives end(), and the rotation then changes nothing: the lowest seat
  // starts.
  const auto first = std::lower_bound(seats.begin(), seats.end(), dealer);
  std::rotate(seats.begin(), first, seats.end());
  return seats;
}

int32_t NextTurnSeat(const std::vector<int32_t>& seats, const std::vector<bool>& packed, int32_t current) {
  // Sorts indices instead of the seats themselves, so that `packed` can still be looked up by the
  // original position.
  std::vector<size_t> bySeat(seats.size());
  std::iota(bySeat.begin(), bySeat.end(), size_t{0});
  std::sort(bySeat.begin(), bySeat.end(), [&](size_t a, size_t b) { return seats[a] < seats[b]; });
  const int64_t n = static_cast<int64_t>(seats.size());
  int64_t c = -1;
  for (int64_t i = 0; i < n; ++i) {
    if (seats[bySeat[static_cast<size_t>(i)]] == current) c = i;
  }
  int64_t k = 0;
  for (int64_t i = 0; i < n; ++i) {
    // With c = -1 the search starts at index 0. Otherwise the last step, i = n - 1, comes back to
    // c itself, which is how the current seat keeps the turn when the others have packed.
    k = (c + i + 1) % n;
    if (!packed[bySeat[static_cast<size_t>(k)]]) break;
  }
  return seats[bySeat[static_cast<size_t>(k)]];
}

}  // namespace load
