/*
 * Pins down the hand ranking and its side effects with small tables of hands. The duels check that
 * category comes before sum and sum before suits. Further tests fix which calls may reorder a hand
 * and which must not, as compareCards leaves some hands sorted and the two-hand comparisons leave
 * them untouched. The rest covers runs around the ace, hands with fewer than three cards, an empty
 * list of hands and the deck's order.
 */
#include "game/teen/cards.h"

#include <gtest/gtest.h>

#include <set>

#include "testing/teen_fixture.h"

namespace teen {
namespace {

using testing_support::Card;

// Both hands as dealt, the category expected for each, and the index compareCards must return when
// they are passed in this order.
struct Duel {
  const char* name;
  Hand first;
  Hand second;
  CardType firstType;
  CardType secondType;
  int winner;  // 0: the first hand, 1: the second.
};

TEST(CardsTest, RankingDecidesByCategoryThenSumThenSuits) {
  // The sums behind the rows: queen-king-ace is 12 + 13 + 1 = 26, between 7-8-9 with 24 and 8-9-10
  // with 27. Three fives count as a pair of 15 against 2 + 2 + 13 = 17. In the last two rows both
  // hands add up to 16, so the suits are compared from the highest card down: suit 1 beats suit 2
  // in the first of them, and all three positions match in the second.
  const Duel duels[] = {
      {"flush straight ace-2-3 beats pair of kings",
       {Card(1, 1), Card(1, 2), Card(1, 3)},
       {Card(0, 13), Card(2, 13), Card(3, 12)},
       CardTypeFlushStraight,
       CardTypePair,
       0},
      {"queen-king-ace sums below 8-9-10",
       {Card(2, 12), Card(2, 13), Card(2, 1)},
       {Card(0, 8), Card(0, 9), Card(0, 10)},
       CardTypeFlushStraight,
       CardTypeFlushStraight,
       1},
      {"queen-king-ace sums above 7-8-9",
       {Card(2, 12), Card(2, 13), Card(2, 1)},
       {Card(3, 7), Card(3, 8), Card(3, 9)},
       CardTypeFlushStraight,
       CardTypeFlushStraight,
       0},
      {"three fives lose to 2-2-king on the sum",
       {Card(0, 5), Card(1, 5), Card(2, 5)},
       {Card(0, 2), Card(1, 2), Card(2, 13)},
       CardTypePair,
       CardTypePair,
       1},
      {"mixed run 4-5-6 loses to the pair 2-2-3",
       {Card(0, 4), Card(1, 5), Card(2, 6)},
       {Card(0, 2), Card(1, 2), Card(3, 3)},
       CardTypeSingle,
       CardTypePair,
       1},
      {"king-ace-2 of one suit is only a flush",
       {Card(3, 13), Card(3, 1), Card(3, 2)},
       {Card(0, 2), Card(1, 3), Card(2, 4)},
       CardTypeFlush,
       CardTypeSingle,
       0},
      {"equal sums: the top card's suit decides",
       {Card(1, 9), Card(0, 5), Card(3, 2)},
       {Card(2, 9), Card(0, 4), Card(0, 3)},
       CardTypeSingle,
       CardTypeSingle,
       0},
      {"complete tie: the earlier player wins",
       {Card(0, 2), Card(1, 6), Card(2, 8)},
       {Card(0, 3), Card(1, 4), Card(2, 9)},
       CardTypeSingle,
       CardTypeSingle,
       0},
  };
  for (const Duel& d : duels) {
    SCOPED_TRACE(d.name);
    EXPECT_EQ(calculateCardType(d.first), d.firstType);
    EXPECT_EQ(calculateCardType(d.second), d.secondType);
    // compareCards may sort the hands it is given, so it gets copies.
    std::vector<Hand> hands = {d.first, d.second};
    EXPECT_EQ(compareCards(hands), static_cast<size_t>(d.winner));
  }
}

TEST(CardsTest, SuitComparisonLeavesTheHandsAlone) {
  const Hand a = {Card(1, 9), Card(0, 5), Card(3, 2)};
  const Hand b = {Card(2, 9), Card(0, 4), Card(0, 3)};
  Hand copyA = a;
  Hand copyB = b;
  // Both hands total 16, so the suits of the nines decide, and suit 1 is stronger than suit 2.
  EXPECT_GT(compareCardValue(copyA, copyB), 0);
  // With the arguments swapped the same comparison must change its sign.
  EXPECT_LT(compareCardColor(copyB, copyA), 0);
  const auto points = [](const Hand& h) {
    std::vector<int> out;
    for (room::Card c : h) out.push_back(c.Point);
    return out;
  };
  EXPECT_EQ(points(copyA), points(a));
  EXPECT_EQ(points(copyB), points(b));
}

// Points and suits of a hand in its order, for comparing whole hands.
std::vector<std::pair<int, int>> cardsOf(const Hand& h) {
  std::vector<std::pair<int, int>> out;
  for (room::Card c : h) out.emplace_back(c.Color, c.Point);
  return out;
}

TEST(CardsTest, CompareCardsSortsTheHandsWhoseRankingReachedTheSuits) {
  // Hands as dealt and as left; "sorted" is the stable sort by point.
  const Hand pairOfFives = {Card(3, 5), Card(0, 9), Card(1, 5)};
  // Stability shows in the fives: suit 3 was dealt before suit 1 and stays ahead of it, though
  // suit 1 is the stronger.
  const Hand pairOfFivesSorted = {Card(3, 5), Card(1, 5), Card(0, 9)};
  const Hand otherFives = {Card(2, 9), Card(0, 5), Card(2, 5)};
  const Hand otherFivesSorted = {Card(0, 5), Card(2, 5), Card(2, 9)};
  const Hand single16 = {Card(1, 9), Card(0, 5), Card(3, 2)};
  const Hand single16Sorted = {Card(3, 2), Card(0, 5), Card(1, 9)};
  // One point more than single16, 9 + 6 + 2 = 17, so the two never reach the suits.
  const Hand single17 = {Card(1, 9), Card(0, 6), Card(3, 2)};
  const Hand flush = {Card(2, 9), Card(2, 2), Card(2, 5)};
  struct Case {
    const char* name;
    std::vector<Hand> dealt;
    size_t winner;
    // The hands after the call, in the order they were passed; the order of the cards inside each
    // one matters.
    std::vector<Hand> left;
  };
  // Both pairs of fives total 19, so their nines decide: suit 0 in pairOfFives beats suit 2 in
  // otherFives. That is why index 1 wins the third row. In the fourth, single16 loses to a pair by
  // category, so it is never sorted.
  const Case cases[] = {
      {"categories differ: nothing moves", {flush, single16}, 0, {flush, single16}},
      {"sums differ: nothing moves", {single16, single17}, 1, {single16, single17}},
      {"equal pairs: both sorted, suits decide",
       {otherFives, pairOfFives},
       1,
       {otherFivesSorted, pairOfFivesSorted}},
      // The tie is met by the best so far, which is the second hand by then; the first stays as dealt.
      {"the best so far meets the tie",
       {single16, otherFives, pairOfFives},
       2,
       {single16, otherFivesSorted, pairOfFivesSorted}},
      {"a tie with a hand that then loses",
       {otherFives, pairOfFives, flush},
       2,
       {otherFivesSorted, pairOfFivesSorted, flush}},
      {"a complete tie: the earlier wins, both sorted",
       {single16, single16Sorted},
       0,
       {single16Sorted, single16Sorted}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Hand> hands = c.dealt;
    EXPECT_EQ(compareCards(hands), static_cast<size_t>(c.winner));
    // Suits are compared as well as points, since points alone would not show whether equal cards
    // kept their order.
    for (size_t i = 0; i < hands.size(); ++i) EXPECT_EQ(cardsOf(hands[i]), cardsOf(c.left[i])) << i;
  }
}

TEST(CardsTest, RunsAndShortHands) {
  struct Case {
    Hand hand;
    bool straight;
    bool pair;
  };
  // The ace joins a run at either end but not in the middle. A pair is found in any two positions,
  // and two neighbouring cards alone make no run.
  const Case cases[] = {
      {{Card(0, 1), Card(1, 2), Card(2, 3)}, true, false},    // Ace-2-3.
      {{Card(0, 12), Card(1, 1), Card(2, 13)}, true, false},  // Queen-king-ace, any order.
      {{Card(0, 13), Card(1, 1), Card(2, 2)}, false, false},  // King-ace-2.
      {{Card(0, 11), Card(1, 12), Card(2, 13)}, true, false},
      {{Card(0, 7), Card(1, 9), Card(2, 7)}, false, true},  // First and third.
      {{Card(0, 7), Card(0, 8)}, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isStraight(c.hand), c.straight);
    EXPECT_EQ(isPair(c.hand), c.pair);
  }
  // Fewer than three cards rank as singles, sum what they hold, and compare without reading past the end.
  Hand two = {Card(0, 8), Card(0, 7)};
  // Totals 5 + 5 + 5 = 15, the same as 8 + 7 in the other hand. It would win by category as a
  // pair, but compareCardValue looks only at sums and suits.
  Hand three = {Card(1, 5), Card(2, 5), Card(3, 5)};
  EXPECT_EQ(calculateCardType(two), CardTypeSingle);
  EXPECT_EQ(calculateCardTotalValue(two), 15);
  // Equal sums; position 2 exists in one hand only, position 1 holds suit 0 against suit 2.
  EXPECT_GT(compareCardValue(two, three), 0);
  Hand empty;
  // An empty hand shares no position with the other, so nothing can decide and the result is 0.
  EXPECT_EQ(compareCardColor(empty, two), 0);
}

TEST(CardsTest, CompareCardsOfNoHandsNamesNone) {
  std::vector<Hand> none;
  // No hands must give an empty optional, which is distinct from index 0.
  EXPECT_EQ(compareCards(none), std::nullopt);
  std::vector<Hand> one = {{Card(0, 2), Card(1, 4), Card(2, 9)}};
  // A lone hand wins without meeting a challenger.
  EXPECT_EQ(compareCards(one), 0u);
}

TEST(CardsTest, OrderedDeckHoldsEveryCardOnceInOrder) {
  const std::vector<room::Card> deck = orderedDeck();
  ASSERT_EQ(deck.size(), 52u);
  std::set<std::pair<int, int>> seen;
  for (size_t i = 0; i < deck.size(); ++i) {
    // Index 25, for example, is suit 25 / 13 = 1 and point 25 % 13 + 1 = 13, the last card of the
    // second suit.
    EXPECT_EQ(deck[i].Color, static_cast<int>(i / 13));
    EXPECT_EQ(deck[i].Point, static_cast<int>(i % 13 + 1));
    seen.emplace(deck[i].Color, deck[i].Point);
  }
  // The set drops duplicates, so 52 entries mean that no card appears twice.
  EXPECT_EQ(seen.size(), 52u);
}

}  // namespace
}  // namespace teen
