// The standard rules at the turn engine: the table gathered for JudgeAction (standard_rules.h), a refusal
// told to the actor alone, and the accepted effects applied through the paths classic tables share (the bet,
// the pack, the see, the showdown). Only tables whose configuration says "standard" come here. REQUIRES for
// every function: the game lock is held (the GameGuard).
#pragma once

#include <cstdint>
#include <optional>

#include "common.pb.h"
#include "game/room/room.h"
#include "game/teen/game.h"
#include "game/teen/standard_rules.h"

namespace teen {

// The table as the rules see it.
TableState tableStateOf(GameGuard& g, room::Room& room);
// The action judged at the table as it stands. A refusal is told to the actor alone in a ReqRoomTipsMessage
// (its turn time-out keeps running) and answered with nullopt.
std::optional<Accepted> judgeStandardAction(GameGuard& g, room::Room& room, int32_t sitPos,
                                            const PlayerOpt& opt);
// Applies an accepted action of the player at `sitPos`.
void applyStandardAction(GameGuard& g, room::Room& room, int32_t sitPos, PlayerOptType type,
                         const Accepted& a);

// A new round (and a new table): the stake is the boot, the limits are drawn from it, no side show waits.
void openStandardRound(GameGuard& g, room::Room& room);
// The boot of the player at a standard table. A connected player who cannot pay it is taken off the table
// with a ReqLeaveRoom that says why (the table is then retired) and false is answered.
bool payBoot(GameGuard& g, room::Room& room, room::Player& player, int32_t boot);
// Whether the round is still undecided and its pot has reached the table's potLimit (0: no limit).
bool potLimitReached(GameGuard& g, const room::Room& room);
// The round ends at once with a show of every hand still in (equal best hands share the pot) when
// potLimitReached. Answers whether it did.
bool endIfPotLimitReached(GameGuard& g, room::Room& room);

}  // namespace teen
