// The message-rate rule of a connection (MaxMsgPerSec): at most `limit` messages within one second, counted
// in windows of one second, each starting with the first message after the previous window ended. A pure
// rule: the caller passes the arrival time.
//
// Thread safety: a plain value, owned by its connection's strand.
#pragma once

#include <chrono>

namespace platform::net {

inline constexpr std::chrono::seconds kMessageRateWindow{1};

class MessageRate {
 public:
  // `limit` at 0 or below: every message is admitted.
  explicit MessageRate(int limit) : limit_(limit) {}

  // Counts one message arriving at `now`; false when it is one more than the window allows.
  [[nodiscard]] bool Admit(std::chrono::steady_clock::time_point now);
  [[nodiscard]] bool Limited() const { return limit_ > 0; }

 private:
  const int limit_;
  std::chrono::steady_clock::time_point windowStart_{};
  int count_ = 0;  // Messages of the current window.
};

}  // namespace platform::net
