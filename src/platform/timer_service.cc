#include "platform/timer_service.h"

namespace platform {

TimerQueue::TimerId TimerQueue::Add(Duration due, TimerService::Callback cb) {
  TimerId id = nextId_++;
  byKey_.emplace(Key{due, id}, std::move(cb));
  dueById_.emplace(id, due);
  return id;
}

bool TimerQueue::Remove(TimerId id) {
  auto it = dueById_.find(id);
  if (it == dueById_.end()) return false;
  byKey_.erase(Key{it->second, id});
  dueById_.erase(it);
  return true;
}

bool TimerQueue::PopDue(Duration now, TimerService::Callback* cb) {
  if (byKey_.empty()) return false;
  auto it = byKey_.begin();
  if (it->first.first > now) return false;
  *cb = std::move(it->second);
  dueById_.erase(it->first.second);
  byKey_.erase(it);
  return true;
}

RealTimerService::RealTimerService()
    : start_(std::chrono::steady_clock::now()), thread_([this] { loop(); }) {}

RealTimerService::~RealTimerService() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

TimerService::TimerId RealTimerService::Arm(Duration delay, Callback cb) {
  std::lock_guard lock(mu_);
  TimerId id = queue_.Add(Now() + std::max(delay, Duration::zero()), std::move(cb));
  cv_.notify_all();
  return id;
}

bool RealTimerService::Cancel(TimerId id) {
  std::lock_guard lock(mu_);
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

TimerService::TimerId ManualTimerService::Arm(Duration delay, Callback cb) {
  std::lock_guard lock(mu_);
  return queue_.Add(now_ + std::max(delay, Duration::zero()), std::move(cb));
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
    lock.unlock();
    cb();
    lock.lock();
  }
  now_ = target;
}

}  // namespace platform
