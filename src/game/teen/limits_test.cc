#include "game/teen/limits.h"

#include <gtest/gtest.h>

#include <limits>
#include <ostream>

namespace teen {

std::ostream& operator<<(std::ostream& os, const BetLimits& l) {
  return os << '{' << l.MinBlindBet << ", " << l.MaxBlindBet << ", " << l.MinCheelBet << ", " << l.MaxCheelBet
            << ", " << l.RoomMinBet << ", " << l.RoomMaxBet << '}';
}

namespace {

constexpr int64_t kTwoTo32 = int64_t{1} << 32;

TEST(LimitsTest, Low32KeepsTheLowBitsAsSigned) {
  struct Case {
    int64_t v;
    int32_t low;
  };
  const Case cases[] = {
      {0, 0},
      {-5, -5},
      {kTwoTo32 + 100, 100},
      {int64_t{std::numeric_limits<int32_t>::max()} + 1, std::numeric_limits<int32_t>::min()},
      {std::numeric_limits<int64_t>::max(), -1},
      {std::numeric_limits<int64_t>::min(), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(Low32(c.v), c.low) << c.v;
}

TEST(LimitsTest, InitialLimitsComeFromTheBoot) {
  struct Case {
    int64_t boot;
    BetLimits limits;
  };
  const Case cases[] = {
      {50, {50, 100, 50, 100, 50, 6400}},
      {0, {0, 0, 0, 0, 0, 0}},
      {-3, {-3, -6, -3, -6, -3, -384}},
      {kTwoTo32 + 100, {100, 200, 100, 200, 100, 12800}},
      // 128 times the boot passes 2^31 while twice the boot does not.
      {20000000, {20000000, 40000000, 20000000, 40000000, 20000000, -1734967296}},
      // The products wrap in 64 bits before they are cut.
      {std::numeric_limits<int64_t>::max(), {-1, -2, -1, -2, -1, -128}},
  };
  for (const Case& c : cases) EXPECT_EQ(InitialLimits(c.boot), c.limits) << "boot " << c.boot;
}

TEST(LimitsTest, RaisedLimitsFollowTheChaalLimit) {
  const BetLimits start = {10, 20, 10, 20, 5, 640};
  struct Case {
    const char* name;
    int32_t bet;
    int32_t chaalLimmit;
    BetLimits raised;
  };
  const Case cases[] = {
      {"twice the bet below the limit", 50, 200, {50, 100, 100, 100, 5, 640}},
      {"twice the bet one below the limit", 50, 101, {50, 100, 100, 100, 5, 640}},
      {"twice the bet at the limit", 50, 100, {10, 20, 10, 20, 5, 640}},
      {"twice the bet at the limit, four times above it", 100, 200, {10, 20, 10, 20, 5, 640}},
      {"a zero limit", 0, 0, {10, 20, 10, 20, 5, 640}},
      // Only a negative or a wrapping product can be below the limit when twice the bet is not.
      {"four times a negative bet below the limit", -1, -3, {10, 20, 10, -4, 5, 640}},
      {"twice a negative bet at the limit", -1, -2, {10, 20, 10, -4, 5, 640}},
      {"four times a negative bet at the limit", -1, -4, {10, 20, 10, 20, 5, 640}},
      {"a limit of -1 (an overlong number)", 10, -1, {10, 20, 10, 20, 5, 640}},
      // Twice 2^30 wraps to -2^31, which is below any limit.
      {"twice the bet wraps",
       1 << 30,
       0,
       {1 << 30, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::min(),
        std::numeric_limits<int32_t>::min(), 5, 640}},
      // Twice 2^29 is 2^30, not below the limit; four times wraps to -2^31, which is.
      {"four times the bet wraps",
       1 << 29,
       1 << 30,
       {10, 20, 10, std::numeric_limits<int32_t>::min(), 5, 640}},
  };
  for (const Case& c : cases) EXPECT_EQ(RaisedLimits(start, c.bet, c.chaalLimmit), c.raised) << c.name;
}

}  // namespace
}  // namespace teen
