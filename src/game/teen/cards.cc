/*
 * Converts hands of room::Card into spans of CardValue, passes them to the ranking and rule
 * functions, and picks winners from the results. Single-hand questions and two-hand comparisons
 * work on copies and leave the hands alone. compareCards is the exception: it reorders hands whose
 * ranking comes down to the suits. It ranks by category, sum and suits, while bestStandardHands
 * uses the separate standard ranking and can return several players.
 */
#include "game/teen/cards.h"

#include <algorithm>
#include <array>

#include "game/teen/standard_rank.h"
#include "game/teen/standard_rules.h"

namespace teen {
namespace {

CardValue valueOf(room::Card c) { return {c.Color, c.Point}; }

// Calls `fn` with the hand as plain values; dealt hands take no allocation.
template <typename F>
auto withValues(const Hand& cards, F fn) {
  // The span covers only the cards present, so array elements beyond a short hand are never read.
  // It points into a local, so the result of fn must not refer to it.
  if (cards.size() <= kHandSize) {
    std::array<CardValue, kHandSize> v;
    for (size_t i = 0; i < cards.size(); ++i) v[i] = valueOf(cards[i]);
    return fn(std::span<const CardValue>(v.data(), cards.size()));
  }
  std::vector<CardValue> v;
  v.reserve(cards.size());
  for (room::Card c : cards) v.push_back(valueOf(c));
  return fn(std::span<const CardValue>(v));
}

// A dealt hand is ranked inline, in registers.
HandRank rankOf(const Hand& cards) {
  // Indexing three cards is valid only at the full hand size; other sizes take the general path.
  if (cards.size() == kHandSize) return RankThree(valueOf(cards[0]), valueOf(cards[1]), valueOf(cards[2]));
  return rankHand(cards);
}

// Stable, so cards of equal point keep their dealt order, which decides whose suit sits in which
// position. A hand already in order skips the sort.
void sortByPoint(Hand& cards) {
  const auto byPoint = [](room::Card a, room::Card b) { return a.Point < b.Point; };
  if (!std::is_sorted(cards.begin(), cards.end(), byPoint))
    std::stable_sort(cards.begin(), cards.end(), byPoint);
}

}  // namespace

HandRank rankHand(const Hand& cards) {
  return withValues(cards, [](std::span<const CardValue> v) { return RankHand(v); });
}

StandardRank rankStandard(const Hand& cards) {
  return withValues(cards, [](std::span<const CardValue> v) { return RankStandard(v); });
}

bool isFlush(const Hand& cards) {
  return withValues(cards, [](std::span<const CardValue> v) { return IsFlush(v); });
}

bool isPair(const Hand& cards) {
  return withValues(cards, [](std::span<const CardValue> v) { return IsPair(v); });
}

bool isStraight(const Hand& cards) {
  return withValues(cards, [](std::span<const CardValue> v) { return IsStraight(v); });
}

CardType calculateCardType(const Hand& cards) { return rankOf(cards).Type; }

// Adds plain points, so the ace counts 1 even next to a king: queen, king and ace give 12 + 13 + 1
// = 26. An empty hand gives 0.
int calculateCardTotalValue(const Hand& cards) {
  int total = 0;
  for (room::Card c : cards) total += c.Point;
  return total;
}

// Ignores the category: a difference in Total decides, and only equal totals go on to the suits.
int compareCardValue(const Hand& cards1, const Hand& cards2) {
  const int64_t t1 = rankOf(cards1).Total;
  const int64_t t2 = rankOf(cards2).Total;
  if (t1 != t2) return t1 > t2 ? 1 : -1;
  return compareCardColor(cards1, cards2);
}

int compareCardColor(const Hand& cards1, const Hand& cards2) {
  // The second conversion runs inside the first one's callback, which keeps the storage behind
  // both spans alive during the comparison.
  return withValues(cards1, [&cards2](std::span<const CardValue> a) {
    return withValues(cards2, [a](std::span<const CardValue> b) { return CompareSuits(a, b); });
  });
}

bool requesterWins(const Hand& requester, const Hand& other) {
  return withValues(requester, [&other](std::span<const CardValue> a) {
    return withValues(other, [a](std::span<const CardValue> b) { return RequesterWins(a, b); });
  });
}

std::optional<size_t> compareCards(std::vector<Hand>& hands) {
  // Points into the vector, which must not be resized during the loop; sorting a hand in place
  // keeps the pointer valid.
  Hand* best = nullptr;
  HandRank bestRank;
  for (Hand& challenger : hands) {
    const HandRank rank = rankOf(challenger);
    if (best == nullptr) {
      best = &challenger;
      bestRank = rank;
      continue;
    }
    // Positive favours the best so far and negative the challenger. An order still 0 after the
    // suits leaves the earlier hand in place.
    int order = CompareRanks(bestRank, rank);
    if (order == 0) {
      order = compareCardColor(*best, challenger);
      // After the comparison: sorting changes neither hand's suits by point, which are read from a stable
      // sort.
      sortByPoint(*best);
      sortByPoint(challenger);
    }
    if (order < 0) {
      best = &challenger;
      bestRank = rank;
    }
  }
  if (best == nullptr) return std::nullopt;
  // The distance from the first element is the winner's index.
  return static_cast<size_t>(best - hands.data());
}

std::vector<const room::Player*> bestStandardHands(const std::vector<const room::Player*>& players) {
  std::vector<const room::Player*> best;
  StandardRank bestRank;
  for (const room::Player* p : players) {
    if (p->IsPacked()) continue;
    const StandardRank rank = rankStandard(p->HandCards);
    // The empty check comes first because bestRank holds no player's rank yet. A higher rank
    // discards the ties gathered so far: ranks low, high, high leave the second and third players.
    if (best.empty() || rank > bestRank) {
      best.assign(1, p);
      bestRank = rank;
    } else if (rank == bestRank) {
      best.push_back(p);
    }
  }
  return best;
}

std::vector<room::Card> orderedDeck() {
  constexpr int kSuits = 4;
  constexpr int kPoints = 13;
  std::vector<room::Card> deck;
  deck.reserve(kSuits * kPoints);
  // A card's index is color * 13 + point - 1, so the king of suit 0 is at 12 and the ace of suit 1
  // at 13.
  for (int color = 0; color < kSuits; ++color) {
    for (int point = 1; point <= kPoints; ++point)
      deck.push_back({static_cast<uint8_t>(color), static_cast<uint8_t>(point)});
  }
  return deck;
}

}  // namespace teen
