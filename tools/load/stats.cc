/*
 * Durations are kept unsorted in whole microseconds; summarizing sorts a copy, so more values can
 * be added or merged afterwards, and turns the results into milliseconds last.
 */
#include "stats.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace load {
namespace {

double toMs(int64_t micros) { return static_cast<double>(micros) / 1000.0; }

}  // namespace

int64_t NearestRank(const std::vector<int64_t>& sorted, double p) {
  const double n = static_cast<double>(sorted.size());
  auto rank = static_cast<size_t>(std::ceil(p / 100.0 * n));
  // The rank has to be in 1..n before 1 is taken off: p 0 would otherwise index below the first
  // value. Of 4 values, p 51 gives ceil(2.04) = 3.
  rank = std::clamp<size_t>(rank, 1, sorted.size());
  return sorted[rank - 1];
}

void Samples::Merge(const Samples& other) {
  values_.insert(values_.end(), other.values_.begin(), other.values_.end());
}

Summary Samples::Summarize() const {
  Summary s;
  s.n = values_.size();
  if (values_.empty()) return s;
  std::vector<int64_t> sorted = values_;
  std::sort(sorted.begin(), sorted.end());
  s.p50 = toMs(NearestRank(sorted, 50));
  s.p99 = toMs(NearestRank(sorted, 99));
  s.max = toMs(sorted.back());
  // The long double start value makes the whole addition floating point, so a large total cannot
  // overflow int64_t.
  const long double sum = std::accumulate(sorted.begin(), sorted.end(), 0.0L);
  s.mean = static_cast<double>(sum / static_cast<long double>(sorted.size())) / 1000.0;
  return s;
}

double PerSecond(uint64_t count, std::chrono::nanoseconds window) {
  if (window.count() <= 0) return 0;
  return static_cast<double>(count) / std::chrono::duration<double>(window).count();
}

}  // namespace load
