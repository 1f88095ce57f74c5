// The game module: the connection registry (pending connections, logged-in users), login and its time-out,
// the heartbeat, and the player actions it queues as game events.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "events/event.h"
#include "platform/agent.h"
#include "platform/call_server.h"
#include "platform/skeleton_module.h"

namespace game {

class Registry;

class Module final : public platform::SkeletonModule {
 public:
  Module(platform::TimerService& timers, events::EventChan& events);
  ~Module() override;

  // Called on the game module's thread after a connection's "CloseAgent" has been handled; the table logic
  // uses it to retire tables nobody can reach. Set before the modules run.
  void SetOnAgentClosed(std::function<void(const platform::AgentPtr&)> hook);

  // For the console; safe to call from any thread.
  [[nodiscard]] size_t PendingCount() const;
  [[nodiscard]] size_t AuthedCount() const;

 private:
  std::unique_ptr<Registry> registry_;
};

}  // namespace game
