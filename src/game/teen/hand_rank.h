// Hand ranking on plain card values: the category of a hand and the order of two hands. Hands are ranked by
// category (lower is stronger), then by the sum of their points (ace counts 1), then by their suits position
// by position from the highest down, after a stable sort by point (suit 0 is the strongest). Nothing here
// reads or changes anything but the values it is given; the adapter over players is compareCards in cards.h.
//
// The three-card category and sum are inline and sort nothing unless the hand is a flush: a showdown ranks
// every hand still in, and the suits are needed only when two hands tie on both.
//
// Thread safety: pure functions on values; safe to call from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

namespace teen {

enum CardType : int {
  CardTypeFlushStraight = 1,
  CardTypeFlush = 2,
  CardTypePair = 3,
  CardTypeSingle = 4,
};

// Color 0 (strongest suit) to 3, Point 1 (ace) to 13 (king). Other values are ranked by the same rules.
struct CardValue {
  int32_t Color = 0;
  int32_t Point = 0;
};

inline constexpr size_t kHandSize = 3;

// The first two steps of the order. A hand of another size than three is a single.
struct HandRank {
  CardType Type = CardTypeSingle;
  int64_t Total = 0;  // The sum of the points.
};

[[nodiscard]] bool IsFlush(std::span<const CardValue> cards);
[[nodiscard]] bool IsPair(std::span<const CardValue> cards);
// Ace-2-3 and queen-king-ace are runs; king-ace-2 is not.
[[nodiscard]] bool IsStraight(std::span<const CardValue> cards);
[[nodiscard]] CardType HandType(std::span<const CardValue> cards);
[[nodiscard]] HandRank RankHand(std::span<const CardValue> cards);
// RankHand of the three cards a, b, c.
[[nodiscard]] inline HandRank RankThree(CardValue a, CardValue b, CardValue c);

// Positive when `a` ranks higher by category or sum, negative when lower, 0 when both are equal: then the
// suits decide (CompareSuits).
[[nodiscard]] inline int CompareRanks(const HandRank& a, const HandRank& b);
// The suit step alone: both hands sorted by point (stable, on copies), then from position 2 down the first
// position whose suits differ; a position that either hand lacks is skipped. Positive when `a` is stronger.
[[nodiscard]] int CompareSuits(std::span<const CardValue> a, std::span<const CardValue> b);
// The whole order: CompareRanks, then CompareSuits.
[[nodiscard]] int CompareHands(std::span<const CardValue> a, std::span<const CardValue> b);

// Implementation details follow.

namespace hand_rank_internal {

// Points sorted ascending; in 64 bits, so that a point at the 32-bit bound compares without overflow.
inline bool IsRun(int64_t p0, int64_t p1, int64_t p2) {
  if (p0 == 1 && ((p1 == 2 && p2 == 3) || (p1 == 12 && p2 == 13))) return true;
  return p1 == p0 + 1 && p2 == p1 + 1;
}

inline bool IsRunUnsorted(int32_t p0, int32_t p1, int32_t p2) {
  if (p1 < p0) std::swap(p0, p1);
  if (p2 < p1) std::swap(p1, p2);
  if (p1 < p0) std::swap(p0, p1);
  return IsRun(p0, p1, p2);
}

}  // namespace hand_rank_internal

inline HandRank RankThree(CardValue a, CardValue b, CardValue c) {
  HandRank r;
  r.Total = int64_t{a.Point} + b.Point + c.Point;
  if (a.Color == b.Color && b.Color == c.Color) {
    r.Type =
        hand_rank_internal::IsRunUnsorted(a.Point, b.Point, c.Point) ? CardTypeFlushStraight : CardTypeFlush;
  } else if (a.Point == b.Point || b.Point == c.Point || a.Point == c.Point) {
    r.Type = CardTypePair;
  }
  return r;
}

inline int CompareRanks(const HandRank& a, const HandRank& b) {
  if (a.Type != b.Type) return a.Type < b.Type ? 1 : -1;
  if (a.Total != b.Total) return a.Total > b.Total ? 1 : -1;
  return 0;
}

}  // namespace teen
