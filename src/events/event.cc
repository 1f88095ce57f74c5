/*
 * One mutex guards the queue and its closed flag, while two condition variables let producers wait
 * for room and the consumer wait for work.
 */
#include "events/event.h"

namespace events {

bool EventChan::Put(Event event) {
  {
    std::unique_lock lock(mu_);
    notFull_.wait(lock, [&] { return closed_ || queue_.size() < capacity_; });
    if (closed_) return false;
    queue_.push_back(std::move(event));
  }
  notEmpty_.notify_one();
  return true;
}

std::optional<Event> EventChan::Take() {
  std::optional<Event> event;
  {
    std::unique_lock lock(mu_);
    notEmpty_.wait(lock, [&] { return closed_ || !queue_.empty(); });
    // Emptiness is tested, not closed_, so events queued before Close are still handed out.
    if (queue_.empty()) return std::nullopt;
    event = std::move(queue_.front());
    queue_.pop_front();
  }
  notFull_.notify_one();
  return event;
}

void EventChan::Close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  notEmpty_.notify_all();
  notFull_.notify_all();
}

size_t EventChan::Depth() const {
  std::lock_guard lock(mu_);
  return queue_.size();
}

}  // namespace events
