// The game module: the connection registry (pending connections, logged-in users), login and its time-out,
// the heartbeat, and the player actions it queues as game events.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "events/event.h"
#include "platform/agent.h"
#include "platform/call_server.h"
#include "platform/module.h"
#include "platform/skeleton.h"

namespace game {

class Registry;

class Module final : public platform::Module {
 public:
  Module(platform::TimerService& timers, events::EventChan& events);
  ~Module() override;

  void OnInit() override {}
  void Run(std::stop_token closeSig) override { skeleton_->Run(closeSig); }
  void OnDestroy() override {}
  [[nodiscard]] std::string Name() const override { return "game"; }

  platform::CallServer& ChanRPC() { return skeleton_->ChanRPC(); }
  platform::Skeleton& Skeleton() { return *skeleton_; }

  // Called on the game module's thread after a connection's "CloseAgent" has been handled; the table logic
  // uses it to retire tables nobody can reach. Set before the modules run.
  void SetOnAgentClosed(std::function<void(const platform::AgentPtr&)> hook);

  // For the console; safe to call from any thread.
  [[nodiscard]] size_t PendingCount() const;
  [[nodiscard]] size_t AuthedCount() const;

 private:
  std::unique_ptr<platform::Skeleton> skeleton_;
  std::unique_ptr<Registry> registry_;
};

}  // namespace game
