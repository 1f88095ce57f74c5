// The checks of one round of the hand history against itself: that a provable deal follows from its seeds,
// that the winners follow from the hands by the table's rules, that the pot is what the accepted actions put
// in, and that every person's change is what the pot's split and the person's bets make it. Also the
// bookkeeping the others rest on: every seat, hand and change named once, each of them seated, no card
// dealt twice.
//
// Used by the auditor (auditor.h) and its tests. Thread safety: pure functions on values.
#pragma once

#include <string>
#include <vector>

#include "history_line.h"

namespace audit {

struct RoundFindings {
  // Each as "what disagrees", without the record's name, which the caller puts in front.
  std::vector<std::string> mismatches;
  // The record has a provable deal, and both its commitment and its hands follow from the seeds.
  bool provableVerified = false;
};

[[nodiscard]] RoundFindings CheckRound(const HistoryRecord& record);

// The seats still in the round at its end: those dealt a hand, in the order dealt, without the ones whose
// accepted actions packed them or lost them a side show.
[[nodiscard]] std::vector<int> SeatsIn(const HistoryRecord& record);

}  // namespace audit
