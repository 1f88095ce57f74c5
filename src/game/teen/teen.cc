#include "game/teen/teen.h"

#include <fmt/format.h>

#include "game/teen/broadcast.h"
#include "game/teen/dispatcher.h"
#include "game/teen/drain.h"
#include "game/teen/game_config.h"
#include "game/teen/robot_data.h"
#include "game/teen/seat_resume.h"
#include "platform/logger.h"
#include "platform/text_file.h"
#include "user/user_data.h"

namespace teen {
namespace {

std::shared_ptr<RobotData> loadRobotData(const std::string& dir) {
  auto data = RobotData::Load(dir + "robot_name.json", dir + "robot_head_image.json");
  if (!data.ok()) platform::log::Fatal("{}", data.error());
  return std::make_shared<RobotData>(std::move(data).value());
}

}  // namespace

Logic::Logic(const std::string& root, platform::ShardPool& shards, std::optional<uint64_t> seed)
    : tablesPath_(root + "/bin/gamedata/teen_patti_conf.json"),
      tables_(std::make_shared<const GameConfig>(LoadGameConfig(tablesPath_))) {
  const std::string dir = root + "/bin/gamedata/";
  const GameConfig& config = *tables_;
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
    s->game->SetHomes(&homes_);
    s->game->SetForward(
        [this](size_t to, std::function<void(GameGuard&)> step) { return forward(to, std::move(step)); });
    shards_.push_back(std::move(s));
  }
}

Logic::~Logic() = default;

size_t Logic::shardOf(const platform::Agent& agent) const {
  if (auto home = homes_.HomeOf(agent)) return *home;
  return agent.Shard() < shards_.size() ? agent.Shard() : 0;
}

bool Logic::Put(events::Event event) {
  const size_t own = event.Agent && event.Agent->Shard() < shards_.size() ? event.Agent->Shard() : 0;
  const size_t shard = event.Agent ? shardOf(*event.Agent) : own;
  PerShard& s = *shards_[shard];
  if (shard != own) {
    // A resumed connection's events cross to its tables' shard, as many at a time as any forward.
    return postCapped(s, [game = s.game.get(), event = std::move(event)] { RunEvent(*game, event); });
  }
  // Posted, not run here: the handler that put the event writes its own line first, and the event then
  // runs before the connection's next read completes.
  s.shard->Post([game = s.game.get(), event = std::move(event)] {
    platform::log::CauseScope cause(event.Agent ? &event.Agent->LogLimiter() : nullptr);
    RunEvent(*game, event);
  });
  return true;
}

void Logic::EnableResume(std::chrono::seconds window) {
  resumeWindow_ = window;
  for (auto& s : shards_) s->game->SetResume(window);
}

void Logic::RecordHands(const Game::HandSink& sink, const std::string& server) {
  for (auto& s : shards_) s->game->SetHandSink(sink, server);
}

void Logic::Drain() {
  // Never dropped: a shard that did not hear of the drain would keep its tables until the drain's time-out.
  for (auto& s : shards_) {
    s->shard->Post([game = s->game.get()] {
      game->Enter([](GameGuard& g) {
        drainTables(g);
        for (const std::string& userId : g.game().KeptUserIds(g)) endKeptSeats(g, userId);
      });
    });
  }
}

platform::Result<size_t> Logic::ReloadTables(
    const std::function<platform::Status(const GameConfig&)>& accept) {
  std::lock_guard lock(reloadMu_);
  platform::Result<std::string> text = platform::ReadWholeFile(tablesPath_);
  if (!text.ok()) return platform::Fail(text.error());
  platform::Result<GameConfig> next = ParseGameConfig(*text);
  if (!next.ok()) return platform::Fail(fmt::format("{}: {}", tablesPath_, next.error()));
  if (platform::Status s = CheckReload(*tables_, *next); !s.ok()) return platform::Fail(s.error());
  if (platform::Status s = accept(*next); !s.ok()) return platform::Fail(s.error());
  tables_ = std::make_shared<const GameConfig>(std::move(next).value());
  // Never dropped: a shard that missed it would list and deal by the old file.
  for (auto& s : shards_) {
    s->shard->Post([game = s->game.get(), tables = tables_] {
      game->Enter([&](GameGuard& g) { g.game().SetConfig(g, tables); });
    });
  }
  return tables_->RoomList.size();
}

