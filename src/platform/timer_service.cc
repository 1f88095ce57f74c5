/*
 * Fires one-shot callbacks in order of due time, then id. Both services guard a TimerQueue with a
 * mutex and differ in what moves time: RealTimerService sleeps on its own thread until the next
 * due instant, ManualTimerService steps its clock inside Advance. Each pops a due callback under
 * the lock and runs it unlocked, so that the callback can arm or cancel timers.
 */
#include "platform/timer_service.h"

#include "platform/logger.h"

namespace platform {

void RunTimerCallback(const TimerService::Callback& cb) {
  try {
    cb();
  } catch (const std::exception& e) {
    log::Error("timer callback failed: {}", e.what());
  } catch (...) {
    log::Error("timer callback failed: unknown exception");
  }
}

TimerQueue::TimerId TimerQueue::Reserve(size_t n) {
  // With nextId_ at 2, Reserve(3) returns 2, sets 2 to 4 aside for the caller and leaves 5 for the
  // next timer.
  const TimerId first = nextId_;
  nextId_ += n;
  return first;
}

void TimerQueue::AddReserved(TimerId id, Duration due, TimerService::Callback cb) {
  heap_.push_back(Key{due, id});
  // std::greater turns the standard max-heap into one with the smallest (due, id) in front.
  std::push_heap(heap_.begin(), heap_.end(), std::greater<>());
  live_.emplace(id, std::move(cb));
}

bool TimerQueue::Remove(TimerId id) {
  // The heap entry stays until it reaches the top; its callback goes now.
  if (live_.erase(id) == 0) return false;
  // NextDue reads the top unchecked, so a cancelled timer must not stay there.
  dropDeadTop();
  return true;
}

bool TimerQueue::PopDue(Duration now, TimerService::Callback* cb, Duration* due) {
  dropDeadTop();
  if (heap_.empty() || heap_.front().first > now) return false;
  if (due != nullptr) *due = heap_.front().first;
  const TimerId id = heap_.front().second;
  std::pop_heap(heap_.begin(), heap_.end(), std::greater<>());
  heap_.pop_back();
  auto it = live_.find(id);
  *cb = std::move(it->second);
  live_.erase(it);
  dropDeadTop();
  return true;
}

void TimerQueue::dropDeadTop() {
  while (!heap_.empty() && live_.count(heap_.front().second) == 0) {
    std::pop_heap(heap_.begin(), heap_.end(), std::greater<>());
    heap_.pop_back();
  }
}

RealTimerService::RealTimerService()
    : start_(std::chrono::steady_clock::now()), thread_([this] { loop(); }) {}

RealTimerService::~RealTimerService() {
  {
    std::lock_guard lock(mu_);
    // Set under the lock, so that the loop cannot test stopping_ and then miss the notify before
    // it waits.
    stopping_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

TimerService::TimerId RealTimerService::Reserve(size_t n) {
  std::lock_guard lock(mu_);
  return queue_.Reserve(n);
}

void RealTimerService::ArmReservedAt(TimerId id, Duration due, Callback cb) {
  std::lock_guard lock(mu_);
  queue_.AddReserved(id, due, std::move(cb));
  // The new timer may be due before the one the loop sleeps for, so the loop must look again.
  cv_.notify_all();
}

bool RealTimerService::Cancel(TimerId id) {
  std::lock_guard lock(mu_);
  // No notify is needed: a loop that wakes for a cancelled timer finds nothing due and waits
  // again.
  return queue_.Remove(id);
}

Duration RealTimerService::Now() const {
  return std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now() - start_);
}

size_t RealTimerService::Pending() const {
  std::lock_guard lock(mu_);
  return queue_.Size();
}

void RealTimerService::loop() {
  std::unique_lock lock(mu_);
  while (!stopping_) {
    Callback cb;
    if (queue_.PopDue(Now(), &cb)) {
      lock.unlock();
      cb();
      lock.lock();
      continue;
    }
    if (queue_.Empty()) {
      cv_.wait(lock);
    } else {
      cv_.wait_until(lock, start_ + queue_.NextDue());
    }
  }
}

TimerService::TimerId ManualTimerService::Reserve(size_t n) {
  std::lock_guard lock(mu_);
  return queue_.Reserve(n);
}

void ManualTimerService::ArmReservedAt(TimerId id, Duration due, Callback cb) {
  std::lock_guard lock(mu_);
  queue_.AddReserved(id, due, std::move(cb));
}

bool ManualTimerService::Cancel(TimerId id) {
  std::lock_guard lock(mu_);
  return queue_.Remove(id);
}

Duration ManualTimerService::Now() const {
  std::lock_guard lock(mu_);
  return now_;
}

size_t ManualTimerService::Pending() const {
  std::lock_guard lock(mu_);
  return queue_.Size();
}

void ManualTimerService::Advance(Duration d) {
  std::unique_lock lock(mu_);
  const Duration target = now_ + d;
  for (;;) {
    if (queue_.Empty() || queue_.NextDue() > target) break;
    // Time moves to each timer's due instant before it fires, so timers armed by a callback are
    // measured from the moment that callback ran.
    now_ = std::max(now_, queue_.NextDue());
    Callback cb;
    queue_.PopDue(now_, &cb);
    // mu_ is not recursive, and the callback may call Arm or Now, which lock it.
    lock.unlock();
    cb();
    lock.lock();
  }
  // The rest of the interval passes too: with a single timer at 1s, Advance(3s) from 0 ends at 3s.
  now_ = target;
}

}  // namespace platform
