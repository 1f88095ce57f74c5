/*
 * Classifies hands of cards and orders two of them. CompareHands compares the ranks first and
 * turns to the suits only on a tie. A hand of exactly kHandSize cards gets a full ranking from
 * RankThree; one of another size gets just its point total, and the flush, pair and straight tests
 * answer false for it.
 */
#include "game/teen/hand_rank.h"

#include <algorithm>
#include <array>
#include <vector>

namespace teen {
namespace {

// The suits at positions 0 to 2 after a stable sort by point, and how many of those positions the hand has.
struct SuitsByPoint {
  std::array<int32_t, kHandSize> Suits{};
  size_t Count = 0;
};

SuitsByPoint suitsByPoint(std::span<const CardValue> cards) {
  SuitsByPoint out;
  out.Count = std::min(cards.size(), kHandSize);
  if (cards.size() <= kHandSize) {
    // Insertion sort, which moves a card only past a strictly higher point: equal points keep their order.
    std::array<CardValue, kHandSize> s{};
    for (size_t i = 0; i < cards.size(); ++i) {
      size_t j = i;
      // With points 9, 4, 4 the 9 moves up twice, giving 4, 4, 9 with the two 4s in their given
      // order.
      for (; j > 0 && cards[i].Point < s[j - 1].Point; --j) s[j] = s[j - 1];
      s[j] = cards[i];
    }
    for (size_t k = 0; k < out.Count; ++k) out.Suits[k] = s[k].Color;
    return out;
  }
  // A longer hand is sorted whole, and its three lowest positions are then kept.
  std::vector<CardValue> s(cards.begin(), cards.end());
  std::stable_sort(s.begin(), s.end(),
                   [](const CardValue& a, const CardValue& b) { return a.Point < b.Point; });
  for (size_t k = 0; k < out.Count; ++k) out.Suits[k] = s[k].Color;
  return out;
}

}  // namespace

bool IsFlush(std::span<const CardValue> cards) {
  // The size test comes first because it guards the indexing after it.
  return cards.size() == kHandSize && cards[0].Color == cards[1].Color && cards[1].Color == cards[2].Color;
}

bool IsPair(std::span<const CardValue> cards) {
  return cards.size() == kHandSize && (cards[0].Point == cards[1].Point || cards[1].Point == cards[2].Point ||
                                       cards[0].Point == cards[2].Point);
}

bool IsStraight(std::span<const CardValue> cards) {
  return cards.size() == kHandSize &&
         hand_rank_internal::IsRunUnsorted(cards[0].Point, cards[1].Point, cards[2].Point);
}

CardType HandType(std::span<const CardValue> cards) { return RankHand(cards).Type; }

HandRank RankHand(std::span<const CardValue> cards) {
  if (cards.size() == kHandSize) return RankThree(cards[0], cards[1], cards[2]);
  HandRank r;
  for (const CardValue& c : cards) r.Total += c.Point;
  return r;
}

int CompareSuits(std::span<const CardValue> a, std::span<const CardValue> b) {
  const SuitsByPoint sa = suitsByPoint(a);
  const SuitsByPoint sb = suitsByPoint(b);
  // Runs from the highest point down, k = 2, 1, 0; testing before the decrement keeps the unsigned
  // index from wrapping.
  for (size_t k = kHandSize; k-- > 0;) {
    // A position that either hand lacks is skipped, so an empty hand ties with any other here.
    if (k >= sa.Count || k >= sb.Count) continue;
    // The lower suit number in the first differing position decides: 1 against 3 returns 1, and 3
    // against 1 returns -1.
    if (sa.Suits[k] != sb.Suits[k]) return sa.Suits[k] < sb.Suits[k] ? 1 : -1;
  }
  return 0;
}

int CompareHands(std::span<const CardValue> a, std::span<const CardValue> b) {
  if (const int order = CompareRanks(RankHand(a), RankHand(b))) return order;
  return CompareSuits(a, b);
}

}  // namespace teen
