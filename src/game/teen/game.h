// The Teen Patti table logic's shared state and its one way in: the game lock.
//
// Every entry into the table logic (a dispatcher event, a delayed step, an action time-out) runs through
// Game::Enter, which holds the game lock for the entry's whole run and hands the entry a GameGuard. Functions
// of the table logic take the GameGuard as proof that the lock is held; they never take the lock again and
// never sleep. A pause of the game is a delayed step (Game::After) that runs later as an entry of its own.
//
// Thread safety: Enter is safe to call from any thread; everything reached through a GameGuard is owned by
// the lock holder.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "game/room/room.h"
#include "game/teen/game_config.h"
#include "platform/timer_service.h"

namespace teen {

class Game;
class TimerManager;
class RobotData;

using RoomPtr = std::shared_ptr<room::Room>;

// Proof that the game lock is held, and the way to the game's state. Only Game::Enter makes one.
class GameGuard {
 public:
  GameGuard(const GameGuard&) = delete;
  GameGuard& operator=(const GameGuard&) = delete;
  [[nodiscard]] Game& game() const { return game_; }

 private:
  friend class Game;
  explicit GameGuard(Game& game);
  Game& game_;
  std::unique_lock<std::mutex> lock_;
};

// Where delayed steps wait: the game module's timers in the server (the step runs on the game module's
// thread), the manual clock in tests (the step runs on the test's thread).
class Scheduler {
 public:
  virtual ~Scheduler() = default;
  virtual void After(platform::Duration delay, std::function<void()> step) = 0;
};

// A step of the table logic for one room.
using RoomStep = std::function<void(GameGuard&, room::Room&)>;

class Game {
 public:
  // `timers` drives the action time-outs; `scheduler` the delayed steps. Both must outlive the game.
  Game(GameConfig config, std::unique_ptr<RobotData> robots, platform::TimerService& timers,
       Scheduler& scheduler);
  ~Game();
  Game(const Game&) = delete;
  Game& operator=(const Game&) = delete;

  // Runs `fn` as one entry under the game lock. Safe to call from any thread that does not hold the lock.
  template <typename F>
  void Enter(F&& fn) {
    GameGuard guard(*this);
    fn(guard);
  }

  // Runs `step` for the room as a new entry `delay` from now (zero: right after the current entry). The step
  // does nothing when the room has been retired by then.
  void After(GameGuard& g, platform::Duration delay, const RoomPtr& room, RoomStep step);

  [[nodiscard]] const GameConfig& Config() const { return config_; }
  RobotData& Robots(GameGuard&) { return *robots_; }
  TimerManager& Timers() { return *timerMgr_; }

  // The registry (roomStorage). mu is taken inside the game lock around each access only.
  void AddRoom(GameGuard& g, const RoomPtr& room);
  // The room, or null (the error "Room with id %v does not exist" is the caller's line).
  [[nodiscard]] RoomPtr FindRoom(GameGuard& g, const std::string& id);
  // Removes the room from the registry and marks it retired.
  void RetireRoom(GameGuard& g, const RoomPtr& room);
  [[nodiscard]] size_t RoomCount() const;

  // For the console: a figure read under the game lock.
  template <typename F>
  auto Inspect(F&& fn) {
    GameGuard guard(*this);
    return fn(guard);
  }
  // Snapshot of the registry, for iteration under the game lock.
  std::vector<RoomPtr> AllRooms(GameGuard& g);

 private:
  friend class GameGuard;
  const GameConfig config_;
  std::unique_ptr<RobotData> robots_;
  std::mutex gameLock_;
  Scheduler& scheduler_;
  std::unique_ptr<TimerManager> timerMgr_;
  mutable std::mutex mu_;                       // The registry's lock, taken inside the game lock.
  std::map<std::string, RoomPtr> roomStorage_;  // Guarded by mu_.
};

}  // namespace teen
