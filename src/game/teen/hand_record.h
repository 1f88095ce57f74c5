// What a round tells the hand history as it is played (room::RoundRecord, kept by the room): the seats and
// the dealer when the dealing begins, the hands, every action, and each person's payments and winnings. The
// round's end hands the record over (Game::EndRecord). Each does nothing while the game records no hands.
//
// Thread safety: table logic, under the game lock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common.pb.h"
#include "game/room/room.h"
#include "game/teen/game.h"

namespace teen {

// The dealing has begun: the record opens with every seat (its points now), the dealer and the deal.
void recordRoundStart(GameGuard& g, room::Room& room);
// An action at the seat: accepted, or refused for `refused`.
void recordAction(GameGuard& g, room::Room& room, int32_t seat, PlayerOptType type, int64_t amount,
                  std::string refused = {});
// The side show between two hands was lost by the seat, which packs.
void recordSideShowLost(GameGuard& g, room::Room& room, int32_t seat);
// The hand dealt to the seat (also to a seat left since the dealing began), in dealing order.
void recordHand(room::Room& room, int32_t seat, const room::Hand& cards);
// Points a person paid into the pot, or won from it.
void recordPaid(room::Room& room, const room::Player& p, int64_t amount);
void recordWon(room::Room& room, const room::Player& p, int64_t amount);

// The record's name of an action.
[[nodiscard]] std::string_view RecordedActionName(PlayerOptType type);

}  // namespace teen
