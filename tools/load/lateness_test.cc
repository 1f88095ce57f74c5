#include "lateness.h"

#include <gtest/gtest.h>

namespace load {
namespace {

using namespace std::chrono_literals;

TEST(LatenessTest, IsArrivalMinusStartPlusPromisedDelay) {
  const TimePoint t0{std::chrono::seconds(100)};
  struct Case {
    TimePoint arrival;
    TimePoint start;
    std::chrono::nanoseconds promised;
    std::chrono::microseconds want;
  };
  const Case cases[] = {
      {t0 + 300ms, t0, 300ms, 0us},              // on time
      {t0 + 312ms, t0, 300ms, 12000us},          // 12 ms late
      {t0 + 295ms, t0, 300ms, -5000us},          // early: the starting message came late
      {t0 + 7s + 1500us, t0, 7s, 1500us},        // first turn after the join
      {t0 + 5s + 20ms, t0 + 10ms, 5s, 10000us},  // measured from the start, not from t0
      {t0 + 1s + 999ns, t0, 1s, 0us},            // below a microsecond counts as on time
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Lateness(c.arrival, c.start, c.promised), c.want)
        << "arrival " << (c.arrival - t0).count() << " ns, start " << (c.start - t0).count() << " ns";
  }
}

TEST(LatenessTest, PromisedDelaysOfEachKind) {
  EXPECT_EQ(PromisedDelay(kPromisedSchedule, StepKind::Deal), 300ms);
  EXPECT_EQ(PromisedDelay(kPromisedSchedule, StepKind::Turn), 1s);
  EXPECT_EQ(PromisedDelay(kPromisedSchedule, StepKind::FirstTurn), 7s);
  EXPECT_EQ(PromisedDelay(kPromisedSchedule, StepKind::NextRound), 5s);
  EXPECT_EQ(StepName(StepKind::FirstTurn), "first_turn");
  EXPECT_EQ(StepName(StepKind::NextRound), "next_round");
}

TEST(DealingOrderTest, StartsAtTheDealerAndWrapsRound) {
  struct Case {
    std::vector<int32_t> seats;
    int32_t dealer;
    std::vector<int32_t> want;
  };
  const Case cases[] = {
      {{4, 2, 0, 3, 1}, 4, {4, 0, 1, 2, 3}},  // a new table: the player deals first
      {{0, 1, 2, 3, 4}, 2, {2, 3, 4, 0, 1}},
      {{0, 1, 2, 3, 4}, 0, {0, 1, 2, 3, 4}},
      {{4, 1}, 1, {1, 4}},
      {{4, 0, 3}, 2, {3, 4, 0}},  // a dealer not seated: the next seat above starts
  };
  for (const Case& c : cases) EXPECT_EQ(DealingOrder(c.seats, c.dealer), c.want) << "dealer " << c.dealer;
}

TEST(NextTurnSeatTest, PassesToTheNextUnpackedSeatAbove) {
  struct Case {
    std::vector<int32_t> seats;
    std::vector<bool> packed;
    int32_t current;
    int32_t want;
  };
  const Case cases[] = {
      {{4, 0, 1, 2, 3}, {false, false, false, false, false}, 4, 0},  // wraps round from the top seat
      {{4, 0, 1, 2, 3}, {false, false, false, false, false}, 1, 2},
      {{4, 0, 1, 2, 3}, {false, false, true, true, false}, 0, 3},  // skips packed seats
      {{4, 0, 1, 2, 3}, {true, false, true, true, true}, 0, 0},    // the only one left keeps the turn
      {{0, 2, 4}, {false, false, false}, 3, 0},                    // from a seat not at the table
      {{4, 1}, {false, false}, 1, 4},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NextTurnSeat(c.seats, c.packed, c.current), c.want) << "from seat " << c.current;
  }
}

}  // namespace
}  // namespace load
