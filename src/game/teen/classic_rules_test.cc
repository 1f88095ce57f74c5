/*
 * Checks the classic show and side-show rules against tables of cases. Each case starts from a
 * fresh three-player table, changes it, and compares both the verdict and the exact trace line, so
 * rewording a trace breaks the tests. Several cases break more than one condition at once, and the
 * trace they expect then fixes the order in which the rules are checked.
 */
#include "game/teen/classic_rules.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "game/room/room.h"

namespace teen {
namespace {

// Seats 0, 3 and 4 in, seat 4 the person; nobody has seen.
TableState table() {
  TableState t;
  t.Status = room::RoomStatusPlaying;
  for (int32_t s : {0, 3, 4}) {
    // In keeps its default here; the "three in" case relies on that default counting the player as
    // in.
    SeatState seat;
    seat.Seat = s;
    seat.HasHand = true;
    seat.Id = s == 4 ? "u1" : "robot_" + std::to_string(s);
    t.Seats.push_back(seat);
  }
  return t;
}

// The reference points into t.Seats, so a push_back can leave it dangling; take it again after
// adding a seat.
SeatState& at(TableState& t, int32_t seat) {
  for (SeatState& s : t.Seats)
    if (s.Seat == seat) return s;
  throw std::logic_error("no such seat");
}

struct Case {
  const char* name;
  std::function<void(TableState&)> change;
  int32_t seat;
  bool allowed;
  std::string trace;
};

template <size_t N>
void expectChecks(const Case (&cases)[N], ClassicCheck (*check)(const TableState&, int32_t)) {
  for (const Case& c : cases) {
    TableState t = table();
    c.change(t);
    const ClassicCheck got = check(t, c.seat);
    EXPECT_EQ(got.Allowed, c.allowed) << c.name;
    EXPECT_EQ(got.Trace, c.trace) << c.name;
  }
}

TEST(ClassicRulesTest, AShowNeedsExactlyTwoPlayersInAndAnUndecidedRound) {
  // "an empty seat" leaves three players in yet expects the not-found trace, so the seat is looked
  // up before the players are counted.
  const Case cases[] = {
      {"three in", [](TableState&) {}, 4, false, "There are not two players left, cannot show cards."},
      {"two in", [](TableState& t) { at(t, 0).In = false; }, 4, true,
       "There are two players left, showing cards is allowed."},
      {"an empty seat", [](TableState&) {}, 2, false, "Player with SitPos 2 not found."},
      {"the shower packed", [](TableState& t) { at(t, 4).In = false; }, 4, false,
       "Player u1 has packed, cannot show cards."},
      {"a decided round",
       [](TableState& t) {
         // With seat 0 out, exactly two are in, so only the status can refuse this show.
         at(t, 0).In = false;
         t.Status = room::RoomStatusEnd;
       },
       4, false, "The round has been decided, cannot show cards."},
  };
  expectChecks(cases, CheckClassicShow);
}

TEST(ClassicRulesTest, ASideShowAnswerNeedsThreeInAndTheAnswererAndSeatThreeSeen) {
  const auto bothSeen = [](TableState& t) {
    at(t, 3).Seen = true;
    at(t, 4).Seen = true;
  };
  const Case cases[] = {
      {"both seen", bothSeen, 4, true, "Player ture u1 can show cards."},
      {"the answerer has not seen", [](TableState& t) { at(t, 3).Seen = true; }, 4, false,
       "Either player u1 or previous player robot_3 has not seen their cards."},
      {"seat 3 has not seen", [](TableState& t) { at(t, 4).Seen = true; }, 4, false,
       "Either player u1 or previous player robot_3 has not seen their cards."},
      {"two in",
       [&](TableState& t) {
         bothSeen(t);
         at(t, 0).In = false;
       },
       4, false, "Not enough active players (less than 3). Cannot show cards."},
      {"no seat 3",
       [](TableState& t) {
         // Seat 3 is renumbered rather than packed, so its lookup fails while enough players stay
         // in to pass the count.
         at(t, 3).Seat = 1;
         SeatState extra;
         extra.Seat = 2;
         t.Seats.push_back(extra);
       },
       4, false, "previousPlayer1 Player with SitPos 3 not found."},
      {"an empty seat", bothSeen, 1, false, "currentPlayer Player with SitPos 1 not found."},
      {"the answerer packed",
       [&](TableState& t) {
         // Packing seat 4 also leaves just two in, 0 and 3; the expected trace shows that the
         // packed check comes before the count.
         bothSeen(t);
         at(t, 4).In = false;
       },
       4, false, "Player u1 has packed, cannot show cards."},
  };
  expectChecks(cases, CheckClassicSideShow);
}

}  // namespace
}  // namespace teen
