/*
 * Runs one shard's table logic as entries under the game lock. A GameGuard takes the lock; while
 * it lives, messages collect in outcome_ and timer work in pendingArms_ and pendingCancels_, and
 * its destructor carries out the outcome first and the timer work second. Each delayed step is
 * also filed in its room's TableTimers under a key, and when it comes due it begins an entry of
 * its own and acts only if it can still take that key. The remaining methods keep the indexes of
 * rooms, seats, kept seats and table codes, and RetireRoom takes a room out of those that would
 * still lead to it.
 */
#include "game/teen/game.h"

#include <algorithm>

#include "game/teen/robot_data.h"
#include "platform/logger.h"
#include "store/code_directory.h"

namespace teen {

GameGuard::GameGuard(Game& game) : game_(game) {
  // Checked before locking, since a thread that locks a std::mutex it already holds may hang.
  // Relaxed order is enough: a thread sees its own last store, and another thread's id never
  // equals its own.
  if (game.holder_.load(std::memory_order_relaxed) == std::this_thread::get_id())
    platform::log::Fatal("game of shard {}: an entry was begun inside another entry", game.shard_);
  lock_ = std::unique_lock(game.gameLock_);
  game.holder_.store(std::this_thread::get_id(), std::memory_order_relaxed);
}

// The outcome goes before the timers, so that no step armed here can run ahead of what this entry
// sent. holder_ is cleared while the lock is still held, as lock_ is released only after this
// body; cleared later, it could wipe out the id of the next thread to enter.
GameGuard::~GameGuard() {
  game_.outcome_.CarryOut();
  game_.carryOutTimers();
  game_.holder_.store(std::thread::id(), std::memory_order_relaxed);
}

Game::Game(GameConfig config, std::unique_ptr<RobotData> robots, std::unique_ptr<platform::Random> random,
           Scheduler& scheduler)
    : config_(std::make_shared<const GameConfig>(std::move(config))),
      robots_(std::move(robots)),
      registry_(std::make_shared<RoomRegistry>()),
      shard_(0),
      random_(std::move(random)),
      scheduler_(scheduler) {}

Game::Game(GameConfig config, std::shared_ptr<RobotData> robots, std::shared_ptr<RoomRegistry> registry,
           size_t shard, std::unique_ptr<platform::Random> random, Scheduler& scheduler)
    : config_(std::make_shared<const GameConfig>(std::move(config))),
      robots_(std::move(robots)),
      registry_(std::move(registry)),
      shard_(shard),
      random_(std::move(random)),
      scheduler_(scheduler) {}

Game::~Game() = default;

void Game::guardOfAnotherGame(const GameGuard& g) const {
  platform::log::Fatal("game of shard {}: used with the guard of the game of shard {}", shard_,
                       g.game_.shard_);
}

void Game::After(GameGuard& g, platform::Duration delay, const RoomPtr& room, RoomStep step,
                 room::TimerPhase phase) {
  checkGuard(g);
  arm(delay, room, phase, nullptr, std::move(step));
}

// Shared by all steps of one series, so that the place reserved when step 0 is armed is known to
// the later ones.
struct Game::Series {
  SeriesStep step;
  platform::Duration gap;
  int count = 0;
  room::TimerPhase phase = room::TimerPhase::Table;
  Scheduler::StepId first = 0;  // The first of the places reserved for the steps, once step 0 is armed.
};

void Game::AfterEach(GameGuard& g, platform::Duration first, platform::Duration gap, int count,
                     const RoomPtr& room, SeriesStep step, room::TimerPhase phase) {
  checkGuard(g);
  if (count <= 0) return;
  // The start is fixed here and each due time is derived from the one before, so late running does
  // not add up. Called at 1000 ms with first 100, gap 50 and count 3, the steps are due at 1100,
  // 1150 and 1200.
  const platform::Duration start = scheduler_.Now() + first;
  armSeries(room, std::make_shared<Series>(Series{std::move(step), gap, count, phase}), 0, start);
}

void Game::armSeries(const RoomPtr& room, const std::shared_ptr<Series>& series, int index,
                     platform::Duration due) {
  room::TableTimers& timers = room->timers();
  // Also what ends a series early: once a step has closed the phase, the next one is not filed.
  if (!timers.IsOpen(series->phase)) return;
  const uint64_t key = timers.Reserve();
  timers.File(key, series->phase, room::TableTimers::Unarmed);
  std::weak_ptr<room::Room> weak = room;
  pendingArms_.push_back(PendingArm{weak, key, due,
                                    [this, weak, key, series, index, due] {
                                      Enter([&](GameGuard& g) {
                                        RoomPtr running = weak.lock();
                                        if (!running || !running->timers().Take(key)) return;
                                        series->step(g, *running, index);
                                        // The next step is armed after this one has run, so it
                                        // sees any phase this one closed.
                                        if (index + 1 < series->count)
                                          armSeries(running, series, index + 1, due + series->gap);
                                      });
                                    },
                                    series, index});
}

room::TableTimers::ChainId Game::NewTurnChain(GameGuard& g, room::Room& room) {
  checkGuard(g);
  cancel(room.timers().NewChain());
  return room.timers().Chain();
}

void Game::AfterInChain(GameGuard& g, platform::Duration delay, const RoomPtr& room,
                        room::TableTimers::ChainId chain, RoomStep step) {
  checkGuard(g);
  // A step that still carries the id of an earlier chain is dropped here, before anything is
  // filed.
  if (chain != room->timers().Chain()) return;
  arm(delay, room, room::TimerPhase::Chain, nullptr, std::move(step));
}

void Game::AfterTurn(GameGuard& g, platform::Duration delay, const RoomPtr& room, const room::Player& player,
                     RoomStep step) {
  checkGuard(g);
  // The old time-out is taken out before the new one is filed; the other way round, this call
  // would cancel the new one.
  CancelTurn(g, *room, player.Id, player.SitPos);
  arm(delay, room, room::TimerPhase::Turn, &player, std::move(step));
}

void Game::CancelTurn(GameGuard& g, room::Room& room, const std::string& playerId, int32_t seat) {
  checkGuard(g);
  cancel(room.timers().TakeTurn(seat, playerId));
}

void Game::CloseRound(GameGuard& g, room::Room& room) {
  checkGuard(g);
  cancel(room.timers().Close(room::TimerPhase::Round));
}

void Game::OpenRound(GameGuard& g, room::Room& room) {
  checkGuard(g);
  cancel(room.timers().OpenRound());
}

size_t Game::ArmedTurnTimeouts(GameGuard& g) {
  checkGuard(g);
  size_t n = 0;
  for (const RoomPtr& room : registry_->RoomsOf(shard_)) n += room->timers().Armed(room::TimerPhase::Turn);
  return n;
}

void Game::arm(platform::Duration delay, const RoomPtr& room, room::TimerPhase phase,
               const room::Player* player, RoomStep step) {
  // The key ties three things together: the entry in the room's timers, the PendingArm, and the
  // closure that must take the key before it may run. A closed phase drops the step without a
  // word.
  room::TableTimers& timers = room->timers();
  if (!timers.IsOpen(phase)) return;
  const uint64_t key = timers.Reserve();
  // Filed now, so that the entry may still cancel it; armed when the entry ends, unless it has been.
  if (player != nullptr) {
    // Seat and player id are filed with the key because CancelTurn finds the time-out by that
    // pair.
    timers.File(key, phase, room::TableTimers::Unarmed, player->SitPos, player->Id);
  } else {
    timers.File(key, phase, room::TableTimers::Unarmed);
  }
  // The step holds the room weakly: a room freed without being retired (at shutdown, in tests) has no one
  // left to cancel its steps.
  std::weak_ptr<room::Room> weak = room;
  // Due from now, not from when the entry ends: what the entry sends first does not push the schedule back.
  pendingArms_.push_back(PendingArm{weak, key, scheduler_.Now() + delay,
                                    [this, weak, key, step = std::move(step)] {
                                      Enter([&](GameGuard& g) {
                                        RoomPtr running = weak.lock();
                                        if (!running || !running->timers().Take(key)) return;
                                        step(g, *running);
                                      });
                                    },
                                    nullptr, 0});
}

void Game::carryOutTimers() {
  // Cancels first: they name steps armed by earlier entries only, so their order with this entry's arms
  // does not matter, and the scheduler never holds both.
  for (room::TableTimers::TimerId id : pendingCancels_) scheduler_.Cancel(id);
  // Both lists are emptied here, so that the next entry starts with none of this one's work.
  pendingCancels_.clear();
  for (PendingArm& arm : pendingArms_) {
    RoomPtr r = arm.room.lock();
    // A step cancelled by the entry that armed it is never armed.
    room::TableTimers::TimerId* slot = r ? r->timers().IdSlot(arm.key) : nullptr;
    // At the time it was armed for: the clock has moved on since, by a different amount for each arm when
    // the thread was preempted, and a delay from now would let steps armed for one instant trade places.
    if (slot == nullptr) continue;
    if (!arm.series) {
      *slot = scheduler_.At(arm.due, std::move(arm.run));
      continue;
    }
    // A series takes the places of all its steps when its first is armed.
    if (arm.index == 0) arm.series->first = scheduler_.Reserve(static_cast<size_t>(arm.series->count));
    *slot = arm.series->first + static_cast<Scheduler::StepId>(arm.index);
    // If Reserve returns 40 for a series of 3, the steps get the ids 40, 41 and 42. Step 2, armed
    // much later, still runs in place 42 among steps due at the same instant.
    scheduler_.AtReserved(*slot, arm.due, std::move(arm.run));
  }
  pendingArms_.clear();
}

KeptSeats& Game::Keep(GameGuard& g, const std::string& userId) {
  checkGuard(g);
  // Makes an empty record when there is none. The reference stays good while other users are
  // added, since unordered_map does not move its elements, but ends when TakeKept erases this
  // user.
  return kept_[userId];
}

KeptSeats* Game::FindKept(GameGuard& g, const std::string& userId) {
  checkGuard(g);
  auto it = kept_.find(userId);
  return it == kept_.end() ? nullptr : &it->second;
}

KeptSeats Game::TakeKept(GameGuard& g, const std::string& userId) {
  checkGuard(g);
  auto it = kept_.find(userId);
  if (it == kept_.end()) return {};
  KeptSeats kept = std::move(it->second);
  kept_.erase(it);
  return kept;
}

void Game::cancel(const std::vector<room::TableTimers::TimerId>& ids) {
  // Steps filed by this entry and not armed yet are simply not armed (carryOutTimers).
  for (room::TableTimers::TimerId id : ids)
    if (id != room::TableTimers::Unarmed) pendingCancels_.push_back(id);
}

void Game::AddRoom(GameGuard& g, const RoomPtr& room) {
  checkGuard(g);
  platform::log::Debug("创建roomid {}", room->id());
  registry_->Add(room, shard_);
  // Decided once, when the room is added: a private table must have its code by now, or it would
  // be listed as public.
  if (room->shared() && room->code().empty()) publicTables_[room->confId()][room->id()] = room;
}

RoomPtr Game::FindRoom(GameGuard& g, const std::string& id) {
  checkGuard(g);
  return registry_->Find(id, shard_);
}

std::optional<size_t> Game::ForeignOwner(GameGuard& g, const std::string& id) {
  checkGuard(g);
  std::optional<size_t> owner = registry_->Owner(id);
  // Empty both for a room of this shard and for one the registry does not know; FindRoom tells the
  // two apart.
  if (owner && *owner == shard_) return std::nullopt;
  return owner;
}

void Game::RetireRoom(GameGuard& g, const RoomPtr& room) {
  checkGuard(g);
  registry_->Remove(room);
  if (codes_ != nullptr && !room->code().empty()) {
    // The code is copied into the closure, which runs when the entry ends and does not depend on
    // the room.
    outcome_.Then([directory = codes_, code = room->code()] { directory->Drop(code); });
  }
  if (auto conf = publicTables_.find(room->confId()); conf != publicTables_.end()) {
    conf->second.erase(room->id());
    if (conf->second.empty()) publicTables_.erase(conf);
  }
  // People waiting for a seat are in the index too, so both lists are walked; players without a
  // connection are skipped. A connection at two tables keeps its entry for the other one.
  for (const auto* list : {&room->players(), &room->waiting()}) {
    for (const auto& p : *list) {
      if (!p->Agent) continue;
      auto it = seats_.find(p->Agent.get());
      if (it == seats_.end()) continue;
      it->second.erase(room->id());
      if (it->second.empty()) seats_.erase(it);
    }
  }
  // Steps that this same entry has filed for the room lose their slot here, so carryOutTimers
  // passes over them.
  cancel(room->timers().Close(room::TimerPhase::Table));
  // A round still being played ends with its table.
  if (room->recording() != nullptr) EndRecord(g, *room, {}, "abandoned");
  room->Retire();
}

// The ids are copied, so a caller can take kept seats while walking the list.
std::vector<std::string> Game::KeptUserIds(GameGuard& g) const {
  checkGuard(g);
  std::vector<std::string> ids;
  ids.reserve(kept_.size());
  for (const auto& [id, seats] : kept_) ids.push_back(id);
  return ids;
}

void Game::CloseAfter(GameGuard& g, const platform::AgentPtr& agent) {
  checkGuard(g);
  outcome_.Then([agent] { agent->Close(); });
}

void Game::EndRecord(GameGuard& g, room::Room& room, std::vector<int32_t> winners, std::string decidedBy) {
  checkGuard(g);
  std::optional<room::RoundRecord> record = room.TakeRecord();
  // A room with no record under way writes nothing.
  if (!record) return;
  record->Winners = std::move(winners);
  record->DecidedBy = std::move(decidedBy);
  record->Pot = room.pot();
  // Nanoseconds to whole milliseconds: 1,700,000,000,123,456,789 becomes 1,700,000,000,123.
  record->EndedAt = platform::UnixNanos() / 1'000'000;
  if (const auto& proof = room.proof()) {
    record->Proof = room::RecordedProof{proof->Commitment, room::ToHex(proof->ServerSeed), proof->ClientSeed};
  }
  // The line is built now, from the state at the decision, and only the call to the sink waits for
  // the entry's end. A sink must be set whenever a round is recorded, since calling an empty
  // std::function throws.
  outcome_.Then(
      [sink = handSink_, line = room::RecordJson(*record, server_)]() mutable { sink(std::move(line)); });
}

void Game::Forward(GameGuard& g, size_t shard, std::function<void(GameGuard& g)> step) {
  checkGuard(g);
  outcome_.Then([this, shard, step = std::move(step)]() mutable {
    // A game without forward_ and a refusal by it end alike: the step is lost and not tried again.
    if (!forward_ || !forward_(shard, std::move(step))) {
      platform::log::Error("a step for shard {} was dropped: too many in flight", shard);
    }
  });
}

// Needs no guard, as it reads only the registry, which does its own locking, and the constant
// shard number.
size_t Game::RoomCount() const { return registry_->RoomsOf(shard_).size(); }

void Game::Offer(GameGuard& g, const room::Room& room, bool open) {
  checkGuard(g);
  registry_->Offer(room.confId(), RoomRegistry::OpenTable{room.id(), shard_, room.People(), open});
}

std::string Game::NewTableCode(GameGuard& g, const std::string& roomId) {
  checkGuard(g);
  const std::string_view letters = room::kTableCodeAlphabet;
  std::string code;
  // A code that FileCode refuses is thrown away whole and drawn again. Filing and checking are one
  // call, so two shards cannot both get the same code.
  do {
    code.clear();
    for (size_t i = 0; i < room::kTableCodeLength; ++i)
      code += letters[random_->UniformSecret(letters.size())];
  } while (!registry_->FileCode(code, roomId, shard_));
  if (codes_ != nullptr) outcome_.Then([directory = codes_, code] { directory->Hold(code); });
  return code;
}

std::optional<RoomRegistry::OpenTable> Game::FindCode(GameGuard& g, const std::string& code) {
  checkGuard(g);
  return registry_->FindCode(code);
}

// The answer takes three hops: the question is asked when this entry ends, the directory calls
// back without a guard, and forward_ brings the answer to this shard as a new entry. If that last
// hop fails, `then` never runs, so callers must not count on it.
void Game::AskCode(GameGuard& g, const std::string& code,
                   std::function<void(GameGuard&, std::optional<std::string>)> then) {
  checkGuard(g);
  outcome_.Then([this, code, then = std::move(then)]() mutable {
    codes_->Find(code, [this, then = std::move(then)](std::optional<std::string> url) mutable {
      const bool posted =
          forward_ && forward_(shard_, [then = std::move(then), url](GameGuard& g2) { then(g2, url); });
      if (!posted) platform::log::Error("the answer for a table code was dropped: too many steps in flight");
    });
  });
}

std::vector<RoomPtr> Game::PublicTables(GameGuard& g, const std::string& confId) {
  checkGuard(g);
  std::vector<RoomPtr> out;
  if (auto conf = publicTables_.find(confId); conf != publicTables_.end()) {
    for (const auto& [id, room] : conf->second) out.push_back(room);
  }
  return out;
}

std::optional<RoomRegistry::OpenTable> Game::FullestOpen(GameGuard& g, const std::string& confId) {
  checkGuard(g);
  return registry_->Fullest(confId);
}

void Game::NoteSeat(GameGuard& g, const platform::Agent& agent, const RoomPtr& room) {
  checkGuard(g);
  // The key is the bare address and keeps no connection alive. Seats must be forgotten before the
  // agent is freed, or a new one at the same address would inherit them.
  seats_[&agent][room->id()] = room;
}

void Game::ForgetSeat(GameGuard& g, const platform::Agent& agent, const std::string& roomId) {
  checkGuard(g);
  auto it = seats_.find(&agent);
  if (it == seats_.end()) return;
  it->second.erase(roomId);
  if (it->second.empty()) seats_.erase(it);
}

size_t Game::SeatCount(GameGuard& g, const platform::Agent& agent) {
  checkGuard(g);
  auto it = seats_.find(&agent);
  if (it == seats_.end()) return 0;
  // The index may still name rooms that are freed or retired, so its size alone is not the count.
  return static_cast<size_t>(std::count_if(it->second.begin(), it->second.end(), [](const auto& entry) {
    RoomPtr room = entry.second.lock();
    return room && !room->retired();
  }));
}

std::vector<RoomPtr> Game::TakeSeats(GameGuard& g, const platform::Agent& agent) {
  checkGuard(g);
  std::vector<RoomPtr> out;
  auto it = seats_.find(&agent);
  if (it == seats_.end()) return out;
  for (const auto& [id, weak] : it->second) {
    if (RoomPtr room = weak.lock(); room && !room->retired()) out.push_back(std::move(room));
  }
  // Erased as a whole, dead rooms included, so a second call for the connection returns nothing.
  seats_.erase(it);
  return out;
}

std::vector<RoomPtr> Game::AllRooms(GameGuard& g) {
  checkGuard(g);
  return registry_->RoomsOf(shard_);
}

}  // namespace teen