void Logic::ShareCodes(store::CodeDirectory* directory) {
  for (auto& s : shards_) s->game->SetCodeDirectory(directory);
}

void Logic::OnAgentClosed(const platform::AgentPtr& agent) {
  const size_t shard = shardOf(*agent);
  homes_.ClearHome(*agent);
  PerShard& s = *shards_[shard];
  if (shard == agent->Shard()) {
    s.game->Enter([&](GameGuard& g) { closeSeats(g, *agent); });
    return;
  }
  // Until the close arrives there, a login of the user goes where its seats may be kept (closeSeats forgets
  // this when it keeps none).
  if (resumeWindow_.count() != 0) {
    if (const auto record = user::GetUserInfoById("", *agent)) homes_.SetKept(record->Id, shard);
  }
  // Never dropped: the tables of a close that did not arrive would stay for good.
  s.shard->Post([game = s.game.get(), agent] { game->Enter([&](GameGuard& g) { closeSeats(g, *agent); }); });
}

bool Logic::ResumeLogin(const ResLogin& message, const platform::AgentPtr& agent,
                        const platform::AgentPtr& previous) {
  if (resumeWindow_.count() == 0) return false;
  std::optional<size_t> home = homes_.KeptOn(message.userid());
  if (!home && previous) {
    home = homes_.FindHome(*previous).value_or(previous->Shard() < shards_.size() ? previous->Shard() : 0);
  }
  if (!home) return false;
  PerShard& s = *shards_[*home];
  if (*home == agent->Shard()) {
    s.game->Enter([&](GameGuard& g) { resumeSeats(g, agent, message, previous); });
    return true;
  }
  homes_.SetHome(*agent, *home);
  // Never dropped: the connection's later events follow it there and find it logged in.
  s.shard->Post([game = s.game.get(), agent, message, previous] {
    game->Enter([&](GameGuard& g) { resumeSeats(g, agent, message, previous); });
  });
  return true;
}

bool Logic::EndKeptSeats(const std::string& userId, std::function<void()> then) {
  const std::optional<size_t> shard = homes_.KeptOn(userId);
  if (!shard) return false;
  shards_[*shard]->shard->Post([game = shards_[*shard]->game.get(), userId, then = std::move(then)] {
    game->Enter([&](GameGuard& g) { endKeptSeats(g, userId); });
    then();
  });
  return true;
}

bool Logic::postCapped(PerShard& s, std::function<void()> fn) {
  if (s.forwardsInFlight.fetch_add(1) >= kMaxForwardsInFlight) {
    s.forwardsInFlight.fetch_sub(1);
    return false;
  }
  s.shard->Post([&s, fn = std::move(fn)] {
    s.forwardsInFlight.fetch_sub(1);
    fn();
  });
  return true;
}

bool Logic::forward(size_t shard, std::function<void(GameGuard&)> step) {
  PerShard& s = *shards_[shard];
  return postCapped(s, [&s, step = std::move(step)] { s.game->Enter([&](GameGuard& g) { step(g); }); });
}

TableFigures Logic::Figures() {
  TableFigures f;
  for (auto& s : shards_) {
    s->game->Inspect([&](GameGuard& g) {
      f.keptUsers += g.game().KeptUsers(g);
      f.resumedSeats += g.game().ResumedSeats(g);
      const std::vector<RoomPtr> own = g.game().AllRooms(g);
      f.rooms += own.size();
      for (const RoomPtr& room : own) {
        if (room->status() >= 0 && room->status() < 4) ++f.byStatus[room->status()];
        for (const auto& p : room->players()) f.connectedPlayers += isConnected(*p) ? 1 : 0;
      }
      f.actionTimers += g.game().ArmedTurnTimeouts(g);
    });
  }
  return f;
}

std::string Logic::StatusText() {
  const TableFigures f = Figures();
  return fmt::format(
             "{} rooms (waiting {}, dealing {}, playing {}, ended {}), {} connected players, {} action "
             "timers",
             f.rooms, f.byStatus[room::RoomStatusWaiting], f.byStatus[room::RoomStatusDealing],
             f.byStatus[room::RoomStatusPlaying], f.byStatus[room::RoomStatusEnd], f.connectedPlayers,
             f.actionTimers) +
         (resumeWindow_.count() == 0
              ? std::string()
              : fmt::format(", {} users' seats kept, {} seats resumed", f.keptUsers, f.resumedSeats));
}

}  // namespace teen
