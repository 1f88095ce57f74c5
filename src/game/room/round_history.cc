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

// The bytes of a string field of `size` bytes, none when it is empty (proto3 leaves it out).
size_t stringFieldSize(size_t size) { return size == 0 ? 0 : LengthDelimitedFieldSize(size); }

}  // namespace

uint16_t RoundHistory::userSlot(const std::string& id) {
  if (id.empty()) return kNoUser;
  size_t free = users_.size();
  size_t live = 0;
  for (size_t i = 0; i < users_.size(); ++i) {
    if (users_[i].entries == 0) {
      free = std::min(free, i);
    } else if (userId(users_[i]) == id) {
      ++users_[i].entries;
      return static_cast<uint16_t>(i);
    } else {
      live += users_[i].size;
    }
  }
  if (userBytes_.size() - live > live) compactUsers(live + id.size());
  // One slot more, not twice as many, and room for just this id: a table names few users and keeps them.
  if (free == users_.size()) {
    users_.reserve(users_.size() + 1);
    users_.emplace_back();
  }
  userBytes_.reserve(userBytes_.size() + id.size());
  users_[free] = User{1, static_cast<uint32_t>(userBytes_.size()), static_cast<uint32_t>(id.size())};
  userBytes_.insert(userBytes_.end(), id.begin(), id.end());
  return static_cast<uint16_t>(free);
}

void RoundHistory::compactUsers(size_t capacity) {
  std::vector<char> kept;
  kept.reserve(capacity);
  for (User& user : users_) {
    if (user.entries == 0) {
      user = User{};
      continue;
    }
    const std::string_view id = userId(user);
    user.offset = static_cast<uint32_t>(kept.size());
    kept.insert(kept.end(), id.begin(), id.end());
  }
  userBytes_ = std::move(kept);
}

void RoundHistory::Append(const ReqRound& msg) {
  const size_t size = msg.ByteSizeLong();
  reserveInSteps(bytes_, bytes_.size() + size, kBytesStep);
  reserveInSteps(entries_, entries_.size() + 1, kEntriesStep);
  const size_t at = bytes_.size();
  bytes_.resize(at + size);
  msg.SerializeWithCachedSizesToArray(reinterpret_cast<uint8_t*>(bytes_.data() + at));
  // The user id and the limits are the last two fields: they are the tail of the bytes.
  const bool carriesLimits = msg.has_resbet();
  size_t tail = stringFieldSize(msg.userid().size());
  if (carriesLimits) tail += LengthDelimitedFieldSize(static_cast<size_t>(msg.resbet().GetCachedSize()));
  bytes_.resize(bytes_.size() - tail);
  entries_.push_back({static_cast<uint16_t>(bytes_.size()), userSlot(msg.userid()), carriesLimits});
}

void RoundHistory::DropOldest(size_t n) {
  n = std::min(n, entries_.size());
  if (n == 0) return;
  for (size_t i = 0; i < n; ++i) {
    if (entries_[i].user == kNoUser) continue;
    User& user = users_[entries_[i].user];
    --user.entries;
  }
  while (!users_.empty() && users_.back().entries == 0) users_.pop_back();
  if (users_.empty()) userBytes_.clear();
  const uint16_t dropped = entries_[n - 1].end;
  bytes_.erase(bytes_.begin(), bytes_.begin() + dropped);
  entries_.erase(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(n));
  for (Entry& e : entries_) e.end = static_cast<uint16_t>(e.end - dropped);
}

size_t RoundHistory::EncodedSize(size_t i) const {
  const Entry& e = entries_[i];
  return e.end - begin(i) + (e.user == kNoUser ? 0 : stringFieldSize(users_[e.user].size));
}

ReqRound RoundHistory::Decode(size_t i) const {
  const Entry& e = entries_[i];
  ReqRound msg;
  // The bytes were encoded from a message of this type: they always decode.
  msg.ParseFromArray(bytes_.data() + begin(i), static_cast<int>(e.end - begin(i)));
  if (e.user != kNoUser) {
    const std::string_view id = userId(users_[e.user]);
    msg.set_userid(id.data(), id.size());
  }
  return msg;
}

}  // namespace room
