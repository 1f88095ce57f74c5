/*
 * Builds the messages a table sends and hands them to its connected players. Round announcements
 * are recorded in the room's history as they go out, with seen cards stripped where others must
 * not get them; buildRoom later replays that history in the snapshot for a joining player, cut to
 * fit the wire limit. Points, pot, tips and player lists are built from the room's state at the
 * moment of sending and leave no trace in the history.
 */
#include "game/teen/broadcast.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <random>

#include "conf/conf.h"
#include "events/event.h"
#include "platform/logger.h"
#include "platform/random.h"

namespace teen {
namespace {

size_t fieldSize(size_t body) { return room::LengthDelimitedFieldSize(body); }

ReqJoinRoom joinEnvelope(const room::Room& room, const room::Player& receiver) {
  ReqJoinRoom msg;
  msg.set_userid(receiver.Id);
  msg.set_roomid(room.id());
  msg.set_gameid(events::TeenPattiGameId);
  msg.set_sitpos(receiver.SitPos);
  return msg;
}

}  // namespace

// Time already past becomes 0, and fractions are cut off, so 1999 microseconds give 1. Thirty
// days, 2592000000 ms, exceed the int32 range and are sent as 2147483647.
int32_t MillisecondsOnWire(platform::Duration left) {
  const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(left).count();
  return static_cast<int32_t>(std::clamp<int64_t>(ms, 0, std::numeric_limits<int32_t>::max()));
}

// A player with a nonzero KeptSerial counts as connected even when the agent is null or closed.
bool isConnected(const room::Player& p) { return (p.Agent && !p.Agent->IsClosed()) || p.KeptSerial != 0; }

void SendRoundMsgToAll(GameGuard& g, room::Room& room, ReqRound mg) {
  const bool seen = mg.playeropt().opt_type() == OPT_SEEN;
  if (room.shared() && seen && mg.playeropt().seencards_size() > 0) {
    // People share the table: the cards go to their owner only, and neither the others nor a later
    // snapshot carry them.
    ReqRound own = mg;
    // The owner's copy must be taken before this clearing, and the history entry made after it;
    // otherwise the owner would miss the cards or a snapshot would show them to the others.
    mg.mutable_playeropt()->clear_seencards();
    room.AddPlayerOpt(mg);
    const int32_t seat = mg.roundsitpos();
    sendToPlayers(g, room, std::move(own), [seat](const room::Player& p) { return p.SitPos == seat; });
    sendToPlayers(g, room, std::move(mg), [seat](const room::Player& p) { return p.SitPos != seat; });
    return;
  }
  // A robot's seen cards are never sent; the connected player's own stay in its announcement.
  if (seen && mg.roundsitpos() != room::SelfSitPos) mg.mutable_playeropt()->clear_seencards();
  // Recording comes after the clearing, so that a snapshot repeats what was announced, and before
  // the send, which moves the message away.
  room.AddPlayerOpt(mg);
  sendToPlayers(g, room, std::move(mg));
}

// Despite going through the room's players, the message reaches only the one whose id it names.
void SendUserInfoMsg(GameGuard& g, const room::Room& room, const ReqUserInfo& mg) {
  sendToPlayers(g, room, mg, [&mg](const room::Player& p) { return p.Id == mg.userid(); });
}

void sendPlayerPoints(GameGuard& g, const room::Room& room, const room::Player& player) {
  ReqUserInfo mg;
  mg.set_userid(player.Id);
  // A player without user data is shown with 0 points.
  mg.set_points(user::PointsOnWire(player.UserData ? player.UserData->Points : 0));
  if (room.standard()) mg.set_roomid(room.id());
  SendUserInfoMsg(g, room, mg);
}

void updateAllPlayerInfo(GameGuard& g, const room::Room& room) {
  forEachReceiver(room, [&](const room::Player& p) {
    if (!p.Agent) return;
    ReqPlayerList list;
    // The list is built anew for each receiver because its entries, and then the list itself, are
    // moved into the send.
    for (ReqPlayer& entry : convertToMsgPlayerList(room)) *list.add_reqplayers() = std::move(entry);
    ForTable(room, list);
    g.Send(p.Agent, std::move(list));
  });
}

void sendRoomBet(GameGuard& g, const room::Room& room) {
  forEachReceiver(room, [&](const room::Player& p) {
    if (!p.Agent) return;
    ReqBet bet;
    bet.set_betamount(room.pot());
    ForTable(room, bet);
    g.Send(p.Agent, std::move(bet));
  });
}

// The pot is read when the step runs, not when it is scheduled, so a bet placed within the half
// millisecond is already in the amount sent. The room must be owned by a shared_ptr for
// shared_from_this to work.
void scheduleRoomBet(GameGuard& g, room::Room& room) {
  using namespace std::chrono_literals;
  constexpr platform::Duration kPotBroadcastDelay = 500us;
  g.game().After(g, kPotBroadcastDelay, room.shared_from_this(),
                 [](GameGuard& g2, room::Room& r) { sendRoomBet(g2, r); });
}

void sendRoomDynamicMsg(GameGuard& g, const room::Room& room, const std::string& room_msg) {
  g.Debug("sendRoomDynamicMsg: {}", room_msg);
  ReqRoomTipsMessage tips;
  tips.set_msg(room_msg);
  sendToPlayers(g, room, std::move(tips));
}

void sendCurrentRoundInfo(GameGuard& g, const room::Room& room) {
  for (const auto& p : room.players()) {
    // Each player gets a complete join message, with the snapshot rebuilt every time.
    if (p->Agent) g.Send(p->Agent, buildJoinRoom(g, room, *p));
  }
}

void printPlayersInfo(GameGuard& g, const room::Room& room) {
  for (size_t i = 0; i < room.players().size(); ++i) {
    const room::Player& p = *room.players()[i];
    g.Debug("Player {}: ID={}, SitPos={}, IsRobot={}, Nickname={}", i, p.Id, p.SitPos, p.IsRobot(),
            room::GetNickname(p));
  }
}

std::vector<ReqPlayer> convertToMsgPlayerList(const room::Room& room) {
  std::vector<ReqPlayer> out;
  out.reserve(room.players().size());
  for (const auto& p : room.players()) {
    ReqPlayer entry;
    entry.set_id(p->Id);
    // No cards travel in the player list, not even the receiver's own.
    entry.set_sitpos(p->SitPos);
    entry.set_isdealer(p->IsDealer);
    entry.set_isseen(p->IsSeen());
    entry.set_ispacked(p->IsPacked());
    entry.set_isshow(false);  // Nothing marks a player as showing: the field is always false.
    entry.set_canshow(p->HadTurn);
    entry.set_nickname(room::GetNickname(*p));
    entry.set_avatar(room::GetAvatar(*p));
    // Set only at shared tables; elsewhere the field keeps its default, even for a person.
    if (room.shared()) entry.set_isperson(!p->IsRobot());
    out.push_back(std::move(entry));
  }
  return out;
}

// Fills in the fixed fields first, measures them, then adds as much history as still fits. A field
// added to the snapshot later must be set before base is measured, or its bytes go uncounted.
ReqRoom buildRoom(GameGuard&, const room::Room& room) {
  ReqRoom snapshot;
  snapshot.set_id(room.id());
  for (ReqPlayer& entry : convertToMsgPlayerList(room)) *snapshot.add_reqplayers() = std::move(entry);
  snapshot.set_status(room.status());
  snapshot.set_round(room.round());
  *snapshot.mutable_betinfo() = room.limits();
  if (room.standard()) snapshot.set_confid(room.confId());
  if (!room.code().empty()) snapshot.set_code(room.code());

  // The history goes in newest first, as much of it as keeps the ReqJoinRoom of every receiver at the table
  // within the wire limit (the 2-byte id included); the oldest entries are the ones left out.
  const size_t limit = conf::MaxMsgLen - conf::LenMsgLen;
  // One snapshot size has to suit whichever connected player receives it, so the largest envelope
  // counts. Players without an agent are not measured.
  size_t envelope = 0;
  for (const auto& p : room.players()) {
    if (p->Agent) envelope = std::max(envelope, joinEnvelope(room, *p).ByteSizeLong());
  }
  const size_t base = snapshot.ByteSizeLong();
  // The sizes nest: history inside the snapshot, snapshot inside the join message. The total is
  // worked out afresh for each candidate because a length prefix itself grows with its body.
  const auto total = [&](size_t history) { return envelope + fieldSize(base + fieldSize(history)); };
  const size_t limitsField = fieldSize(room.limits().ByteSizeLong());
  const auto& rounds = room.history();
  size_t history = 0;
  size_t first = rounds.size();
  while (first > 0) {
    // Entries are stored without limits, so one that carried them is charged for the room's
    // current limits, the same ones put back below.
    const size_t entry =
        fieldSize(rounds.EncodedSize(first - 1) + (rounds.CarriesLimits(first - 1) ? limitsField : 0));
    // Stops at the first entry that does not fit, even if an older one is smaller, so the history
    // sent has no gaps. With entries costing 300, 200 and 100, oldest first, and room for 350, the
    // newest two go in and first ends at 1. If not even the newest fits, the history is sent
    // empty.
    if (total(history + entry) > limit) break;
    history += entry;
    --first;
  }
  ReqGameRound* gameRound = snapshot.mutable_gameround();
  // Chosen from the newest back, but written oldest first, so the receiver reads the rounds in the
  // order they were announced.
  for (size_t i = first; i < rounds.size(); ++i) {
    ReqRound* msg = gameRound->add_rounds();
    *msg = rounds.Decode(i);
    if (rounds.CarriesLimits(i)) *msg->mutable_resbet() = room.limits();
  }
  return snapshot;
}

ReqJoinRoom buildJoinRoom(GameGuard& g, const room::Room& room, const room::Player& receiver) {
  ReqJoinRoom msg = joinEnvelope(room, receiver);
  *msg.mutable_roominfo() = buildRoom(g, room);
  return msg;
}

// Starts a round message with the room's current round number and limits; the caller adds what its
// option type needs. Because the limits are set, the history will mark the entry as carrying them
// once it is recorded.
ReqRound newRoundMsg(const room::Room& room, int32_t sitPos, const std::string& userId, PlayerOptType type) {
  ReqRound mg;
  mg.set_round(room.round());
  mg.set_roundsitpos(sitPos);
  mg.set_userid(userId);
  *mg.mutable_resbet() = room.limits();
  mg.mutable_playeropt()->set_opt_type(type);
  return mg;
}

}  // namespace teen
