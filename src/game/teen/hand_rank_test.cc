/*
 * Checks the hand ranking in two ways: tables of chosen hands with the answer beside each, and a
 * sweep against a second, slower statement of the rules. The tables pin the edges, such as runs
 * around the ace, hands of another size than three and ties that go down to the suits. The sweep
 * ranks each ordered deal of three cards from one deck, then compares random pairs of hands, half
 * of them recoloured to force ties.
 */
#include "game/teen/hand_rank.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace teen {
namespace {

using Cards = std::vector<CardValue>;

HandRank rank(const Cards& cards) { return RankHand(cards); }

// The rules written out the long way, on a sorted copy, to check the ranking against.
struct Reference {
  // The sort must be stable: cards of equal point keep their dealt order, and the suit step reads
  // them by position. Dealt as suits 3, 0, 1 with points 5, 9, 5, a hand sorts to suits 3, 1, 0.
  explicit Reference(Cards cards) : sorted(std::move(cards)) {
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const CardValue& a, const CardValue& b) { return a.Point < b.Point; });
  }
  CardType type() const {
    if (sorted.size() != 3) return CardTypeSingle;
    const int p0 = sorted[0].Point, p1 = sorted[1].Point, p2 = sorted[2].Point;
    const bool flush = sorted[0].Color == sorted[1].Color && sorted[1].Color == sorted[2].Color;
    // Sorting puts the ace first, so queen-king-ace reads 1, 12, 13 and needs its own clause;
    // king-ace-2 reads 1, 2, 13 and matches none.
    const bool run = (p0 == 1 && p1 == 2 && p2 == 3) || (p0 == 1 && p1 == 12 && p2 == 13) ||
                     (p1 == p0 + 1 && p2 == p1 + 1);
    const bool pair = p0 == p1 || p1 == p2 || p0 == p2;
    // Flush is tested before pair because the sweep below recolours hands at random: 7, 7, 9 can
    // come out in one suit, and then counts as a flush.
    if (flush && run) return CardTypeFlushStraight;
    if (flush) return CardTypeFlush;
    if (pair) return CardTypePair;
    return CardTypeSingle;
  }
  Cards sorted;
};

int referenceOrder(const Cards& a, const Cards& b) {
  const Reference ra(a), rb(b);
  if (ra.type() != rb.type()) return ra.type() < rb.type() ? 1 : -1;
  int ta = 0, tb = 0;
  for (const CardValue& c : a) ta += c.Point;
  for (const CardValue& c : b) tb += c.Point;
  if (ta != tb) return ta > tb ? 1 : -1;
  for (size_t k = 3; k-- > 0;) {
    if (k >= a.size() || k >= b.size()) continue;
    if (ra.sorted[k].Color != rb.sorted[k].Color) return ra.sorted[k].Color < rb.sorted[k].Color ? 1 : -1;
  }
  return 0;
}

TEST(HandRankTest, Categories) {
  struct Case {
    const char* name;
    Cards cards;
    CardType type;
  };
  const Case cases[] = {
      {"ace-2-3 of one suit", {{1, 3}, {1, 1}, {1, 2}}, CardTypeFlushStraight},
      {"queen-king-ace of one suit", {{2, 1}, {2, 13}, {2, 12}}, CardTypeFlushStraight},
      {"jack-queen-king of one suit", {{0, 12}, {0, 11}, {0, 13}}, CardTypeFlushStraight},
      {"king-ace-2 of one suit", {{3, 13}, {3, 1}, {3, 2}}, CardTypeFlush},
      {"two gaps in one suit", {{0, 2}, {0, 5}, {0, 9}}, CardTypeFlush},
      {"mixed run", {{0, 4}, {1, 5}, {2, 6}}, CardTypeSingle},
      {"pair in first and third place", {{0, 7}, {1, 9}, {2, 7}}, CardTypePair},
      {"pair in first and second place", {{0, 7}, {1, 7}, {2, 9}}, CardTypePair},
      {"pair in second and third place", {{0, 9}, {1, 7}, {2, 7}}, CardTypePair},
      {"three of a kind", {{0, 5}, {1, 5}, {2, 5}}, CardTypePair},
      {"nothing", {{0, 2}, {1, 6}, {2, 8}}, CardTypeSingle},
      {"two cards of one suit", {{0, 7}, {0, 8}}, CardTypeSingle},
      {"two of a kind in a short hand", {{0, 7}, {1, 7}}, CardTypeSingle},
      {"four cards of one suit in a run", {{0, 1}, {0, 2}, {0, 3}, {0, 4}}, CardTypeSingle},
      {"no cards", {}, CardTypeSingle},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(HandType(c.cards), c.type);
    EXPECT_EQ(rank(c.cards).Type, c.type);
    // IsFlush has to agree with the category, so it is false for two or four cards of one suit as
    // well.
    EXPECT_EQ(IsFlush(c.cards), c.type == CardTypeFlushStraight || c.type == CardTypeFlush);
  }
}

