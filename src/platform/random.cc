#include "platform/random.h"

#include <chrono>
#include <mutex>

namespace platform {

struct Random::Impl {
  std::mutex mu;
  std::mt19937_64 engine;  // Guarded by mu.
};

Random::Random() : impl_(new Impl) {
  std::random_device rd;
  std::seed_seq seq{rd(), rd(), rd(), rd(), static_cast<unsigned>(UnixNanos())};
  impl_->engine.seed(seq);
}

Random& Random::Global() {
  static Random* r = new Random;  // Never destroyed: timers may still draw while the process exits.
  return *r;
}

void Random::Seed(uint64_t seed) {
  std::lock_guard lock(impl_->mu);
  impl_->engine.seed(seed);
}

uint64_t Random::Uniform(uint64_t n) {
  std::lock_guard lock(impl_->mu);
  return std::uniform_int_distribution<uint64_t>(0, n - 1)(impl_->engine);
}

int64_t UnixNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

int64_t UnixSeconds() { return UnixNanos() / 1'000'000'000; }

std::mt19937_64 FreshGenerator() { return std::mt19937_64(static_cast<uint64_t>(UnixNanos())); }

}  // namespace platform
