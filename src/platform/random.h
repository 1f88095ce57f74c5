// The game's random generators (deck shuffle, robot moves, nicknames, avatars, robot removal, and the fresh
// per-use generators of a new robot's seat and the between-round robot count): one per shard in the server,
// seeded unpredictably or, for repeatable runs, from a given seed; a process-wide one for tests, which seed
// it. Also the wall clock that ids read.
//
// Thread safety: every function here is safe to call from any thread.
#pragma once

#include <cstdint>
#include <random>
#include <string>

namespace platform {

class Random {
 public:
  // Seeded unpredictably.
  Random();
  explicit Random(uint64_t seed);
  ~Random();
  Random(const Random&) = delete;
  Random& operator=(const Random&) = delete;

  void Seed(uint64_t seed);
  // A number drawn uniformly from [0, n); n must be positive.
  uint64_t Uniform(uint64_t n);
  // The same, for what nobody may guess from earlier draws (a private table's code): from the operating
  // system's random source, or, once Seed has been given a seed, from this generator, so that a seeded run
  // repeats.
  uint64_t UniformSecret(uint64_t n);
  // `n` bytes nobody may guess (a provable deal's server seed), drawn as UniformSecret draws.
  std::string SecretBytes(size_t n);
  // A generator for one use: seeded from the wall clock in nanoseconds, or, once Seed has been given a
  // seed, from this generator, so that a seeded run repeats.
  std::mt19937_64 Fresh();

 private:
  struct Impl;
  Impl* impl_;
};

// Nanoseconds since the Unix epoch, from the wall clock.
int64_t UnixNanos();
// Whole seconds since the Unix epoch.
int64_t UnixSeconds();

}  // namespace platform
