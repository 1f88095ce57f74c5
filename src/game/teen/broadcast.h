// Room broadcasts: the messages that keep the connected players at a table up to date, and the two wire
// forms of a room (the snapshot and the player list). Receivers are the players that have an agent, visited
// in list order. The views and sends read the room and leave it as it is (they take it const); only
// SendRoundMsgToAll, which enters the message in the history, and scheduleRoomBet, which arms a step, change
// it. REQUIRES for every function: the game lock is held (the GameGuard).
#pragma once

#include <string>
#include <vector>

#include "common.pb.h"
#include "game/room/room.h"
#include "game/teen/game.h"

namespace teen {

// Every player who hears the table, in list order: the seated ones, then the people waiting for a seat.
template <typename F>
void forEachReceiver(const room::Room& room, F&& fn) {
  for (const auto& p : room.players()) fn(*p);
  for (const auto& p : room.waiting()) fn(*p);
}

// The table message as it leaves: at a shared table it names the table, as one connection may sit at several
// (a message without a room id field is left as it is).
template <typename M>
void ForTable(const room::Room& room, M& msg) {
  if constexpr (requires { msg.set_roomid(room.id()); }) {
    if (room.shared()) msg.set_roomid(room.id());
  }
}

// Sends `body` (ForTable) to every player with an agent that `pick` accepts, in list order; the last receiver
// takes the message itself, so that the usual table, with one connected player, copies nothing.
template <typename M, typename Pick>
void sendToPlayers(GameGuard& g, const room::Room& room, M body, Pick pick) {
  ForTable(room, body);
  const room::Player* last = nullptr;
  forEachReceiver(room, [&](const room::Player& p) {
    if (p.Agent && pick(p)) last = &p;
  });
  forEachReceiver(room, [&](const room::Player& p) {
    if (!p.Agent || !pick(p)) return;
    if (&p == last) {
      g.Send(p.Agent, std::move(body));
    } else {
      g.Send(p.Agent, body);
    }
  });
}
template <typename M>
void sendToPlayers(GameGuard& g, const room::Room& room, M body) {
  sendToPlayers(g, room, std::move(body), [](const room::Player&) { return true; });
}

// Clears a robot's seen cards (OPT_SEEN not at seat 4), sends to every connected player, then records the
// message (Round + 1, history). A resBet in `mg` is the room's limits: the history keeps only that it
// carries them, so a snapshot shows the limits current when it is sent.
void SendRoundMsgToAll(GameGuard& g, room::Room& room, ReqRound mg);
// Sends to the connected players whose Id equals mg's UserId.
void SendUserInfoMsg(GameGuard& g, const room::Room& room, const ReqUserInfo& mg);
// A ReqUserInfo for the player with its current points (UserId and Points), sent with SendUserInfoMsg.
void sendPlayerPoints(GameGuard& g, const room::Room& room, const room::Player& player);
void updateAllPlayerInfo(GameGuard& g, const room::Room& room);
void sendRoomBet(GameGuard& g, const room::Room& room);
// sendRoomBet as an entry of its own half a millisecond from now (after a boot, a chaal or a blind).
void scheduleRoomBet(GameGuard& g, room::Room& room);
void sendRoomDynamicMsg(GameGuard& g, const room::Room& room, const std::string& room_msg);
// A fresh ReqJoinRoom to every connected player (at every new round).
void sendCurrentRoundInfo(GameGuard& g, const room::Room& room);
void printPlayersInfo(GameGuard& g, const room::Room& room);

// The snapshot: players, status, round, the newest history that fits the wire limit, the current limits.
ReqRoom buildRoom(GameGuard& g, const room::Room& room);
// The ReqJoinRoom that a connected player at the table receives (join, and at every new round).
ReqJoinRoom buildJoinRoom(GameGuard& g, const room::Room& room, const room::Player& receiver);
std::vector<ReqPlayer> convertToMsgPlayerList(const room::Room& room);

// A round message for `player` at the table: round = Round, roundSitPos, userId, resBet = the room's limits,
// playerOpt with the given type.
ReqRound newRoundMsg(const room::Room& room, int32_t sitPos, const std::string& userId, PlayerOptType type);

// A time left as a wire field carries it: whole milliseconds, 0 when it has passed, at most the largest
// 32-bit value.
int32_t MillisecondsOnWire(platform::Duration left);

// True for a player with an agent whose connection is open, or whose seat is kept for its next login.
bool isConnected(const room::Player& p);

}  // namespace teen
