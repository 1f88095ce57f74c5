/*
 * Counts messages per window: at limit 3, arrivals at 0, 1, 2 and 999 ms get the last refused.
 */
#include "platform/net/message_rate.h"

namespace platform::net {

bool MessageRate::Admit(std::chrono::steady_clock::time_point now) {
  if (limit_ <= 0) return true;
  if (count_ == 0 || now - windowStart_ >= kMessageRateWindow) {
    windowStart_ = now;
    count_ = 0;
  }
  return ++count_ <= limit_;
}

}  // namespace platform::net
