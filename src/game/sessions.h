// The logged-in users of the whole process (authedUsers): user id to the agent of the connection the user is
// logged in on. One user id has at most one entry, whichever shard its connections live on, which is what
// makes a second login close the first connection.
//
// Thread safety: safe to call from any thread; every call takes the one lock briefly.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/agent.h"

namespace game {

class Sessions {
 public:
  // Makes `userId` map to `agent`; returns the agent it mapped to before when that was another one (the
  // caller closes it), or null.
  platform::AgentPtr Bind(const std::string& userId, const platform::AgentPtr& agent);
  // Removes the entry of `userId` if it still maps to `agent`: a user who has logged in again elsewhere
  // keeps the newer entry.
  void Unbind(const std::string& userId, const platform::Agent& agent);
  // The agent `userId` maps to, or null.
  [[nodiscard]] platform::AgentPtr Find(const std::string& userId) const;

  [[nodiscard]] size_t Count() const { return count_.load(std::memory_order_relaxed); }

 private:
  mutable std::mutex mu_;
  std::unordered_map<std::string, platform::AgentPtr> byUserId_;  // Guarded by mu_.
  std::atomic<size_t> count_{0};                                  // A copy of the size for readers.
};

}  // namespace game
