// The round of a table, from the shuffle to the result and the pause before the next one: dealing, turns,
// the standard rules applied (standard_rules.h judges, this applies), shows and side shows, and the robots'
// moves. Every action of a round enters at recvPlayerOptAction, from the dispatcher (a client) or from a
// robot's move; every later step is a delayed entry armed through the Game. REQUIRES for every function
// taking a GameGuard: the game lock is held.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common.pb.h"
#include "game/room/room.h"
#include "game/teen/game.h"
#include "game/teen/limits.h"
#include "game/teen/standard_rules.h"
#include "platform/random.h"

namespace teen {

// ---- Show and side show.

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
                        const std::function<std::vector<const room::Player*>()>& pickWinners, Decision how,
                        RevealPayment payment = {});
// settleShowdownWith the strongest hand still in: at a classic table the one compareCards picks; at a
// standard table every hand that ties for the best (standard ranking), which share the pot.
void settleShowdown(GameGuard& g, room::Room& room, Decision how);

bool checkShow(GameGuard& g, room::Room& room, int32_t sitPos);
void show(GameGuard& g, room::Room& room, int32_t sitPos, int32_t betAmount);
// The result: the first winner's seat and the pot; at a standard table also how the round was decided and
// every winner.
void sendResult(GameGuard& g, room::Room& room, const std::vector<int32_t>& winners, Decision how);
// After the result of a provable deal, every person at the table gets the seeds it followed from.
void revealDeal(GameGuard& g, room::Room& room);
// The round's winners (seats, the first of them from the dealer first): flagged (Status becomes
// RoomStatusEnd), the connected ones credited with an equal share of the pot (the remainder to the first),
// each told its points, and announced with sendResult; then the round's record ends and a provable deal is
// revealed.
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

// ---- Dealing: the fixed schedule from the shuffle to the dealer's first turn, and the pause between rounds.

// Boots at 0.3 s, hands at 2 s, deal notices every 0.3 s from 2 s, the dealer's turn at 5 s.
void startDealCard(GameGuard& g, room::Room& room);
void ante(GameGuard& g, room::Room& room, int32_t sitPos, int32_t betAmount);
void notifyPlayerDealCard(GameGuard& g, room::Room& room, int32_t sitPos, int32_t index);
// Every caller passes -1: the first player in the list becomes the dealer.
void setNextDealer(GameGuard& g, room::Room& room, int32_t currentDealerSitPos);
// Clears the decided round, sends the new snapshot and deals again 2 s later.
void startNextRound(GameGuard& g, room::Room& room);

// ---- Turns: the actions of a round and the turn notices.

void recvPlayerOptAction(GameGuard& g, room::Room& room, int32_t sitPos, const PlayerOpt& opt);
// A chaal or blind of `betAmount` placed by the player at the seat: the turn passes, the pot grows, the
// table's limits become `limits`, and the bet is announced.
void placeBet(GameGuard& g, room::Room& room, int32_t sitPos, int32_t betAmount, PlayerOptType type,
              const BetLimits& limits);
void seen(GameGuard& g, room::Room& room, int32_t sitPos);
void packed(GameGuard& g, room::Room& room, int32_t sitPos);
void chaal(GameGuard& g, room::Room& room, int32_t sitPos, int32_t betAmount);
void blind(GameGuard& g, room::Room& room, int32_t sitPos, int32_t betAmount);
// Announces RoundSitPos's turn 1 s later, unless the round has been decided.
void checkRoomStatus(GameGuard& g, room::Room& room);
void notifyPlayerAction(GameGuard& g, room::Room& room, int32_t sitPos, PlayerOptType optType);
// The player's turn time-out (a pack when it fires), armed in the turn phase of the room's timers.
void addPlayerOptTimeout(GameGuard& g, room::Room& room, const room::Player& player,
                         platform::Duration timeout);
void cancelOptTimeout(GameGuard& g, room::Room& room, const room::Player& player, int32_t sitPos);

// ---- People leaving a table
// The person whose record is `userId` leaves: at a shared table a person still in the round packs first
// (the bets stay in the pot) and the round goes on without them. False when no such person sits there.
bool leaveTable(GameGuard& g, const RoomPtr& room, const std::string& userId);
// A connection has closed and keeps no seat: it leaves its shared tables, and its solo tables are retired
// when nobody else can reach them.
void closeTables(GameGuard& g, const platform::Agent& agent);

// ---- The standard rules at the turn: the table gathered for JudgeAction, a refusal told to the actor alone,
// and the accepted effects applied through the paths classic tables share. Only standard tables come here.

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
bool payBoot(GameGuard& g, room::Room& room, const room::Player& player, int32_t boot);
// Whether the round is still undecided and its pot has reached the table's potLimit (0: no limit).
bool potLimitReached(GameGuard& g, const room::Room& room);
// The round ends at once with a show of every hand still in (equal best hands share the pot) when
// potLimitReached. Answers whether it did.
bool endIfPotLimitReached(GameGuard& g, room::Room& room);

// ---- Robots: a robot's turn is a see with even odds after 1 s, then its move after 1 to 5 more seconds: a
// chaal of 200 at a classic table, the move of robot_strategy.h at a standard one.

inline constexpr int32_t RobotChaalBet = 200;

void robotOpt(GameGuard& g, room::Room& room, int32_t sitPos, PlayerOptType optType);
// The see and the chaal are steps of turn chain `chain`, the one the robot's turn was announced in.
void robotSelect(GameGuard& g, room::Room& room, int32_t sitPos, room::TableTimers::ChainId chain);
void robotChaal(GameGuard& g, room::Room& room, int32_t sitPos, room::TableTimers::ChainId chain);
// The robot at the seat of a standard table has been asked for a side show: it answers by the strength of
// its hand 2 to 6 s later.
void robotAnswerSideShow(GameGuard& g, room::Room& room, int32_t sitPos);

}  // namespace teen
