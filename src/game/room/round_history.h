// The history of a table's announced round messages, the part of the round a snapshot carries. An entry is
// held as the encoded bytes of its ReqRound without the limits (resBet) and without the user id: an entry
// that carried limits notes only that, and a snapshot shows the room's limits current when it is sent (one
// ResBet record per room); the user id is one of the few the history names, each held once. The bytes of all
// entries lie back to back in one buffer, so that an entry costs the wire size of its other fields and eight
// bytes of bookkeeping; a snapshot decodes the entries it carries, which encode to the same bytes as the
// announced messages (fields are encoded in the order of their numbers, whatever order they were set in).
// The buffers grow in small steps rather than by doubling: a table that has played a while holds as much
// history as the largest snapshot can carry, and keeps it for the rest of its life.
//
// Thread safety: none of its own; it belongs to its room.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common.pb.h"

namespace room {

class RoundHistory {
 public:
  // Appends the message, its limits left out. REQUIRES: the message holds no unknown fields (the table
  // builds every message it records), and the history less than 4 GiB (the room keeps no more of it than a
  // snapshot can carry).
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
  static constexpr uint16_t kNoUser = UINT16_MAX;
  struct Entry {
    uint32_t end;   // The offset in bytes_ just past the entry.
    uint16_t user;  // Its slot in users_, or kNoUser for an empty user id.
    bool carriesLimits;
  };
  // A user id the entries name, and how many of them do; a slot that none does is free for the next id.
  struct User {
    std::string id;
    uint32_t entries = 0;
  };
  // The steps in which the buffers grow.
  static constexpr size_t kBytesStep = 256;
  static constexpr size_t kEntriesStep = 32;

  [[nodiscard]] size_t begin(size_t i) const { return i == 0 ? 0 : entries_[i - 1].end; }
  uint16_t userSlot(const std::string& id);

  std::string bytes_;
  std::vector<Entry> entries_;
  // At most one slot per entry: bounded by what the room keeps.
  std::vector<User> users_;
};

}  // namespace room
