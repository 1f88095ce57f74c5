// The process-wide random generator (deck shuffle, robot moves, nicknames, avatars, robot removal), seeded
// unpredictably at start; tests seed it. Also the wall clock that ids and fresh per-use generators read.
//
// Thread safety: every function here is safe to call from any thread.
#pragma once

#include <cstdint>
#include <random>

namespace platform {

class Random {
 public:
  // The one process-wide generator.
  static Random& Global();

  void Seed(uint64_t seed);
  // A number drawn uniformly from [0, n); n must be positive.
  uint64_t Uniform(uint64_t n);

 private:
  Random();
  struct Impl;
  Impl* impl_;
};

// Nanoseconds since the Unix epoch, from the wall clock.
int64_t UnixNanos();
// Whole seconds since the Unix epoch.
int64_t UnixSeconds();

// A generator seeded afresh with the wall clock in nanoseconds, for the draws that the game makes on a new
// generator each time (a new robot's seat, the between-round robot count).
std::mt19937_64 FreshGenerator();

}  // namespace platform
