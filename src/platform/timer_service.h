// The one timer service of the process. Every delay of the system (module timers, the game's action timers)
// goes through it, so that tests can run the whole game in virtual time with ManualTimerService.
//
// Delays are integer nanoseconds of a steady clock. Timers due at the same instant fire in the order they
// were armed. A callback runs on the service's thread (RealTimerService) or on the thread that advances the
// clock (ManualTimerService); it must not block for long.
//
// Thread safety: Arm, Cancel and Now are safe to call from any thread, also from inside a callback.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace platform {

using Duration = std::chrono::nanoseconds;
using namespace std::chrono_literals;

class TimerService {
 public:
  using TimerId = uint64_t;
  using Callback = std::function<void()>;

  virtual ~TimerService() = default;

  // Reserves `n` consecutive ids, the first returned, for timers armed later with ArmReservedAt. Among
  // timers due at the same instant, one armed with a reserved id fires where a timer armed at the reservation
  // would have: the ids give the arming order.
  virtual TimerId Reserve(size_t n) = 0;
  // Arms a one-shot timer, due when the clock reads `due` (at once if that is past), under an id from Reserve
  // that no timer has used yet; Cancel takes that id.
  virtual void ArmReservedAt(TimerId id, Duration due, Callback cb) = 0;
  // Arms a one-shot timer due when the clock reads `due`, in the order of arming among those due with it.
  TimerId ArmAt(Duration due, Callback cb) {
    const TimerId id = Reserve(1);
    ArmReservedAt(id, due, std::move(cb));
    return id;
  }
  // Arms a one-shot timer `delay` from now; a delay of zero or less is due at once.
  TimerId Arm(Duration delay, Callback cb) {
    return ArmAt(Now() + std::max(delay, Duration::zero()), std::move(cb));
  }
  // Stops a timer that has not fired; true when it was still armed.
  virtual bool Cancel(TimerId id) = 0;
  // Time since the service started.
  [[nodiscard]] virtual Duration Now() const = 0;
  // Timers armed and not yet fired.
  [[nodiscard]] virtual size_t Pending() const = 0;
};

// Runs a fired timer's callback on behalf of a run loop: a failure is logged at error ("timer callback
// failed: ...") and the loop goes on.
void RunTimerCallback(const TimerService::Callback& cb);

// Due timers ordered by (due time, arming sequence), shared by every timer service: a binary heap of keys
// beside the callbacks by id, so that arming and firing stay cheap with hundreds of thousands armed. A
// cancelled timer's callback is released at once; its key leaves the heap when it reaches the top.
class TimerQueue {
 public:
  using TimerId = TimerService::TimerId;
  // TimerService::Reserve and ArmReservedAt.
  TimerId Reserve(size_t n);
  void AddReserved(TimerId id, Duration due, TimerService::Callback cb);
  bool Remove(TimerId id);
  // The earliest timer, if it is due at or before `now`; removed from the queue. `due`, when given, receives
  // its due time.
  bool PopDue(Duration now, TimerService::Callback* cb, Duration* due = nullptr);
  [[nodiscard]] bool Empty() const { return live_.empty(); }
  // REQUIRES: !Empty(). The top of the heap is always a live timer.
  [[nodiscard]] Duration NextDue() const { return heap_.front().first; }
  [[nodiscard]] size_t Size() const { return live_.size(); }

 private:
  using Key = std::pair<Duration, TimerId>;
  void dropDeadTop();

  // A min-heap; ids grow with arming (or reserving), so equal due times pop in arming order.
  std::vector<Key> heap_;
  std::unordered_map<TimerId, TimerService::Callback> live_;
  TimerId nextId_ = 1;
};

// Steady clock, one thread.
class RealTimerService final : public TimerService {
 public:
  RealTimerService();
  ~RealTimerService() override;  // Stops the thread; timers not yet fired are dropped.

  TimerId Reserve(size_t n) override;
  void ArmReservedAt(TimerId id, Duration due, Callback cb) override;
  bool Cancel(TimerId id) override;
  [[nodiscard]] Duration Now() const override;
  [[nodiscard]] size_t Pending() const override;

 private:
  void loop();

  const std::chrono::steady_clock::time_point start_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  TimerQueue queue_;       // Guarded by mu_.
  bool stopping_ = false;  // Guarded by mu_.
  std::thread thread_;
};

// Virtual time for tests: nothing fires until the test advances the clock.
class ManualTimerService final : public TimerService {
 public:
  TimerId Reserve(size_t n) override;
  void ArmReservedAt(TimerId id, Duration due, Callback cb) override;
  bool Cancel(TimerId id) override;
  [[nodiscard]] Duration Now() const override;
  [[nodiscard]] size_t Pending() const override;

  // Moves the clock forward by `d`, firing every timer that falls due on the way, in order, on this thread.
  // Timers armed by callbacks fire too when they fall due within the advance.
  void Advance(Duration d);
  // Fires the timers due now (zero-delay timers) without moving the clock.
  void RunDue() { Advance(Duration::zero()); }

 private:
  mutable std::mutex mu_;
  Duration now_{0};   // Guarded by mu_.
  TimerQueue queue_;  // Guarded by mu_.
};

}  // namespace platform
