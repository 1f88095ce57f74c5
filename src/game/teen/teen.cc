#include "game/teen/teen.h"

#include <fmt/format.h>

#include "game/teen/broadcast.h"
#include "game/teen/dispatcher.h"
#include "game/teen/game_config.h"
#include "game/teen/robot_population.h"
#include "game/teen/timer.h"
#include "platform/logger.h"

namespace teen {
namespace {

std::unique_ptr<RobotData> loadRobotData(const std::string& dir) {
  std::string error;
  auto data = RobotData::Load(dir + "robot_name.json", dir + "robot_head_image.json", &error);
  if (!data) platform::log::Fatal("{}", error);
  return std::make_unique<RobotData>(std::move(*data));
}

}  // namespace

Logic::Logic(const std::string& root, platform::TimerService& timers, platform::Skeleton& gameSkeleton,
             events::EventChan& events)
    : scheduler_(gameSkeleton) {
  const std::string dir = root + "/bin/gamedata/";
  GameConfig config = LoadGameConfig(dir + "teen_patti_conf.json");
  game_ = std::make_unique<Game>(std::move(config), loadRobotData(dir), timers, scheduler_);
  dispatcher_ = std::make_unique<Dispatcher>(*game_, events);
}

Logic::~Logic() { dispatcher_.reset(); }

std::string Logic::StatusText() {
  return game_->Inspect([](GameGuard& g) {
    size_t connected = 0;
    size_t byStatus[4] = {0, 0, 0, 0};
    const std::vector<RoomPtr> rooms = g.game().AllRooms(g);
    for (const RoomPtr& room : rooms) {
      if (room->Status >= 0 && room->Status < 4) ++byStatus[room->Status];
      for (const auto& p : room->Players) connected += isConnected(*p) ? 1 : 0;
    }
    return fmt::format(
        "{} rooms (waiting {}, dealing {}, playing {}, ended {}), {} connected players, {} action timers",
        rooms.size(), byStatus[room::RoomStatusWaiting], byStatus[room::RoomStatusDealing],
        byStatus[room::RoomStatusPlaying], byStatus[room::RoomStatusEnd], connected,
        g.game().Timers().Armed());
  });
}

}  // namespace teen
