// The game module: the connection registry (pending connections, logged-in users), login and its time-out,
// the heartbeat, and the player actions it hands on as game events.
//
// Its handlers run on the thread that owns the connection: with a shard pool, each shard has a registry of
// its own for the connections it serves (their login time-outs on the shard's timers), and the user-id index
// is shared; without one, a single registry lives on the module's own thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "events/event.h"
#include "game/registry.h"
#include "platform/agent.h"
#include "platform/call_server.h"
#include "platform/shard.h"
#include "platform/skeleton_module.h"

namespace store {
class Store;
}

namespace game {

class Sessions;

class Module final : public platform::SkeletonModule {
 public:
  // One registry on the module's own thread.
  Module(platform::TimerService& timers, events::EventSink& events);
  // One registry per shard of `shards`, which must outlive the module. With a `store` (not yet started),
  // logins read their points there, and a login on another server that shares it closes the user's
  // connection here.
  Module(platform::TimerService& timers, platform::ShardPool& shards, events::EventSink& events,
         store::Store* store = nullptr);
  ~Module() override;

  // Called on the connection's thread after its "CloseAgent" has been handled; the table logic
  // uses it to retire tables nobody can reach. Set before the modules run.
  void SetOnAgentClosed(std::function<void(const platform::AgentPtr&)> hook);
  // Offered every login on the connection's thread (Registry::SetResume). Set before the modules run.
  void SetResume(Registry::Resume hook);
  // With a shared store, a login of the user on another server: true when the hook has seats kept for the
  // user to end, in which case it calls `release` once they have ended. Set before the store starts.
  using KeptSeatsHook = std::function<bool(const std::string& userId, std::function<void()> release)>;
  void SetOnRemoteLogin(KeptSeatsHook hook) { keptSeats_ = std::move(hook); }

  // For the console; safe to call from any thread.
  [[nodiscard]] size_t PendingCount() const;
  [[nodiscard]] size_t AuthedCount() const;
  [[nodiscard]] uint64_t LoginCount() const;
  // Whether a connection is logged in, or logging in, as the user. Safe to call from any thread.
  [[nodiscard]] bool HasSession(const std::string& userId) const;

 private:
  struct Owned {
    std::unique_ptr<Registry> registry;
    std::function<bool()> onOwnerThread;
    std::string owner;  // The owning thread, for the refusal's text.
  };
  void registerHandlers(events::EventSink& events);
  // The registry of the agent's shard, after checking that the caller runs on that shard.
  Registry& registryFor(const platform::Agent& agent, const std::string& what);

  std::unique_ptr<Sessions> sessions_;
  std::vector<Owned> registries_;  // Indexed by shard; constant after construction.
  KeptSeatsHook keptSeats_;        // Set before the store starts.
};

}  // namespace game
