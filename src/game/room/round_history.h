// The history of a table's announced round messages, the part of the round a snapshot carries. An entry is
// held as the encoded bytes of its ReqRound without the limits (resBet): an entry that carried limits notes
// only that, and a snapshot shows the room's limits current when it is sent (one ResBet record per room).
// The bytes of all entries lie back to back in one buffer, so that an entry costs its size on the wire and
// four bytes of bookkeeping; a snapshot decodes the entries it carries, which encode to the same bytes again.
// Both grow in small steps rather than by doubling: a table that has played a while holds as much history as
// the largest snapshot can carry, and keeps it for the rest of its life.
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
  // builds every message it records), and the history less than 2 GiB (the room keeps no more of it than a
  // snapshot can carry).
  void Append(const ReqRound& msg);
  // Forgets the `n` oldest entries.
  void DropOldest(size_t n);

  [[nodiscard]] size_t size() const { return entries_.size(); }
  [[nodiscard]] bool empty() const { return entries_.empty(); }
  // The encoded size of entry `i` (0 the oldest), its limits left out.
  [[nodiscard]] size_t EncodedSize(size_t i) const { return end(i) - begin(i); }
  // True when entry `i` carried limits.
  [[nodiscard]] bool CarriesLimits(size_t i) const { return (entries_[i] & kCarriesLimits) != 0; }
  // Entry `i` decoded, without limits.
  [[nodiscard]] ReqRound Decode(size_t i) const;

 private:
  // An entry: the offset in bytes_ just past it, and kCarriesLimits.
  using Entry = uint32_t;
  static constexpr Entry kCarriesLimits = Entry{1} << 31;
  // The steps in which the buffers grow.
  static constexpr size_t kBytesStep = 256;
  static constexpr size_t kEntriesStep = 32;

  [[nodiscard]] size_t begin(size_t i) const { return i == 0 ? 0 : end(i - 1); }
  [[nodiscard]] size_t end(size_t i) const { return entries_[i] & ~kCarriesLimits; }

  std::string bytes_;
  std::vector<Entry> entries_;
};

}  // namespace room
