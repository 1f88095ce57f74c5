/*
 * Checks the robot's choices with fixed draws in place of random ones, so each expectation is
 * exact. The first test runs a table of views through ChooseRobotMove and compares both the move
 * and the amount. The second feeds HandStrength results into RobotAcceptsSideShow, tying the two
 * scales together.
 */
#include "game/teen/robot_strategy.h"

#include <gtest/gtest.h>

#include <string>

namespace teen {
namespace {

// The boot stays at 10 and the cap at 80, so the stake alone sets the pressure: 40 is two
// doublings, half of full pressure. The weakest hand then packs with chance 0.3 + 0.6 * 0.5 = 0.6.
RobotView view(double strength, bool seen, int64_t stake, int in = 3, bool sideShow = false) {
  RobotView v;
  v.Strength = strength;
  v.Seen = seen;
  v.Stake = stake;
  v.Boot = 10;
  v.Amounts = AmountsAt(stake, 80);
  v.PlayersIn = in;
  v.SideShowOpen = sideShow;
  return v;
}

TEST(RobotStrategyTest, MovesFollowTheHandAndTheStake) {
  const struct {
    std::string name;
    RobotView v;
    double packDraw, moveDraw;
    PlayerOptType type;
    int64_t amount;
  } cases[] = {
      {"blind bets the smaller blind", view(0, false, 10), 0.0, 0.5, OPT_BLIND, 10},
      {"blind now and then raises", view(0, false, 10), 0.0, 0.05, OPT_BLIND, 20},
      {"weakest at the boot packs below 0.3", view(0, true, 10), 0.29, 0.5, OPT_PACKED, 0},
      {"weakest at the boot plays on above it", view(0, true, 10), 0.31, 0.5, OPT_CHAAL, 20},
      {"weakest at 4x the boot packs below 0.6", view(0, true, 40), 0.45, 0.5, OPT_PACKED, 0},
      {"a pair never packs", view(0.65, true, 40), 0.0, 0.5, OPT_CHAAL, 80},
      {"strong raises while it may", view(0.9, true, 10), 0.0, 0.5, OPT_CHAAL, 40},
      {"strong at the cap chaals 2s", view(0.9, true, 80), 0.0, 0.5, OPT_CHAAL, 160},
      {"strong with two left shows", view(0.6, true, 10, 2), 0.0, 0.5, OPT_SHOW, 0},
      {"middling sometimes asks a side show", view(0.5, true, 10, 3, true), 0.9, 0.1, OPT_SITESHOW, 0},
      {"not when none is open", view(0.5, true, 10, 3, false), 0.9, 0.1, OPT_CHAAL, 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RobotMove m = ChooseRobotMove(c.v, c.packDraw, c.moveDraw);
    EXPECT_EQ(m.Type, c.type);
    EXPECT_EQ(m.Amount, c.amount);
  }
}

// The low pair must beat the high single: 0.6 + 0.2 * 6/39 is about 0.63 against 0.55 * 30/39,
// about 0.42.
TEST(RobotStrategyTest, StrengthRisesWithTheRankingAndDecidesSideShowAnswers) {
  const double single = HandStrength({CardTypeSingle, 30});
  const double pair = HandStrength({CardTypePair, 6});
  const double flush = HandStrength({CardTypeFlush, 6});
  const double run = HandStrength({CardTypeFlushStraight, 6});
  EXPECT_LT(HandStrength({CardTypeSingle, 10}), single);
  EXPECT_LT(single, pair);
  EXPECT_LT(pair, flush);
  EXPECT_LT(flush, run);
  // The noise shifts a strength by at most 0.1 either way, so neither 1.0 nor about 0.14 can cross
  // the line at 0.45.
  for (double d : {0.0, 0.5, 0.999}) {
    EXPECT_TRUE(RobotAcceptsSideShow(run, d));
    EXPECT_FALSE(RobotAcceptsSideShow(HandStrength({CardTypeSingle, 10}), d));
  }
}

}  // namespace
}  // namespace teen
