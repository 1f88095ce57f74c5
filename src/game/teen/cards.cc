#include "game/teen/cards.h"

#include <algorithm>
#include <array>

namespace teen {

bool isFlush(const Hand& cards) {
  return cards.size() == 3 && cards[0].color() == cards[1].color() && cards[1].color() == cards[2].color();
}

bool isPair(const Hand& cards) {
  return cards.size() == 3 && (cards[0].point() == cards[1].point() || cards[1].point() == cards[2].point() ||
                               cards[0].point() == cards[2].point());
}

bool isStraight(const Hand& cards) {
  if (cards.size() != 3) return false;
  std::array<int32_t, 3> p = {cards[0].point(), cards[1].point(), cards[2].point()};
  std::sort(p.begin(), p.end());
  // Ace-2-3 and queen-king-ace are runs; king-ace-2 is not.
  if ((p[0] == 1 && p[1] == 2 && p[2] == 3) || (p[0] == 1 && p[1] == 12 && p[2] == 13)) return true;
  return p[1] == p[0] + 1 && p[2] == p[1] + 1;
}

CardType calculateCardType(const Hand& cards) {
  const bool flush = isFlush(cards);
  if (flush && isStraight(cards)) return CardTypeFlushStraight;
  if (flush) return CardTypeFlush;
  if (isPair(cards)) return CardTypePair;
  return CardTypeSingle;
}

int calculateCardTotalValue(const Hand& cards) {
  int total = 0;
  for (const ReqCard& c : cards) total += c.point();
  return total;
}

int compareCardValue(Hand& cards1, Hand& cards2) {
  const int t1 = calculateCardTotalValue(cards1);
  const int t2 = calculateCardTotalValue(cards2);
  if (t1 != t2) return t1 - t2;
  return compareCardColor(cards1, cards2);
}

int compareCardColor(Hand& cards1, Hand& cards2) {
  const auto byPoint = [](const ReqCard& a, const ReqCard& b) { return a.point() < b.point(); };
  // The hands stay sorted: later messages that carry them show this order.
  std::stable_sort(cards1.begin(), cards1.end(), byPoint);
  std::stable_sort(cards2.begin(), cards2.end(), byPoint);
  // From position 2 down; a position that either hand lacks is skipped (full hands always have all three).
  for (size_t k = 3; k-- > 0;) {
    if (k >= cards1.size() || k >= cards2.size()) continue;
    if (cards1[k].color() != cards2[k].color()) return cards2[k].color() - cards1[k].color();
  }
  return 0;
}

room::Player* compareCards(const std::vector<room::Player*>& players) {
  room::Player* best = nullptr;
  for (room::Player* p : players) {
    if (!p->IsPacked) {
      best = p;
      break;
    }
  }
  if (best == nullptr) return nullptr;
  // Each challenger meets the best so far and replaces it only when strictly stronger, so the earlier of two
  // equal hands wins.
  for (room::Player* challenger : players) {
    if (challenger->IsPacked || challenger == best) continue;
    const CardType bestType = calculateCardType(best->HandCards);
    const CardType challengerType = calculateCardType(challenger->HandCards);
    if (bestType != challengerType) {
      if (challengerType < bestType) best = challenger;
    } else if (compareCardValue(best->HandCards, challenger->HandCards) < 0) {
      best = challenger;
    }
  }
  return best;
}

std::vector<ReqCard> orderedDeck() {
  std::vector<ReqCard> deck;
  deck.reserve(52);
  for (int i = 0; i < 52; ++i) {
    ReqCard c;
    c.set_color(i / 13);
    c.set_point(i % 13 + 1);
    deck.push_back(c);
  }
  return deck;
}

}  // namespace teen
