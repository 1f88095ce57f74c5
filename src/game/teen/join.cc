#include "game/teen/join.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "conf/conf.h"
#include "game/teen/broadcast.h"
#include "game/teen/drain.h"
#include "game/teen/homes.h"
#include "game/teen/round.h"
#include "game/teen/seating.h"
#include "platform/logger.h"
#include "platform/random.h"

namespace teen {
namespace {

constexpr platform::Duration kDealDelay = std::chrono::seconds(2);
constexpr int kRobotsPerTable = 4;

void refuseJoin(GameGuard& g, const ResJoinRoom& req, const platform::AgentPtr& agent,
                const std::string& reason = "0", const std::string& url = "") {
  g.Debug("Room creation failed, returning RoomId: 0");
  ReqLeaveRoom answer;
  answer.set_gameid(req.gameid());
  answer.set_roomid("0");
  answer.set_userid(req.userid());
  answer.set_leavereason(reason);
  if (!url.empty()) answer.set_url(url);
  g.Send(agent, std::move(answer));
}

// Seats the person of the join at `room` (opened for it when it has nobody yet, with its robots) and sends
// the snapshot; a table whose snapshot cannot reach a player (a nickname of thousands of bytes) takes the
// person off again, and a table opened for the join is undone, before it arms anything.
void seatAndAnswer(GameGuard& g, const events::Event& event, const ResJoinRoom& req, const RoomPtr& room) {
  auto user = user::GetUserInfoById(req.userid(), *event.Agent);
  const std::string previousRoomId = user->Room_id;
  const bool opened = room->players().empty();
  const PersonSeat seat = room->shared() ? takeSeatForPerson(g, *room) : PersonSeat{room::SelfSitPos, false};
  user->Room_id = room->id();
  joinRoomAsPlayer(g, user, event.Agent, *room, seat.seat, seat.waits);
  if (opened) {
    // A private table seats people only.
    if (room->code().empty()) {
      for (int i = 0; i < kRobotsPerTable; ++i) joinRoomAsRobot(g, *room);
    }
    setNextDealer(g, *room, -1);
  }
  std::vector<std::pair<platform::AgentPtr, ReqJoinRoom>> snapshots;
  for (const auto* list : {&room->players(), &room->waiting()}) {
    for (const auto& p : *list) {
      if (p->Agent) snapshots.emplace_back(p->Agent, buildJoinRoom(g, *room, *p));
    }
  }
  // The history gives way to the wire limit, the players do not.
  const bool fits = std::all_of(snapshots.begin(), snapshots.end(), [](const auto& s) {
    return s.second.ByteSizeLong() + conf::LenMsgLen <= conf::MaxMsgLen;
  });
  if (!fits) {
    if (opened) {
      g.game().RetireRoom(g, room);
    } else {
      takeOffTable(g, room, user->Id);
    }
    user->Room_id = previousRoomId;
    refuseJoin(g, req, event.Agent);
    return;
  }
  if (opened) {
    for (auto& [agent, snapshot] : snapshots) g.Send(agent, std::move(snapshot));
  } else {
    // The others at a shared table learn of the newcomer from the player list.
    for (auto& [agent, snapshot] : snapshots) {
      if (agent == event.Agent) g.Send(agent, std::move(snapshot));
    }
    updateAllPlayerInfo(g, *room);
  }
  // A connection that closed while its join waited in the queue leaves a table nobody can reach.
  retireIfUnreachable(g, room);
  offerSeats(g, *room);
  // A private table deals once two people sit at it.
  const bool deal = room->code().empty() ? opened : room->People() == 2;
  if (deal && room->status() == room::RoomStatusWaiting) {
    g.game().After(g, kDealDelay, room, [](GameGuard& gg, room::Room& r) { startDealCard(gg, r); });
  }
}

// The fullest public table of the configuration here with a seat for one more that the user does not sit
// at, or null.
RoomPtr fullestHere(GameGuard& g, const std::string& confId, const std::string& userId) {
  RoomPtr best;
  for (const RoomPtr& r : g.game().PublicTables(g, confId)) {
    if (!hasSeatForOneMore(*r) || seatsUser(*r, userId)) continue;
    if (!best || r->People() > best->People()) best = r;
  }
  return best;
}

// A connection whose events still run on its own shard and that sits at no table may have them run on
// another shard from now on.
bool mayMoveHome(GameGuard& g, const platform::Agent& agent) {
  Homes* homes = g.game().HomeIndex();
  return homes != nullptr && agent.Shard() == g.game().Shard() && !homes->HomeOf(agent) &&
         g.game().SeatCount(g, agent) == 0;
}

// The connection's events run on `shard` from now on (mayMoveHome held), the join first: `then` takes it
// there, after what is queued on that shard.
void moveJoin(GameGuard& g, const events::Event& event, size_t shard,
              void (*then)(GameGuard&, const events::Event&, const ResJoinRoom&)) {
  g.game().HomeIndex()->SetHome(*event.Agent, shard);
  g.game().Forward(g, shard, [event, then](GameGuard& there) {
    if (const auto* moved = dynamic_cast<const ResJoinRoom*>(event.Data.get())) then(there, event, *moved);
  });
}

// Every join opens or takes a seat: without a bound one connection could hold any number of them.
bool tooManyTables(GameGuard& g, const platform::Agent& agent) {
  const size_t most = g.game().MaxTablesPerConn();
  return most > 0 && g.game().SeatCount(g, agent) >= most;
}

// A join of a shared configuration: the fullest open public table, here or, for a connection that may
// move (mayMoveHome), on the shard that holds the fullest of all, where the connection's events run from
// then on; a new table when there is none.
void joinPublicTable(GameGuard& g, const events::Event& event, const ResJoinRoom& req, bool mayMove) {
  auto user = user::GetUserInfoById(req.userid(), *event.Agent);
  RoomPtr room = fullestHere(g, req.confid(), user->Id);
  if (mayMove && mayMoveHome(g, *event.Agent)) {
    const auto best = g.game().FullestOpen(g, req.confid());
    if (best && best->shard != g.game().Shard() && (!room || best->people > room->People())) {
      g.Debug("Join of {} goes to shard {} for room {}", user->Id, best->shard, best->roomId);
      moveJoin(g, event, best->shard, [](GameGuard& there, const events::Event& e, const ResJoinRoom& moved) {
        joinPublicTable(there, e, moved, false);
      });
      return;
    }
  }
  seatAndAnswer(g, event, req, room ? room : createRoom(g, req.confid()));
}

// A join by a private table's code, on the shard that holds the table (the connection's events run there
// from then on, as at a public table).
void joinByCode(GameGuard& g, const events::Event& event, const ResJoinRoom& req) {
  const std::string& code = req.code();
  const auto place = g.game().FindCode(g, code);
  if (!place && g.game().SharesCodes()) {
    // Another server may hold it: the refusal then names that server's address.
    g.game().AskCode(g, code, [event, req](GameGuard& g2, std::optional<std::string> url) {
      refuseJoin(g2, req, event.Agent, fmt::format("no table with code {}", req.code()), url.value_or(""));
    });
    return;
  }
  if (!place) {
    refuseJoin(g, req, event.Agent, fmt::format("no table with code {}", code));
    return;
  }
  if (place->shard != g.game().Shard()) {
    if (!mayMoveHome(g, *event.Agent)) {
      refuseJoin(g, req, event.Agent,
                 fmt::format("leave your other tables to join the table with code {}", code));
      return;
    }
    moveJoin(g, event, place->shard, joinByCode);
    return;
  }
  RoomPtr room = g.game().FindRoom(g, place->roomId);
  auto user = user::GetUserInfoById(req.userid(), *event.Agent);
  if (!room || !user) {
    refuseJoin(g, req, event.Agent, fmt::format("no table with code {}", code));
    return;
  }
  if (seatsUser(*room, user->Id)) {
    refuseJoin(g, req, event.Agent, fmt::format("you sit at the table with code {} already", code));
    return;
  }
  if (!hasSeatForOneMore(*room)) {
    refuseJoin(g, req, event.Agent, fmt::format("the table with code {} is full", code));
    return;
  }
  if (!canJoinRoom(g, room->confId(), *event.Agent) || tooManyTables(g, *event.Agent)) {
    refuseJoin(g, req, event.Agent);
    return;
  }
  seatAndAnswer(g, event, req, room);
}

}  // namespace

RoomPtr createRoom(GameGuard& g, const std::string& confId, bool privateTable) {
  auto room = std::make_shared<room::Room>(generateRoomId(g), confId,
                                           rulesOf(g.game().Config(), confId) == RuleSet::Standard);
  const TeenPattiRoom* conf = findConf(g.game().Config(), confId);
  if (conf != nullptr && conf->Seats == Seating::Shared) {
    room->Share(privateTable ? g.game().NewTableCode(g, room->id()) : "");
  }
  room->SetLimits(loadTeemConf(g.game().Config(), confId));
  if (room->standard()) openStandardRound(g, *room);
  g.game().AddRoom(g, room);
  return room;
}

bool canJoinRoom(GameGuard& g, const std::string& confId, const platform::Agent& agent) {
  auto user = user::GetUserInfoById("", agent);
  if (!user) return false;
  const TeenPattiRoom* conf = findConf(g.game().Config(), confId);
  if (conf == nullptr) {
    g.Debug("Room not found with ID: {}", confId);
    return false;
  }
  const int64_t minBuyin = conf->MinBuyin.Value();
  if (conf->MinBuyin.Error()) g.Error("Invalid minBuyin value: {}", conf->MinBuyin.Text());
  if (user->Points >= minBuyin) return true;
  g.Debug("User {} does not have enough balance. Required: {}, Available: {}\n", user->Id, minBuyin,
          user->Points);
  return false;
}

void handleJoinTeenPattiRoom(GameGuard& g, const events::Event& event) {
  const auto* req = dynamic_cast<const ResJoinRoom*>(event.Data.get());
  if (req == nullptr || !event.Agent) {
    g.Error("join event without a join request");
    return;
  }
  if (g.game().Draining(g)) {
    refuseJoin(g, *req, event.Agent, std::string(kDrainReason));
    return;
  }
  if (req->has_code()) {
    joinByCode(g, event, *req);
    return;
  }
  // A connection that has not logged in has no record and is refused like a join without enough points.
  if (!canJoinRoom(g, req->confid(), *event.Agent) || tooManyTables(g, *event.Agent)) {
    refuseJoin(g, *req, event.Agent);
    return;
  }
  const TeenPattiRoom* conf = findConf(g.game().Config(), req->confid());
  if (conf->Seats == Seating::Shared) {
    joinPublicTable(g, event, *req, true);
    return;
  }
  seatAndAnswer(g, event, *req, createRoom(g, req->confid()));
}

void handleCreateTable(GameGuard& g, const events::Event& event) {
  const auto* req = dynamic_cast<const ResCreateTable*>(event.Data.get());
  if (req == nullptr || !event.Agent) {
    g.Error("create event without a create request");
    return;
  }
  // Answered as a join of the configuration, refused as one.
  ResJoinRoom join;
  join.set_userid(req->userid());
  join.set_confid(req->confid());
  join.set_gameid(req->gameid());
  if (g.game().Draining(g)) {
    refuseJoin(g, join, event.Agent, std::string(kDrainReason));
    return;
  }
  const TeenPattiRoom* conf = findConf(g.game().Config(), req->confid());
  if (!canJoinRoom(g, req->confid(), *event.Agent) || conf->Seats != Seating::Shared ||
      tooManyTables(g, *event.Agent)) {
    refuseJoin(g, join, event.Agent);
    return;
  }
  seatAndAnswer(g, event, join, createRoom(g, req->confid(), true));
}

}  // namespace teen
