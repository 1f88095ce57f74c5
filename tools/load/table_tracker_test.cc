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
