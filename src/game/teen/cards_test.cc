#include "game/teen/cards.h"

#include <gtest/gtest.h>

#include <set>

#include "testing/teen_fixture.h"

namespace teen {
namespace {

using testing_support::Card;

room::Player playerWith(Hand hand, bool packed = false) {
  room::Player p;
  p.HandCards = std::move(hand);
  p.IsPacked = packed;
  return p;
}

struct Duel {
  const char* name;
  Hand first;
  Hand second;
  CardType firstType;
  CardType secondType;
  int winner;  // 0: the first hand, 1: the second.
};

TEST(CardsTest, RankingDecidesByCategoryThenSumThenSuits) {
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
    room::Player a = playerWith(d.first);
    room::Player b = playerWith(d.second);
    EXPECT_EQ(compareCards({&a, &b}), d.winner == 0 ? &a : &b);
  }
}

TEST(CardsTest, SuitComparisonSortsBothHandsStably) {
  Hand a = {Card(1, 9), Card(0, 5), Card(3, 2)};
  Hand b = {Card(2, 9), Card(0, 4), Card(0, 3)};
  EXPECT_GT(compareCardValue(a, b), 0);
  const auto points = [](const Hand& h) {
    return std::vector<int>{h[0].point(), h[1].point(), h[2].point()};
  };
  EXPECT_EQ(points(a), (std::vector<int>{2, 5, 9}));
  EXPECT_EQ(points(b), (std::vector<int>{3, 4, 9}));

  Hand tieA = {Card(0, 2), Card(1, 6), Card(2, 8)};
  Hand tieB = {Card(0, 3), Card(1, 4), Card(2, 9)};
  EXPECT_EQ(compareCardColor(tieA, tieB), 0);

  // The pair keeps its dealt order: suit 3 before suit 1.
  Hand pair = {Card(3, 5), Card(0, 9), Card(1, 5)};
  Hand other = {Card(0, 5), Card(0, 5), Card(0, 9)};
  compareCardColor(pair, other);
  EXPECT_EQ(pair[0].color(), 3);
  EXPECT_EQ(pair[1].color(), 1);
  EXPECT_EQ(pair[2].point(), 9);
}

TEST(CardsTest, RunsAndShortHands) {
  struct Case {
    Hand hand;
    bool straight;
    bool pair;
  };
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
  Hand three = {Card(1, 5), Card(2, 5), Card(3, 5)};
  EXPECT_EQ(calculateCardType(two), CardTypeSingle);
  EXPECT_EQ(calculateCardTotalValue(two), 15);
  // Equal sums; position 2 exists in one hand only, position 1 holds suit 0 against suit 2.
  EXPECT_GT(compareCardValue(two, three), 0);
  Hand empty;
  EXPECT_EQ(compareCardColor(empty, two), 0);
}

TEST(CardsTest, CompareCardsSkipsPackedPlayers) {
  room::Player packedStrong = playerWith({Card(0, 1), Card(0, 2), Card(0, 3)}, true);
  room::Player weak = playerWith({Card(0, 2), Card(1, 4), Card(2, 9)});
  room::Player pair = playerWith({Card(0, 2), Card(1, 2), Card(2, 3)});
  EXPECT_EQ(compareCards({&packedStrong, &weak}), &weak);
  EXPECT_EQ(compareCards({&packedStrong, &weak, &pair}), &pair);
  EXPECT_EQ(compareCards({&packedStrong}), nullptr);
  EXPECT_EQ(compareCards({}), nullptr);
}

TEST(CardsTest, OrderedDeckHoldsEveryCardOnceInOrder) {
  const std::vector<ReqCard> deck = orderedDeck();
  ASSERT_EQ(deck.size(), 52u);
  std::set<std::pair<int, int>> seen;
  for (size_t i = 0; i < deck.size(); ++i) {
    EXPECT_EQ(deck[i].color(), static_cast<int>(i / 13));
    EXPECT_EQ(deck[i].point(), static_cast<int>(i % 13 + 1));
    seen.emplace(deck[i].color(), deck[i].point());
  }
  EXPECT_EQ(seen.size(), 52u);
}

}  // namespace
}  // namespace teen
