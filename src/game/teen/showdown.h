// Show and side show. REQUIRES for every function: the game lock is held (the GameGuard).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "common.pb.h"
#include "game/room/room.h"
#include "game/teen/game.h"

namespace teen {

// How a round was decided, as the result at a standard table says it.
enum class Decision { Show, SideShow, LastOneIn, PotLimit };

// A payment that a reveal echoes: the player whose reveal carries the amount paid, followed by its points.
struct RevealPayment {
  const room::Player* By = nullptr;
  int64_t Amount = 0;
};

// A round message that shows the player's whole hand to every connected player.
void revealHand(GameGuard& g, room::Room& room, const room::Player& p, PlayerOptType type);
// A showdown: every hand still in is revealed in list order (the payer's reveal carries its payment and is
// followed by its points), then `pickWinners` names the winners (none: nobody, logged), who are settled; the
// next round starts 5 s later. The winners are picked after the reveal: a classic ranking that comes down to
// the suits leaves the hands sorted by point (compareCards), after they were shown as dealt.
void settleShowdownWith(GameGuard& g, room::Room& room,
                        const std::function<std::vector<room::Player*>()>& pickWinners, Decision how,
                        RevealPayment payment = {});
// settleShowdownWith the strongest hand still in: at a classic table the one compareCards picks; at a
// standard table every hand that ties for the best (standard ranking), which share the pot.
void settleShowdown(GameGuard& g, room::Room& room, Decision how);

bool checkShow(GameGuard& g, room::Room& room, int32_t sitPos);
void show(GameGuard& g, room::Room& room, int32_t sitPos, int32_t betAmount);
// The result: the first winner's seat and the pot; at a standard table also how the round was decided and
// every winner.
void sendResult(GameGuard& g, room::Room& room, const std::vector<int32_t>& winners, Decision how);
// The round's winners (seats, the first of them from the dealer first): flagged (Status becomes
// RoomStatusEnd), the connected ones credited with an equal share of the pot (the remainder to the first),
// each told its points, and announced with sendResult.
void settleWinners(GameGuard& g, room::Room& room, const std::vector<int32_t>& winners, Decision how);
// When two or more players are still in the round and none of them is a connected player, nobody can end
// the round any more (robots never pack or show): it is decided at once as a show of every hand still in,
// with the next round 5 s later. Answers whether it did so.
bool decideIfNoConnectedPlayerIn(GameGuard& g, room::Room& room, Decision how);

bool checkSiteShow(GameGuard& g, room::Room& room, int32_t sitPos);
void site_show(GameGuard& g, room::Room& room, int32_t sitPos, int32_t betAmount);
void SendSiteShowMsg(GameGuard& g, room::Room& room, const SiteShowRequest& msg);
void RefuseSiteShow(GameGuard& g, room::Room& room, int32_t sitPos);
void AgreeSiteShow(GameGuard& g, room::Room& room, int32_t sitPos);

}  // namespace teen
