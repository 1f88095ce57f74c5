#include "game/teen/teen.h"

#include <fmt/format.h>

#include "game/teen/broadcast.h"
#include "game/teen/dispatcher.h"
#include "game/teen/game_config.h"
#include "game/teen/robot_population.h"
#include "platform/logger.h"

namespace teen {
namespace {

std::shared_ptr<RobotData> loadRobotData(const std::string& dir) {
  auto data = RobotData::Load(dir + "robot_name.json", dir + "robot_head_image.json");
  if (!data.ok()) platform::log::Fatal("{}", data.error());
  return std::make_shared<RobotData>(std::move(data).value());
}

}  // namespace

Logic::Logic(const std::string& root, platform::ShardPool& shards, std::optional<uint64_t> seed) {
  const std::string dir = root + "/bin/gamedata/";
  const GameConfig config = LoadGameConfig(dir + "teen_patti_conf.json");
  auto registry = std::make_shared<RoomRegistry>();
  for (size_t i = 0; i < shards.Size(); ++i) {
    auto s = std::make_unique<PerShard>();
    s->shard = &shards.At(i);
    s->scheduler = std::make_unique<TimerScheduler>(s->shard->Timers());
    auto random = seed ? std::make_unique<platform::Random>(*seed + i) : std::make_unique<platform::Random>();
    // Every shard reads the robot lists on its own: they are re-read at every robot creation, and shared
    // lists would make every shard's joins wait for the others' file reads.
    s->game =
        std::make_unique<Game>(config, loadRobotData(dir), registry, i, std::move(random), *s->scheduler);
    s->game->SetForward(
        [this](size_t to, std::function<void(GameGuard&)> step) { return forward(to, std::move(step)); });
    shards_.push_back(std::move(s));
  }
}

Logic::~Logic() = default;

bool Logic::Put(events::Event event) {
  const size_t shard = event.Agent && event.Agent->Shard() < shards_.size() ? event.Agent->Shard() : 0;
  PerShard& s = *shards_[shard];
  // Posted, not run here: the handler that put the event writes its own line first, and the event then
  // runs before the connection's next read completes.
  s.shard->Post([game = s.game.get(), event = std::move(event)] { RunEvent(*game, event); });
  return true;
}

bool Logic::forward(size_t shard, std::function<void(GameGuard&)> step) {
  PerShard& s = *shards_[shard];
  if (s.forwardsInFlight.fetch_add(1) >= kMaxForwardsInFlight) {
    s.forwardsInFlight.fetch_sub(1);
    return false;
  }
  s.shard->Post([&s, step = std::move(step)] {
    s.forwardsInFlight.fetch_sub(1);
    s.game->Enter([&](GameGuard& g) { step(g); });
  });
  return true;
}

std::string Logic::StatusText() {
  size_t rooms = 0;
  size_t connected = 0;
  size_t armed = 0;
  size_t byStatus[4] = {0, 0, 0, 0};
  for (auto& s : shards_) {
    s->game->Inspect([&](GameGuard& g) {
      const std::vector<RoomPtr> own = g.game().AllRooms(g);
      rooms += own.size();
      for (const RoomPtr& room : own) {
        if (room->Status >= 0 && room->Status < 4) ++byStatus[room->Status];
        for (const auto& p : room->Players) connected += isConnected(*p) ? 1 : 0;
      }
      armed += g.game().ArmedTurnTimeouts(g);
    });
  }
  return fmt::format(
      "{} rooms (waiting {}, dealing {}, playing {}, ended {}), {} connected players, {} action timers",
      rooms, byStatus[room::RoomStatusWaiting], byStatus[room::RoomStatusDealing],
      byStatus[room::RoomStatusPlaying], byStatus[room::RoomStatusEnd], connected, armed);
}

}  // namespace teen
