/*
 * Drives a room through its public operations and reads the result back through its views. Most
 * tests start from a small table with chosen seats and folded players, then check one rule: how
 * the turn travels, how a seat's state changes, what a new round clears. Others push the pot, the
 * deck and the history to their limits. No connection or timer is set up, because the operations
 * tested need neither.
 */
#include "game/room/room.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

namespace room {
namespace {

// A room with players on `seats` (in that list order); seats in `packed` have folded.
Room roomWith(const std::vector<int32_t>& seats, const std::vector<int32_t>& packed = {}) {
  // Players join in the order given, so the list can differ from seat order, which the sorting and
  // walking tests rely on. Pack comes after Seat because it looks the player up by seat.
  Room r("room_1", "1", false);
  for (int32_t seat : seats) {
    Player p;
    p.Id = "p" + std::to_string(seat);
    p.SitPos = seat;
    r.Seat(std::move(p));
    if (std::find(packed.begin(), packed.end(), seat) != packed.end()) r.Pack(seat);
  }
  return r;
}

std::vector<int32_t> seatsOf(const std::vector<const Player*>& players) {
  std::vector<int32_t> out;
  for (const Player* p : players) out.push_back(p->SitPos);
  return out;
}

TEST(RoomTest, PlayersBySitPosGoRoundFromTheStartSeat) {
  struct Case {
    int32_t start;
    std::vector<int32_t> order;
  };
  // Seats 2 and 5 are empty here, so those starts show that the walk passes over a gap and still
  // visits each player once.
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
  // The last two cases put the turn at a seat nobody holds. With players at 1, 3 and 4 the walk
  // then begins at the lowest seat; if all have packed, it runs to its end and stops at the
  // highest, 4.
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
    // Used only to place the turn at the case's seat.
    r.BeginDealing(c.turn);
    r.SetNextRound();
    EXPECT_EQ(r.turnSeat(), c.next);
    // Only the player the turn leaves is marked, so where the turn seat was empty the flag must be
    // false for everyone.
    for (const auto& p : r.players()) EXPECT_EQ(p->HadTurn, p->SitPos == c.turn) << "seat " << p->SitPos;
    for (size_t i = 1; i < r.players().size(); ++i)
      EXPECT_LT(r.players()[i - 1]->SitPos, r.players()[i]->SitPos);
  }
  // With no players there is nobody to pass to, and the turn seat keeps its value.
  Room empty("room_2", "1", false);
  empty.BeginDealing(3);
  empty.SetNextRound();
  EXPECT_EQ(empty.turnSeat(), 3);
}

// Every operation on a seat's place in the round, from every place: a pack remembers whether the player
// had looked, a see after the pack still counts (the player list shows it), and nothing brings a player back
// in but a new round.
TEST(RoomTest, SeatPlayMovesOnlyForward) {
  struct Case {
    Play before;
    bool see;  // Otherwise a pack.
    Play after;
  };
  const Case cases[] = {
      {Play::Blind, true, Play::Seen},
      {Play::Blind, false, Play::PackedBlind},
      {Play::Seen, true, Play::Seen},
      {Play::Seen, false, Play::PackedSeen},
      {Play::PackedBlind, true, Play::PackedSeen},
      {Play::PackedBlind, false, Play::PackedBlind},
      {Play::PackedSeen, true, Play::PackedSeen},
      {Play::PackedSeen, false, Play::PackedSeen},
  };
  for (const Case& c : cases) {
    Room r("room_1", "1", false);
    Player p;
    p.SitPos = 2;
    p.State = c.before;
    r.Seat(std::move(p));
    if (c.see) {
      r.See(2);
    } else {
      r.Pack(2);
    }
    // A see after a pack moves PackedBlind to PackedSeen, never back to Seen.
    EXPECT_EQ(r.GetPlayerBySitPos(2)->State, c.after)
        << static_cast<int>(c.before) << (c.see ? " see" : " pack");
    r.See(3);  // Nobody there: nothing changes.
    r.Pack(3);
    EXPECT_EQ(r.players().size(), 1u);
  }
}

TEST(RoomTest, ARoundRunsFromDealingToTheNextRound) {
  Room r = roomWith({0, 2, 4}, {0, 2, 4});
  // Nobody is left in, so the seat keeps its starting value 0, though a player does sit there.
  // Only the flag tells the two apart.
  EXPECT_EQ(r.IsOnlyOneNotPacked(), std::make_pair(false, 0));

  r = roomWith({0, 2, 4}, {0, 4});
  EXPECT_EQ(r.IsOnlyOneNotPacked(), std::make_pair(true, 2));
  r = roomWith({0, 2, 4}, {0});
  // Seats 2 and 4 are both still in: the flag is false and the seat is that of the later one in
  // the list.
  EXPECT_EQ(r.IsOnlyOneNotPacked(), std::make_pair(false, 4));

  // Marking a second dealer does not clear the first, and the lookup returns the first in list
  // order, seat 2.
  r.MakeDealer(2);
  r.MakeDealer(4);
  EXPECT_EQ(r.GetDealerPlayer(), r.GetPlayerBySitPos(2));
  EXPECT_EQ(r.GetPlayerBySitPos(1), nullptr);
  r.BeginDealing(2);
  EXPECT_EQ(r.status(), RoomStatusDealing);
  EXPECT_EQ(r.turnSeat(), 2);
  // Cards, a look, a bet and a passed turn leave something in each field that the new round is
  // expected to clear.
  r.SetCards(2, {{0, 1}, {0, 2}, {0, 3}});
  r.See(2);
  r.StartPlaying();
  EXPECT_EQ(r.status(), RoomStatusPlaying);
  r.AddBet(50);
  r.SetNextRound();
  r.EndRound();
  EXPECT_EQ(r.status(), RoomStatusEnd);

  const int32_t step = r.round();
  // The size before the new round is also the index at which its marker will stand, as long as
  // nothing old is dropped, and this history is far too short for that.
  const size_t history = r.history().size();
  r.NewRound();
  EXPECT_EQ(r.status(), RoomStatusWaiting);
  EXPECT_EQ(r.round(), step + 1);
  EXPECT_EQ(r.pot(), 0);
  EXPECT_EQ(r.turnSeat(), 0);
  ASSERT_EQ(r.history().size(), history + 1);
  EXPECT_EQ(r.history().Decode(history).round(), step + 1);  // The new round's marker.
  for (const auto& p : r.players()) {
    EXPECT_EQ(p->State, Play::Blind) << p->SitPos;
    EXPECT_FALSE(p->IsDealer || p->HadTurn) << p->SitPos;
    EXPECT_TRUE(p->HandCards.empty()) << p->SitPos;
  }
}

TEST(RoomTest, ThePotStopsAtThe32BitBounds) {
  Room r("room_1", "1", false);
  r.AddBet(std::numeric_limits<int32_t>::max() - 1);
  r.AddBet(100000000);
  EXPECT_EQ(r.pot(), std::numeric_limits<int32_t>::max());
  // The pot counts on from the bound and not from the sum that was cut off, so taking 5 away gives
  // 2147483642.
  r.AddBet(-5);
  EXPECT_EQ(r.pot(), std::numeric_limits<int32_t>::max() - 5);
  Room low("room_2", "1", false);
  low.AddBet(std::numeric_limits<int32_t>::min() + 1);
  low.AddBet(-100000000);
  EXPECT_EQ(low.pot(), std::numeric_limits<int32_t>::min());
}

TEST(RoomTest, TheDeckIsAShuffleOfTheOrderedDeckDealtThreeAtATime) {
  std::vector<Card> ordered;
  for (uint8_t color = 0; color < 4; ++color)
    for (uint8_t point = 1; point <= 13; ++point) ordered.push_back({color, point});
  Room r("room_1", "1", false);
  // A fixed seed makes the shuffle the same in each run, so the check below that the order changed
  // cannot fail by chance.
  platform::Random random(7);
  r.NewDeck(ordered, random);
  std::vector<Card> dealt;
  for (int i = 0; i < 18; ++i) {
    const Hand hand = r.TakeHand();
    // 17 hands of three use 51 of the 52 cards, which leaves one for the eighteenth.
    EXPECT_EQ(hand.size(), i < 17 ? 3u : 1u) << i;
    dealt.insert(dealt.end(), hand.begin(), hand.end());
  }
  EXPECT_TRUE(r.TakeHand().empty());
  EXPECT_NE(dealt, ordered);
  std::vector<Card> sorted = dealt;
  std::sort(sorted.begin(), sorted.end(),
            [](Card a, Card b) { return std::pair(a.Color, a.Point) < std::pair(b.Color, b.Point); });
  // Equal after sorting means that no card was lost or doubled on the way through the shuffle and
  // the hands.
  EXPECT_EQ(sorted, ordered);
}

TEST(RoomTest, HistoryCountsStepsAndStaysWithinWhatASnapshotCanCarry) {
  Room r("room_1", "1", false);
  ReqRound msg;
  msg.set_round(7);
  msg.mutable_resbet()->set_minblindbet(50);
  r.AddPlayerOpt(msg);
  // The room's own counter went from 1 to 2, while the message keeps the 7 it was given, as the
  // decoded entry shows below.
  EXPECT_EQ(r.round(), 2);
  ASSERT_EQ(r.history().size(), 1u);
  EXPECT_TRUE(r.history().CarriesLimits(0));
  // The entry remembers that it carried limits, but the limits themselves are not stored with it.
  EXPECT_FALSE(r.history().Decode(0).has_resbet());
  EXPECT_EQ(r.history().Decode(0).round(), 7);

  for (int i = 0; i < 5000; ++i) r.AddPlayerOpt(msg);
  // Every entry takes at least two bytes of a 4094-byte message.
  EXPECT_LE(r.history().size(), 2047u);
  // The lower bound catches trimming that drops far more than the size limit asks for.
  EXPECT_GT(r.history().size(), 100u);

  // The step counter wraps round like every 32-bit figure of the table.
  EXPECT_EQ(NextStep(std::numeric_limits<int32_t>::max()), std::numeric_limits<int32_t>::min());
  // Stepping from -1 crosses zero without a jump: only the low 32 bits of the sum are kept, and
  // those are 0.
  EXPECT_EQ(NextStep(-1), 0);
}

}  // namespace
}  // namespace room
