// The Teen Patti table logic of one shard and its one way in: the shard's game lock.
//
// The server runs one Game per shard. A Game owns the tables of its shard's connections, their delayed steps
// and action time-outs (on the shard's timers) and its own random generator; it shares with the other
// shards' games only the configuration (constant), the robot lists and the room registry, each safe to use
// from any thread. Every entry into the table logic (an event, a delayed step, an action time-out) runs
// through Game::Enter, which holds the game lock for the entry's whole run and hands the entry a GameGuard.
// The lock is taken by the shard's own thread and, rarely, by the console; functions of the table logic
// take the GameGuard as proof that it is held, never take it again and never sleep. A pause of the game is
// a delayed step (Game::After) that runs later as an entry of its own; the room it is for files it under a
// phase of the table (room::TableTimers), and a phase's steps are cancelled when the phase ends, so that a
// step that runs is still wanted. The table logic never sends: it records what an entry sends in the entry's
// Outcome (GameGuard::Send), and the game carries the outcome out when the entry ends.
//
// Thread safety: Enter is safe to call from any thread; everything reached through a GameGuard is owned by
// the lock holder.
#pragma once

#include <fmt/format.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "game/room/room.h"
#include "game/teen/game_config.h"
#include "game/teen/outcome.h"
#include "game/teen/room_registry.h"
#include "platform/logger.h"
#include "platform/random.h"
#include "platform/send_batch.h"
#include "platform/timer_service.h"
#include "user/user_data.h"

namespace teen {

class Game;
class Homes;
class RobotData;
}  // namespace teen
namespace store {
class CodeDirectory;
}  // namespace store
namespace teen {

// The seats of a user whose connection dropped, kept on this shard for the user's next login.
struct KeptSeats {
  std::shared_ptr<user::UserData> record;  // The user's record, as the tables left it.
  std::vector<std::weak_ptr<room::Room>> rooms;
};

// Proof that the game lock is held, and the way to the game's state. Only Game::Enter makes one; when it
// goes, the entry's outcome is carried out (before the lock is released).
class GameGuard {
 public:
  GameGuard(const GameGuard&) = delete;
  GameGuard& operator=(const GameGuard&) = delete;
  ~GameGuard();
  [[nodiscard]] Game& game() const { return game_; }

  // `body` goes to `to` (null: nobody) when the entry ends, after what the entry sent before it.
  template <typename M>
  void Send(const platform::AgentPtr& to, M body);
  // A log line of the entry is written when the entry ends, before anything else it did is carried out.
  template <typename... Args>
  void Debug(fmt::format_string<Args...> f, Args&&... args) {
    log(platform::log::Level::Debug, f, std::forward<Args>(args)...);
  }
  template <typename... Args>
  void Release(fmt::format_string<Args...> f, Args&&... args) {
    log(platform::log::Level::Release, f, std::forward<Args>(args)...);
  }
  template <typename... Args>
  void Error(fmt::format_string<Args...> f, Args&&... args) {
    log(platform::log::Level::Error, f, std::forward<Args>(args)...);
  }
  // A change of points made in the entry goes to its store when the entry ends, before what it sends.
  void Store(std::optional<user::StoreChange> change);
  // What the entry has produced so far.
  [[nodiscard]] const Outcome& outcome() const;

