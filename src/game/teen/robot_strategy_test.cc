/*
 * Checks the robot's choices on plain values, with fixed draws in place of a generator, so each
 * expected move follows from the thresholds alone. The first test runs a table of situations
 * through ChooseRobotMove; the second ranks real hands with HandStrength and feeds the results to
 * RobotAcceptsSideShow.
 */
#include "game/teen/robot_strategy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace teen {
namespace {

RobotView view(double strength, bool seen, int64_t stake, int in = 3, bool sideShow = false) {
  RobotView v;
  v.Strength = strength;
  v.Seen = seen;
  v.Stake = stake;
  v.Boot = 10;
  // With a limit of 80, a stake of 10 or 40 may still double and a stake of 80 may not.
  v.Amounts = AmountsAt(stake, 80);
  v.PlayersIn = in;
  v.SideShowOpen = sideShow;
  return v;
}

TEST(RobotStrategyTest, MovesFollowTheHandAndTheStake) {
  // The pack chance of a hand of strength 0 is 0.3 at the boot. At a stake of 40 the boot has
  // doubled twice, log2(40 / 10) = 2, so the pressure is 2 / 4 = 0.5 and the chance 0.3 + 0.6 *
  // 0.5 = 0.6. A pack draw of 0.0 in the stronger cases shows that they cannot pack at all.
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

TEST(RobotStrategyTest, StrengthRisesWithTheRankingAndDecidesSideShowAnswers) {
  const auto strength = [](std::vector<CardValue> cards) { return HandStrength(RankStandard(cards)); };
  // From the weakest hand of the deck up, one of each category.
  const double weakest = strength({{0, 2}, {1, 3}, {2, 5}});
  const double high = strength({{0, 1}, {1, 9}, {2, 5}});
  const double pair = strength({{0, 6}, {1, 6}, {2, 9}});
  const double colour = strength({{2, 2}, {2, 7}, {2, 10}});
  const double run = strength({{0, 1}, {1, 2}, {2, 3}});
  const double pure = strength({{3, 4}, {3, 5}, {3, 6}});
  const double trail = strength({{0, 1}, {1, 1}, {2, 1}});
  // Exactly 0, since the strength counts only hands that rank strictly lower; for the same reason
  // a trail of aces stays below 1.
  EXPECT_EQ(weakest, 0.0);
  EXPECT_LT(weakest, high);
  EXPECT_LT(high, pair);
  EXPECT_LT(pair, colour);
  EXPECT_LT(colour, run);
  EXPECT_LT(run, pure);
  EXPECT_LT(pure, trail);
  EXPECT_LT(trail, 1.0);
  // Three in four hands are high cards: an ace high ranks above half the deck, below every pair.
  EXPECT_GT(high, 0.5);
  EXPECT_LT(high, 0.75);
  // The draw shifts the strength by -0.1 to just under +0.1, too little to carry either hand
  // across the line of 0.45.
  for (double d : {0.0, 0.5, 0.999}) {
    EXPECT_TRUE(RobotAcceptsSideShow(pure, d));
    EXPECT_FALSE(RobotAcceptsSideShow(weakest, d));
  }
}

}  // namespace
}  // namespace teen
