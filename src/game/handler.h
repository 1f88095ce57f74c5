// The game module's message handlers besides login: the heartbeat, and the player actions and client seeds it
// queues for the Teen Patti dispatcher. Both run on the game module's thread and touch no module state.
#pragma once

#include <memory>

#include "events/event.h"
#include "platform/agent.h"

class ResClientSeed;
class ResHeartBeat;
class ResPlayerOptAction;

namespace game {

// Answers every heartbeat with "pong", whatever it holds and whether or not the connection has logged in.
void handleHeartBeat(const ResHeartBeat& message, platform::Agent& agent);

// Queues the action as event 4 when its game id is "teen_patti"; the dispatcher decides what it means.
void handlePlayerOptAction(events::EventSink& eventChan, const std::shared_ptr<ResPlayerOptAction>& message,
                           const platform::AgentPtr& agent);

// Queues a client seed of a provable deal as event 6; it names no game, only the table it is for.
void handleClientSeed(events::EventSink& eventChan, const std::shared_ptr<ResClientSeed>& message,
                      const platform::AgentPtr& agent);

}  // namespace game