 private:
  friend class Game;
  explicit GameGuard(Game& game);
  template <typename... Args>
  void log(platform::log::Level level, fmt::format_string<Args...> f, Args&&... args);
  Game& game_;
  std::unique_lock<std::mutex> lock_;
};

// Where delayed steps wait: the shard's timers in the server (the step runs on the shard's thread), the
// manual clock in tests (the step runs on the test's thread). Steps due at the same instant run in the order
// they were armed.
class Scheduler {
 public:
  using StepId = platform::TimerService::TimerId;
  virtual ~Scheduler() = default;
  // Reserves `n` consecutive places in the order of steps due at the same instant, the first returned: a
  // step armed later in one of them (AtReserved) runs among those where a step armed now would have.
  virtual StepId Reserve(size_t n) = 0;
  // Runs `step` when the clock reads `due` (at once if that is past), in the reserved place `id` (unused so
  // far); Cancel takes that id.
  virtual void AtReserved(StepId id, platform::Duration due, std::function<void()> step) = 0;
  // AtReserved in a place of its own, after the steps armed before it.
  StepId At(platform::Duration due, std::function<void()> step) {
    const StepId id = Reserve(1);
    AtReserved(id, due, std::move(step));
    return id;
  }
  // Drops a step that has not run yet; one that has run or is already on its way is left alone.
  virtual void Cancel(StepId id) = 0;
  // The time on the clock the steps are due by.
  [[nodiscard]] virtual platform::Duration Now() const = 0;
};

// A step of the table logic for one room.
using RoomStep = std::function<void(GameGuard&, room::Room&)>;
// One of the steps of a series (Game::AfterEach), by its index from 0.
using SeriesStep = std::function<void(GameGuard&, room::Room&, int index)>;

class Game {
 public:
  // A game on its own, with a registry of its own, drawing from `random`. `scheduler` drives the delayed
  // steps and the action time-outs; it must outlive the game.
  Game(GameConfig config, std::unique_ptr<RobotData> robots, std::unique_ptr<platform::Random> random,
       Scheduler& scheduler);
  // The game of shard `shard`, sharing the robot lists and the registry with the other shards' games.
  Game(GameConfig config, std::shared_ptr<RobotData> robots, std::shared_ptr<RoomRegistry> registry,
       size_t shard, std::unique_ptr<platform::Random> random, Scheduler& scheduler);
  ~Game();
  Game(const Game&) = delete;
  Game& operator=(const Game&) = delete;

  // Runs `fn` as one entry under the game lock. Safe to call from any thread that does not hold the lock.
  template <typename F>
  void Enter(F&& fn) {
    // What the entry sends each client leaves in one write when it is done, after the lock is released.
    platform::SendBatch batch;
    GameGuard guard(*this);
    fn(guard);
  }

  // Runs `step` for the room as a new entry `delay` from now (zero: right after the current entry). The step
  // is filed under `phase` of the room's timers: it is cancelled when that phase ends, and not armed at all
  // while the phase is closed (a retired room arms nothing).
  void After(GameGuard& g, platform::Duration delay, const RoomPtr& room, RoomStep step,
             room::TimerPhase phase = room::TimerPhase::Table);
  // Runs `step` for index 0 to count - 1, each as a new entry of its own, index i `first + gap * i` from
  // now, filed under `phase` like After. The steps are armed one at a time (the next when one runs, so that
  // the scheduler holds one of them at a time), each in the place it would have had if all had been armed
  // now: a step due at the same instant as another runs before it or after it as it would then. `phase` is
  // Table or Round: when it ends the series does, the step then armed being cancelled.
  void AfterEach(GameGuard& g, platform::Duration first, platform::Duration gap, int count,
                 const RoomPtr& room, SeriesStep step, room::TimerPhase phase = room::TimerPhase::Table);
  // Begins the room's next turn chain (a turn notice is about to be scheduled): what is left of the one
  // before, its pending notice and robot moves, is cancelled.
  room::TableTimers::ChainId NewTurnChain(GameGuard& g, room::Room& room);
  // Runs `step` as a step of turn chain `chain` of the room, `delay` from now: a round step that is not
  // armed once that chain has ended, and cancelled when it ends.
  void AfterInChain(GameGuard& g, platform::Duration delay, const RoomPtr& room,
                    room::TableTimers::ChainId chain, RoomStep step);
  // The turn time-out of the player at the seat: `step` runs `delay` from now unless the player acts,
  // leaves or is given another time-out first; it replaces one armed for the same player and seat.
  void AfterTurn(GameGuard& g, platform::Duration delay, const RoomPtr& room, const room::Player& player,
                 RoomStep step);
  // Cancels the turn time-out of the player at the seat, if one is armed.
  void CancelTurn(GameGuard& g, room::Room& room, const std::string& playerId, int32_t seat);
  // The round has been decided: its steps are cancelled and none is armed until OpenRound.
  void CloseRound(GameGuard& g, room::Room& room);
  // A new round begins: what is left of the previous one is cancelled.
  void OpenRound(GameGuard& g, room::Room& room);
  // Turn time-outs armed at this game's rooms (a console figure).
  [[nodiscard]] size_t ArmedTurnTimeouts(GameGuard& g);

