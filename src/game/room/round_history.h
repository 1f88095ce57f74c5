// The history of a table's announced round messages, the part of the round a snapshot carries. An entry is
// held as the encoded bytes of its ReqRound without the limits (resBet): an entry that carried limits notes
// only that, and a snapshot shows the room's limits current when it is sent (one ResBet record per room).
// The bytes of all entries lie back to back in one buffer, so that an entry costs its size on the wire and a
// few bytes of bookkeeping; a snapshot decodes the entries it carries, which encode to the same bytes again.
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
  // builds every message it records).
  void Append(const ReqRound& msg);
  // Forgets the `n` oldest entries.
  void DropOldest(size_t n);

  [[nodiscard]] size_t size() const { return entries_.size(); }
  [[nodiscard]] bool empty() const { return entries_.empty(); }
  // The encoded size of entry `i` (0 the oldest), its limits left out.
  [[nodiscard]] size_t EncodedSize(size_t i) const { return end(i) - begin(i); }
  // True when entry `i` carried limits.
  [[nodiscard]] bool CarriesLimits(size_t i) const { return entries_[i].carriesLimits; }
  // Entry `i` decoded, without limits.
  [[nodiscard]] ReqRound Decode(size_t i) const;

 private:
  struct Entry {
    uint32_t end;  // Offset in bytes_ just past the entry.
    bool carriesLimits;
  };
  [[nodiscard]] size_t begin(size_t i) const { return i == 0 ? 0 : entries_[i - 1].end; }
  [[nodiscard]] size_t end(size_t i) const { return entries_[i].end; }

  std::string bytes_;
  std::vector<Entry> entries_;
};

}  // namespace room
