/*
 * Turns a message into one complete line and delivers it to a single destination: the sink if one
 * is set, otherwise the current descriptor. Write tests the level, lets the thread's limiter (if
 * one is set) hold the line back, then passes it to writeLine, which formats before locking and
 * delivers under the mutex. Reset and CloseFile swap the descriptor under that same mutex, so a
 * line cannot reach a descriptor that is being closed. The level is atomic, so a line below it is
 * dropped without taking the lock.
 */
#include "platform/logger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>

#include "platform/log_limiter.h"

namespace platform::log {
namespace {

// Indexed by the numeric value of Level, so the order must follow the enum. Each tag is padded to
// 10 characters, which makes messages start in the same column.
constexpr std::string_view kTags[] = {"[debug  ] ", "[release] ", "[error  ] ", "[fatal  ] "};

struct State {
  std::mutex mu;
  std::atomic<Level> level{Level::Debug};
  int fd = STDOUT_FILENO;  // Guarded by mu; standard output or the log file.
  Sink sink = nullptr;     // Guarded by mu.
  void* sinkContext = nullptr;
};

State& state() {
  static State* s = new State;  // Never destroyed: lines may be written while the process exits.
  return *s;
}

std::tm localNow() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

// A write may accept only part of the data, so the loop drops what was taken and sends the rest.
// An interrupted call is retried; on another error the remainder is discarded and the caller is
// not told.
void writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
}

std::string formatLine(Level level, std::string_view message) {
  std::string line = TimePrefix();
  line += kTags[static_cast<int>(level)];
  line += message;
  if (line.empty() || line.back() != '\n') line += '\n';
  return line;
}

}  // namespace

std::optional<Level> ParseLevel(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "debug") return Level::Debug;
  if (lower == "release") return Level::Release;
  if (lower == "error") return Level::Error;
  if (lower == "fatal") return Level::Fatal;
  return std::nullopt;
}

std::string TimePrefix() {
  std::tm tm = localNow();
  return fmt::format("{:04d}/{:02d}/{:02d} {:02d}:{:02d}:{:02d} ", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

Status Reset(Level level, const std::string& path) {
  State& s = state();
  int fd = STDOUT_FILENO;
  // The file is opened before the lock is taken and before the state changes, so a failed open
  // returns with the old descriptor and level still in force. At 09:05:02 on 7 March 2025 the name
  // is 20250307_09_05_02.log.
  if (!path.empty()) {
    std::tm tm = localNow();
    std::string name = fmt::format("{}{:02d}{:02d}_{:02d}_{:02d}_{:02d}.log", tm.tm_year + 1900,
                                   tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    std::string full = (std::filesystem::path(path) / name).string();
    fd = ::open(full.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return Fail(fmt::format("open {}: {}", full, std::strerror(errno)));
  }
  std::lock_guard lock(s.mu);
  // Standard output is not the logger's to close; a different descriptor was opened by an earlier
  // Reset and is owned here.
  if (s.fd != STDOUT_FILENO) ::close(s.fd);
  s.fd = fd;
  s.level = level;
  return {};
}

void CloseFile() {
  State& s = state();
  std::lock_guard lock(s.mu);
  if (s.fd != STDOUT_FILENO) ::close(s.fd);
  s.fd = STDOUT_FILENO;
}

void ResetToStartup() {
  CloseFile();
  state().level = Level::Debug;
}

Level CurrentLevel() { return state().level.load(std::memory_order_relaxed); }

namespace {

// Per thread, so scopes on different threads do not affect each other and need no lock.
thread_local LineLimiter* tlsCause = nullptr;

void writeLine(Level level, std::string_view message) {
  State& s = state();
  std::string line = formatLine(level, message);
  std::lock_guard lock(s.mu);
  // The sink runs with mu held, and mu is not recursive: a sink must not write log lines itself.
  if (s.sink != nullptr) {
    s.sink(level, line, s.sinkContext);
    return;
  }
  writeAll(s.fd, line);
}

}  // namespace

// Keeps the outer limiter for the destructor to put back, so scopes must end on the thread that
// opened them, innermost first.
CauseScope::CauseScope(LineLimiter* limiter) : previous_(tlsCause) { tlsCause = limiter; }

CauseScope::~CauseScope() { tlsCause = previous_; }

void Write(Level level, std::string_view message) {
  State& s = state();
  if (level < s.level.load(std::memory_order_relaxed)) return;
  // Debug and fatal lines bypass the limiter. Its reports are written before the current line,
  // even when that line is refused, and go straight to writeLine so that they are not limited
  // again.
  if (tlsCause != nullptr && (level == Level::Error || level == Level::Release)) {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    LineLimiter::Verdict verdict = tlsCause->Admit(level, message, now);
    for (const LineLimiter::Report& r : verdict.reports) writeLine(r.level, r.line);
    if (!verdict.pass) return;
  }
  writeLine(level, message);
}

void WriteFatal(std::string_view message) {
  Write(Level::Fatal, message);
  State& s = state();
  {
    std::lock_guard lock(s.mu);
    if (s.fd != STDOUT_FILENO) ::fsync(s.fd);
  }
  // _Exit does not flush stdio buffers, so output other code left in them would be lost without
  // this.
  std::fflush(nullptr);
  // Other threads may still be running: leave without running static destructors under their feet.
  std::_Exit(1);
}

void WriteStderr(std::string_view message) {
  std::string line = TimePrefix();
  line += message;
  if (line.back() != '\n') line += '\n';
  State& s = state();
  std::lock_guard lock(s.mu);
  writeAll(STDERR_FILENO, line);
}

void SetTestSink(Sink sink, void* context) {
  State& s = state();
  std::lock_guard lock(s.mu);
  s.sink = sink;
  s.sinkContext = context;
}

}  // namespace platform::log
