/*
 * Keeps three maps in step under one mutex: the live rooms, the board of public tables and the
 * codes of private ones. Add, Offer and FileCode fill them separately, and Remove clears a room
 * from all three. Lookups return copies, so callers go on using the result after the lock is
 * released.
 */
#include "game/teen/room_registry.h"

#include <algorithm>

#include "platform/random.h"

namespace teen {

void RoomRegistry::Add(const RoomPtr& room, size_t shard) {
  std::lock_guard lock(mu_);
  // A room already filed under the id is replaced, after which Remove does nothing for the
  // replaced one.
  rooms_[room->id()] = Entry{room, shard};
}

RoomPtr RoomRegistry::Find(const std::string& id, size_t shard) const {
  std::lock_guard lock(mu_);
  auto it = rooms_.find(id);
  if (it == rooms_.end() || it->second.shard != shard) return nullptr;
  return it->second.room;
}

std::optional<size_t> RoomRegistry::Owner(const std::string& id) const {
  std::lock_guard lock(mu_);
  auto it = rooms_.find(id);
  if (it == rooms_.end()) return std::nullopt;
  return it->second.shard;
}

void RoomRegistry::Remove(const RoomPtr& room) {
  std::lock_guard lock(mu_);
  auto it = rooms_.find(room->id());
  if (it == rooms_.end() || it->second.room != room) return;
  rooms_.erase(it);
  // The configuration's own entry stays even when its last table goes; it then counts no people
  // and offers no table.
  if (auto conf = board_.find(room->confId()); conf != board_.end()) conf->second.erase(room->id());
  // The code goes only if it was filed for this room, so a room whose FileCode was refused leaves
  // the holder's code in place.
  if (auto code = codes_.find(room->code()); code != codes_.end() && code->second.roomId == room->id()) {
    codes_.erase(code);
  }
}

bool RoomRegistry::FileCode(const std::string& code, const std::string& roomId, size_t shard) {
  std::lock_guard lock(mu_);
  // emplace leaves an existing entry untouched and reports false.
  return codes_.emplace(code, OpenTable{roomId, shard, 0}).second;
}

std::optional<RoomRegistry::OpenTable> RoomRegistry::FindCode(const std::string& code) const {
  std::lock_guard lock(mu_);
  auto it = codes_.find(code);
  if (it == codes_.end()) return std::nullopt;
  return it->second;
}

void RoomRegistry::Offer(const std::string& confId, const OpenTable& table) {
  std::lock_guard lock(mu_);
  // A full table stays on the board with `open` false: PeopleAt still counts it, Fullest passes it
  // over.
  board_[confId][table.roomId] = table;
}

int RoomRegistry::PeopleAt(const std::string& confId) const {
  std::lock_guard lock(mu_);
  auto conf = board_.find(confId);
  if (conf == board_.end()) return 0;
  int people = 0;
  for (const auto& [id, table] : conf->second) people += table.people;
  return people;
}

std::optional<RoomRegistry::OpenTable> RoomRegistry::Fullest(const std::string& confId) const {
  std::lock_guard lock(mu_);
  auto conf = board_.find(confId);
  if (conf == board_.end()) return std::nullopt;
  const OpenTable* best = nullptr;
  for (const auto& [id, table] : conf->second) {
    if (table.open && (best == nullptr || table.people > best->people)) best = &table;
  }
  if (best == nullptr) return std::nullopt;
  // Copied while the lock is held, as `best` points into the board.
  return *best;
}

std::vector<RoomPtr> RoomRegistry::RoomsOf(size_t shard) const {
  std::lock_guard lock(mu_);
  std::vector<RoomPtr> out;
  for (const auto& [id, entry] : rooms_) {
    if (entry.shard == shard) out.push_back(entry.room);
  }
  return out;
}

size_t RoomRegistry::Count() const {
  std::lock_guard lock(mu_);
  return rooms_.size();
}

int64_t RoomRegistry::NextStamp() {
  int64_t prev = lastStamp_.load();
  int64_t next = 0;
  do {
    // If the last stamp is 100 and the clock reads 100, or has gone back to 90, the result is 101.
    // When another thread stores first, the failed exchange reloads `prev` and the stamp is worked
    // out anew.
    next = std::max(platform::UnixNanos(), prev + 1);
  } while (!lastStamp_.compare_exchange_weak(prev, next));
  return next;
}

}  // namespace teen
