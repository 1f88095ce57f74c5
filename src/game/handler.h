// The game module's message handlers besides login: the heartbeat and the player actions it queues for the
// Teen Patti dispatcher. Both run on the game module's thread and touch no module state.
#pragma once

#include <memory>

#include "events/event.h"
#include "platform/agent.h"

class ResHeartBeat;
class ResPlayerOptAction;

namespace game {

// Answers every heartbeat with "pong", whatever it holds and whether or not the connection has logged in.
void handleHeartBeat(const ResHeartBeat& message, platform::Agent& agent);

// Queues the action as event 4 when its game id is "teen_patti"; the dispatcher decides what it means.
void handlePlayerOptAction(events::EventSink& eventChan, const std::shared_ptr<ResPlayerOptAction>& message,
                           const platform::AgentPtr& agent);

}  // namespace game
