// The flood guard of one connection's log lines: of the error and release lines that the connection's
// messages cause, at most LogLinesPerText of the same text pass in each LogLimitWindow; the rest are counted,
// and the count is written as one line ("suppressed N lines like: <text>") before the next line of that
// text that passes, or when the connection is gone. The logger consults the limiter of the connection whose
// message the writing thread is handling (log::CauseScope); lines of no connection pass untouched.
//
// Thread safety: every member function is safe to call from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/logger.h"

namespace platform::log {

inline constexpr size_t LogLinesPerText = 10;
inline constexpr std::chrono::seconds LogLimitWindow{1};
// Texts tracked at once per connection: lines of further texts share one budget, so that a client naming a
// new text in every message cannot grow the table.
inline constexpr size_t LogLimitTexts = 64;

// The line that reports `count` lines of `text` held back.
std::string SuppressedLine(uint64_t count, std::string_view text);

class LineLimiter {
 public:
  LineLimiter() = default;
  // Writes the counts not yet reported.
  ~LineLimiter();
  LineLimiter(const LineLimiter&) = delete;
  LineLimiter& operator=(const LineLimiter&) = delete;

  struct Report {
    Level level;
    std::string line;
  };
  struct Verdict {
    bool pass = true;
    std::vector<Report> reports;  // Written before the line, also when the line itself is held back.
  };
  // A line of `text` at `level`, at monotonic time `now`.
  Verdict Admit(Level level, std::string_view text, std::chrono::nanoseconds now);
  // The counts not yet reported, forgotten.
  std::vector<Report> TakeReports();

 private:
  struct Entry {
    std::string text;  // For the shared budget: the first text it held back in its window.
    Level level = Level::Error;
    std::chrono::nanoseconds start{};
    size_t passed = 0;
    uint64_t held = 0;
  };
  // Counts the line against `e`; a report of the window before, if it held lines back, goes to `out`.
  static bool count(Entry& e, Level level, std::string_view text, std::chrono::nanoseconds now,
                    std::vector<Report>& out);
  static void report(Entry& e, std::vector<Report>& out);

  std::mutex mu_;
  std::unordered_map<std::string, Entry> texts_;  // Guarded by mu_.
  Entry shared_;                                  // Guarded by mu_.
};

}  // namespace platform::log
