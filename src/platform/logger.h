// The process logger: one line per call, "YYYY/MM/DD hh:mm:ss [tag    ] message\n", written only at or above
// the configured level. A fatal line is flushed and ends the process with status 1.
//
// Thread safety: every function here is safe to call from any thread.
#pragma once

#include <fmt/format.h>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "platform/log_format.h"
#include "platform/status.h"

namespace platform::log {

enum class Level { Debug = 0, Release = 1, Error = 2, Fatal = 3 };

// Parses a level name without regard to case: "debug", "release", "error", "fatal".
[[nodiscard]] std::optional<Level> ParseLevel(std::string_view name);

// Replaces the logger. An empty `path` writes to standard output; otherwise a new file named after the local
// time ("%d%02d%02d_%02d_%02d_%02d.log") is created in the directory `path`. Returns the file system's error
// text on failure (the old logger stays).
[[nodiscard]] Status Reset(Level level, const std::string& path);

// Closes the log file, if any; later lines go to standard output at the same level.
void CloseFile();

// Back to the start-up logger: level debug on standard output. Used by tests.
void ResetToStartup();

Level CurrentLevel();

class LineLimiter;

// While one lives, the error and release lines the thread writes are caused by the connection whose flood
// guard `limiter` is (log_limiter.h), and pass only as it allows; null: by no connection. Scopes nest.
class CauseScope {
 public:
  explicit CauseScope(LineLimiter* limiter);
  ~CauseScope();
  CauseScope(const CauseScope&) = delete;
  CauseScope& operator=(const CauseScope&) = delete;

 private:
  LineLimiter* const previous_;
};

// Writes one line. The line end is added only when `message` does not already end with one.
void Write(Level level, std::string_view message);

// A fatal line ends the process; this never returns.
[[noreturn]] void WriteFatal(std::string_view message);

// Writes "YYYY/MM/DD hh:mm:ss message\n" to standard error, whatever the level or destination.
void WriteStderr(std::string_view message);

// The date-and-time prefix of every line, with its trailing space: "2025/03/07 09:05:02 ".
std::string TimePrefix();

// Tests capture lines through a sink; the sink sees every line that passes the level gate.
using Sink = void (*)(Level level, std::string_view line, void* context);
void SetTestSink(Sink sink, void* context);

template <typename... Args>
void Debug(fmt::format_string<Args...> f, Args&&... args) {
  if (CurrentLevel() <= Level::Debug) Write(Level::Debug, fmt::format(f, std::forward<Args>(args)...));
}
template <typename... Args>
void Release(fmt::format_string<Args...> f, Args&&... args) {
  if (CurrentLevel() <= Level::Release) Write(Level::Release, fmt::format(f, std::forward<Args>(args)...));
}
template <typename... Args>
void Error(fmt::format_string<Args...> f, Args&&... args) {
  if (CurrentLevel() <= Level::Error) Write(Level::Error, fmt::format(f, std::forward<Args>(args)...));
}
template <typename... Args>
[[noreturn]] void Fatal(fmt::format_string<Args...> f, Args&&... args) {
  WriteFatal(fmt::format(f, std::forward<Args>(args)...));
}
template <typename... Args>
void Stderr(fmt::format_string<Args...> f, Args&&... args) {
  WriteStderr(fmt::format(f, std::forward<Args>(args)...));
}

}  // namespace platform::log
