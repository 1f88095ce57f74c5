/*
 * These tests drive the bookkeeping of armed steps with made-up ids and no scheduler. A table's
 * steps are filed, a phase is ended through Close, OpenRound, NewChain or TakeTurn, and the ids
 * handed back are compared with the steps that should have gone. The keys equal the ids in these
 * tests, so an id that came back can be passed to Take to see that its step is forgotten.
 */
#include "game/room/table_timers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace room {
namespace {

using Ids = std::vector<TableTimers::TimerId>;

// Works on its own copy and fixes an order, so that the tests do not depend on the order in which
// ids are handed back.
Ids sorted(Ids ids) {
  std::sort(ids.begin(), ids.end());
  return ids;
}

// Files one step of each kind: ids 1 (table), 2 and 3 (round), 4 (turn of u1 at seat 4), 5 (turn of u2 at
// seat 3). The keys are the ids.
TableTimers filled() {
  TableTimers t;
  auto file = [&](TimerPhase phase, TableTimers::TimerId id, int32_t seat = -1, std::string player = {}) {
    // A fresh object reserves 1, 2, 3 and so on, so the nth step filed gets key n. The tests below
    // use ids as keys and rely on this.
    const uint64_t key = t.Reserve();
    EXPECT_EQ(key, id);
    t.File(key, phase, id, seat, std::move(player));
  };
  file(TimerPhase::Table, 1);
  file(TimerPhase::Round, 2);
  file(TimerPhase::Round, 3);
  file(TimerPhase::Turn, 4, 4, "u1");
  file(TimerPhase::Turn, 5, 3, "u2");
  return t;
}

TEST(TableTimersTest, EndingAPhaseHandsBackItsStepsOnly) {
  enum class End { Round, NextRound, Table, TurnOfU1, TurnOfU1AtAnotherSeat, TurnOfAnotherPlayer };
  // `left` is five less the cancelled steps: the end of the round takes 2 and 3 and leaves 5 - 2 =
  // 3, both turn time-outs among them.
  const struct {
    const char* name;
    End end;
    Ids cancelled;
    size_t left;
    bool roundOpen;
    bool tableOpen;
  } cases[] = {
      {"round decided", End::Round, {2, 3}, 3, false, true},
      {"next round", End::NextRound, {2, 3}, 3, true, true},
      {"table retired", End::Table, {1, 2, 3, 4, 5}, 0, false, false},
      {"u1 acts at seat 4", End::TurnOfU1, {4}, 4, true, true},
      {"u1 at seat 3 has no time-out", End::TurnOfU1AtAnotherSeat, {}, 5, true, true},
      {"u3 at seat 4 has no time-out", End::TurnOfAnotherPlayer, {}, 5, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TableTimers t = filled();
    Ids ids;
    switch (c.end) {
      case End::Round:
        ids = t.Close(TimerPhase::Round);
        break;
      case End::NextRound:
        ids = t.OpenRound();
        break;
      case End::Table:
        ids = t.Close(TimerPhase::Table);
        break;
      case End::TurnOfU1:
        ids = t.TakeTurn(4, "u1");
        break;
      // Seat 3 has a time-out, but it is u2's, and u1's is filed at seat 4. Seat and player must
      // match the same step.
      case End::TurnOfU1AtAnotherSeat:
        ids = t.TakeTurn(3, "u1");
        break;
      case End::TurnOfAnotherPlayer:
        ids = t.TakeTurn(4, "u3");
        break;
    }
    EXPECT_EQ(sorted(ids), c.cancelled);
    EXPECT_EQ(t.Armed(), c.left);
    EXPECT_EQ(t.IsOpen(TimerPhase::Round), c.roundOpen);
    EXPECT_EQ(t.IsOpen(TimerPhase::Table), c.tableOpen);
    // Turn steps may still be armed after the round is closed; only the table's end shuts this
    // phase.
    EXPECT_EQ(t.IsOpen(TimerPhase::Turn), c.tableOpen);
    // A cancelled step that was already on its way finds itself forgotten; the others are still filed.
    for (uint64_t key = 1; key <= 5; ++key) {
      const bool cancelled = std::find(ids.begin(), ids.end(), key) != ids.end();
      EXPECT_EQ(t.Take(key), !cancelled) << "key " << key;
    }
    EXPECT_EQ(t.Armed(), 0u);
  }
}

TEST(TableTimersTest, RoundStaysClosedUntilTheNextRoundAndTableForGood) {
  TableTimers t;
  EXPECT_TRUE(t.IsOpen(TimerPhase::Round));
  // With nothing filed there is nothing to cancel, yet the phase still closes.
  EXPECT_TRUE(t.Close(TimerPhase::Round).empty());
  EXPECT_FALSE(t.IsOpen(TimerPhase::Round));
  EXPECT_TRUE(t.IsOpen(TimerPhase::Table));
  EXPECT_TRUE(t.OpenRound().empty());
  EXPECT_TRUE(t.IsOpen(TimerPhase::Round));
  EXPECT_TRUE(t.Close(TimerPhase::Table).empty());
  // OpenRound does not bring a retired table back: the round stays closed in the loop below.
  EXPECT_TRUE(t.OpenRound().empty());
  for (TimerPhase phase : {TimerPhase::Turn, TimerPhase::Round, TimerPhase::Table})
    EXPECT_FALSE(t.IsOpen(phase)) << static_cast<int>(phase);
}

TEST(TableTimersTest, StepsThatRanAreForgottenOnce) {
  TableTimers t = filled();
  EXPECT_EQ(t.Armed(TimerPhase::Round), 2u);
  EXPECT_TRUE(t.Take(3));
  EXPECT_FALSE(t.Take(3));
  // A key that was never filed gets the same answer as one already taken.
  EXPECT_FALSE(t.Take(99));
  EXPECT_EQ(t.Armed(TimerPhase::Round), 1u);
  EXPECT_EQ(t.Close(TimerPhase::Round), Ids{2});
  EXPECT_EQ(t.Armed(TimerPhase::Turn), 2u);
  EXPECT_EQ(t.Armed(TimerPhase::Table), 1u);
}

}  // namespace
}  // namespace room

