// Keyed one-shot action timers (the connected player's turn time-outs). Arming an id that is armed replaces
// the earlier timer; an expiry runs its callback only if the entry that fired is still the one filed under
// its id. Lock order: the game lock, then the manager's lock; the manager's lock is never held while a
// callback runs.
//
// Thread safety: AddEvent and RemoveEvent are called with the game lock held (they take a GameGuard);
// expiries arrive on the timer service's thread and enter the game.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/timer_service.h"

namespace teen {

class Game;
class GameGuard;

struct TimerEvent {
  std::string ID;
  int64_t Timestamp = 0;  // Due time in whole Unix seconds; kept, never read.
  std::function<void(GameGuard&)> Callback;
  platform::TimerService::TimerId Timer = 0;
};

class TimerManager {
 public:
  TimerManager(Game& game, platform::TimerService& timers);
  ~TimerManager();

  void AddEvent(GameGuard& g, const std::string& id, platform::Duration delay,
                std::function<void(GameGuard&)> callback);
  void RemoveEvent(GameGuard& g, const std::string& id);
  [[nodiscard]] size_t Armed() const;

 private:
  void triggerEvent(const std::string& id, uint64_t generation);

  Game& game_;
  platform::TimerService& timers_;
  mutable std::mutex mutex_;
  struct Entry {
    TimerEvent event;
    uint64_t generation;
  };
  std::map<std::string, Entry> events_;  // Guarded by mutex_.
  uint64_t nextGeneration_ = 1;          // Guarded by mutex_.
  // Expiries that fire after the manager is gone do nothing.
  std::shared_ptr<TimerManager*> self_;
};

}  // namespace teen
