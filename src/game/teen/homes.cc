#include "game/teen/homes.h"

namespace teen {

void Homes::SetKept(const std::string& userId, size_t shard) {
  std::lock_guard lock(mu_);
  keptOn_[userId] = shard;
}

void Homes::ClearKept(const std::string& userId, size_t shard) {
  std::lock_guard lock(mu_);
  if (auto it = keptOn_.find(userId); it != keptOn_.end() && it->second == shard) keptOn_.erase(it);
}

std::optional<size_t> Homes::KeptOn(const std::string& userId) const {
  std::lock_guard lock(mu_);
  if (auto it = keptOn_.find(userId); it != keptOn_.end()) return it->second;
  return std::nullopt;
}

void Homes::SetHome(const platform::Agent& agent, size_t shard) {
  std::lock_guard lock(mu_);
  homes_[&agent] = shard;
  homeCount_.store(homes_.size(), std::memory_order_relaxed);
}

void Homes::ClearHome(const platform::Agent& agent) {
  std::lock_guard lock(mu_);
  homes_.erase(&agent);
  homeCount_.store(homes_.size(), std::memory_order_relaxed);
}

std::optional<size_t> Homes::HomeOf(const platform::Agent& agent) const {
  // A connection's home is set and cleared on the connection's own thread, which is also the only one that
  // asks for it, so the count it reads is never stale for it.
  if (homeCount_.load(std::memory_order_relaxed) == 0) return std::nullopt;
  return FindHome(agent);
}

std::optional<size_t> Homes::FindHome(const platform::Agent& agent) const {
  std::lock_guard lock(mu_);
  if (auto it = homes_.find(&agent); it != homes_.end()) return it->second;
  return std::nullopt;
}

size_t Homes::KeptCount() const {
  std::lock_guard lock(mu_);
  return keptOn_.size();
}

}  // namespace teen
