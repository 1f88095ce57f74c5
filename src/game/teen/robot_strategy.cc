#include "game/teen/robot_strategy.h"

#include <algorithm>
#include <cmath>

namespace teen {
namespace {

// Below this strength a seen hand may pack.
constexpr double kWeakHand = 0.4;
// The pack chance of the weakest hand at the boot, and what it gains when the stake has doubled four times.
constexpr double kPackAtBoot = 0.3;
constexpr double kPackGainWithStake = 0.6;
constexpr double kStakeDoublingsForFullPressure = 4;
// With two left, a hand this strong asks for a show.
constexpr double kShowHand = 0.55;
// A hand this strong raises when the stake may double.
constexpr double kRaiseHand = 0.7;
// Hands between these ask for a side show with the chance kSideShowChance.
constexpr double kSideShowLow = 0.35;
constexpr double kSideShowChance = 0.25;
// A blind robot bets the larger blind with this chance.
constexpr double kBlindRaiseChance = 0.1;
// A side show is accepted at this strength, give or take half the noise.
constexpr double kAcceptLine = 0.45;
constexpr double kAcceptNoise = 0.2;
// The largest sum of three points.
constexpr double kMaxTotal = 39;

}  // namespace

double HandStrength(const HandRank& rank) {
  const double total = std::clamp(static_cast<double>(rank.Total) / kMaxTotal, 0.0, 1.0);
  switch (rank.Type) {
    case CardTypeFlushStraight:
      return 1.0;
    case CardTypeFlush:
      return 0.85 + 0.1 * total;
    case CardTypePair:
      return 0.6 + 0.2 * total;
    default:
      return 0.55 * total;
  }
}

RobotMove ChooseRobotMove(const RobotView& v, double packDraw, double moveDraw) {
  const StakeAmounts& a = v.Amounts;
  if (!v.Seen) {
    const bool raise = a.CanDouble() && moveDraw < kBlindRaiseChance;
    return {OPT_BLIND, raise ? a.BlindMax : a.BlindMin};
  }
  const double doublings =
      v.Boot > 0 && v.Stake > v.Boot ? std::log2(static_cast<double>(v.Stake) / v.Boot) : 0;
  const double pressure = std::min(1.0, doublings / kStakeDoublingsForFullPressure);
  if (v.Strength < kWeakHand) {
    const double packChance =
        (kWeakHand - v.Strength) / kWeakHand * (kPackAtBoot + kPackGainWithStake * pressure);
    if (packDraw < packChance) return {OPT_PACKED, 0};
  }
  if (v.PlayersIn == 2 && v.Strength >= kShowHand) return {OPT_SHOW, 0};
  if (v.SideShowOpen && v.Strength >= kSideShowLow && v.Strength < kRaiseHand && moveDraw < kSideShowChance) {
    return {OPT_SITESHOW, 0};
  }
  const bool raise = a.CanDouble() && v.Strength >= kRaiseHand;
  return {OPT_CHAAL, raise ? a.SeenMax : a.SeenMin};
}

bool RobotAcceptsSideShow(double strength, double draw) {
  return strength + (draw - 0.5) * kAcceptNoise >= kAcceptLine;
}

}  // namespace teen
