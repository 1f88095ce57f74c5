#include "game/teen/dispatcher.h"

#include "common.pb.h"
#include "game/teen/join.h"
#include "game/teen/round.h"
#include "game/teen/seating.h"
#include "platform/logger.h"
#include "user/user_data.h"

namespace teen {
namespace {

void answerGameInfo(GameGuard& g, const events::Event& event) {
  ReqGameInfo info;
  info.set_gameid(events::TeenPattiGameId);
  TeenPattiRoomList* list = info.mutable_teenpattiroomlist();
  for (const TeenPattiRoom& conf : g.game().Config().RoomList) {
    ::TeenPattiRoom* entry = list->add_teenpattiroom();
    entry->set_boot(conf.Boot);
    entry->set_minbuyin(conf.MinBuyin);
    entry->set_chaallimmit(conf.ChaalLimmit);
    entry->set_potlimit(conf.PotLimit);
    entry->set_totalplayers(conf.TotalPlayers);
    entry->set_roomlevel(conf.RoomLevel);
    entry->set_confid(conf.ConfId);
    entry->set_type(conf.Type);
    if (conf.Rules == RuleSet::Standard) entry->set_rules(std::string(kRulesStandard));
    if (conf.Seats == Seating::Shared) {
      entry->set_seating(std::string(kSeatingShared));
      entry->set_people(g.game().PeopleAt(g, conf.ConfId));
    }
  }
  g.Send(event.Agent, std::move(info));
}

void leave(GameGuard& g, const events::Event& event, const ReqLeaveRoom& req) {
  // A connection that has not logged in is answered all the same; nobody is removed for it.
  if (auto user = user::GetUserInfoById(req.userid(), *event.Agent)) {
    user->Room_id = "0";
    if (req.userid() == user->Id) LeaveTeenPattiRoom(g, req.roomid(), req.userid());
  }
  ReqLeaveRoom answer;
  answer.set_gameid(events::TeenPattiGameId);
  answer.set_roomid("0");
  answer.set_userid(req.userid());
  g.Send(event.Agent, std::move(answer));
}

void playerOptAction(GameGuard& g, const events::Event& event, const ResPlayerOptAction& req) {
  g.Debug("EventTeenPattiPlayerOptAction");
  platform::Result<RoomPtr> found = getRoomInfo(g, req.roomid());
  if (!found.ok()) {
    g.Error("Teen_Patti_Room is nil");
    return;
  }
  const RoomPtr& room = *found;
  const room::Player* player = room->GetPlayerBySitPos(req.sitpos());
  if (player == nullptr || player->Agent != event.Agent) return;
  // An action without playerOpt reads as the default one (type 0).
  recvPlayerOptAction(g, *room, req.sitpos(), req.playeropt());
}

// A client seed counts for the person's own seat only; one for another table, deal or time is ignored.
void clientSeed(GameGuard& g, const events::Event& event, const ResClientSeed& req) {
  const RoomPtr room = g.game().FindRoom(g, req.roomid());
  if (!room) return;
  for (const auto& p : room->players()) {
    if (p->Agent != event.Agent || p->IsRobot()) continue;
    if (!room->TakeClientSeed(p->SitPos, req.deal(), req.seed()))
      g.Debug("client seed for deal {} at room {} ignored", req.deal(), req.roomid());
    return;
  }
}

// The event's data as the message its type names, or null (logged) when it is something else.
template <typename M>
const M* dataAs(const events::Event& event) {
  const auto* msg = dynamic_cast<const M*>(event.Data.get());
  if (msg == nullptr || !event.Agent) {
    platform::log::Error("game event {} without its {} request or its connection",
                         static_cast<int>(event.Type), M::descriptor()->name());
    return nullptr;
  }
  return msg;
}

}  // namespace

void handleEvent(GameGuard& g, const events::Event& event) {
  switch (event.Type) {
    case events::EventTeenPattiGameInfo:
      if (event.Agent) answerGameInfo(g, event);
      return;
    case events::EventJoinTeenPattiRoom:
      handleJoinTeenPattiRoom(g, event);
      return;
    case events::EventCreateTeenPattiTable:
      handleCreateTable(g, event);
      return;
    case events::EventLeaveTeenPattiRoom:
      if (const auto* req = dataAs<ReqLeaveRoom>(event)) leave(g, event, *req);
      return;
    case events::EventTeenPattiPlayerOptAction:
      if (const auto* req = dataAs<ResPlayerOptAction>(event)) playerOptAction(g, event, *req);
      return;
    case events::EventClientSeed:
      if (const auto* req = dataAs<ResClientSeed>(event)) clientSeed(g, event, *req);
      return;
    default:
      // EventGetTeenPattiRoomId and unknown types are dropped.
      return;
  }
}

void LeaveTeenPattiRoom(GameGuard& g, const std::string& roomId, const std::string& userId) {
  RoomPtr room = g.game().FindRoom(g, roomId);
  if (!room) {
    // A room of another shard is left there: its player may be this user on an older connection.
    if (auto owner = g.game().ForeignOwner(g, roomId)) {
      g.game().Forward(g, *owner,
                       [roomId, userId](GameGuard& there) { LeaveTeenPattiRoom(there, roomId, userId); });
      return;
    }
    g.Debug("Room {} not found", roomId);
    return;
  }
  if (leaveTable(g, room, userId)) return;
  g.Debug("Player {} not found in room {}", userId, roomId);
}

void RunEvent(Game& game, const events::Event& event) {
  // Each event is one entry, and a failing event never stops its shard.
  try {
    game.Enter([&](GameGuard& g) { handleEvent(g, event); });
  } catch (const std::exception& e) {
    platform::log::Error("game event {} failed: {}", static_cast<int>(event.Type), e.what());
  } catch (...) {
    platform::log::Error("game event {} failed", static_cast<int>(event.Type));
  }
}

}  // namespace teen
