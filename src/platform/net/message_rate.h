// The message-rate rule of a connection (MaxMsgPerSec): a token bucket that holds at most `limit` tokens and
// gains `limit` of them a second; each message takes one, and a message that finds none is refused. So a
// connection may send `limit` messages at once and `limit` a second after that, however its messages fall
// across the clock's seconds. A pure rule: the caller passes the arrival time.
//
// Thread safety: a plain value, owned by its connection's strand.
#pragma once

#include <chrono>

namespace platform::net {

// The time in which an empty bucket fills again: the limit counts messages per this long.
inline constexpr std::chrono::seconds kMessageRatePeriod{1};

class MessageRate {
 public:
  // `limit` at 0 or below: every message is admitted.
  explicit MessageRate(int limit) : limit_(limit) {}

  // Counts one message arriving at `now`; false when the bucket has no token for it. Times must not go back.
  [[nodiscard]] bool Admit(std::chrono::steady_clock::time_point now);
  [[nodiscard]] bool Limited() const { return limit_ > 0; }

 private:
  const int limit_;
  // The tokens held, each worth one period: the bucket gains `limit_` nanoseconds of them per nanosecond, so
  // any limit refills exactly, without rounding. Full before the first message.
  std::chrono::nanoseconds level_{};
  std::chrono::steady_clock::time_point last_{};  // Of the previous message.
  bool started_ = false;
};

}  // namespace platform::net
