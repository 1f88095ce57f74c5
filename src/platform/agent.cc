#include "platform/agent.h"

#include <atomic>

namespace platform {
namespace {
std::atomic<uint64_t> nextSerial{1};
}  // namespace

Agent::Agent(size_t shard) : serial_(nextSerial.fetch_add(1, std::memory_order_relaxed)), shard_(shard) {}

std::shared_ptr<AgentData> Agent::UserData() const {
  std::lock_guard lock(slotMu_);
  return slot_;
}

void Agent::SetUserData(std::shared_ptr<AgentData> data) {
  std::lock_guard lock(slotMu_);
  slot_ = std::move(data);
}

}  // namespace platform
