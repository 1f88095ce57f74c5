#include "platform/random.h"

#include <gtest/gtest.h>

#include <vector>

namespace platform {
namespace {

std::vector<uint64_t> secretDraws(Random& random) {
  std::vector<uint64_t> out;
  for (int i = 0; i < 24; ++i) out.push_back(random.UniformSecret(32));
  return out;
}

// A private table's code must not follow from the generator's earlier draws, except in a seeded run, which
// repeats.
TEST(RandomTest, SecretDrawsRepeatOnlyUnderASeed) {
  Random a(7);
  Random b(7);
  EXPECT_EQ(secretDraws(a), secretDraws(b));
  Random c;
  Random d;
  const std::vector<uint64_t> fromC = secretDraws(c);
  EXPECT_NE(fromC, secretDraws(d)) << "two unseeded generators agree on 24 draws of 32 (odds 2^-120)";
  for (uint64_t v : fromC) EXPECT_LT(v, 32u);
}

TEST(RandomTest, SecretBytesRepeatOnlyUnderASeed) {
  Random a(7);
  Random b(7);
  const std::string fromA = a.SecretBytes(32);
  EXPECT_EQ(fromA.size(), 32u);
  EXPECT_EQ(fromA, b.SecretBytes(32));
  EXPECT_NE(fromA, a.SecretBytes(32)) << "the next seed follows on, it does not repeat";
  Random c;
  Random d;
  EXPECT_NE(c.SecretBytes(32), d.SecretBytes(32));
}

}  // namespace
}  // namespace platform
