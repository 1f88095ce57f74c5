#include "game/room/round_history.h"

#include <algorithm>

#include "game/room/room.h"

namespace room {

void RoundHistory::Append(const ReqRound& msg) {
  msg.AppendToString(&bytes_);
  const bool carriesLimits = msg.has_resbet();
  // The limits are the last field, and fields are encoded in the order of their numbers: they are the tail.
  if (carriesLimits)
    bytes_.resize(bytes_.size() -
                  LengthDelimitedFieldSize(static_cast<size_t>(msg.resbet().GetCachedSize())));
  entries_.push_back({static_cast<uint32_t>(bytes_.size()), carriesLimits});
}

void RoundHistory::DropOldest(size_t n) {
  n = std::min(n, entries_.size());
  if (n == 0) return;
  const uint32_t dropped = entries_[n - 1].end;
  bytes_.erase(0, dropped);
  entries_.erase(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(n));
  for (Entry& e : entries_) e.end -= dropped;
}

ReqRound RoundHistory::Decode(size_t i) const {
  ReqRound msg;
  // The bytes were encoded from a message of this type: they always decode.
  msg.ParseFromArray(bytes_.data() + begin(i), static_cast<int>(EncodedSize(i)));
  return msg;
}

}  // namespace room
