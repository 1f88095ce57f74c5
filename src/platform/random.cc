#include "platform/random.h"

#include <chrono>
#include <mutex>

namespace platform {

struct Random::Impl {
  std::mutex mu;
  std::mt19937_64 engine;  // Guarded by mu.
  bool seeded = false;     // Guarded by mu.
  std::mt19937_64 fresh;   // Guarded by mu. Seeds of the one-use generators of a seeded run.
};

Random::Random() : impl_(new Impl) {
  std::random_device rd;
  std::seed_seq seq{rd(), rd(), rd(), rd(), static_cast<unsigned>(UnixNanos())};
  impl_->engine.seed(seq);
}

Random::Random(uint64_t seed) : impl_(new Impl) { Seed(seed); }

Random::~Random() { delete impl_; }

void Random::Seed(uint64_t seed) {
  std::lock_guard lock(impl_->mu);
  impl_->engine.seed(seed);
  // A stream of its own, so that one-use generators never shift the main sequence.
  impl_->fresh.seed(seed ^ 0x9e3779b97f4a7c15ULL);
  impl_->seeded = true;
}

uint64_t Random::Uniform(uint64_t n) {
  std::lock_guard lock(impl_->mu);
  return std::uniform_int_distribution<uint64_t>(0, n - 1)(impl_->engine);
}

uint64_t Random::UniformSecret(uint64_t n) {
  std::lock_guard lock(impl_->mu);
  std::uniform_int_distribution<uint64_t> draw(0, n - 1);
  if (impl_->seeded) return draw(impl_->engine);
  // std::random_device reads the kernel's source (getrandom) on Linux.
  std::random_device os;
  return draw(os);
}

std::string Random::SecretBytes(size_t n) {
  std::lock_guard lock(impl_->mu);
  std::string bytes(n, '\0');
  std::random_device os;
  for (char& b : bytes) {
    const uint64_t draw = impl_->seeded ? impl_->engine() : os();
    b = static_cast<char>(draw & 0xff);
  }
  return bytes;
}

int64_t UnixNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

int64_t UnixSeconds() { return UnixNanos() / 1'000'000'000; }

std::mt19937_64 Random::Fresh() {
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->seeded) return std::mt19937_64(impl_->fresh());
  }
  return std::mt19937_64(static_cast<uint64_t>(UnixNanos()));
}

}  // namespace platform
