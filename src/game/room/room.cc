#include "game/room/room.h"

#include <algorithm>
#include <limits>

#include "conf/conf.h"
#include "platform/logger.h"

namespace room {
namespace {

// The fewest bytes entry `i` can take inside any snapshot: its own fields, an empty limits record when it
// carries limits, and its tag and length inside the history.
size_t minWireSize(const RoundHistory& h, size_t i) {
  size_t body = h.EncodedSize(i) + (h.CarriesLimits(i) ? 2 : 0);
  return LengthDelimitedFieldSize(body);
}

// 32-bit signed arithmetic that wraps round instead of overflowing.
int32_t wrap(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

}  // namespace

size_t LengthDelimitedFieldSize(size_t body) {
  size_t lengthBytes = 1;
  for (size_t v = body; v >= 0x80; v >>= 7) ++lengthBytes;
  return 1 + lengthBytes + body;
}

Player* Room::GetPlayerBySitPos(int32_t sitPos) {
  for (auto& p : Players) {
    if (p->SitPos == sitPos) return p.get();
  }
  return nullptr;
}

std::vector<Player*> Room::GetPlayersBySitPos(int32_t startSitPos) {
  std::vector<Player*> out;
  auto visit = [&](int32_t seat) {
    if (Player* p = GetPlayerBySitPos(seat)) out.push_back(p);
  };
  // Seat 5 never holds a player; the walk goes up to it all the same.
  for (int32_t seat = startSitPos; seat <= 5; ++seat) visit(seat);
  for (int32_t seat = 0; seat < startSitPos; ++seat) visit(seat);
  return out;
}

Player* Room::GetDealerPlayer() {
  for (auto& p : Players) {
    if (p->IsDealer) return p.get();
  }
  return nullptr;
}

void Room::SetNextRound() {
  if (Players.empty()) return;
  const int32_t current = RoundSitPos;
  if (Player* p = GetPlayerBySitPos(current)) p->CanShow = true;
  std::stable_sort(Players.begin(), Players.end(),
                   [](const std::unique_ptr<Player>& a, const std::unique_ptr<Player>& b) {
                     return a->SitPos < b->SitPos;
                   });
  const auto n = static_cast<int64_t>(Players.size());
  int64_t c = -1;
  for (int64_t i = 0; i < n; ++i) {
    if (Players[static_cast<size_t>(i)]->SitPos == current) {
      c = i;
      break;
    }
  }
  // The players after the current one come first, wrapping round; the current player is examined last and
  // keeps the turn when everyone else has packed.
  int64_t k = 0;
  for (int64_t i = 0; i < n; ++i) {
    k = (c + i + 1) % n;
    if (!Players[static_cast<size_t>(k)]->IsPacked) break;
  }
  RoundSitPos = Players[static_cast<size_t>(k)]->SitPos;
  platform::log::Debug("SetNextRound: 下一个操作的玩家座位：{}", RoundSitPos);
}

void Room::RaiseRound() { Round = wrap(int64_t{Round} + 1); }

void Room::AddPlayerOpt(const ReqRound& msg) {
  RaiseRound();
  AppendHistory(msg);
}

void Room::AppendHistory(const ReqRound& msg) {
  RoundHistory& rounds = GameRound.Rounds;
  rounds.Append(msg);
  // Entries older than what the smallest possible snapshot could carry can never be sent again.
  const size_t budget = conf::MaxMsgLen - conf::LenMsgLen;
  size_t used = 0;
  size_t keep = 0;
  for (size_t i = rounds.size(); i > 0; --i) {
    used += minWireSize(rounds, i - 1);
    if (used > budget) break;
    ++keep;
  }
  rounds.DropOldest(rounds.size() - keep);
}

// A pot that wrapped round would pay its winner a negative or tiny amount: it stops at the 32-bit bounds.
void Room::AddBet(int32_t bet) {
  GameRound.TotalBet = static_cast<int32_t>(std::clamp<int64_t>(int64_t{GameRound.TotalBet} + bet,
                                                                std::numeric_limits<int32_t>::min(),
                                                                std::numeric_limits<int32_t>::max()));
}

std::pair<bool, int32_t> Room::IsOnlyOneNotPacked() const {
  int count = 0;
  int32_t seat = 0;
  for (const auto& p : Players) {
    if (!p->IsPacked) {
      ++count;
      seat = p->SitPos;
    }
  }
  return {count == 1, seat};
}

void Room::PlayerWin(int32_t sitPos) {
  if (Player* p = GetPlayerBySitPos(sitPos)) p->IsWin = true;
  Status = RoomStatusEnd;
}

std::string GetNickname(const Player& p) { return p.UserData ? p.UserData->Nickname : std::string(); }
std::string GetAvatar(const Player& p) { return p.UserData ? p.UserData->Head_Image : std::string(); }

}  // namespace room
