#include "game/room/round_history.h"

#include <algorithm>

#include "game/room/room.h"

namespace room {

namespace {

// Grows `buffer` to hold `size` elements, in whole steps.
template <typename Buffer>
void reserveInSteps(Buffer& buffer, size_t size, size_t step) {
  if (size > buffer.capacity()) buffer.reserve((size + step - 1) / step * step);
}

}  // namespace

void RoundHistory::Append(const ReqRound& msg) {
  reserveInSteps(bytes_, bytes_.size() + msg.ByteSizeLong(), kBytesStep);
  reserveInSteps(entries_, entries_.size() + 1, kEntriesStep);
  msg.AppendToString(&bytes_);
  const bool carriesLimits = msg.has_resbet();
  // The limits are the last field, and fields are encoded in the order of their numbers: they are the tail.
  if (carriesLimits)
    bytes_.resize(bytes_.size() -
                  LengthDelimitedFieldSize(static_cast<size_t>(msg.resbet().GetCachedSize())));
  entries_.push_back(static_cast<Entry>(bytes_.size()) | (carriesLimits ? kCarriesLimits : 0));
}

void RoundHistory::DropOldest(size_t n) {
  n = std::min(n, entries_.size());
  if (n == 0) return;
  const size_t dropped = end(n - 1);
  bytes_.erase(0, dropped);
  entries_.erase(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(n));
  for (Entry& e : entries_) e -= static_cast<Entry>(dropped);
}

ReqRound RoundHistory::Decode(size_t i) const {
  ReqRound msg;
  // The bytes were encoded from a message of this type: they always decode.
  msg.ParseFromArray(bytes_.data() + begin(i), static_cast<int>(EncodedSize(i)));
  return msg;
}

}  // namespace room
