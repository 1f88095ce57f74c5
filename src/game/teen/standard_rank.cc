/*
 * Turns a hand into a category and up to three keys, so that comparing two hands is one comparison
 * of their ranks. The points are made ace-high and sorted downwards first, which lets the later
 * tests look at fixed positions.
 */
#include "game/teen/standard_rank.h"

#include <algorithm>
#include <functional>

namespace teen {
namespace {

constexpr uint8_t kAceHigh = 14;
// The two runs with an ace rank above K-Q-J (whose key is its king, 13): A-2-3 next, A-K-Q highest.
constexpr uint8_t kAceTwoThreeKey = 14;
constexpr uint8_t kAceKingQueenKey = 15;

uint8_t aceHigh(int32_t point) { return point == 1 ? kAceHigh : static_cast<uint8_t>(point); }

}  // namespace

StandardRank RankStandard(std::span<const CardValue> cards) {
  StandardRank r;
  std::array<uint8_t, kHandSize> v{};
  const size_t n = std::min(cards.size(), kHandSize);
  for (size_t i = 0; i < n; ++i) v[i] = aceHigh(cards[i].Point);
  std::sort(v.begin(), v.end(), std::greater<>());
  r.Keys = v;
  // The suit test below indexes three cards, so other sizes leave here. A short hand keeps zeros
  // in its last keys; a longer one is ranked by its first three cards.
  if (cards.size() != kHandSize) return r;

  if (v[0] == v[2]) {
    r.Category = StandardCategory::Trail;
    r.Keys = {v[0], 0, 0};
    return r;
  }
  if (v[0] == v[1] || v[1] == v[2]) {
    // The pair's point, then the odd card.
    r.Category = StandardCategory::Pair;
    // After the sort the middle card belongs to the pair either way: 9-9-K becomes 13, 9, 9 and
    // gives the keys 9, 13.
    r.Keys = {v[1], v[0] == v[1] ? v[2] : v[0], 0};
    return r;
  }
  const bool suited = cards[0].Color == cards[1].Color && cards[1].Color == cards[2].Color;
  uint8_t runKey = 0;
  if (v[0] == v[1] + 1 && v[1] == v[2] + 1) {
    runKey = v[0] == kAceHigh ? kAceKingQueenKey : v[0];
  } else if (v[0] == kAceHigh && v[1] == 3 && v[2] == 2) {
    runKey = kAceTwoThreeKey;
  }
  if (runKey != 0) {
    r.Category = suited ? StandardCategory::PureSequence : StandardCategory::Sequence;
    r.Keys = {runKey, 0, 0};
  } else if (suited) {
    r.Category = StandardCategory::Colour;
  }
  return r;
}

int CompareStandard(std::span<const CardValue> a, std::span<const CardValue> b) {
  const auto order = RankStandard(a) <=> RankStandard(b);
  if (order > 0) return 1;
  if (order < 0) return -1;
  return 0;
}

}  // namespace teen
