#include "game/teen/game.h"

#include "game/teen/robot_population.h"
#include "game/teen/timer.h"
#include "platform/logger.h"

namespace teen {

GameGuard::GameGuard(Game& game) : game_(game), lock_(game.gameLock_) {}

Game::Game(GameConfig config, std::unique_ptr<RobotData> robots, platform::TimerService& timers,
           Scheduler& scheduler)
    : config_(std::move(config)),
      robots_(std::move(robots)),
      scheduler_(scheduler),
      timerMgr_(std::make_unique<TimerManager>(*this, timers)) {}

Game::~Game() = default;

void Game::After(GameGuard&, platform::Duration delay, const RoomPtr& room, RoomStep step) {
  // The step holds the room weakly: a retired room leaves the registry and may be gone when the step fires.
  std::weak_ptr<room::Room> weak = room;
  scheduler_.After(delay, [this, weak, step = std::move(step)] {
    Enter([&](GameGuard& g) {
      RoomPtr r = weak.lock();
      if (!r || r->Retired) return;
      step(g, *r);
    });
  });
}

void Game::AddRoom(GameGuard&, const RoomPtr& room) {
  std::lock_guard lock(mu_);
  platform::log::Debug("创建roomid {}", room->Id);
  roomStorage_[room->Id] = room;
}

RoomPtr Game::FindRoom(GameGuard&, const std::string& id) {
  std::lock_guard lock(mu_);
  auto it = roomStorage_.find(id);
  return it == roomStorage_.end() ? nullptr : it->second;
}

void Game::RetireRoom(GameGuard&, const RoomPtr& room) {
  {
    std::lock_guard lock(mu_);
    auto it = roomStorage_.find(room->Id);
    if (it != roomStorage_.end() && it->second == room) roomStorage_.erase(it);
  }
  room->Retired = true;
}

size_t Game::RoomCount() const {
  std::lock_guard lock(mu_);
  return roomStorage_.size();
}

std::vector<RoomPtr> Game::AllRooms(GameGuard&) {
  std::lock_guard lock(mu_);
  std::vector<RoomPtr> out;
  out.reserve(roomStorage_.size());
  for (const auto& [id, room] : roomStorage_) out.push_back(room);
  return out;
}

}  // namespace teen
