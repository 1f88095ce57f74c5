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

bool checkSiteShow(GameGuard& g, room::Room& room, int32_t sitPos);
void site_show(GameGuard& g, room::Room& room, int32_t sitPos, int32_t betAmount);
void SendSiteShowMsg(GameGuard& g, room::Room& room, const SiteShowRequest& msg);
void RefuseSiteShow(GameGuard& g, room::Room& room, int32_t sitPos);
void AgreeSiteShow(GameGuard& g, room::Room& room, int32_t sitPos);

}  // namespace teen
