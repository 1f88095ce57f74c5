// Show and side show. REQUIRES for every function: the game lock is held (the GameGuard).
#pragma once

#include <cstdint>
#include <functional>

#include "common.pb.h"
#include "game/room/room.h"
#include "game/teen/game.h"

namespace teen {

// A round message that shows the player's whole hand to every connected player.
void revealHand(GameGuard& g, room::Room& room, const room::Player& p, PlayerOptType type);
// A showdown: every hand still in is revealed in list order, then `pickWinner` names the winner (null:
// nobody, logged), who is settled; the next round starts 5 s later. The winner is picked after the reveal:
// a ranking that comes down to the suits leaves the hands sorted by point (compareCards), after they were
// shown as dealt.
void settleShowdownWith(GameGuard& g, room::Room& room, const std::function<room::Player*()>& pickWinner);
// settleShowdownWith the strongest hand still in (compareCards).
void settleShowdown(GameGuard& g, room::Room& room);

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
