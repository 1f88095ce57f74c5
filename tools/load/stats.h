// Samples of durations and their summary (count, p50, p99, max, mean), for round trips and lateness. A
// sample is whole microseconds and may be negative (a step that came before its promised time).
//
// Thread safety: a Samples belongs to one thread; merge them after the threads have ended.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

namespace load {

struct Summary {
  size_t n = 0;
  // Milliseconds; all zero when n is 0.
  double p50 = 0;
  double p99 = 0;
  double max = 0;
  double mean = 0;
};

// The nearest-rank percentile of a sorted sample: the smallest value with at least `p` percent of the
// sample at or below it (p in (0, 100]). REQUIRES: `sorted` is sorted and not empty.
[[nodiscard]] int64_t NearestRank(const std::vector<int64_t>& sorted, double p);

class Samples {
 public:
  void Add(std::chrono::microseconds value) { values_.push_back(value.count()); }
  void Merge(const Samples& other);
  [[nodiscard]] size_t Size() const { return values_.size(); }
  [[nodiscard]] Summary Summarize() const;

 private:
  std::vector<int64_t> values_;
};

// Events per second over a window; 0 for an empty window.
[[nodiscard]] double PerSecond(uint64_t count, std::chrono::nanoseconds window);

}  // namespace load
