/*
 * Heartbeats are answered on the spot; actions and client seeds are handed to the event queue with
 * the connection they came from, and get no reply here.
 */
#include "game/handler.h"

#include "common.pb.h"
#include "events/teen_patti_request.h"
#include "platform/logger.h"

namespace game {

void handleHeartBeat(const ResHeartBeat& message, platform::Agent& agent) {
  platform::log::Debug("handleHeartBeat: {}", message.msg());
  ReqHeartBeat answer;
  answer.set_msg("pong");
  agent.Send(answer);
}

void handlePlayerOptAction(events::EventSink& eventChan, const std::shared_ptr<ResPlayerOptAction>& message,
                           const platform::AgentPtr& agent) {
  events::PutTeenPattiEvent(eventChan, events::EventTeenPattiPlayerOptAction, message, agent);
}

void handleClientSeed(events::EventSink& eventChan, const std::shared_ptr<ResClientSeed>& message,
                      const platform::AgentPtr& agent) {
  // Put straight on the queue: without a game id there is nothing to filter on.
  eventChan.Put(events::Event{events::EventClientSeed, message, agent});
}

}  // namespace game
