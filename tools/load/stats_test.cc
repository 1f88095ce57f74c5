/*
 * Checks the percentile, summary and rate arithmetic on inputs small enough to work out by hand,
 * including negative, single-value and empty samples and a window of zero length.
 */
#include "stats.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace load {
namespace {

using std::chrono::microseconds;

TEST(NearestRankTest, PicksTheSmallestValueCoveringThePercentage) {
  const std::vector<int64_t> hundred = [] {
    std::vector<int64_t> v;
    for (int64_t i = 1; i <= 100; ++i) v.push_back(i);
    return v;
  }();
  struct Case {
    std::vector<int64_t> sorted;
    double p;
    int64_t want;
  };
  // For the hundred values the rank equals p, except that 0.5 rounds up to rank 1. A single value
  // answers for any percentage.
  const Case cases[] = {
      {hundred, 50, 50},     {hundred, 99, 99},   {hundred, 100, 100},   {hundred, 0.5, 1},
      {{7}, 50, 7},          {{7}, 99, 7},        {{1, 2, 3, 4}, 50, 2}, {{1, 2, 3, 4}, 51, 3},
      {{1, 2, 3, 4}, 99, 4}, {{-5, 0, 5}, 50, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NearestRank(c.sorted, c.p), c.want) << "p" << c.p << " of " << c.sorted.size() << " values";
  }
}

TEST(SamplesTest, SummarizesAKnownSampleInMilliseconds) {
  Samples s;
  // 1..1000 ms added in a scrambled order: the summary must not depend on the order of arrival.
  for (int i = 0; i < 1000; ++i) s.Add(microseconds(((i * 7919) % 1000 + 1) * 1000));
  const Summary sum = s.Summarize();
  EXPECT_EQ(sum.n, 1000u);
  EXPECT_DOUBLE_EQ(sum.p50, 500.0);
  EXPECT_DOUBLE_EQ(sum.p99, 990.0);
  EXPECT_DOUBLE_EQ(sum.max, 1000.0);
  EXPECT_DOUBLE_EQ(sum.mean, 500.5);
}

TEST(SamplesTest, KeepsNegativeValuesAndMergesSamples) {
  Samples early;
  early.Add(microseconds(-2500));
  early.Add(microseconds(-500));
  Samples late;
  late.Add(microseconds(1500));
  early.Merge(late);
  const Summary sum = early.Summarize();
  EXPECT_EQ(sum.n, 3u);
  // Three values at p 50 give rank ceil(1.5) = 2, which is -500 us.
  EXPECT_DOUBLE_EQ(sum.p50, -0.5);
  EXPECT_DOUBLE_EQ(sum.max, 1.5);
  // (-2.5 - 0.5 + 1.5) / 3 = -0.5.
  EXPECT_NEAR(sum.mean, -0.5, 1e-9);
}

TEST(SamplesTest, EmptySampleSummarizesToZeros) {
  const Summary sum = Samples().Summarize();
  EXPECT_EQ(sum.n, 0u);
  EXPECT_EQ(sum.p99, 0);
  EXPECT_EQ(sum.max, 0);
}

TEST(PerSecondTest, DividesByTheWindow) {
  EXPECT_DOUBLE_EQ(PerSecond(500, std::chrono::milliseconds(250)), 2000.0);
  EXPECT_DOUBLE_EQ(PerSecond(3, std::chrono::seconds(2)), 1.5);
  // Without the early return this would divide by zero.
  EXPECT_EQ(PerSecond(10, std::chrono::nanoseconds(0)), 0);
}

}  // namespace
}  // namespace load
