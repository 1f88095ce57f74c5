/*
 * Starts a fleet's sessions at the pace the options set and blocks until those sessions are
 * accounted for, by arriving or by dying.
 */
#include "modes.h"

namespace load {

void LaunchAndWait(Fleet& fleet, const Options& options, std::optional<TimePoint> deadline) {
  RunState& run = fleet.run();
  const size_t launched =
      Launch(run, fleet.Size(), options.rate, options.inflight, deadline.value_or(TimePoint::max()),
             Seconds(options.timeout), [&](size_t i) { fleet.At(i).Start(); });
  // Compares with the number launched, not the fleet's size, because a deadline can cut the launch
  // short.
  WaitUntil([&] { return run.arrived.load() + run.dead.load() >= static_cast<int64_t>(launched); },
            deadline.value_or(Clock::now() + Seconds(options.timeout)));
}

}  // namespace load
