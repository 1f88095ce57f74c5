/*
 * Feeds MessageRate made-up arrival times, so the edges of its windows are tested without
 * sleeping.
 */
#include "platform/net/message_rate.h"

#include <gtest/gtest.h>

#include <vector>

namespace platform::net {
namespace {

using std::chrono::milliseconds;

TEST(MessageRateTest, AtMostTheLimitInEachWindowOfOneSecond) {
  struct Case {
    const char* name;
    int limit;
    std::vector<int> arrivals;  // Milliseconds after the first message.
    size_t admitted;            // How many are admitted before the first refusal (all: none refused).
  };
  // In the fifth case the window opened at 0 takes two messages and is over by 1700, which opens
  // the next; 2600 is the second there, and 2699, only 999 ms in, is refused, so four pass.
  const Case cases[] = {
      {"a burst of the limit", 3, {0, 0, 0}, 3},
      {"one more than the limit", 3, {0, 0, 0, 0}, 3},
      {"the window ends after one second", 3, {0, 1, 2, 1000, 1000, 1000}, 6},
      {"one more just before the second is up", 3, {0, 1, 2, 999}, 3},
      {"a new window starts with its first message", 2, {0, 500, 1700, 2600, 2699}, 4},
      {"no limit", 0, {0, 0, 0, 0, 0, 0, 0, 0}, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MessageRate rate(c.limit);
    const auto start = std::chrono::steady_clock::time_point() + std::chrono::hours(1);
    // Counting stops at the first refusal, so arrivals after it are not tried.
    size_t admitted = 0;
    while (admitted < c.arrivals.size() && rate.Admit(start + milliseconds(c.arrivals[admitted]))) ++admitted;
    EXPECT_EQ(admitted, c.admitted);
  }
}

}  // namespace
}  // namespace platform::net
