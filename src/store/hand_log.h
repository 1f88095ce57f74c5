// The hand history: one line per played round, as the game made it (a JSON object), kept in a file or in
// the Redis stream "teenpatti:hands". The game only queues its line: the writing runs on the log's own
// thread, so a slow disk or an absent Redis never holds a table up. History is worth less than play, so
// nothing here waits or retries on the game's behalf: a line that cannot be written, or that finds the
// queue full, is dropped and counted. Each outage (a failing target, a full queue) is one error line when
// it starts; a failing target that writes again gives one release line.
//
// Thread safety: Append, Reopen and the counters are safe to call from any thread. The lines are written
// on the log's own thread in the order they were appended; the Target is used on that thread alone.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/status.h"
#include "store/redis_endpoint.h"

namespace store {

class HandLog {
 public:
  // Where the lines go. Open makes the file's and the Redis stream's; a test may give its own.
  class Target {
   public:
    virtual ~Target() = default;
    // One line, given without its line end. A failure's text says where and why ("cannot write to PATH:
    // No space left on device").
    [[nodiscard]] virtual platform::Status Write(const std::string& line) = 0;
    // After a rotation: the target is opened afresh. A target that cannot be keeps writing where it was.
    [[nodiscard]] virtual platform::Status Reopen() = 0;
    // Where the lines go, for log lines: the file's path, or the stream.
    [[nodiscard]] virtual std::string Name() const = 0;
  };

  // Lines waiting to be written; more are dropped.
  static constexpr size_t kQueueLimit = 10000;
  // The stream keeps about this many rounds (XADD ... MAXLEN ~), the oldest going first.
  static constexpr int64_t kDefaultStreamMaxLen = 1000000;
  static constexpr std::string_view kStreamKey = "teenpatti:hands";
  // How long a stopping log keeps trying to write what is queued to a failing target.
  static constexpr std::chrono::seconds kStopFlushLimit{5};
  // Each Redis step (connect, XADD) gives up after kRedisTimeout; after a connect failed, the next is
  // tried no sooner than kReconnectWait later, and the lines meanwhile are dropped without trying.
  static constexpr std::chrono::milliseconds kRedisTimeout{1000};
  static constexpr std::chrono::milliseconds kReconnectWait{500};

  // The server.json setting HandHistory. "": null (no history). "file:PATH": lines appended to PATH,
  // relative to `root` unless absolute, opened (and created) here: a file that cannot be opened is a
  // failure that names the path and why. "redis": lines added to kStreamKey, capped at `streamMaxLen`, on
  // `redis`, the Redis of the Store setting (nullopt when the Store is not on Redis, which fails); the
  // connection is made on the log's thread, so a Redis that is down at start only drops lines. Anything
  // else fails with a text that names the value.
  [[nodiscard]] static platform::Result<std::unique_ptr<HandLog>> Open(
      const std::string& setting, const std::string& root, const std::optional<RedisEndpoint>& redis,
      int64_t streamMaxLen = kDefaultStreamMaxLen, size_t queueLimit = kQueueLimit);

  explicit HandLog(std::unique_ptr<Target> target, size_t queueLimit = kQueueLimit);
  // Writes what is queued (giving up after kStopFlushLimit while the target fails), then stops its thread.
  ~HandLog();
  HandLog(const HandLog&) = delete;
  HandLog& operator=(const HandLog&) = delete;

  // Queues one line, without its line end. Never waits beyond the queue's lock.
  void Append(std::string line);
  // For SIGHUP from logrotate: the log's thread opens the target afresh before it writes the next line.
  void Reopen();

  // Lines written, lines dropped (a full queue, a failing target, a stop that gave up), lines queued.
  [[nodiscard]] uint64_t Written() const { return written_.load(std::memory_order_relaxed); }
  [[nodiscard]] uint64_t Dropped() const { return dropped_.load(std::memory_order_relaxed); }
  [[nodiscard]] size_t Queued() const;

 private:
  void runOnWriterThread();
  void writeOnWriterThread(const std::string& line);
  void reopenOnWriterThread();

  // Constant after construction.
  const std::unique_ptr<Target> target_;
  const size_t queueLimit_;

  mutable std::mutex mu_;
  std::condition_variable wake_;
  std::deque<std::string> queue_;                 // Guarded by mu_.
  bool queueFull_ = false;                        // Guarded by mu_. Lines are dropped at Append until room.
  bool reopenAsked_ = false;                      // Guarded by mu_.
  bool stopping_ = false;                         // Guarded by mu_.
  std::chrono::steady_clock::time_point stopAt_;  // Guarded by mu_. When the destructor began.

  // Owned by the writer thread.
  bool failing_ = false;  // The last write failed: an outage is going on, its error line written.

  std::atomic<uint64_t> written_{0};
  std::atomic<uint64_t> dropped_{0};

  std::thread writer_;  // Last: starts once everything above is made.
};

}  // namespace store
