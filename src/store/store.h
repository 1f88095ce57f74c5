// The user store: where the points of logged-in users are kept beyond the process (a Backend), reached
// only through one bounded, ordered queue that a writer thread of its own works off. Table threads never
// wait on it: a write is queued and returns; a login queues its read and is answered when the read is done.
// Reads and writes leave the queue in the order they were queued, so a login that closed an earlier session
// reads that session's last points. Two kinds of operation leave that order, for sessions shared with other
// servers: a release that another server waits for goes ahead of the queue right behind its user's changes,
// and a login that waits for another server's release waits off the queue, so that neither waits behind
// (nor holds up) other users' writes. Consecutive writes are stored as one commit (a group commit), at once
// when the writer is idle, so every write is stored within a commit's time of being queued.
//
// When the back-end fails, the writer keeps the operation at the head of the queue and retries it with a
// growing back-off; the outage is one error line when it starts and one release line when it ends. Nothing
// queued is dropped; while the queue holds QueueLimit operations or more, new logins are refused.
//
// Thread safety: every public method is safe to call from any thread; the completions run on the writer
// thread and must not block.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/metrics.h"
#include "store/backend.h"

namespace store {

// Operations the queue holds before new logins are refused (QueueLimit).
inline constexpr size_t DefaultQueueLimit = 100000;
// The most writes stored in one commit.
inline constexpr size_t MaxWritesPerCommit = 1000;
// The retry wait after the first failure of an outage, doubling up to the longest.
inline constexpr std::chrono::milliseconds FirstRetryWait{100};
inline constexpr std::chrono::milliseconds LongestRetryWait{2000};
// The buckets of the commit and login read time histograms, in seconds.
inline const std::vector<double> StoreTimeBuckets = {0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1,
                                                     0.25,  0.5,    1,     2.5,  5,     10};
// How long a stopping server keeps retrying queued writes against a store that is down.
inline constexpr std::chrono::seconds StopFlushLimit{5};

class Store {
 public:
  Store(std::unique_ptr<Backend> backend, size_t queueLimit = DefaultQueueLimit);
  ~Store();  // Stops if Stop has not run.
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Opens the back-end and starts the writer thread. A database that cannot be used is returned (fatal at
  // start-up); one that cannot be reached is opened by the writer, retried as an outage, and everything
  // queued meanwhile (logins among it) waits for it.
  [[nodiscard]] platform::Status Start();
  // Stores everything queued (giving up after StopFlushLimit of outage), then ends the writer thread.
  // Logins still queued are dropped without their completion.
  void Stop();

  // False, counted as a refused login, while the queue is full: a login must then be refused. A login
  // admitted here queues its read with Login.
  [[nodiscard]] bool AdmitLogin();
  // Queues the read of a login; `done` runs with the user's points once every operation queued before it is
  // stored.
  void Login(const std::string& userId, const std::string& nickname,
             std::function<void(int64_t points)> done);
  // True, once, when the latest login read of the user refilled its points: the login's answer takes it to
  // tell the user. `done` carries the points alone (its callers predate refills), so the notice waits
  // here; the next read of the user replaces it.
  [[nodiscard]] bool TakeRefillNotice(const std::string& userId);
  // Queues a change of a user's points, unless the back-end refuses it as made under a session this server
  // no longer holds (Backend::StampChange). Never blocks.
  void SaveChange(PointsChange change);
  // Runs `fn` on the writer thread once every operation queued before it is stored.
  void AfterQueued(std::function<void()> fn);

  // See Backend::SetRemoteLogin. Set before Start.
  void SetRemoteLogin(RemoteLoginHook hook);
  // See Backend::SetInUse. Set before Start.
  void SetInUse(InUse inUse);
  // Turns refills on (see refill.h and Backend::SetRefill). Set before Start.
  void SetRefill(Refill refill);

  [[nodiscard]] size_t QueuedWrites() const { return queuedWrites_.load(std::memory_order_relaxed); }
  [[nodiscard]] uint64_t Outages() const { return outages_.load(std::memory_order_relaxed); }
  [[nodiscard]] uint64_t RefusedLogins() const { return refusedLogins_.load(std::memory_order_relaxed); }
  [[nodiscard]] bool Unreachable() const { return unreachable_.load(std::memory_order_relaxed); }
  // See Backend::DataLosses and what follows it.
  [[nodiscard]] uint64_t DataLosses() const { return backend_->DataLosses(); }
  [[nodiscard]] size_t LeasesHeld() const { return backend_->LeasesHeld(); }
  [[nodiscard]] uint64_t StaleChangesRefused() const { return backend_->StaleChangesRefused(); }
  [[nodiscard]] const platform::metrics::Histogram* HandOverWaits() const {
    return backend_->HandOverWaits();
  }
  // False until the back-end has opened (Start, or the writer after an unreachable start).
  [[nodiscard]] bool Opened() const { return opened_.load(std::memory_order_relaxed); }
  // The back-end's name (the setting, without secrets), for logs.
  [[nodiscard]] std::string Name() const { return backend_->Name(); }
  // How long each stored commit took, and each login read (each attempt; the wait of a hand-over from
  // another server is HandOverWaits).
  [[nodiscard]] const platform::metrics::Histogram& CommitTimes() const { return commitTimes_; }
  [[nodiscard]] const platform::metrics::Histogram& LoginReadTimes() const { return loginReadTimes_; }
  // One line for the console: the setting, the queued writes, the outages and whether one is going on.
  [[nodiscard]] std::string StatusText() const;

 private:
  struct Op {
    enum class Kind { Write, Login, Call } kind = Kind::Write;
    PointsChange write;                      // A Write's change; a Login's userId.
    std::string nickname;                    // Login.
    std::function<void(int64_t)> login;      // Login.
    std::function<platform::Status()> call;  // Call: a marker, or a back-end's Release.
  };

  void put(Op op);
  // QueueCalls::release and QueueCalls::retryLogin.
  void queueRelease(const std::string& userId, std::string token);
  void retryLogin(const std::string& userId);
  // Where an operation that goes ahead of the queue goes: behind the operations the writer has begun.
  // REQUIRES: mu_ is held.
  [[nodiscard]] std::deque<Op>::iterator aheadOfQueueLocked();
  void runOnWriterThread();
  // Runs the operation at the head of the queue (a batch of writes), retrying through an outage. False
  // when the store is stopping and gave up on an outage.
  bool runHeadOnWriterThread(std::unique_lock<std::mutex>& lock);
  // Waits before the next attempt of an outage; false once the stop's flush limit has passed.
  bool backOffOnWriterThread(std::unique_lock<std::mutex>& lock, const std::string& error);
  void reachableOnWriterThread();
  // Opens the back-end, retrying through an outage; false when the store is stopping and gave up.
  bool openOnWriterThread(std::unique_lock<std::mutex>& lock, const std::string& firstError);

  const std::unique_ptr<Backend> backend_;
  const size_t queueLimit_;

  mutable std::mutex mu_;
  std::condition_variable wake_;
  std::deque<Op> queue_;                           // Guarded by mu_.
  bool stopping_ = false;                          // Guarded by mu_.
  std::chrono::steady_clock::time_point stopAt_;   // Guarded by mu_. When Stop was called.
  std::unordered_set<std::string> refillNotices_;  // Guarded by mu_. See TakeRefillNotice.
  // Guarded by mu_. Operations at the head of the queue that the writer has begun (runs now, or retries):
  // nothing is put before them.
  size_t begun_ = 0;
  // Guarded by mu_. Logins the back-end left waiting, by user, in order; and users whose retry came before
  // their login was put here (it is queued again at once).
  std::unordered_map<std::string, std::deque<Op>> waitingLogins_;
  std::unordered_set<std::string> earlyRetries_;
  std::thread writer_;

  // Owned by the writer thread.
  std::chrono::milliseconds retryWait_{0};  // Zero while the store is reachable.
  uint64_t lastSeq_ = 0;                    // The last PointsChange::seq given.

  std::atomic<size_t> queuedWrites_{0};
  std::atomic<uint64_t> outages_{0};
  std::atomic<uint64_t> refusedLogins_{0};
  std::atomic<bool> unreachable_{false};
  std::atomic<bool> opened_{false};
  platform::metrics::Histogram commitTimes_{StoreTimeBuckets};
  platform::metrics::Histogram loginReadTimes_{StoreTimeBuckets};
};

}  // namespace store