  // The table configurations. A reference kept within one entry stays valid: a reload takes effect only
  // between entries.
  [[nodiscard]] const GameConfig& Config() const { return *config_; }
  // A reload: the room list, the joins and the tables' numbers (boot, limits, think time) follow `config`
  // from the next entry on. CheckReload has passed it.
  void SetConfig(GameGuard& g, std::shared_ptr<const GameConfig> config) {
    checkGuard(g);
    config_ = std::move(config);
  }
  [[nodiscard]] platform::Duration Now(GameGuard& g) const {
    checkGuard(g);
    return scheduler_.Now();
  }
  RobotData& Robots(GameGuard& g) {
    checkGuard(g);
    return *robots_;
  }
  platform::Random& Rng(GameGuard& g) {
    checkGuard(g);
    return *random_;
  }
  [[nodiscard]] size_t Shard() const { return shard_; }

  // The registry (roomStorage), shared by the shards; its lock is taken around each access only.
  void AddRoom(GameGuard& g, const RoomPtr& room);
  // The room if this game owns it, or null (the error "Room with id %v does not exist" is the caller's
  // line).
  [[nodiscard]] RoomPtr FindRoom(GameGuard& g, const std::string& id);
  // The shard that owns the room, when another game does.
  [[nodiscard]] std::optional<size_t> ForeignOwner(GameGuard& g, const std::string& id);
  // Removes the room from the registry, forgets its seats, cancels every step it has armed and marks it
  // retired.
  void RetireRoom(GameGuard& g, const RoomPtr& room);
  [[nodiscard]] size_t RoomCount() const;
  // The public table's place on the board of open tables (RoomRegistry::Offer), filed by this game.
  void Offer(GameGuard& g, const room::Room& room, bool open);
  // This game's public tables of the configuration (shared ones without a code), in no order.
  [[nodiscard]] std::vector<RoomPtr> PublicTables(GameGuard& g, const std::string& confId);
  // A code no live private table has, filed for the room id: six characters of kTableCodeAlphabet drawn
  // with Random::UniformSecret.
  [[nodiscard]] std::string NewTableCode(GameGuard& g, const std::string& roomId);
  // Where the live private table with the code lives.
  [[nodiscard]] std::optional<RoomRegistry::OpenTable> FindCode(GameGuard& g, const std::string& code);
  // The codes of every server on one Redis (null: this server's only). Set before the game runs.
  void SetCodeDirectory(store::CodeDirectory* directory) { codes_ = directory; }
  [[nodiscard]] bool SharesCodes() const { return codes_ != nullptr; }
  // Asks the directory, when the entry ends, which other server holds the code; `then` runs as an entry of
  // this game with that server's public address, or nothing. REQUIRES: SharesCodes().
  void AskCode(GameGuard& g, const std::string& code,
               std::function<void(GameGuard&, std::optional<std::string> url)> then);
  // The people at the configuration's public tables, on every shard.
  [[nodiscard]] int PeopleAt(GameGuard& g, const std::string& confId) {
    checkGuard(g);
    return registry_->PeopleAt(confId);
  }
  // The open public table of the configuration with the most people, on any shard.
  [[nodiscard]] std::optional<RoomRegistry::OpenTable> FullestOpen(GameGuard& g, const std::string& confId);
  // RoomRegistry::NextStamp: ids made by any shard differ.
  [[nodiscard]] int64_t NextStamp(GameGuard& g) {
    checkGuard(g);
    return registry_->NextStamp();
  }

