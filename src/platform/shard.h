// Shards: the server's working threads. A shard is one thread with its own io_context and its own timers;
// whatever a shard owns (the sockets of its connections, the state bound to them, their timers) is touched
// only on that thread, so shards never wait for one another. A ShardPool holds a fixed number of them and
// hands out shards to new owners in turn.
//
// Thread safety: Post, Index, OnThread and the pool's At, Next and Size are safe to call from any thread;
// Start and Join are called by the pool's owner only, never from a shard's thread.
#pragma once

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/metrics.h"
#include "platform/timer_service.h"

namespace platform {

class Shard;

// The timers of one shard: callbacks run on the shard's thread, in due order, equal due times in arming
// order. One steady_timer of the io_context waits for the earliest due time, so that any number of armed
// timers costs one wait. Arm, Cancel, Now and Pending are safe to call from any thread.
//
// Every timer that fires records how late it runs (from its due time to its callback's start) in
// `lateness`.
class ShardTimers final : public TimerService {
 public:
  ShardTimers(Shard& shard, metrics::Histogram& lateness);

  TimerId Reserve(size_t n) override;
  void ArmReservedAt(TimerId id, Duration due, Callback cb) override;
  bool Cancel(TimerId id) override;
  [[nodiscard]] Duration Now() const override;
  [[nodiscard]] size_t Pending() const override;

 private:
  // Sets the wait to the earliest due time. REQUIRES: on the shard's thread.
  void rearmOnThread();
  void fireDueOnThread();

  Shard& shard_;
  metrics::Histogram& lateness_;
  const std::chrono::steady_clock::time_point start_;
  mutable std::mutex mu_;
  TimerQueue queue_;  // Guarded by mu_.

  // Owned by the shard's thread.
  boost::asio::steady_timer wake_;
  bool waiting_ = false;
  Duration waitingFor_{0};
  uint64_t waitGeneration_ = 0;
};

class Shard {
 public:
  // `lateness` receives the lateness of every timer of the shard; it must outlive the shard.
  Shard(size_t index, metrics::Histogram& lateness);
  Shard(const Shard&) = delete;
  Shard& operator=(const Shard&) = delete;

  [[nodiscard]] size_t Index() const { return index_; }
  boost::asio::io_context& Context() { return ioc_; }
  TimerService& Timers() { return timers_; }

  // Runs `fn` on the shard's thread after what is already queued there.
  void Post(std::function<void()> fn);
  // True on the shard's own thread.
  [[nodiscard]] bool OnThread() const { return std::this_thread::get_id() == thread_.get_id(); }
  // The shard whose thread is calling, or null.
  static Shard* Current();

 private:
  friend class ShardPool;
  void start();
  void join();

  const size_t index_;
  boost::asio::io_context ioc_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  ShardTimers timers_;
  std::thread thread_;
};

// The upper bounds (seconds) of the timer lateness histogram.
inline const std::vector<double> kTimerLatenessBounds = {0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025,
                                                         0.05,   0.1,   0.25,   0.5,   1};

class ShardPool {
 public:
  explicit ShardPool(size_t shards = DefaultShards());
  ~ShardPool();  // Joins the threads if Join has not run.
  ShardPool(const ShardPool&) = delete;
  ShardPool& operator=(const ShardPool&) = delete;

  // One shard per core the process may run on.
  [[nodiscard]] static size_t DefaultShards();

  [[nodiscard]] size_t Size() const { return shards_.size(); }
  Shard& At(size_t index) { return *shards_[index]; }
  // The shards in turn, for spreading new owners evenly.
  Shard& Next();
  // How late the shards' timers ran, in seconds.
  [[nodiscard]] const metrics::Histogram& TimerLateness() const { return lateness_; }

  // Starts one thread per shard.
  void Start();
  // Stops every shard and waits for its thread. Handlers and timers still queued are dropped, so the owner
  // first closes every socket it wants flushed.
  void Join();

 private:
  metrics::Histogram lateness_{kTimerLatenessBounds};  // Declared first: the shards' timers refer to it.
  std::vector<std::unique_ptr<Shard>> shards_;
  std::atomic<size_t> next_{0};
  bool started_ = false;
};

}  // namespace platform
