// The six runs of teenpatti-load. Each drives the target as its mode describes (see HelpText), ends by
// itself within its duration and time-outs, and returns its report.
//
// Thread safety: called from the main thread, one run at a time.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "connection.h"
#include "options.h"
#include "run.h"

namespace load {

[[nodiscard]] RunReport RunHeartbeat(const Options& options, const Target& target);
[[nodiscard]] RunReport RunLogins(const Options& options, const Target& target);
[[nodiscard]] RunReport RunIdle(const Options& options, const Target& target);
[[nodiscard]] RunReport RunTables(const Options& options, const Target& target);
[[nodiscard]] RunReport RunChurn(const Options& options, const Target& target);
// One target per port of --port, in its order.
[[nodiscard]] RunReport RunMoves(const Options& options, const std::vector<Target>& targets);

// The time a value of seconds stands for.
[[nodiscard]] inline Clock::duration Seconds(double s) {
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
}

// Adds `count` sessions to the fleet, round robin over its threads; make(ioc, thread, userId, index) makes
// session `index`. The fleet owns them; the pointers are for reading the results once the threads have
// stopped.
template <typename S, typename Make>
std::vector<S*> AddSessions(Fleet& fleet, const Options& options, int count, Make make) {
  std::vector<S*> sessions;
  for (int i = 0; i < count; ++i) {
    auto [ioc, thread] = fleet.NextThread();
    const auto index = static_cast<size_t>(i);
    std::unique_ptr<S> s = make(*ioc, thread, UserId(options, index), index);
    sessions.push_back(s.get());
    fleet.Add(std::move(s));
  }
  return sessions;
}

// Starts every session of the fleet at the rate and in-flight limit of the options, then waits until each
// one started has arrived or died. With a deadline, it bounds both the launch and the wait; without one the
// launch paces itself and the time-out bounds the wait for the server after the last launch.
void LaunchAndWait(Fleet& fleet, const Options& options, std::optional<TimePoint> deadline);

}  // namespace load
