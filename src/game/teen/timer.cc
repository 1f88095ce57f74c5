#include "game/teen/timer.h"

#include <chrono>
#include <thread>
#include <utility>

#include "game/teen/game.h"
#include "platform/random.h"

namespace teen {

TimerManager::TimerManager(Game& game, platform::TimerService& timers)
    : game_(game), timers_(timers), self_(std::make_shared<TimerManager*>(this)) {}

TimerManager::~TimerManager() {
  {
    std::lock_guard lock(mutex_);
    for (auto& [id, entry] : events_) timers_.Cancel(entry.event.Timer);
    events_.clear();
  }
  // An expiry that already holds the manager waits for the game lock and then finds its entry gone; the
  // manager may be freed only once no expiry holds it any more.
  std::weak_ptr<TimerManager*> watch = self_;
  self_.reset();
  while (!watch.expired()) std::this_thread::yield();
}

void TimerManager::AddEvent(GameGuard&, const std::string& id, platform::Duration delay,
                            std::function<void(GameGuard&)> callback) {
  std::lock_guard lock(mutex_);
  if (auto it = events_.find(id); it != events_.end()) {
    timers_.Cancel(it->second.event.Timer);
    events_.erase(it);
  }
  const uint64_t generation = nextGeneration_++;
  std::weak_ptr<TimerManager*> weak = self_;
  // The expiry cannot run before the entry is filed: it needs the game lock, which the caller holds.
  platform::TimerService::TimerId timer = timers_.Arm(delay, [weak, id, generation] {
    if (auto self = weak.lock()) (*self)->triggerEvent(id, generation);
  });
  const int64_t dueSeconds =
      platform::UnixSeconds() + std::chrono::duration_cast<std::chrono::seconds>(delay).count();
  events_[id] = Entry{TimerEvent{id, dueSeconds, std::move(callback), timer}, generation};
}

void TimerManager::RemoveEvent(GameGuard&, const std::string& id) {
  std::lock_guard lock(mutex_);
  if (auto it = events_.find(id); it != events_.end()) {
    timers_.Cancel(it->second.event.Timer);
    events_.erase(it);
  }
}

size_t TimerManager::Armed() const {
  std::lock_guard lock(mutex_);
  return events_.size();
}

// Runs on the timer service's thread. A timer that was removed or replaced while its expiry waited for the
// game lock finds another generation (or nothing) under its id and does nothing.
void TimerManager::triggerEvent(const std::string& id, uint64_t generation) {
  game_.Enter([&](GameGuard& g) {
    std::function<void(GameGuard&)> callback;
    {
      std::lock_guard lock(mutex_);
      auto it = events_.find(id);
      if (it == events_.end() || it->second.generation != generation) return;
      callback = std::move(it->second.event.Callback);
      events_.erase(it);
    }
    callback(g);
  });
}

}  // namespace teen
