/*
 * Keeps one agent for each user id under a single lock, and stores the new size before the lock is
 * released.
 */
#include "game/sessions.h"

namespace game {

platform::AgentPtr Sessions::Bind(const std::string& userId, const platform::AgentPtr& agent) {
  std::lock_guard lock(mu_);
  platform::AgentPtr& slot = byUserId_[userId];
  // Binding the same agent again returns null, so the caller does not close the connection that
  // was just bound.
  platform::AgentPtr previous = slot != agent ? std::move(slot) : nullptr;
  slot = agent;
  count_.store(byUserId_.size(), std::memory_order_relaxed);
  return previous;
}

void Sessions::Unbind(const std::string& userId, const platform::Agent& agent) {
  std::lock_guard lock(mu_);
  auto it = byUserId_.find(userId);
  // A different agent means a newer login owns the entry.
  if (it == byUserId_.end() || it->second.get() != &agent) return;
  byUserId_.erase(it);
  count_.store(byUserId_.size(), std::memory_order_relaxed);
}

platform::AgentPtr Sessions::Find(const std::string& userId) const {
  std::lock_guard lock(mu_);
  auto it = byUserId_.find(userId);
  return it == byUserId_.end() ? nullptr : it->second;
}

}  // namespace game