  // Runs `step` as an entry of shard `shard`'s game, after what is queued there; it is handed over when the
  // current entry ends. Dropped, with an error line, when that shard has too many such steps in flight or
  // when the game has no way to other shards.
  using ForwardFn = std::function<bool(size_t shard, std::function<void(GameGuard&)> step)>;
  void SetForward(ForwardFn forward) { forward_ = std::move(forward); }
  // The hand history: the record of every round (room::RoundRecord) goes to `sink` as one JSON line naming
  // `server`, when the entry that decided or abandoned the round ends. Set before the game runs; without a
  // sink no round is recorded.
  using HandSink = std::function<void(std::string line)>;
  void SetHandSink(HandSink sink, std::string server) {
    handSink_ = std::move(sink);
    server_ = std::move(server);
  }
  [[nodiscard]] bool RecordsHands() const { return static_cast<bool>(handSink_); }
  // The round being recorded at the room ends: decided by `decidedBy` for `winners` (none when abandoned);
  // its record takes the pot, the end time and the provable deal's seeds, and goes to the sink.
  void EndRecord(GameGuard& g, room::Room& room, std::vector<int32_t> winners, std::string decidedBy);
  // The most tables one connection may sit at (0: no limit). Set before the game runs.
  void SetMaxTablesPerConn(size_t n) { maxTablesPerConn_ = n; }
  [[nodiscard]] size_t MaxTablesPerConn() const { return maxTablesPerConn_; }
  void Forward(GameGuard& g, size_t shard, std::function<void(GameGuard&)> step);

  // The tables each connection sits at, so that a close costs in proportion to its own tables.
  void NoteSeat(GameGuard& g, const platform::Agent& agent, const RoomPtr& room);
  void ForgetSeat(GameGuard& g, const platform::Agent& agent, const std::string& roomId);
  // The number of live tables the connection sits at.
  [[nodiscard]] size_t SeatCount(GameGuard& g, const platform::Agent& agent);
  // The live tables the connection sits at; it is forgotten.
  std::vector<RoomPtr> TakeSeats(GameGuard& g, const platform::Agent& agent);

  // How long a dropped connection's seats are kept for the user's next login (zero: not kept). Set before
  // the game runs.
  void SetResume(platform::Duration window) { resumeWindow_ = window; }
  [[nodiscard]] platform::Duration ResumeWindow() const { return resumeWindow_; }
  // The process-wide index of where kept seats live and which connections' events run on another shard
  // than their own (null in a game on its own). Set before the game runs.
  void SetHomes(Homes* homes) { homes_ = homes; }
  [[nodiscard]] Homes* HomeIndex() const { return homes_; }
  // The users whose seats are kept on this shard.
  [[nodiscard]] std::vector<std::string> KeptUserIds(GameGuard& g) const;
  // The server drains before a restart: from now on no table takes a new person and each retires when its
  // round ends (teen/drain.h).
  void StartDraining(GameGuard& g) {
    checkGuard(g);
    draining_ = true;
  }
  [[nodiscard]] bool Draining(GameGuard& g) const {
    checkGuard(g);
    return draining_;
  }
  // The connection closes, gracefully, once what the entry sent it is on its way.
  void CloseAfter(GameGuard& g, const platform::AgentPtr& agent);
  // The seats kept for the user on this shard, made (empty) when there are none.
  KeptSeats& Keep(GameGuard& g, const std::string& userId);
  // The seats kept for the user on this shard, or null.
  KeptSeats* FindKept(GameGuard& g, const std::string& userId);
  // Forgets the user's kept seats and returns them (none: no record, no rooms).
  KeptSeats TakeKept(GameGuard& g, const std::string& userId);
  // A number for the next keeping of seats (Player::KeptSerial), never zero.
  [[nodiscard]] uint64_t NextKeptSerial(GameGuard& g) {
    checkGuard(g);
    return ++keptSerial_;
  }
  // Console figures: users whose seats are kept here, seats handed back here so far.
  [[nodiscard]] size_t KeptUsers(GameGuard& g) const {
    checkGuard(g);
    return kept_.size();
  }
  void CountResumed(GameGuard& g) {
    checkGuard(g);
    ++resumed_;
  }
  [[nodiscard]] uint64_t ResumedSeats(GameGuard& g) const {
    checkGuard(g);
    return resumed_;
  }

  // The user records of this game's robots, by avatar and nickname (seating.h: createRobotUserData). A
  // robot's record never changes, so that the robots that look alike share one.
  using RobotRecords = std::unordered_map<std::string, std::shared_ptr<user::UserData>>;
  RobotRecords& RobotRecordCache(GameGuard& g) {
    checkGuard(g);
    return robotRecords_;
  }

  // For the console: a figure read under the game lock.
  template <typename F>
  auto Inspect(F&& fn) {
    GameGuard guard(*this);
    return fn(guard);
  }
  // The rooms of this game, for iteration under the game lock.
  std::vector<RoomPtr> AllRooms(GameGuard& g);

