// Round start and dealing: the fixed schedule from the shuffle to the dealer's first turn, and the pause
// between rounds. REQUIRES for every function: the game lock is held (the GameGuard).
#pragma once

#include <cstdint>
#include <vector>

#include "game/room/room.h"
#include "game/teen/game.h"
#include "platform/random.h"

namespace teen {

// Boots at 0.3 s, hands at 2 s, deal notices every 0.3 s from 2 s, the dealer's turn at 5 s.
void startDealCard(GameGuard& g, room::Room& room);
void initCardDeck(room::Room& room);
// Fisher-Yates from the last position down, on the process-wide generator.
void shuffleCardDeck(room::Room& room, platform::Random& random = platform::Random::Global());
room::Hand getThreeCards(room::Room& room);
void ante(GameGuard& g, room::Room& room, int32_t sitPos, int32_t betAmount);
void notifyPlayerDealCard(GameGuard& g, room::Room& room, int32_t sitPos, int32_t index);
// Every caller passes -1: the first player in the list becomes the dealer.
void setNextDealer(GameGuard& g, room::Room& room, int32_t currentDealerSitPos);
// Clears the decided round, sends the new snapshot and deals again 2 s later.
void startNextRound(GameGuard& g, room::Room& room);

}  // namespace teen
