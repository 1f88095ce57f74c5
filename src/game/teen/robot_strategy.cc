#include "game/teen/robot_strategy.h"

#include <algorithm>
#include <cmath>
#include <vector>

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
constexpr int kDeckSize = 52;
constexpr int kPointsPerSuit = 13;

}  // namespace

double HandStrength(const StandardRank& rank) {
  // The ranks of every hand of three cards, sorted; built once, on first use.
  static const std::vector<StandardRank> kDeckHands = [] {
    std::vector<StandardRank> all;
    const auto card = [](int i) { return CardValue{i / kPointsPerSuit, i % kPointsPerSuit + 1}; };
    for (int i = 0; i < kDeckSize; ++i) {
      for (int j = i + 1; j < kDeckSize; ++j) {
        for (int k = j + 1; k < kDeckSize; ++k) {
          const CardValue hand[] = {card(i), card(j), card(k)};
          all.push_back(RankStandard(hand));
        }
      }
    }
    std::sort(all.begin(), all.end());
    return all;
  }();
  const auto below = std::lower_bound(kDeckHands.begin(), kDeckHands.end(), rank) - kDeckHands.begin();
  return static_cast<double>(below) / static_cast<double>(kDeckHands.size());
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
