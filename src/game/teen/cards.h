// Cards as the game holds them (room::Card, two bytes: Color 0, the strongest suit, to 3; Point 1, the ace,
// to 13, the king), the deck, and the adapters from players' hands to the ranking in hand_rank.h.
//
// Thread safety: plain computations.
#pragma once

#include <optional>
#include <vector>

#include "game/room/card.h"
#include "game/room/room.h"
#include "game/teen/hand_rank.h"
#include "game/teen/standard_rank.h"

namespace teen {

using room::Hand;

// Category and sum.
[[nodiscard]] HandRank rankHand(const Hand& cards);
// The standard ranking's rank (standard_rank.h).
[[nodiscard]] StandardRank rankStandard(const Hand& cards);

bool isFlush(const Hand& cards);
bool isPair(const Hand& cards);
bool isStraight(const Hand& cards);
CardType calculateCardType(const Hand& cards);
int calculateCardTotalValue(const Hand& cards);
// Positive when cards1 is stronger, negative when cards2 is, 0 for neither (same category assumed).
int compareCardValue(const Hand& cards1, const Hand& cards2);
// Suits from the top position down, of both hands sorted by point (stable); the hands are left as they are.
int compareCardColor(const Hand& cards1, const Hand& cards2);
// A show or side show between two hands (RequesterWins in standard_rules.h): true when the requester's hand
// ranks strictly higher. The hands are left as they are.
bool requesterWins(const Hand& requester, const Hand& other);
// The index of the strongest of the hands, none when there are none. Each challenger meets the best so far
// and replaces it only when strictly stronger, so the earlier of two equal hands wins. When a comparison
// comes down to the suits, both hands are left sorted by point (stable): clients see that order in every
// message that carries those hands afterwards.
std::optional<size_t> compareCards(std::vector<Hand>& hands);
// The players that have not packed whose hands tie for the strongest by the standard ranking
// (standard_rank.h), in the order given; empty when every player has packed. The hands are left as they are.
std::vector<const room::Player*> bestStandardHands(const std::vector<const room::Player*>& players);

// The 52 cards in deck order: ace to king of suit 0, then suits 1, 2, 3.
std::vector<room::Card> orderedDeck();

}  // namespace teen
