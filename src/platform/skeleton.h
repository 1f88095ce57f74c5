// A module skeleton: one thread (Run) that takes queued calls and fired module timers one at a time.
// No kind of input has priority: the loop alternates between the two queues when both are ready.
//
// Thread safety: ChanRPC and After are safe to call from any thread; Run runs on the module's thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

#include "platform/call_server.h"
#include "platform/timer_service.h"

namespace platform {

class Skeleton {
 public:
  // `chanRpcLen` bounds the queue of calls, `timerDispatcherLen` the queue of fired timers; the caller picks
  // them (the system's modules take them from conf).
  Skeleton(TimerService& timers, size_t chanRpcLen, size_t timerDispatcherLen);
  Skeleton(const Skeleton&) = delete;
  Skeleton& operator=(const Skeleton&) = delete;

  CallServer& ChanRPC() { return server_; }

  // A one-shot module timer: after `delay` the callback runs on the module's thread. Never cancelled.
  // A full queue of fired timers makes the timer thread wait for room.
  void After(Duration delay, std::function<void()> callback);

  // The run loop; returns when a stop is requested, after closing the call server.
  void Run(std::stop_token closeSig);

  [[nodiscard]] size_t TimerQueueDepth() const;
  // True on the thread that runs the loop.
  [[nodiscard]] bool OnModuleThread() const { return std::this_thread::get_id() == runThread_.load(); }

 private:
  // The loop's wake-up state and the queue of fired timers. Shared with armed timers, which hold it weakly so
  // that a timer firing after the skeleton is gone does nothing.
  struct Inbox {
    explicit Inbox(size_t cap) : timerCapacity(cap) {}
    const size_t timerCapacity;
    std::mutex mu;
    std::condition_variable cv;
    std::condition_variable timerNotFull;
    std::deque<std::function<void()>> fired;  // Guarded by mu.
    bool woken = false;                       // Guarded by mu.
    bool stopped = false;                     // Guarded by mu.
    void Wake();
  };

  TimerService& timers_;
  std::shared_ptr<Inbox> inbox_;
  CallServer server_;
  std::atomic<std::thread::id> runThread_{};
};

}  // namespace platform
