/*
 * Files the seats of a closed connection under the user's id and moves them to the user's next
 * connection. closeSeats marks the seats of one close with one serial, lists their tables in the
 * user's KeptSeats entry and arms a delayed expireSeat for each table. resumeSeats and
 * endKeptSeats take that entry out before the window ends; the delayed call still fires, but its
 * serial then ends nothing. Where a Homes index exists, it is updated along with the entry.
 */
#include "game/teen/seat_resume.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "game/teen/broadcast.h"
#include "game/teen/homes.h"
#include "game/teen/join.h"
#include "game/teen/round.h"
#include "game/teen/seating.h"
#include "platform/logger.h"
#include "user/user_data.h"

namespace teen {
namespace {

const room::Player* playerOf(const room::Room& room, const platform::Agent& agent) {
  for (const auto& p : room.players()) {
    if (p->Agent.get() == &agent) return p.get();
  }
  return nullptr;
}

// The window of one kept seat has ended: the seat is no longer kept, and the table goes if nobody else can
// be reached there.
void expireSeat(GameGuard& g, room::Room& room, const std::string& userId, uint64_t serial) {
  // The delayed entry is not cancelled on a resume, so the serial decides whether it still
  // applies. With a 30 s window, a drop at 0 s, a login at 10 s and a new drop at 12 s, the entry
  // firing at 30 s must leave the second keep alone.
  if (!room.EndKeep(serial)) return;
  Game& game = g.game();
  if (KeptSeats* kept = game.FindKept(g, userId)) {
    std::erase_if(kept->rooms, [&room](const std::weak_ptr<room::Room>& w) {
      const RoomPtr r = w.lock();
      return !r || r.get() == &room;
    });
    // The tables of one close expire one by one, so the user stays in the index until the last of
    // them is off the list.
    if (kept->rooms.empty()) {
      (void)game.TakeKept(g, userId);
      if (Homes* homes = game.HomeIndex()) homes->ClearKept(userId, game.Shard());
    }
  }
  g.Debug("Seat of user {} in room {} is no longer kept", userId, room.id());
  retireIfUnreachable(g, room.shared_from_this());
}

// Draws the table again for a player who comes back to it.
void sendTableTo(GameGuard& g, room::Room& room, const room::Player& player,
                 const platform::AgentPtr& agent) {
  g.Send(agent, buildJoinRoom(g, room, player));
  // The hand goes out apart from the snapshot, to this connection alone, and only if the player
  // had already looked at it.
  if (player.IsSeen()) {
    ReqRound seen = newRoundMsg(room, player.SitPos, player.Id, OPT_SEEN);
    for (room::Card card : player.HandCards)
      *seen.mutable_playeropt()->add_seencards() = room::ToReqCard(card);
    g.Send(agent, std::move(seen));
  }
  if (room.status() == room::RoomStatusPlaying) {
    ReqPlayerAction turn;
    turn.set_sitpos(room.turnSeat());
    turn.mutable_playeropt()->set_opt_type(OPT_SELECT);
    if (room.standard()) {
      // What remains of the turn, not its full length: a turn due in 6 s is sent as 6 s.
      turn.set_msleft(MillisecondsOnWire(room.turnDue() - g.game().Now(g)));
    }
    g.Send(agent, std::move(turn));
  }
}

}  // namespace

void closeSeats(GameGuard& g, const platform::Agent& agent) {
  Game& game = g.game();
  const std::shared_ptr<user::UserData> record = user::GetUserInfoById("", agent);
  // Without a user record there is no id to file the seats under.
  if (game.ResumeWindow() <= platform::Duration::zero() || !record) {
    closeTables(g, agent);
    return;
  }
  const uint64_t serial = game.NextKeptSerial(g);
  // Stays null until a seat is really kept, so a connection without seats creates no entry.
  KeptSeats* kept = nullptr;
  for (const RoomPtr& room : game.TakeSeats(g, agent)) {
    if (!room->Keep(agent, serial)) {
      // A person waiting for a seat keeps no place: the wait ends with the connection.
      if (room->shared()) leaveTable(g, room, record->Id);
      continue;
    }
    if (kept == nullptr) kept = &game.Keep(g, record->Id);
    kept->record = record;
    kept->rooms.push_back(room);
    // Captures the id and the serial, not the connection, which may be replaced before this runs.
    game.After(g, game.ResumeWindow(), room, [userId = record->Id, serial](GameGuard& g2, room::Room& r) {
      expireSeat(g2, r, userId, serial);
    });
    g.Debug("Seat of user {} in room {} kept", record->Id, room->id());
  }
  if (Homes* homes = game.HomeIndex()) {
    if (kept != nullptr) {
      homes->SetKept(record->Id, game.Shard());
    } else if (game.FindKept(g, record->Id) == nullptr) {
      // This connection kept nothing, but an earlier one of the same user may have; the index is
      // cleared only if no entry remains.
      homes->ClearKept(record->Id, game.Shard());
    }
  }
}

void endKeptSeats(GameGuard& g, const std::string& userId) {
  Game& game = g.game();
  KeptSeats kept = game.TakeKept(g, userId);
  if (Homes* homes = game.HomeIndex()) homes->ClearKept(userId, game.Shard());
  for (const std::weak_ptr<room::Room>& w : kept.rooms) {
    const RoomPtr room = w.lock();
    if (!room) continue;
    // The keep ends before the reachability check, the same order as in expireSeat.
    room->EndKeepOf(kept.record);
    retireIfUnreachable(g, room);
  }
}

void resumeSeats(GameGuard& g, const platform::AgentPtr& agent, const ResLogin& message,
                 const platform::AgentPtr& previous) {
  Game& game = g.game();
  std::shared_ptr<user::UserData> record;
  std::vector<RoomPtr> rooms;
  if (previous) {
    for (const RoomPtr& room : game.TakeSeats(g, *previous)) {
      if (playerOf(*room, *previous) != nullptr) rooms.push_back(room);
    }
    if (!rooms.empty()) record = user::GetUserInfoById("", *previous);
  }
  KeptSeats kept = game.TakeKept(g, message.userid());
  if (kept.record) {
    if (Homes* homes = game.HomeIndex()) homes->ClearKept(message.userid(), game.Shard());
    // The record of the connection still open wins over the kept one.
    if (!record) record = kept.record;
    for (const std::weak_ptr<room::Room>& w : kept.rooms) {
      if (RoomPtr room = w.lock()) rooms.push_back(room);
    }
  }

  if (record) {
    record->Nickname = message.nikename();
  } else {
    record = user::NewLoginRecord(message.userid(), message.nikename());
  }
  agent->SetUserData(record);
  // Runs before the answer is built, so that the answer is made from the record after any refill.
  const bool refilled = user::TakeRefill(*record);
  g.Send(agent, user::LoginAnswer(*record));
  if (refilled) g.Send(agent, user::RefillTip());

  for (const RoomPtr& room : rooms) {
    const room::Player* p = room->retired() ? nullptr : room->Reconnect(*record, agent);
    if (p == nullptr) continue;
    // Lets a later close of the new connection find this table through TakeSeats.
    game.NoteSeat(g, *agent, room);
    sendTableTo(g, *room, *p, agent);
    game.CountResumed(g);
    g.Release("seat resumed: user {} room {}", record->Id, room->id());
  }
}

}  // namespace teen