namespace room {
namespace {

// A new turn chain cancels the chain's steps only; the round's end and the next round take the chain with
// them, and a step offered for an ended chain finds a newer number.
TEST(TableTimersTest, TurnChainEndsWithEachNoticeAndWithTheRound) {
  TableTimers t = filled();
  const TableTimers::ChainId first = t.Chain();
  t.File(t.Reserve(), TimerPhase::Chain, 6);
  t.File(t.Reserve(), TimerPhase::Chain, 7);
  // The inner parentheses keep the macro from reading the comma in the braces as the start of
  // another argument.
  EXPECT_EQ(sorted(t.NewChain()), (Ids{6, 7}));
  EXPECT_NE(t.Chain(), first);
  EXPECT_EQ(t.Armed(), 5u);
  EXPECT_TRUE(t.IsOpen(TimerPhase::Chain));

  for (bool nextRound : {false, true}) {
    SCOPED_TRACE(nextRound ? "next round" : "round decided");
    TableTimers u = filled();
    u.File(u.Reserve(), TimerPhase::Chain, 6);
    const TableTimers::ChainId before = u.Chain();
    const Ids ids = nextRound ? u.OpenRound() : u.Close(TimerPhase::Round);
    EXPECT_EQ(sorted(ids), (Ids{2, 3, 6}));
    EXPECT_NE(u.Chain(), before);
    // Both ways of ending the round give a new chain number, but only OpenRound leaves the chain
    // phase open for it.
    EXPECT_EQ(u.IsOpen(TimerPhase::Chain), nextRound);
  }
}

}  // namespace
}  // namespace room
