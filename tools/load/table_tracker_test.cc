#include "table_tracker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "common.pb.h"

namespace load {
namespace {

using namespace std::chrono_literals;

const TimePoint t0{std::chrono::seconds(1000)};

// A new table as the join shows it: us at seat 4 and dealing first, robots <prefix>0..3 on seats 0..3.
std::vector<SeatView> newTable(const std::string& prefix) {
  std::vector<SeatView> seats = {{kSelfSitPos, "me", true, false}};
  for (int32_t s = 0; s < 4; ++s) seats.push_back({s, prefix + std::to_string(s), false, false});
  return seats;
}

const std::string kOwnTips = "玩家me选择了";

// Messages of several tables fed to the tracker in the order of their arrival times.
struct Timeline {
  std::vector<std::pair<TimePoint, std::function<void()>>> events;
  void At(TimePoint t, std::function<void()> fn) { events.emplace_back(t, std::move(fn)); }
  void Run() {
    std::stable_sort(events.begin(), events.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& e : events) e.second();
  }
};

// The 15 deal notices of a five-seat round opened by a snapshot at `snapshot`, each `drift` later than the
// schedule wants relative to the previous one.
void dealRound(Timeline& tl, TableTracker& tr, TimePoint snapshot, const std::vector<int32_t>& order,
               std::chrono::microseconds drift) {
  for (int k = 0; k < 15; ++k) {
    const TimePoint at = snapshot + 4s + 300ms * k + drift * k;
    const int32_t seat = order[static_cast<size_t>(k % 5)];
    tl.At(at, [&tr, at, seat, k] { tr.OnDealNotice(at, seat, k / 5); });
  }
}

TEST(TableTrackerTest, MeasuresEveryStepOfOneTableAgainstTheSchedule) {
  TableTracker tr("me", "me");
  Timeline tl;
  tr.OnSnapshot(t0, "room_1", newTable("r"));
  dealRound(tl, tr, t0, {4, 0, 1, 2, 3}, 1000us);
  std::optional<size_t> ours;
  tl.At(t0 + 7s + 2ms, [&] { ours = tr.OnTurnNotice(t0 + 7s + 2ms, kSelfSitPos); });
  tl.Run();
  ASSERT_EQ(ours, std::optional<size_t>(0));
  EXPECT_EQ(tr.OurTurnsThisRound(0), 1);

  // Our chaal comes back after its table text; the next turn, seat 0's, is due a second later.
  tr.OnActionSent(0);
  tr.OnTips(kOwnTips + "OPT_CHAAL");
  tr.OnRoundMsg(t0 + 7200ms, "me", kSelfSitPos, OPT_CHAAL);
  EXPECT_EQ(tr.OnTurnNotice(t0 + 8200ms + 3ms, 0), std::nullopt);
  // A robot's chaal names the robot; seat 1 is next.
  tr.OnRoundMsg(t0 + 11s, "r0", 0, OPT_CHAAL);
  EXPECT_EQ(tr.OnTurnNotice(t0 + 12s + 4ms, 1), std::nullopt);

  const Summary deal = tr.LatenessOf(StepKind::Deal).Summarize();
  EXPECT_EQ(deal.n, 14u);  // the first notice of a round has no previous one
  EXPECT_DOUBLE_EQ(deal.p50, 1.0);
  EXPECT_DOUBLE_EQ(deal.max, 1.0);
  const Summary first = tr.LatenessOf(StepKind::FirstTurn).Summarize();
  EXPECT_EQ(first.n, 1u);
  EXPECT_DOUBLE_EQ(first.max, 2.0);
  const Summary turn = tr.LatenessOf(StepKind::Turn).Summarize();
  EXPECT_EQ(turn.n, 2u);
  EXPECT_DOUBLE_EQ(turn.p50, 3.0);
  EXPECT_DOUBLE_EQ(turn.max, 4.0);
  EXPECT_EQ(tr.counters().tables, 1u);
  EXPECT_EQ(tr.counters().unmatchedDeals + tr.counters().unmatchedTurns, 0u);
  EXPECT_EQ(tr.counters().seatMispredicted, 0u);
}

// Steps that begin before the count's start are left out (--count-after): here the deal notices measured
// from the first five cards and the first turn, measured from the snapshot; the later deal notices count.
TEST(TableTrackerTest, StepsThatBeginBeforeTheCountStartAreLeftOut) {
  TableTracker tr("me", "me");
  Timeline tl;
  tr.OnSnapshot(t0, "room_1", newTable("r"));
  tr.CountFrom(t0 + 4s + 300ms * 5 + 1ms * 5);  // the sixth notice's arrival
  dealRound(tl, tr, t0, {4, 0, 1, 2, 3}, 1000us);
  tl.At(t0 + 7s + 2ms, [&] { tr.OnTurnNotice(t0 + 7s + 2ms, kSelfSitPos); });
  tl.Run();
  EXPECT_EQ(tr.LatenessOf(StepKind::Deal).Summarize().n, 9u);
  EXPECT_EQ(tr.LatenessOf(StepKind::FirstTurn).Summarize().n, 0u);
}

TEST(TableTrackerTest, TellsTwoTablesOfOneConnectionApart) {
  TableTracker tr("me", "me");
  Timeline tl;
  const TimePoint tA = t0;
  const TimePoint tB = t0 + 100ms;
  tl.At(tA, [&] { EXPECT_EQ(tr.OnSnapshot(tA, "room_A", newTable("A")), 0u); });
  tl.At(tB, [&] { EXPECT_EQ(tr.OnSnapshot(tB, "room_B", newTable("B")), 1u); });
  // A deals on time, B 7 ms late at every notice; their notices interleave.
  dealRound(tl, tr, tA, {4, 0, 1, 2, 3}, 0us);
  dealRound(tl, tr, tB, {4, 0, 1, 2, 3}, 7000us);
  std::vector<size_t> ourTurns;
  tl.At(tA + 7s + 1ms, [&] {
    if (auto r = tr.OnTurnNotice(tA + 7s + 1ms, kSelfSitPos)) ourTurns.push_back(*r);
  });
  tl.At(tB + 7s + 9ms, [&] {
    if (auto r = tr.OnTurnNotice(tB + 7s + 9ms, kSelfSitPos)) ourTurns.push_back(*r);
  });
  tl.Run();
  EXPECT_EQ(ourTurns, (std::vector<size_t>{0, 1}));

  const Summary deal = tr.LatenessOf(StepKind::Deal).Summarize();
  EXPECT_EQ(deal.n, 28u);
  EXPECT_DOUBLE_EQ(deal.p50, 0.0);
  EXPECT_DOUBLE_EQ(deal.max, 7.0);  // a notice given to the wrong table would be some 100 ms off
  const Summary first = tr.LatenessOf(StepKind::FirstTurn).Summarize();
  EXPECT_EQ(first.n, 2u);
  EXPECT_DOUBLE_EQ(first.p50, 1.0);
  EXPECT_DOUBLE_EQ(first.max, 9.0);

  // Our two chaals come back in the order they were sent, each after its own table text.
  tr.OnActionSent(0);
  tr.OnActionSent(1);
  tr.OnTips(kOwnTips + "OPT_CHAAL");
  tr.OnRoundMsg(tA + 7300ms, "me", kSelfSitPos, OPT_CHAAL);
  tr.OnTips(kOwnTips + "OPT_CHAAL");
  tr.OnRoundMsg(tA + 7400ms, "me", kSelfSitPos, OPT_CHAAL);
  tr.OnTurnNotice(tA + 8300ms + 2ms, 0);
  tr.OnTurnNotice(tA + 8400ms + 5ms, 0);
  // Robots' chaals name their tables: B's seat 0 acts first, so B's seat 1 is due first.
  tr.OnTips("玩家Bot选择了OPT_CHAAL");
  tr.OnRoundMsg(tA + 10s, "B0", 0, OPT_CHAAL);
  tr.OnTips("玩家Bot选择了OPT_CHAAL");
  tr.OnRoundMsg(tA + 10500ms, "A0", 0, OPT_CHAAL);
  tr.OnTurnNotice(tA + 11s + 1ms, 1);
  tr.OnTurnNotice(tA + 11500ms + 1ms, 1);

  const Summary turn = tr.LatenessOf(StepKind::Turn).Summarize();
  EXPECT_EQ(turn.n, 4u);
  EXPECT_DOUBLE_EQ(turn.max, 5.0);
  EXPECT_NEAR(turn.mean, (2.0 + 5.0 + 1.0 + 1.0) / 4, 1e-9);
  EXPECT_EQ(tr.counters().unmatchedDeals + tr.counters().unmatchedTurns, 0u);
  EXPECT_EQ(tr.counters().seatMispredicted, 0u);
}

TEST(TableTrackerTest, NextRoundSnapshotIsMeasuredFromTheResult) {
  TableTracker tr("me", "me");
  tr.OnSnapshot(t0, "room_1", newTable("r"));
  ASSERT_EQ(tr.OnTurnNotice(t0 + 7s, kSelfSitPos), std::optional<size_t>(0));
  // We pack with four robots in: they show, and the result belongs to the room the showing robots name.
  tr.OnActionSent(0);
  tr.OnTips(kOwnTips + "OPT_PACKED");
  for (int32_t s = 0; s < 4; ++s) tr.OnRoundMsg(t0 + 7200ms, "r" + std::to_string(s), s, OPT_SHOW);
  tr.OnResult(t0 + 7200ms);
  // No turn follows a decided round.
  EXPECT_EQ(tr.OnTurnNotice(t0 + 8200ms, 0), std::nullopt);
  EXPECT_EQ(tr.counters().unmatchedTurns, 1u);

  // The next round: robot r0 has gone, r1 deals.
  const TimePoint next = t0 + 12200ms + 6ms;
  std::vector<SeatView> seats = {{kSelfSitPos, "me", false, false},
                                 {1, "r1", true, false},
                                 {2, "r2", false, false},
                                 {3, "r3", false, false}};
  EXPECT_EQ(tr.OnSnapshot(next, "room_1", seats), 0u);
  EXPECT_EQ(tr.counters().tables, 1u);
  EXPECT_EQ(tr.counters().rounds, 2u);
  const Summary nextRound = tr.LatenessOf(StepKind::NextRound).Summarize();
  EXPECT_EQ(nextRound.n, 1u);
  EXPECT_DOUBLE_EQ(nextRound.max, 6.0);

  // Dealing now starts at seat 1; a first card for seat 4 is not what this table deals next.
  tr.OnDealNotice(next + 4s, kSelfSitPos, 0);
  EXPECT_EQ(tr.counters().unmatchedDeals, 1u);
  tr.OnDealNotice(next + 4s, 1, 0);
  tr.OnDealNotice(next + 4300ms + 2ms, 2, 0);
  EXPECT_EQ(tr.counters().unmatchedDeals, 1u);
  EXPECT_DOUBLE_EQ(tr.LatenessOf(StepKind::Deal).Summarize().max, 2.0);
  // The dealer's first turn, 7 s after the snapshot; not ours.
  EXPECT_EQ(tr.OnTurnNotice(next + 7s + 3ms, 1), std::nullopt);
  EXPECT_DOUBLE_EQ(tr.LatenessOf(StepKind::FirstTurn).Summarize().max, 3.0);
  EXPECT_EQ(tr.OurTurnsThisRound(0), 0);
}

TEST(TableTrackerTest, PackedSeatsAreSkippedWhenPredictingTheTurn) {
  TableTracker tr("me", "me");
  tr.OnSnapshot(t0, "room_1", newTable("r"));
  tr.OnTurnNotice(t0 + 7s, kSelfSitPos);
  tr.OnActionSent(0);
  tr.OnTips(kOwnTips + "OPT_CHAAL");
  tr.OnRoundMsg(t0 + 7100ms, "me", kSelfSitPos, OPT_CHAAL);
  tr.OnTurnNotice(t0 + 8100ms, 0);
  tr.OnRoundMsg(t0 + 10s, "r0", 0, OPT_PACKED);
  // Seat 0 has packed and seat 1 is next; a notice for seat 1 is the predicted one.
  tr.OnTurnNotice(t0 + 11s, 1);
  tr.OnRoundMsg(t0 + 14s, "r1", 1, OPT_CHAAL);
  tr.OnTurnNotice(t0 + 15s, 2);
  EXPECT_EQ(tr.counters().seatMispredicted, 0u);
  tr.OnRoundMsg(t0 + 18s, "r2", 2, OPT_CHAAL);
  // A notice for another seat than predicted (3) is still this table's, and counted.
  tr.OnTurnNotice(t0 + 19s, kSelfSitPos);
  EXPECT_EQ(tr.counters().seatMispredicted, 1u);
  EXPECT_EQ(tr.LatenessOf(StepKind::Turn).Summarize().n, 4u);
}

TEST(TableTrackerTest, CountsMessagesThatNoTableExpects) {
  TableTracker tr("me", "me");
  tr.OnDealNotice(t0, 0, 0);
  tr.OnResult(t0);
  EXPECT_EQ(tr.OnTurnNotice(t0, kSelfSitPos), std::nullopt);
  EXPECT_EQ(tr.counters().unmatchedDeals, 1u);
  EXPECT_EQ(tr.counters().unmatchedResults, 1u);
  EXPECT_EQ(tr.counters().unmatchedTurns, 1u);
  for (StepKind kind : kAllStepKinds) EXPECT_EQ(tr.LatenessOf(kind).Size(), 0u) << StepName(kind);
}

// A shared table of people p0..p4 on seats 0..4, p0 dealing; `me` takes the seat of p<seat>.
std::vector<SeatView> sharedTable(int32_t mySeat) {
  std::vector<SeatView> seats;
  for (int32_t s = 0; s < 5; ++s)
    seats.push_back({s, s == mySeat ? "me" : "p" + std::to_string(s), s == 0, false});
  return seats;
}

TEST(TableTrackerTest, NamedRoomsTakeEveryMessageByNameAndOurSeatFromTheSnapshot) {
  TableTracker tr("me", "me");
  // Two tables at once, our seat 2 at one and 0 at the other; their steps fall due at the same instants, so
  // only the names can tell them apart.
  tr.OnSnapshot(t0, "room_A", sharedTable(2), {2, true, true});
  tr.OnSnapshot(t0, "room_B", sharedTable(0), {0, true, true});
  for (int k = 0; k < 15; ++k) {
    const int32_t seat = k % 5;
    tr.OnDealNotice(t0 + 4s + 300ms * k, seat, k / 5, "room_A");
    tr.OnDealNotice(t0 + 4s + 300ms * k + 5ms, seat, k / 5, "room_B");
  }
  const Summary deal = tr.LatenessOf(StepKind::Deal).Summarize();
  EXPECT_EQ(deal.n, 28u);
  EXPECT_DOUBLE_EQ(deal.max, 0.0);  // B's notices given to A would be 5 ms late and early by turns

  // The dealer's first turn at each; ours is seat 0 at B only.
  EXPECT_EQ(tr.OnTurnNotice(t0 + 7s + 1ms, 0, "room_A"), std::nullopt);
  EXPECT_EQ(tr.OnTurnNotice(t0 + 7s + 2ms, 0, "room_B"), std::optional<size_t>(1));
  EXPECT_EQ(tr.SelfSeat(1), 0);
  // p0 at A plays; seat 1 is next there, then seat 2, ours.
  tr.OnTips("玩家p0选择了OPT_BLIND", "room_A");
  tr.OnRoundMsg(t0 + 7300ms, "p0", 0, OPT_BLIND, "room_A");
  EXPECT_EQ(tr.OnTurnNotice(t0 + 8300ms + 3ms, 1, "room_A"), std::nullopt);
  tr.OnRoundMsg(t0 + 9s, "p1", 1, OPT_PACKED, "room_A");
  EXPECT_EQ(tr.OnTurnNotice(t0 + 10s + 4ms, 2, "room_A"), std::optional<size_t>(0));
  EXPECT_EQ(tr.OurTurnsThisRound(0), 1);
  // A result names its table.
  tr.OnResult(t0 + 12s, "room_B");
  tr.OnSnapshot(t0 + 17s + 6ms, "room_B", sharedTable(0), {0, true, true});

  const Summary first = tr.LatenessOf(StepKind::FirstTurn).Summarize();
  EXPECT_EQ(first.n, 2u);
  EXPECT_DOUBLE_EQ(first.max, 2.0);
  const Summary turn = tr.LatenessOf(StepKind::Turn).Summarize();
  EXPECT_EQ(turn.n, 2u);
  EXPECT_DOUBLE_EQ(turn.max, 4.0);
  EXPECT_DOUBLE_EQ(tr.LatenessOf(StepKind::NextRound).Summarize().max, 6.0);
  EXPECT_EQ(tr.counters().seatMispredicted, 0u);

  // Messages of a table we do not sit at are counted, and time nothing.
  tr.OnDealNotice(t0 + 20s, 0, 0, "room_C");
  EXPECT_EQ(tr.OnTurnNotice(t0 + 20s, 2, "room_C"), std::nullopt);
  tr.OnResult(t0 + 20s, "room_C");
  EXPECT_EQ(tr.counters().unknownRooms, 3u);
  EXPECT_EQ(tr.counters().unmatchedDeals + tr.counters().unmatchedTurns + tr.counters().unmatchedResults, 3u);
  EXPECT_EQ(tr.LatenessOf(StepKind::Deal).Size() + tr.LatenessOf(StepKind::Turn).Size(), 30u);
}

TEST(TableTrackerTest, AJoinIntoATableUnderWayTimesOnlyWhatItSawStart) {
  TableTracker tr("me", "me");
  // We join at seat 3 of a table whose round is being dealt: we sit it out (packed).
  std::vector<SeatView> seats = sharedTable(3);
  seats[3].isPacked = true;
  tr.OnSnapshot(t0, "room_A", seats, {3, true, false});
  // The rest of the dealing: the first notice we see has no previous one of ours.
  tr.OnDealNotice(t0 + 100ms, 2, 1, "room_A");
  tr.OnDealNotice(t0 + 400ms + 1ms, 4, 1, "room_A");
  // The dealer's first turn was scheduled by an earlier join: not timed.
  EXPECT_EQ(tr.OnTurnNotice(t0 + 3s, 0, "room_A"), std::nullopt);
  EXPECT_EQ(tr.LatenessOf(StepKind::FirstTurn).Size(), 0u);
  // A newcomer takes seat 1 (sitting out too); the turn passes over both packed seats.
  seats[1] = {1, "q1", false, true};
  tr.OnPlayerList("room_A", seats);
  tr.OnRoundMsg(t0 + 4s, "p0", 0, OPT_BLIND, "room_A");
  EXPECT_EQ(tr.OnTurnNotice(t0 + 5s + 2ms, 2, "room_A"), std::nullopt);
  EXPECT_EQ(tr.counters().seatMispredicted, 0u);
  EXPECT_EQ(tr.LatenessOf(StepKind::Deal).Summarize().max, 1.0);
  EXPECT_EQ(tr.LatenessOf(StepKind::Turn).Summarize().max, 2.0);
  // A side show asked waits for its answer; the refusal passes the turn on.
  tr.OnRoundMsg(t0 + 6s, "p2", 2, OPT_SITESHOW, "room_A");
  EXPECT_EQ(tr.OnTurnNotice(t0 + 9s, 4, "room_A"), std::nullopt);
  EXPECT_EQ(tr.LatenessOf(StepKind::Turn).Size(), 1u);
}

TEST(OpensRoundTest, OnlyTheJoinThatStartsTheTableStartsItsSchedule) {
  struct Case {
    bool joinAnswer;
    bool privateTable;
    int people;
    bool want;
  };
  const Case cases[] = {
      {false, false, 3, true},  // a later round, public
      {false, true, 4, true},   // a later round, private
      {true, false, 1, true},   // the public table our join opened
      {true, false, 2, false},  // a public table someone else opened
      {true, true, 1, false},   // the private table we opened: it waits for a second person
      {true, true, 2, true},    // as its second person we start its dealing
      {true, true, 3, false},   // the second person did
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OpensRound(c.joinAnswer, c.privateTable, c.people), c.want)
        << c.joinAnswer << " " << c.privateTable << " " << c.people;
  }
}

TEST(ActionForTest, FollowsTheStrategy) {
  struct Case {
    Strategy strategy;
    int turn;
    int want;
  };
  const Case cases[] = {
      {Strategy::Chaal, 1, OPT_CHAAL}, {Strategy::Chaal, 5, OPT_CHAAL},  {Strategy::Pack, 1, OPT_PACKED},
      {Strategy::Mixed, 1, OPT_CHAAL}, {Strategy::Mixed, 2, OPT_PACKED}, {Strategy::Mixed, 3, OPT_PACKED},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ActionFor(c.strategy, c.turn), c.want) << StrategyName(c.strategy) << " turn " << c.turn;
  }
}

}  // namespace
}  // namespace load
