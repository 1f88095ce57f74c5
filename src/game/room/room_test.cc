#include "game/room/room.h"

#include <gtest/gtest.h>

#include <limits>

namespace room {
namespace {

// A room with players on `seats` (in that list order); seats in `packed` have folded.
Room roomWith(const std::vector<int32_t>& seats, const std::vector<int32_t>& packed = {}) {
  Room r;
  for (int32_t seat : seats) {
    auto p = std::make_unique<Player>();
    p->Id = "p" + std::to_string(seat);
    p->SitPos = seat;
    p->IsPacked = std::find(packed.begin(), packed.end(), seat) != packed.end();
    r.Players.push_back(std::move(p));
  }
  return r;
}

std::vector<int32_t> seatsOf(const std::vector<Player*>& players) {
  std::vector<int32_t> out;
  for (const Player* p : players) out.push_back(p->SitPos);
  return out;
}

TEST(RoomTest, PlayersBySitPosGoRoundFromTheStartSeat) {
  struct Case {
    int32_t start;
    std::vector<int32_t> order;
  };
  const Case cases[] = {{3, {3, 4, 0, 1}}, {0, {0, 1, 3, 4}}, {2, {3, 4, 0, 1}}, {5, {0, 1, 3, 4}}};
  Room r = roomWith({4, 1, 0, 3});
  for (const Case& c : cases)
    EXPECT_EQ(seatsOf(r.GetPlayersBySitPos(c.start)), c.order) << "start " << c.start;
}

TEST(RoomTest, SetNextRoundPassesTheTurn) {
  struct Case {
    const char* name;
    std::vector<int32_t> seats;
    std::vector<int32_t> packed;
    int32_t turn;
    int32_t next;
  };
  const Case cases[] = {
      {"skips packed seats", {4, 0, 1, 2, 3}, {0, 1}, 4, 2},
      {"wraps round", {2, 0, 4, 3}, {4}, 3, 0},
      {"stays when all others packed", {4, 0, 1}, {0, 1}, 4, 4},
      {"empty turn seat: lowest unpacked", {4, 1, 3}, {1}, 2, 3},
      {"empty turn seat, all packed: highest seat", {4, 1, 3}, {1, 3, 4}, 0, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Room r = roomWith(c.seats, c.packed);
    r.RoundSitPos = c.turn;
    r.SetNextRound();
    EXPECT_EQ(r.RoundSitPos, c.next);
    for (const auto& p : r.Players) EXPECT_EQ(p->CanShow, p->SitPos == c.turn) << "seat " << p->SitPos;
    for (size_t i = 1; i < r.Players.size(); ++i) EXPECT_LT(r.Players[i - 1]->SitPos, r.Players[i]->SitPos);
  }
  Room empty;
  empty.RoundSitPos = 3;
  empty.SetNextRound();
  EXPECT_EQ(empty.RoundSitPos, 3);
}

TEST(RoomTest, BetsWinnersAndPackedCounts) {
  Room r = roomWith({0, 2, 4}, {0, 2, 4});
  EXPECT_EQ(r.IsOnlyOneNotPacked(), std::make_pair(false, 0));
  r.Players[1]->IsPacked = false;
  EXPECT_EQ(r.IsOnlyOneNotPacked(), std::make_pair(true, 2));
  r.Players[2]->IsPacked = false;
  EXPECT_EQ(r.IsOnlyOneNotPacked(), std::make_pair(false, 4));

  // The pot stops at the 32-bit bounds instead of wrapping round.
  r.GameRound.TotalBet = std::numeric_limits<int32_t>::max() - 1;
  r.AddBet(100000000);
  EXPECT_EQ(r.GameRound.TotalBet, std::numeric_limits<int32_t>::max());
  r.AddBet(-5);
  EXPECT_EQ(r.GameRound.TotalBet, std::numeric_limits<int32_t>::max() - 5);
  r.GameRound.TotalBet = std::numeric_limits<int32_t>::min() + 1;
  r.AddBet(-100000000);
  EXPECT_EQ(r.GameRound.TotalBet, std::numeric_limits<int32_t>::min());

  r.PlayerWin(2);
  EXPECT_TRUE(r.Players[1]->IsWin);
  EXPECT_EQ(r.Status, RoomStatusEnd);
  r.Status = RoomStatusPlaying;
  r.PlayerWin(3);  // Nobody there: only the status changes.
  EXPECT_EQ(r.Status, RoomStatusEnd);

  r.Players[0]->IsDealer = true;
  r.Players[2]->IsDealer = true;
  EXPECT_EQ(r.GetDealerPlayer(), r.Players[0].get());
  EXPECT_EQ(r.GetPlayerBySitPos(1), nullptr);
}

TEST(RoomTest, HistoryCountsStepsAndStaysWithinWhatASnapshotCanCarry) {
  Room r;
  ReqRound msg;
  msg.set_round(7);
  msg.mutable_resbet()->set_minblindbet(50);
  r.AddPlayerOpt(msg);
  EXPECT_EQ(r.Round, 2);
  ASSERT_EQ(r.GameRound.Rounds.size(), 1u);
  EXPECT_TRUE(r.GameRound.Rounds.CarriesLimits(0));
  EXPECT_FALSE(r.GameRound.Rounds.Decode(0).has_resbet());
  EXPECT_EQ(r.GameRound.Rounds.Decode(0).round(), 7);

  ReqRound marker;
  for (int i = 0; i < 5000; ++i) {
    marker.set_round(i);
    r.AppendHistory(marker);
  }
  EXPECT_EQ(r.Round, 2);  // The marker is no step.
  // Every entry takes at least two bytes of a 4094-byte message.
  EXPECT_LE(r.GameRound.Rounds.size(), 2047u);
  EXPECT_GT(r.GameRound.Rounds.size(), 100u);
  const size_t newest = r.GameRound.Rounds.size() - 1;
  EXPECT_EQ(r.GameRound.Rounds.Decode(newest).round(), 4999);
  EXPECT_FALSE(r.GameRound.Rounds.CarriesLimits(newest));

  // The step counter wraps round like every 32-bit figure of the table.
  r.Round = std::numeric_limits<int32_t>::max();
  r.AddPlayerOpt(msg);
  EXPECT_EQ(r.Round, std::numeric_limits<int32_t>::min());
}

}  // namespace
}  // namespace room
