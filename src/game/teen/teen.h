// The Teen Patti logic as the server starts it: the game configuration and robot data read from the
// deployment root, one Game per shard with the room registry they share, and the sink that runs every game
// event on the shard of the connection that sent it.
//
// Thread safety: Put, Figures and StatusText are safe to call from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "events/event.h"
#include "game/teen/game.h"
#include "game/teen/homes.h"
#include "platform/shard.h"
#include "platform/status.h"
#include "platform/timer_service.h"

namespace teen {

// Delayed steps on a timer service: the steps of a shard's game run on the shard's thread.
class TimerScheduler final : public Scheduler {
 public:
  explicit TimerScheduler(platform::TimerService& timers) : timers_(timers) {}
  StepId Reserve(size_t n) override { return timers_.Reserve(n); }
  void AtReserved(StepId id, platform::Duration due, std::function<void()> step) override {
    timers_.ArmReservedAt(id, due, std::move(step));
  }
  void Cancel(StepId id) override { timers_.Cancel(id); }
  [[nodiscard]] platform::Duration Now() const override { return timers_.Now(); }

 private:
  platform::TimerService& timers_;
};

// Steps of one shard's game that another shard may have in flight at once (leaves of a room that lives
// elsewhere); more are dropped, so that no client can grow a shard's queue without bound.
inline constexpr size_t kMaxForwardsInFlight = 10000;

// What the tables of every shard look like at one moment (each shard's part read under its game lock).
struct TableFigures {
  size_t rooms = 0;
  size_t byStatus[4] = {0, 0, 0, 0};  // Indexed by room status (waiting, dealing, playing, ended).
  size_t connectedPlayers = 0;
  size_t actionTimers = 0;  // Armed turn time-outs.
  size_t keptUsers = 0;     // Users whose seats are kept for a resume.
  uint64_t resumedSeats = 0;
};

class Logic final : public events::EventSink {
 public:
  // Reads `root`/bin/gamedata/teen_patti_conf.json and the robot lists (a failure is fatal). With `seed`,
  // shard i's game draws from a generator seeded with seed + i, so that a run repeats.
  Logic(const std::string& root, platform::ShardPool& shards, std::optional<uint64_t> seed);
  ~Logic() override;

  // Runs the event on the sender's shard (or on the shard its resumed tables live on), after what is queued
  // there: a connection's events take effect in the order they were put.
  bool Put(events::Event event) override;

  // Keeps a dropped connection's seats for `window` for the user's next login (zero, the default: its
  // tables are retired at once). Call before the shards run.
  void EnableResume(std::chrono::seconds window);
  // Private tables' codes shared with the other servers on one Redis; `directory` outlives the logic.
  void ShareCodes(store::CodeDirectory* directory);
  // Every round's record goes to `sink` (Game::SetHandSink), naming `server`. Call before the shards run.
  void RecordHands(const Game::HandSink& sink, const std::string& server);
  // Every shard's tables begin to drain (drain.h). Safe from any thread.
  void Drain();
  // Reads the tables file again and, when CheckReload and then `accept` pass it, every shard's game takes it
  // (Game::SetConfig). Returns the number of configurations, or why the running ones stay. Safe from any
  // thread.
  platform::Result<size_t> ReloadTables(const std::function<platform::Status(const GameConfig&)>& accept);
  // The close of a connection, called on the connection's thread: its tables are retired, or kept, on the
  // shard they live on.
  void OnAgentClosed(const platform::AgentPtr& agent);
  // A login on the connection's thread (game::Registry::Resume): true when the user has seats to take over,
  // in which case the login is finished, and answered, on the shard that holds them; from then on the
  // connection's game events run there.
  bool ResumeLogin(const ResLogin& message, const platform::AgentPtr& agent,
                   const platform::AgentPtr& previous);
  // The user has logged in on another server: the seats kept for it here are retired, then `then` runs on
  // their shard. False, and `then` is not run, when no seats are kept for the user. Safe from any thread.
  bool EndKeptSeats(const std::string& userId, std::function<void()> then);
  // Whether seats are kept for the user's return. Safe from any thread.
  [[nodiscard]] bool KeepsSeatsFor(const std::string& userId) const {
    return homes_.KeptOn(userId).has_value();
  }

  Game& game(size_t shard) { return *shards_[shard]->game; }
  // Rooms, seated connected players, rooms by status, armed turn time-outs.
  TableFigures Figures();
  // The console's line of Figures.
  std::string StatusText();

 private:
  struct PerShard {
    platform::Shard* shard = nullptr;
    std::unique_ptr<TimerScheduler> scheduler;
    std::unique_ptr<Game> game;
    std::atomic<size_t> forwardsInFlight{0};
  };
  bool forward(size_t shard, std::function<void(GameGuard&)> step);
  // Runs `fn` on the shard as one of its forwards in flight; false (dropped) when there are too many.
  bool postCapped(PerShard& s, std::function<void()> fn);
  size_t shardOf(const platform::Agent& agent) const;

  std::vector<std::unique_ptr<PerShard>> shards_;  // Constant after construction.
  const std::string tablesPath_;
  std::mutex reloadMu_;
  std::shared_ptr<const GameConfig> tables_;  // Guarded by reloadMu_. What the shards were last given.
  std::chrono::seconds resumeWindow_{0};      // Set before the shards run.
  Homes homes_;
};

}  // namespace teen