 private:
  friend class GameGuard;
  // A guard is the proof for its own game only: one of another shard's game would let two threads in.
  // Cheap enough for every build: a pointer comparison.
  void checkGuard(const GameGuard& g) const {
    if (&g.game_ != this) guardOfAnotherGame(g);
  }
  [[noreturn]] void guardOfAnotherGame(const GameGuard& g) const;
  void arm(platform::Duration delay, const RoomPtr& room, room::TimerPhase phase, const room::Player* player,
           RoomStep step);
  struct Series;
  // Files and arms step `index` of the series, due at `due` on the scheduler's clock.
  void armSeries(const RoomPtr& room, const std::shared_ptr<Series>& series, int index,
                 platform::Duration due);
  void cancel(const std::vector<room::TableTimers::TimerId>& ids);
  // When an entry ends, after its outcome: the scheduler's cancels and arms the entry recorded.
  void carryOutTimers();

  // Constant after construction.
  std::shared_ptr<const GameConfig> config_;  // Never null.
  const std::shared_ptr<RobotData> robots_;   // Safe to use from any thread.
  const std::shared_ptr<RoomRegistry> registry_;
  const size_t shard_;
  const std::unique_ptr<platform::Random> random_;

  ForwardFn forward_;                      // Set before the game runs.
  platform::Duration resumeWindow_{0};     // Set before the game runs.
  Homes* homes_ = nullptr;                 // Set before the game runs.
  store::CodeDirectory* codes_ = nullptr;  // Set before the game runs; safe to use from any thread.
  size_t maxTablesPerConn_ = 0;            // Set before the game runs.
  HandSink handSink_;                      // Set before the game runs; safe to call from any thread.
  std::string server_;                     // Set before the game runs.

  // Guarded by gameLock_: the public tables of this game by configuration, then by room id.
  std::unordered_map<std::string, std::unordered_map<std::string, RoomPtr>> publicTables_;

  std::mutex gameLock_;
  // The thread inside an entry, so that an entry that enters again is reported instead of deadlocking.
  std::atomic<std::thread::id> holder_{};
  Scheduler& scheduler_;
  Outcome outcome_;  // Guarded by gameLock_: the running entry's.
  // Guarded by gameLock_: the running entry's steps for the scheduler, filed in the tables' timers already
  // and armed or cancelled when the entry ends, so that no step of an entry's runs before its outcome is
  // carried out, whatever the scheduler.
  struct PendingArm {
    std::weak_ptr<room::Room> room;
    uint64_t key = 0;
    platform::Duration due{};  // On the scheduler's clock.
    std::function<void()> run;
    // A step of a series: its places are reserved when its first step is armed.
    std::shared_ptr<Series> series;
    int index = 0;
  };
  std::vector<PendingArm> pendingArms_;
  std::vector<room::TableTimers::TimerId> pendingCancels_;
  // Guarded by gameLock_: room id to room, per connection.
  std::unordered_map<const platform::Agent*, std::unordered_map<std::string, std::weak_ptr<room::Room>>>
      seats_;
  std::unordered_map<std::string, KeptSeats> kept_;  // Guarded by gameLock_: by user id.
  RobotRecords robotRecords_;                        // Guarded by gameLock_.
  bool draining_ = false;                            // Guarded by gameLock_.
  uint64_t keptSerial_ = 0;                          // Guarded by gameLock_.
  uint64_t resumed_ = 0;                             // Guarded by gameLock_.
};

template <typename M>
void GameGuard::Send(const platform::AgentPtr& to, M body) {
  game_.outcome_.Send(to, std::move(body));
}

template <typename... Args>
void GameGuard::log(platform::log::Level level, fmt::format_string<Args...> f, Args&&... args) {
  if (platform::log::CurrentLevel() <= level)
    game_.outcome_.Log(level, fmt::format(f, std::forward<Args>(args)...));
}

inline void GameGuard::Store(std::optional<user::StoreChange> change) {
  if (change) game_.outcome_.Store(std::move(*change));
}

inline const Outcome& GameGuard::outcome() const { return game_.outcome_; }

}  // namespace teen
