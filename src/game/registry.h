// The game module's connection registry: the connections that have not logged in (pendingConns), the
// logged-in users with their connections (authedUsers), login, the 30-second login time-out and the close of
// a connection.
//
// Thread safety: confined to the game module's thread (game::Module checks it before every call); only
// PendingCount and AuthedCount are safe to call from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/agent.h"
#include "platform/timer_service.h"

class ResLogin;

namespace game {

// Time from "NewAgent" to the check for a missing login.
inline constexpr std::chrono::seconds LoginTimeout{30};

struct PendingConn {
  platform::AgentPtr Agent;
  int64_t CreateTime = 0;  // Seconds since 1970-01-01 UTC.
  int Status = 0;          // 0 while waiting for login; a connection that logs in leaves pendingConns.
};

class Registry {
 public:
  // Sets a one-shot timer whose callback runs on the module's thread (the module timer).
  using After = std::function<void(platform::Duration, std::function<void()>)>;

  explicit Registry(After after);
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // Called after every handled close, on the module's thread. Set before the module runs.
  void SetOnAgentClosed(std::function<void(const platform::AgentPtr&)> hook) {
    onAgentClosed_ = std::move(hook);
  }

  void rpcNewAgent(const platform::AgentPtr& agent);
  void rpcCloseAgent(const platform::AgentPtr& agent);
  void handleAuth(const ResLogin& message, const platform::AgentPtr& agent);

  // Safe to call from any thread.
  [[nodiscard]] size_t PendingCount() const { return pendingCount_.load(std::memory_order_relaxed); }
  [[nodiscard]] size_t AuthedCount() const { return authedCount_.load(std::memory_order_relaxed); }

 private:
  void checkTimeout(const std::weak_ptr<platform::Agent>& agent);
  void publishCounts();

  const After after_;                                             // Constant after construction.
  std::function<void(const platform::AgentPtr&)> onAgentClosed_;  // Set before the module runs.

  // Owned by the game module's thread. Agents compare by identity, so they are keyed by their address; the
  // map holds each agent alive until its close has been handled.
  std::map<const platform::Agent*, PendingConn> pendingConns_;
  std::map<std::string, platform::AgentPtr> authedUsers_;  // One entry per user id; an agent in at most one.

  // Copies of the two sizes for other threads.
  std::atomic<size_t> pendingCount_{0};
  std::atomic<size_t> authedCount_{0};
};

}  // namespace game