// Runs of mixed suits count for IsStraight although HandType calls such a hand a single. The last
// case holds the three highest 32-bit points in falling order, which must be sorted before the run
// shows.
TEST(HandRankTest, StraightAndPairIgnoreTheSuits) {
  struct Case {
    Cards cards;
    bool straight;
    bool pair;
  };
  const Case cases[] = {
      {{{0, 1}, {1, 2}, {2, 3}}, true, false},
      {{{0, 12}, {1, 1}, {2, 13}}, true, false},
      {{{0, 13}, {1, 1}, {2, 2}}, false, false},
      {{{0, 3}, {1, 2}, {2, 4}}, true, false},
      {{{0, 7}, {1, 9}, {2, 7}}, false, true},
      {{{0, 7}, {0, 8}}, false, false},
      {{{0, 2147483647}, {1, 2147483646}, {2, 2147483645}}, true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsStraight(c.cards), c.straight) << c.cards[0].Point;
    EXPECT_EQ(IsPair(c.cards), c.pair) << c.cards[0].Point;
  }
}

TEST(HandRankTest, CompareHandsByCategoryThenSumThenSuits) {
  struct Case {
    const char* name;
    Cards a;
    Cards b;
    int order;
    bool bySuits;  // Category and sum are equal.
  };
  const Case cases[] = {
      {"flush straight beats pair of kings", {{1, 1}, {1, 2}, {1, 3}}, {{0, 13}, {2, 13}, {3, 12}}, 1, false},
      {"queen-king-ace sums below 8-9-10", {{2, 12}, {2, 13}, {2, 1}}, {{0, 8}, {0, 9}, {0, 10}}, -1, false},
      {"three fives lose to 2-2-king on the sum",
       {{0, 5}, {1, 5}, {2, 5}},
       {{0, 2}, {1, 2}, {2, 13}},
       -1,
       false},
      {"equal sums: the top card's suit decides",
       {{1, 9}, {0, 5}, {3, 2}},
       {{2, 9}, {0, 4}, {0, 3}},
       1,
       true},
      {"equal top suits: the middle one decides",
       {{1, 9}, {2, 5}, {3, 2}},
       {{1, 9}, {0, 4}, {0, 3}},
       -1,
       true},
      {"every suit equal", {{0, 2}, {1, 6}, {2, 8}}, {{0, 3}, {1, 4}, {2, 9}}, 0, true},
      // The fives keep their order within each hand: suits 3, 1 against 0, 2.
      {"a pair keeps its dealt order", {{3, 5}, {0, 9}, {1, 5}}, {{0, 5}, {0, 9}, {2, 5}}, 1, true},
      {"a short hand compares the positions both hold", {{0, 8}, {0, 7}}, {{1, 5}, {2, 4}, {3, 6}}, 1, true},
      {"a short hand is a single", {{0, 8}, {0, 7}}, {{1, 5}, {2, 5}, {3, 5}}, -1, false},
      {"no cards against no cards", {}, {}, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The order is checked as exactly 1, -1 or 0, and swapping the hands must flip the sign. In
    // the first suit case both sums are 16 (9+5+2 and 9+4+3) and the nines have suits 1 and 2, so
    // the first hand wins.
    EXPECT_EQ(CompareHands(c.a, c.b), c.order);
    EXPECT_EQ(CompareHands(c.b, c.a), -c.order);
    EXPECT_EQ(CompareRanks(rank(c.a), rank(c.b)) == 0, c.bySuits);
  }
}

// Every dealt hand in every order, then random pairs of them, against the long-hand rules.
TEST(HandRankTest, AgreesWithTheRulesOnEveryDealtHand) {
  std::vector<Cards> hands;
  for (int a = 0; a < 52; ++a) {
    for (int b = 0; b < 52; ++b) {
      for (int c = 0; c < 52; ++c) {
        if (a == b || b == c || a == c) continue;
        // Card numbers 0 to 51 split into suit and point: 0 is the ace of suit 0, 13 the ace of
        // suit 1 and 51 the king of suit 3. Leaving out repeats gives 52 * 51 * 50 = 132600 hands.
        hands.push_back({{a / 13, a % 13 + 1}, {b / 13, b % 13 + 1}, {c / 13, c % 13 + 1}});
      }
    }
  }
  int wrongTypes = 0;
  for (const Cards& h : hands) wrongTypes += RankHand(h).Type != Reference(h).type() ? 1 : 0;
  EXPECT_EQ(wrongTypes, 0);

  std::mt19937_64 gen(11);
  std::uniform_int_distribution<size_t> pick(0, hands.size() - 1);
  int wrongOrders = 0;
  for (int i = 0; i < 200000; ++i) {
    const Cards& a = hands[pick(gen)];
    Cards b = hands[pick(gen)];
    // Every other pair has the same points with other suits, so that the suit step is reached often.
    if (i % 2 == 0) {
      // Equal points tie the sums, so the suits decide unless the new colours make or break a
      // flush.
      b = a;
      for (CardValue& c : b) c.Color = static_cast<int32_t>(gen() % 4);
    }
    wrongOrders += CompareHands(a, b) != referenceOrder(a, b) ? 1 : 0;
  }
  EXPECT_EQ(wrongOrders, 0);
}

}  // namespace
}  // namespace teen
