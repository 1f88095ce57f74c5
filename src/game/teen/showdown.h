// Show and side show. REQUIRES for every function: the game lock is held (the GameGuard).
#pragma once

#include <cstdint>

#include "common.pb.h"
#include "game/room/room.h"
#include "game/teen/game.h"

namespace teen {

bool checkShow(GameGuard& g, room::Room& room, int32_t sitPos);
void show(GameGuard& g, room::Room& room, int32_t sitPos, int32_t betAmount);
void sendResult(GameGuard& g, room::Room& room, int32_t sitPos);
// The round's winner at `sitPos`: flagged (Status becomes RoomStatusEnd), credited with the pot when it is a
// connected player, and announced with sendResult.
void settleWinner(GameGuard& g, room::Room& room, int32_t sitPos);
// When two or more players are still in the round and none of them is a connected player, nobody can end
// the round any more (robots never pack or show): it is decided at once as a show of every hand still in,
// with the next round 5 s later. Answers whether it did so.
bool decideIfNoConnectedPlayerIn(GameGuard& g, room::Room& room);

bool checkSiteShow(GameGuard& g, room::Room& room, int32_t sitPos);
void site_show(GameGuard& g, room::Room& room, int32_t sitPos, int32_t betAmount);
void SendSiteShowMsg(GameGuard& g, room::Room& room, const SiteShowRequest& msg);
void RefuseSiteShow(GameGuard& g, room::Room& room, int32_t sitPos);
void AgreeSiteShow(GameGuard& g, room::Room& room, int32_t sitPos);

}  // namespace teen
