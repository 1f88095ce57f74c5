// The room registry (roomStorage): every live table of the process by room id, with the shard that owns it.
// A table's state is touched only on its owner's thread; the registry lets any shard find out where a room
// id lives, so that a request naming another shard's room is sent there or refused. It also holds the board
// of the open public tables of the shared configurations, so that a join on any shard finds the fullest.
//
// Thread safety: safe to call from any thread; the lock is held only around each access to the map.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "game/room/room.h"

namespace teen {

using RoomPtr = std::shared_ptr<room::Room>;

class RoomRegistry {
 public:
  void Add(const RoomPtr& room, size_t shard);
  // The room if `shard` owns it; null when no room has the id or another shard owns it.
  [[nodiscard]] RoomPtr Find(const std::string& id, size_t shard) const;
  // The shard that owns the room, if any does.
  [[nodiscard]] std::optional<size_t> Owner(const std::string& id) const;
  // Removes the room if it is the one filed under its id, its place on the board and its code.
  void Remove(const RoomPtr& room);
  // The rooms that `shard` owns, for the console.
  [[nodiscard]] std::vector<RoomPtr> RoomsOf(size_t shard) const;
  [[nodiscard]] size_t Count() const;
  // The clock in nanoseconds, strictly increasing across calls from every shard that shares the registry,
  // so that two ids made in the same nanosecond still differ.
  [[nodiscard]] int64_t NextStamp();

  // A public table on the board: where it lives and how many people sit at it.
  struct OpenTable {
    std::string roomId;
    size_t shard = 0;
    int people = 0;
    bool open = true;  // A seat for one more.
  };
  // Files the public table's count of people and whether it has a seat for one more.
  void Offer(const std::string& confId, const OpenTable& table);
  // The people at the configuration's public tables, on every shard.
  [[nodiscard]] int PeopleAt(const std::string& confId) const;
  // The open public table of the configuration with the most people, if any (any one of equals).
  [[nodiscard]] std::optional<OpenTable> Fullest(const std::string& confId) const;

  // A private table's code, filed for the room; false when a live table holds the code already.
  [[nodiscard]] bool FileCode(const std::string& code, const std::string& roomId, size_t shard);
  // Where the private table with the code lives (people is not kept), if a live one has it.
  [[nodiscard]] std::optional<OpenTable> FindCode(const std::string& code) const;

 private:
  struct Entry {
    RoomPtr room;
    size_t shard = 0;
  };
  mutable std::mutex mu_;
  std::unordered_map<std::string, Entry> rooms_;  // Guarded by mu_.
  // By configuration, the public tables by room id. Guarded by mu_.
  std::unordered_map<std::string, std::unordered_map<std::string, OpenTable>> board_;
  std::unordered_map<std::string, OpenTable> codes_;  // Guarded by mu_.
  std::atomic<int64_t> lastStamp_{0};
};

}  // namespace teen
