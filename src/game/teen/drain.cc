/*
 * Retires the shard's waiting tables when a drain starts, and retires a single table by telling
 * its people, removing it and then closing the connections it leaves without a seat.
 */
#include "game/teen/drain.h"

#include <string>
#include <vector>

#include "common.pb.h"
#include "events/event.h"
#include "game/teen/broadcast.h"

namespace teen {

void drainTables(GameGuard& g) {
  g.game().StartDraining(g);
  for (const RoomPtr& room : g.game().AllRooms(g)) {
    if (!room->retired() && room->status() == room::RoomStatusWaiting) retireForDrain(g, room);
  }
}

void retireForDrain(GameGuard& g, const RoomPtr& room) {
  std::vector<platform::AgentPtr> people;
  forEachReceiver(*room, [&](const room::Player& p) {
    if (p.IsRobot() || !p.Agent) return;
    ReqLeaveRoom leave;
    leave.set_gameid(events::TeenPattiGameId);
    leave.set_roomid(room->id());
    leave.set_userid(p.Id);
    leave.set_leavereason(std::string(kDrainReason));
    g.Send(p.Agent, std::move(leave));
    if (p.UserData && p.UserData->Room_id == room->id()) p.UserData->Room_id = "0";
    people.push_back(p.Agent);
  });
  g.game().RetireRoom(g, room);
  g.Debug("Room {} retired: the server is draining", room->id());
  // Counted after RetireRoom has forgotten this table's seats: someone who also sits at another
  // live table still counts 1 and stays connected.
  for (const platform::AgentPtr& agent : people) {
    if (g.game().SeatCount(g, *agent) == 0) g.game().CloseAfter(g, agent);
  }
}

}  // namespace teen
