#include "game/registry.h"

#include <ctime>

#include "common.pb.h"
#include "platform/logger.h"
#include "user/user_data.h"

namespace game {

Registry::Registry(After after, Sessions* sessions)
    : after_(std::move(after)),
      ownSessions_(sessions == nullptr ? std::make_unique<Sessions>() : nullptr),
      sessions_(sessions == nullptr ? *ownSessions_ : *sessions) {}

void Registry::rpcNewAgent(const platform::AgentPtr& agent) {
  pendingConns_[agent.get()] = PendingConn{agent, static_cast<int64_t>(std::time(nullptr)), 0};
  pendingCount_.store(pendingConns_.size(), std::memory_order_relaxed);
  // The timer holds the agent weakly: an agent that is gone has had its close handled and is no longer
  // pending.
  after_(LoginTimeout, [this, weak = std::weak_ptr<platform::Agent>(agent)] { checkTimeout(weak); });
}

void Registry::checkTimeout(const std::weak_ptr<platform::Agent>& weak) {
  const platform::AgentPtr agent = weak.lock();
  if (agent == nullptr) return;
  auto it = pendingConns_.find(agent.get());
  if (it == pendingConns_.end()) return;
  platform::log::Debug("Connection timeout without auth, closing...");
  agent->CloseFor(platform::CloseReason::LoginTimeout);
  pendingConns_.erase(it);
  pendingCount_.store(pendingConns_.size(), std::memory_order_relaxed);
}

void Registry::handleAuth(const ResLogin& message, const platform::AgentPtr& agent) {
  platform::log::Debug("handleAuth: nikeName={}, userId={}", message.nikename(), message.userid());
  // Only a pending connection logs in: a second login, or one that arrives after the time-out or the close,
  // goes unanswered.
  auto pending = pendingConns_.find(agent.get());
  if (pending == pendingConns_.end()) return;
  pendingConns_.erase(pending);
  pendingCount_.store(pendingConns_.size(), std::memory_order_relaxed);

  platform::AgentPtr previous = sessions_.Bind(message.userid(), agent);
  if (previous) previous->Close();
  loggedIn_[agent.get()] = message.userid();
  loginCount_.store(loginCount_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  // Seats kept for the user are handed back with its record, and the answer comes from there.
  if (resume_ && resume_(message, agent, previous)) return;

  agent->SetUserData(user::NewLoginRecord(message.userid(), message.nikename()));
  user::SendLoginAnswer(*agent, *user::GetUserInfoById(message.userid(), *agent));
}

void Registry::rpcCloseAgent(const platform::AgentPtr& agent) {
  pendingConns_.erase(agent.get());
  pendingCount_.store(pendingConns_.size(), std::memory_order_relaxed);
  if (auto it = loggedIn_.find(agent.get()); it != loggedIn_.end()) {
    sessions_.Unbind(it->second, *agent);
    loggedIn_.erase(it);
  }
  if (onAgentClosed_) onAgentClosed_(agent);
}

}  // namespace game
