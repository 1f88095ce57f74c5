#include "game/teen/standard_rank.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace teen {
namespace {

using Cards = std::vector<CardValue>;

// "AH 3C 2S": points A 2-9 10 J Q K, suits S H D C (colours 0 to 3).
Cards hand(const std::string& text) {
  static const std::string kPoints = "A23456789TJQK";
  static const std::string kSuits = "SHDC";
  Cards out;
  std::istringstream in(text);
  std::string card;
  while (in >> card) {
    const std::string point = card.substr(0, card.size() - 1);
    const size_t p = point == "10" ? 9 : kPoints.find(point);
    out.push_back({static_cast<int32_t>(kSuits.find(card.back())), static_cast<int32_t>(p + 1)});
  }
  return out;
}

int compare(const std::string& a, const std::string& b) { return CompareStandard(hand(a), hand(b)); }

TEST(StandardRankTest, CategoriesOfHands) {
  struct Case {
    const char* cards;
    StandardCategory category;
  };
  const Case cases[] = {
      {"AS AH AD", StandardCategory::Trail},        {"2C 2D 2S", StandardCategory::Trail},
      {"QH KH AH", StandardCategory::PureSequence}, {"3D AD 2D", StandardCategory::PureSequence},
      {"4S 2S 3S", StandardCategory::PureSequence}, {"AH 3C 2S", StandardCategory::Sequence},
      {"6H 5D 7D", StandardCategory::Sequence},     {"QS AC KD", StandardCategory::Sequence},
      {"KH AD 2C", StandardCategory::HighCard},     {"KH AH 2H", StandardCategory::Colour},
      {"QC 6C 3C", StandardCategory::Colour},       {"10S 10H 6C", StandardCategory::Pair},
      {"AS AH 8D", StandardCategory::Pair},         {"7S 8C 10C", StandardCategory::HighCard},
      {"JC 3D 10S", StandardCategory::HighCard},    {"4D AD 8C", StandardCategory::HighCard},
  };
  for (const Case& c : cases) {
    Cards cards = hand(c.cards);
    std::sort(cards.begin(), cards.end(), [](CardValue a, CardValue b) {
      return std::tie(a.Point, a.Color) < std::tie(b.Point, b.Color);
    });
    // Every order the cards may have been dealt in ranks the same.
    do {
      EXPECT_EQ(RankStandard(cards).Category, c.category) << c.cards;
      EXPECT_EQ(RankStandard(cards), RankStandard(hand(c.cards))) << c.cards;
    } while (std::next_permutation(cards.begin(), cards.end(), [](CardValue a, CardValue b) {
      return std::tie(a.Point, a.Color) < std::tie(b.Point, b.Color);
    }));
  }
}

TEST(StandardRankTest, StrongerHandWins) {
  struct Case {
    const char* stronger;
    const char* weaker;
  };
  const Case cases[] = {
      // Showdowns the ranking of sums and suits gave to the other hand.
      {"AH 3C 2S", "7S 8C 10C"},
      {"6H 5D 7D", "QC 6C 3H"},
      {"10S 10H 2C", "6S 6H KC"},
      {"AS AH 8D", "KH KD 9C"},
      {"4D AD 8C", "JC 3D 10S"},
      // Categories in order.
      {"2C 2D 2S", "QH KH AH"},
      {"4S 2S 3S", "QS AC KD"},
      {"2S 3H 4D", "KH AH 2H"},
      {"2H 3H 5H", "AS AH KD"},
      {"2S 2H 3D", "AS KH JD"},
      // Within a category.
      {"AS AH AD", "KS KH KD"},
      {"3C 3D 3S", "2C 2D 2S"},
      {"AS KH JD", "AS QH JD"},
      {"AS QH 3D", "AS QH 2D"},
      {"KH QH 10H", "KD QD 9D"},
      {"9S 9H AD", "9D 9C KS"},
      {"AS KH 9D", "KS QH 10C"},
  };
  for (const Case& c : cases) {
    EXPECT_GT(compare(c.stronger, c.weaker), 0) << c.stronger << " over " << c.weaker;
    EXPECT_LT(compare(c.weaker, c.stronger), 0) << c.weaker << " under " << c.stronger;
  }
}

TEST(StandardRankTest, RunsFromTheHighestDown) {
  const char* runs[] = {"AS KH QD", "AS 2H 3D", "KS QH JD", "QS JH 10D", "JS 10H 9D", "10S 9H 8D",
                        "9S 8H 7D", "8S 7H 6D", "7S 6H 5D", "6S 5H 4D",  "5S 4H 3D",  "4S 3H 2D"};
  for (size_t i = 0; i + 1 < std::size(runs); ++i) {
    EXPECT_GT(compare(runs[i], runs[i + 1]), 0) << runs[i] << " over " << runs[i + 1];
    EXPECT_EQ(RankStandard(hand(runs[i])).Category, StandardCategory::Sequence) << runs[i];
  }
  // K-A-2 is no run: it is an ace-high card, below the lowest run and above a king-high card.
  EXPECT_LT(compare("KS AH 2D", "4S 3H 2D"), 0);
  EXPECT_GT(compare("KS AH 2D", "KS QH 10D"), 0);
}

TEST(StandardRankTest, HandsEqualInEveryRespectTie) {
  const std::pair<const char*, const char*> ties[] = {
      {"AS 3C 2H", "AD 2C 3S"}, {"QH KH AH", "AC KC QC"},   {"10S 10H 6C", "10D 10C 6S"},
      {"KH QH 9H", "KS QS 9S"}, {"JC 3D 10S", "JS 10D 3C"}, {"4S 2S 3S", "3H 4H 2H"},
  };
  for (const auto& [a, b] : ties) EXPECT_EQ(compare(a, b), 0) << a << " and " << b;
}

// Every hand of the deck, and for each how many hands it beats, counted a second way: the sizes of the
// weaker categories, plus the hands of its own category in weaker classes (hands equal in every respect
// form a class; all classes of a category have the same size).
struct Reference {
  StandardCategory category;
  int classIndex;  // Its class's place among the classes of its category, weakest first.
};

int high(int point) { return point == 1 ? 14 : point; }

Reference reference(const Cards& c) {
  std::vector<int> v = {high(c[0].Point), high(c[1].Point), high(c[2].Point)};
  std::sort(v.begin(), v.end());
  const bool suited = c[0].Color == c[1].Color && c[1].Color == c[2].Color;
  if (v[0] == v[2]) return {StandardCategory::Trail, v[0] - 2};
  if (v[0] == v[1] || v[1] == v[2]) {
    const int pair = v[1];
    const int odd = v[0] == v[1] ? v[2] : v[0];
    // The odd card's place among the twelve other points.
    return {StandardCategory::Pair, (pair - 2) * 12 + (odd - 2) - (odd > pair ? 1 : 0)};
  }
  static const std::vector<std::vector<int>> kRunsWeakestFirst = {
      {2, 3, 4},  {3, 4, 5},   {4, 5, 6},    {5, 6, 7},    {6, 7, 8},  {7, 8, 9},
      {8, 9, 10}, {9, 10, 11}, {10, 11, 12}, {11, 12, 13}, {2, 3, 14}, {12, 13, 14}};
  const auto run = std::find(kRunsWeakestFirst.begin(), kRunsWeakestFirst.end(), v);
  if (run != kRunsWeakestFirst.end()) {
    return {suited ? StandardCategory::PureSequence : StandardCategory::Sequence,
            static_cast<int>(run - kRunsWeakestFirst.begin())};
  }
  // Three different points that are no run, by the highest, then the second, then the third.
  static const std::vector<std::tuple<int, int, int>> kTriples = [] {
    std::vector<std::tuple<int, int, int>> t;
    for (int a = 2; a <= 14; ++a) {
      for (int b = 2; b < a; ++b) {
        for (int d = 2; d < b; ++d) {
          const std::vector<int> asc = {d, b, a};
          if (std::find(kRunsWeakestFirst.begin(), kRunsWeakestFirst.end(), asc) == kRunsWeakestFirst.end())
            t.emplace_back(a, b, d);
        }
      }
    }
    std::sort(t.begin(), t.end());
    return t;
  }();
  const auto at = std::lower_bound(kTriples.begin(), kTriples.end(), std::make_tuple(v[2], v[1], v[0]));
  return {suited ? StandardCategory::Colour : StandardCategory::HighCard,
          static_cast<int>(at - kTriples.begin())};
}

TEST(StandardRankTest, WholeDeckOrderIsTotalAndAgreesWithCategorySizes) {
  std::vector<Cards> hands;
  for (int i = 0; i < 52; ++i) {
    for (int j = i + 1; j < 52; ++j) {
      for (int k = j + 1; k < 52; ++k) {
        hands.push_back({{i / 13, i % 13 + 1}, {j / 13, j % 13 + 1}, {k / 13, k % 13 + 1}});
      }
    }
  }
  ASSERT_EQ(hands.size(), 22100u);

  // Hands per category and hands per class, weakest category first.
  const std::map<StandardCategory, std::pair<int, int>> sizes = {
      {StandardCategory::HighCard, {16440, 60}}, {StandardCategory::Pair, {3744, 24}},
      {StandardCategory::Colour, {1096, 4}},     {StandardCategory::Sequence, {720, 60}},
      {StandardCategory::PureSequence, {48, 4}}, {StandardCategory::Trail, {52, 4}},
  };
  std::map<StandardCategory, int> below;
  int sum = 0;
  for (const auto& [category, size] : sizes) {
    below[category] = sum;
    sum += size.first;
  }
  ASSERT_EQ(sum, 22100);

  std::vector<size_t> order(hands.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(),
            [&](size_t a, size_t b) { return CompareStandard(hands[a], hands[b]) < 0; });
  std::map<StandardCategory, int> counted;
  size_t classStart = 0;
  for (size_t pos = 0; pos < order.size(); ++pos) {
    const Cards& h = hands[order[pos]];
    if (pos > 0) {
      const Cards& prev = hands[order[pos - 1]];
      const int up = CompareStandard(h, prev);
      ASSERT_GE(up, 0) << "not sorted at " << pos;
      ASSERT_EQ(CompareStandard(prev, h), -up) << "not antisymmetric at " << pos;
      if (up > 0) classStart = pos;
    }
    const Reference r = reference(h);
    ASSERT_EQ(RankStandard(h).Category, r.category) << "hand " << order[pos];
    ++counted[r.category];
    const size_t beats = static_cast<size_t>(below[r.category] + r.classIndex * sizes.at(r.category).second);
    ASSERT_EQ(classStart, beats) << "hand " << order[pos] << " beats the wrong number of hands";
  }
  for (const auto& [category, size] : sizes) EXPECT_EQ(counted[category], size.first);
}

}  // namespace
}  // namespace teen
