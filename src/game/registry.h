// The connection registry of one shard: the connections that have not logged in (pendingConns), the users
// logged in on them, login, the 30-second login time-out and the close of a connection. The user-id index
// that spans shards (authedUsers) is a Sessions shared by every shard's registry.
//
// Thread safety: confined to the thread that owns its connections (game::Module checks it before every
// call); only PendingCount and AuthedCount are safe to call from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>

#include "game/sessions.h"
#include "platform/agent.h"
#include "platform/timer_service.h"

class ResLogin;

namespace store {
class Store;
}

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
  // Runs a function on the thread that owns a shard's connections.
  using RunOn = std::function<void(size_t shard, std::function<void()>)>;

  // `sessions` is the index shared with the other shards' registries; null gives the registry one of its own.
  // With a `store`, a login reads the user's points there (see handleAuth) and `runOn` brings the answer
  // back; without one, every login starts with 1000 points.
  explicit Registry(After after, Sessions* sessions = nullptr, store::Store* store = nullptr,
                    RunOn runOn = {});
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // Called after every handled close, on the module's thread. Set before the module runs.
  void SetOnAgentClosed(std::function<void(const platform::AgentPtr&)> hook) {
    onAgentClosed_ = std::move(hook);
  }

  // Offered every login after the user is bound to `agent` (`previous`: the user's earlier connection, now
  // closing, or null). True when the hook has taken the login over: it binds the record and answers.
  using Resume = std::function<bool(const ResLogin& message, const platform::AgentPtr& agent,
                                    const platform::AgentPtr& previous)>;
  void SetResume(Resume hook) { resume_ = std::move(hook); }

  void rpcNewAgent(const platform::AgentPtr& agent);
  void rpcCloseAgent(const platform::AgentPtr& agent);
  void handleAuth(const ResLogin& message, const platform::AgentPtr& agent);

  // Safe to call from any thread.
  [[nodiscard]] size_t PendingCount() const { return pendingCount_.load(std::memory_order_relaxed); }
  [[nodiscard]] size_t AuthedCount() const { return sessions_.Count(); }
  // Logins answered since the start.
  [[nodiscard]] uint64_t LoginCount() const { return loginCount_.load(std::memory_order_relaxed); }

 private:
  void checkTimeout(const std::weak_ptr<platform::Agent>& agent);
  // With a store: holds the connection's later messages, closes an earlier session of the user, queues the
  // read behind that session's writes (on its shard, so that every write it made is queued), and answers
  // once the points are read (finishStoreLogin).
  void storeLogin(const ResLogin& message, const platform::AgentPtr& agent);
  void finishStoreLogin(const ResLogin& message, const platform::AgentPtr& agent,
                        const platform::AgentPtr& previous, int64_t points);

  const After after_;                                             // Constant after construction.
  std::function<void(const platform::AgentPtr&)> onAgentClosed_;  // Set before the module runs.
  Resume resume_;                                                 // Set before the module runs.

  std::unique_ptr<Sessions> ownSessions_;  // Set when no shared index was given.
  Sessions& sessions_;
  store::Store* const store_;  // Null: points live in memory.
  const RunOn runOn_;

  // Owned by the registry's thread. Agents compare by identity, so they are keyed by their address; the map
  // holds each agent alive until its close has been handled.
  std::map<const platform::Agent*, PendingConn> pendingConns_;
  // The user id each logged-in connection of this registry logged in as, to find its authedUsers entry.
  std::unordered_map<const platform::Agent*, std::string> loggedIn_;

  std::atomic<size_t> pendingCount_{0};  // A copy of pendingConns_'s size for other threads.
  std::atomic<uint64_t> loginCount_{0};  // Written by the registry's thread only.
};

}  // namespace game
