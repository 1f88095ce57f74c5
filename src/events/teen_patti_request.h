// The producer side of the game event queue: a request becomes an event only when its game id is exactly
// "teen_patti". Used by the hall and game modules on their own threads.
#pragma once

#include <memory>

#include "events/event.h"
#include "platform/agent.h"

namespace events {

// Puts (type, message, agent) on the queue when `message->gameid()` equals "teen_patti" byte for byte; any
// other game id (also empty) makes no event. After the put the message belongs to the dispatcher. A full
// queue holds the calling module thread here until the dispatcher has taken an event.
template <typename M>
void PutTeenPattiEvent(EventChan& eventChan, EventType type, const std::shared_ptr<M>& message,
                       const platform::AgentPtr& agent) {
  if (message->gameid() != TeenPattiGameId) return;
  eventChan.Put(Event{type, message, agent});
}

}  // namespace events
