/*
 * Numbers each connection handle as it is constructed and guards its user-data slot with a mutex,
 * so that threads can read and replace it concurrently.
 */
#include "platform/agent.h"

#include <atomic>

namespace platform {
namespace {
std::atomic<uint64_t> nextSerial{1};
}  // namespace

const char* CloseReasonName(CloseReason reason) {
  switch (reason) {
    case CloseReason::Normal:
      return "normal";
    case CloseReason::TooMany:
      return "too_many";
    case CloseReason::QueueFull:
      return "queue_full";
    case CloseReason::FrameTooLong:
      return "frame_too_long";
    case CloseReason::LoginTimeout:
      return "login_timeout";
    case CloseReason::WriteStalled:
      return "write_stalled";
  }
  return "normal";
}

// The reason is dropped here; a subclass that records it must override this.
void Agent::CloseFor(CloseReason) { Close(); }

// Relaxed order is enough: the serials need only be distinct.
Agent::Agent(size_t shard) : serial_(nextSerial.fetch_add(1, std::memory_order_relaxed)), shard_(shard) {}

// The returned copy keeps the data alive if the slot is replaced meanwhile.
std::shared_ptr<AgentData> Agent::UserData() const {
  std::lock_guard lock(slotMu_);
  return slot_;
}

void Agent::SetUserData(std::shared_ptr<AgentData> data) {
  std::lock_guard lock(slotMu_);
  slot_ = std::move(data);
}

}  // namespace platform
