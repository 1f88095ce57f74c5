/*
 * Repairs out-of-range listener settings in place and formats durations for the log. Each setting
 * is replaced before its line is written, so the line shows the new value.
 */
#include "platform/net/options.h"

#include <fmt/format.h>

#include "platform/logger.h"

namespace platform::net {

void ApplyFallbacks(ListenerOptions* options, bool webSocket) {
  if (options->maxConnNum <= 0) {
    options->maxConnNum = kFallbackMaxConnNum;
    log::Release("invalid MaxConnNum, reset to {}", options->maxConnNum);
  }
  if (options->pendingWriteNum <= 0) {
    options->pendingWriteNum = kFallbackPendingWriteNum;
    log::Release("invalid PendingWriteNum, reset to {}", options->pendingWriteNum);
  }
  // For TCP a maxMsgLen of 0 or a bad httpTimeout passes unchanged and unlogged.
  if (!webSocket) return;
  if (options->maxMsgLen == 0) {
    options->maxMsgLen = kFallbackMaxMsgLen;
    log::Release("invalid MaxMsgLen, reset to {}", options->maxMsgLen);
  }
  if (options->httpTimeout <= std::chrono::nanoseconds::zero()) {
    options->httpTimeout = kFallbackHTTPTimeout;
    log::Release("invalid HTTPTimeout, reset to {}", FormatDuration(options->httpTimeout));
  }
}

std::string FormatDuration(std::chrono::nanoseconds d) {
  using namespace std::chrono;
  if (d == nanoseconds::zero()) return "0s";
  // The largest unit that fits wins: 1500 ms prints as "1.5s", 999 ms as "999ms". A negative
  // duration fails all these tests and prints in nanoseconds.
  if (d >= seconds(1)) return fmt::format("{:g}s", duration<double>(d).count());
  if (d >= milliseconds(1)) return fmt::format("{:g}ms", duration<double, std::milli>(d).count());
  if (d >= microseconds(1)) return fmt::format("{:g}µs", duration<double, std::micro>(d).count());
  return fmt::format("{}ns", d.count());
}

}  // namespace platform::net
