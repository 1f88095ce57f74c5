#include "platform/net/message_rate.h"

#include <gtest/gtest.h>

#include <vector>

namespace platform::net {
namespace {

using std::chrono::milliseconds;

TEST(MessageRateTest, BucketOfTheLimitRefilledAtTheLimitPerSecond) {
  // `count` messages from `at` on, `step` milliseconds apart.
  struct Run {
    int at;
    int count;
    int step;
  };
  struct Case {
    const char* name;
    int limit;
    std::vector<Run> runs;
    size_t admitted;  // How many are admitted before the first refusal (all: none refused).
  };
  const Case cases[] = {
      {"a burst of the limit", 3, {{0, 3, 0}}, 3},
      {"one more than the limit", 3, {{0, 4, 0}}, 3},
      // 38 messages within 0.1 s straddling a second: only the two tokens gained meanwhile are there.
      {"a burst across a second's end", 20, {{0, 1, 0}, {950, 19, 0}, {1050, 19, 0}}, 23},
      {"steady at the limit", 20, {{0, 200, 50}}, 200},
      {"a full burst, then steady at the limit", 4, {{0, 4, 0}, {250, 40, 250}}, 44},
      {"a full burst, then just faster than the limit", 4, {{0, 4, 0}, {249, 40, 249}}, 4},
      {"a long pause fills the bucket and no more", 3, {{0, 3, 0}, {60000, 4, 0}}, 6},
      {"no limit", 0, {{0, 8, 0}}, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int> arrivals;
    for (const Run& r : c.runs) {
      for (int i = 0; i < r.count; ++i) arrivals.push_back(r.at + i * r.step);
    }
    MessageRate rate(c.limit);
    const auto start = std::chrono::steady_clock::time_point() + std::chrono::hours(1);
    size_t admitted = 0;
    while (admitted < arrivals.size() && rate.Admit(start + milliseconds(arrivals[admitted]))) ++admitted;
    EXPECT_EQ(admitted, c.admitted);
  }
}

}  // namespace
}  // namespace platform::net
