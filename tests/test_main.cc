#include <gtest/gtest.h>

#include "platform/random.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Every test binary starts from the same generator state; tests that need their own seed set it.
  platform::Random::Global().Seed(20261220);
  return RUN_ALL_TESTS();
}
