// The history of a table's announced round messages, the part of the round a snapshot carries. An entry is
// held as the encoded bytes of its ReqRound without the limits (resBet) and without the user id: an entry
// that carried limits notes only that, and a snapshot shows the room's limits current when it is sent (one
// ResBet record per room); the user id is one of the few the history names, each held once (the ids back to
// back in a buffer of their own). The bytes of all entries lie back to back in one buffer, so that an entry
// costs the wire size of its other fields and four bytes of bookkeeping; a snapshot decodes the entries it
// carries, which encode to the same bytes as the announced messages (fields are encoded in the order of their
// numbers, whatever order they were set in). The buffers grow in small steps rather than by doubling: a table
// that has played a while holds as much history as the largest snapshot can carry, and keeps it for the rest
// of its life.
//
// Thread safety: none of its own; it belongs to its room.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common.pb.h"

namespace room {

class RoundHistory {
 public:
  // The most bytes the history may hold.
  static constexpr size_t kMaxBytes = UINT16_MAX;

  // Appends the message, its limits left out. REQUIRES: the message holds no unknown fields (the table
  // builds every message it records), and the history's bytes stay within kMaxBytes and its entries fewer
  // than 32767 (the room keeps no more of it than a snapshot can carry).
  void Append(const ReqRound& msg);
  // Forgets the `n` oldest entries.
  void DropOldest(size_t n);

  [[nodiscard]] size_t size() const { return entries_.size(); }
  [[nodiscard]] bool empty() const { return entries_.empty(); }
  // The encoded size of entry `i` (0 the oldest), its limits left out.
  [[nodiscard]] size_t EncodedSize(size_t i) const;
  // True when entry `i` carried limits.
  [[nodiscard]] bool CarriesLimits(size_t i) const { return entries_[i].carriesLimits; }
  // Entry `i` decoded, without limits.
  [[nodiscard]] ReqRound Decode(size_t i) const;

 private:
  // Four bytes: there are fewer slots than entries, and fewer entries than bytes a snapshot carries.
  static constexpr uint16_t kNoUser = 0x7FFF;
  struct Entry {
    uint16_t end;                // The offset in bytes_ just past the entry.
    uint16_t user : 15;          // Its slot in users_, or kNoUser for an empty user id.
    uint16_t carriesLimits : 1;  // The entry carried limits.
  };
  static_assert(sizeof(Entry) == 4);
  // A user id the entries name (its bytes in userBytes_), and how many of them do; a slot that none does is
  // free for the next id.
  struct User {
    uint32_t entries = 0;
    uint32_t offset = 0;
    uint32_t size = 0;
  };
  // The steps in which the buffers grow.
  static constexpr size_t kBytesStep = 64;
  static constexpr size_t kEntriesStep = 16;

  [[nodiscard]] size_t begin(size_t i) const { return i == 0 ? 0 : entries_[i - 1].end; }
  uint16_t userSlot(const std::string& id);
  [[nodiscard]] std::string_view userId(const User& user) const {
    return {userBytes_.data() + user.offset, user.size};
  }
  // The ids of the slots in use, and only those, back to back in userBytes_, with room for `capacity` bytes.
  void compactUsers(size_t capacity);

  // A vector, not a string: a string's reserve doubles its capacity.
  std::vector<char> bytes_;
  std::vector<Entry> entries_;
  // At most one slot per entry: bounded by what the room keeps.
  std::vector<User> users_;
  // The slots' ids back to back. The bytes of a slot that frees stay until a new id comes while they
  // outweigh those of the slots in use.
  std::vector<char> userBytes_;
};

}  // namespace room
