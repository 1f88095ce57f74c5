// The producer side of the game events: a request becomes an event only when its game id is exactly
// "teen_patti". Used by the hall and game modules on the thread that handles the connection's message.
#pragma once

#include <memory>

#include "events/event.h"
#include "platform/agent.h"

namespace events {

// Puts (type, message, agent) on the queue when `message->gameid()` equals "teen_patti" byte for byte; any
// other game id (also empty) makes no event. After the put the message belongs to the table logic.
template <typename M>
void PutTeenPattiEvent(EventSink& eventChan, EventType type, const std::shared_ptr<M>& message,
                       const platform::AgentPtr& agent) {
  if (message->gameid() != TeenPattiGameId) return;
  eventChan.Put(Event{type, message, agent});
}

}  // namespace events
