// Cards and hand ranking. A card is a ReqCard: Color 0 (strongest suit) to 3, Point 1 (ace) to 13 (king).
//
// Thread safety: plain computations; compareCardColor and compareCards sort the compared hands in place and
// run under the game lock when the hands belong to a room.
#pragma once

#include <vector>

#include "common.pb.h"
#include "game/room/room.h"

namespace teen {

enum CardType : int {
  CardTypeFlushStraight = 1,
  CardTypeFlush = 2,
  CardTypePair = 3,
  CardTypeSingle = 4,
};

using Hand = std::vector<ReqCard>;

bool isFlush(const Hand& cards);
bool isPair(const Hand& cards);
bool isStraight(const Hand& cards);
CardType calculateCardType(const Hand& cards);
int calculateCardTotalValue(const Hand& cards);
// Positive when cards1 is stronger, negative when cards2 is, 0 for neither (same category assumed).
int compareCardValue(Hand& cards1, Hand& cards2);
// Suits from the top position down; sorts both hands by point (stable) in place.
int compareCardColor(Hand& cards1, Hand& cards2);
// The strongest hand among the players that have not packed; null when there is none.
room::Player* compareCards(const std::vector<room::Player*>& players);

// The 52 cards in deck order: ace to king of suit 0, then suits 1, 2, 3.
std::vector<ReqCard> orderedDeck();

}  // namespace teen
