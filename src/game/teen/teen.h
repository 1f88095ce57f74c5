// The Teen Patti logic as the server starts it: the game configuration and robot data read from the
// deployment root, the Game with its registry and action timers, and the event dispatcher.
#pragma once

#include <memory>
#include <string>

#include "events/event.h"
#include "game/teen/game.h"
#include "platform/skeleton.h"
#include "platform/timer_service.h"

namespace teen {

class Dispatcher;

// Module timers of the game module as the scheduler of delayed steps.
class SkeletonScheduler final : public Scheduler {
 public:
  explicit SkeletonScheduler(platform::Skeleton& skeleton) : skeleton_(skeleton) {}
  void After(platform::Duration delay, std::function<void()> step) override {
    skeleton_.After(delay, std::move(step));
  }

 private:
  platform::Skeleton& skeleton_;
};

class Logic {
 public:
  // Reads `root`/bin/gamedata/teen_patti_conf.json and the robot lists (a failure is fatal), then starts the
  // dispatcher on `events`.
  Logic(const std::string& root, platform::TimerService& timers, platform::Skeleton& gameSkeleton,
        events::EventChan& events);
  ~Logic();  // Stops the dispatcher.

  Game& game() { return *game_; }
  // Console figures: rooms, seated connected players, rooms by status, armed action timers.
  std::string StatusText();

 private:
  SkeletonScheduler scheduler_;
  std::unique_ptr<Game> game_;
  std::unique_ptr<Dispatcher> dispatcher_;
};

}  // namespace teen
