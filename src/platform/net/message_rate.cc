#include "platform/net/message_rate.h"

#include <algorithm>

namespace platform::net {

bool MessageRate::Admit(std::chrono::steady_clock::time_point now) {
  if (limit_ <= 0) return true;
  const std::chrono::nanoseconds capacity = kMessageRatePeriod * limit_;
  if (!started_) {
    started_ = true;
    level_ = capacity;
  } else {
    // After one period the bucket is full whatever it held, so a longer gap adds nothing and cannot overflow.
    const std::chrono::nanoseconds gap = std::clamp<std::chrono::nanoseconds>(
        now - last_, std::chrono::nanoseconds::zero(), kMessageRatePeriod);
    level_ = std::min(capacity, level_ + gap * limit_);
  }
  last_ = now;
  if (level_ < kMessageRatePeriod) return false;
  level_ -= kMessageRatePeriod;
  return true;
}

}  // namespace platform::net
