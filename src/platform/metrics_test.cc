/*
 * Checks the rendered text of a counter, a gauge and a histogram against one exact string, then
 * checks that concurrent adds lose nothing. The first test fixes order, escaping and number format
 * together; the second puts more threads than stripes on one counter.
 */
#include "platform/metrics.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace platform::metrics {
namespace {

TEST(MetricsTest, ExpositionOfEveryKind) {
  Counters c(2);
  c.Add(0, 3);
  c.Add(1);
  // The four observations fall into buckets of 2, 1 and 1, shown cumulatively as 2, 3 and 4. Their
  // sum is 0.0005 + 0.001 + 0.05 + 2 = 2.0515 seconds.
  Histogram h({0.001, 0.1});
  h.Observe(std::chrono::microseconds(500));  // At or below 1 ms.
  h.Observe(std::chrono::milliseconds(1));    // A bound is inclusive.
  h.Observe(std::chrono::milliseconds(50));
  h.Observe(std::chrono::seconds(2));  // Only in +Inf.
  Registry r;
  r.AddCounter("x_total", "Things.\nSecond line \\ here.", [&c] {
    return std::vector<Sample>{{{{"kind", "a\"b\\c\nd"}}, static_cast<double>(c.Value(0))},
                               {{{"kind", "plain"}, {"side", "in"}}, static_cast<double>(c.Value(1))}};
  });
  r.AddGauge("y", "A level.", [] { return std::vector<Sample>{{{}, 2.5}}; });
  r.AddHistogram("late_seconds", "Lateness.", h);
  EXPECT_EQ(r.Exposition(),
            "# HELP x_total Things.\\nSecond line \\\\ here.\n"
            "# TYPE x_total counter\n"
            "x_total{kind=\"a\\\"b\\\\c\\nd\"} 3\n"
            "x_total{kind=\"plain\",side=\"in\"} 1\n"
            "# HELP y A level.\n"
            "# TYPE y gauge\n"
            "y 2.5\n"
            "# HELP late_seconds Lateness.\n"
            "# TYPE late_seconds histogram\n"
            "late_seconds_bucket{le=\"0.001\"} 2\n"
            "late_seconds_bucket{le=\"0.1\"} 3\n"
            "late_seconds_bucket{le=\"+Inf\"} 4\n"
            "late_seconds_sum 2.0515\n"
            "late_seconds_count 4\n");
}

TEST(MetricsTest, StripedAddsFromManyThreadsSumExactly) {
  Counters c(3);
  // 32 threads on 16 stripes: threads t and t + 16 add to the same cell, so an increment that was
  // not atomic could lose counts.
  constexpr int kThreads = 2 * static_cast<int>(kStripes);  // Some threads share a stripe.
  constexpr int kAdds = 10000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&c, t] {
      SetThreadStripe(static_cast<size_t>(t));
      for (int i = 0; i < kAdds; ++i) c.Add(2);
    });
  }
  // Joining makes each thread's relaxed adds visible here, so the total must be exactly 320000.
  for (auto& t : threads) t.join();
  EXPECT_EQ(c.Value(2), uint64_t{kThreads} * kAdds);
  // The neighbouring counters lie in the same stripes, so a wrong cell index would show up here.
  EXPECT_EQ(c.Value(0), 0u);
  EXPECT_EQ(c.Value(1), 0u);
}

}  // namespace
}  // namespace platform::metrics
