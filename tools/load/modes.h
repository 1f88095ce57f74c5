// The five runs of teenpatti-load. Each drives the target as its mode describes (see HelpText), ends by
// itself within its duration and time-outs, and returns its report.
//
// Thread safety: called from the main thread, one run at a time.
#pragma once

#include "connection.h"
#include "options.h"
#include "run.h"

namespace load {

[[nodiscard]] RunReport RunHeartbeat(const Options& options, const Target& target);
[[nodiscard]] RunReport RunLogins(const Options& options, const Target& target);
[[nodiscard]] RunReport RunIdle(const Options& options, const Target& target);
[[nodiscard]] RunReport RunTables(const Options& options, const Target& target);
[[nodiscard]] RunReport RunChurn(const Options& options, const Target& target);

// The time a value of seconds stands for.
[[nodiscard]] inline Clock::duration Seconds(double s) {
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
}

}  // namespace load
