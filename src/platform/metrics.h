// Operator figures in the Prometheus text exposition format (version 0.0.4): counters and histograms that
// any thread bumps cheaply, and a registry that renders them, with figures read at scrape time (gauges), as
// one text.
//
// Counters are striped: each thread adds to the stripe it was given (a shard's thread its own, every other
// thread the shared stripe 0) with relaxed atomics, and a scrape sums the stripes. So a shard never writes a
// cache line another shard writes, and a scrape sees each counter at some moment of its own.
//
// Thread safety: Counters::Add, Histogram::Observe and their readers are safe to call from any thread;
// Registry::Add* run before the first Exposition, which is then safe to call from any thread.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace platform::metrics {

// Stripes of every counter; threads beyond it share stripes (slower, still exact).
inline constexpr size_t kStripes = 16;

// The stripe the calling thread adds to from now on (a shard's thread takes its index + 1).
void SetThreadStripe(size_t stripe);

// A fixed number of counters, indexed from 0.
class Counters {
 public:
  explicit Counters(size_t count);
  Counters(const Counters&) = delete;
  Counters& operator=(const Counters&) = delete;

  void Add(size_t index, uint64_t n = 1);
  [[nodiscard]] uint64_t Value(size_t index) const;
  [[nodiscard]] size_t Size() const { return count_; }

 private:
  const size_t count_;
  const size_t stride_;  // Counters per stripe, rounded up to whole cache lines.
  std::unique_ptr<std::atomic<uint64_t>[]> cells_;
};

// A histogram of durations with fixed upper bounds (seconds, increasing; +Inf is implied).
class Histogram {
 public:
  explicit Histogram(std::vector<double> bounds);

  void Observe(std::chrono::nanoseconds d);

  [[nodiscard]] const std::vector<double>& Bounds() const { return bounds_; }
  // Observations at or below each bound, then the count of all of them (the +Inf bucket).
  [[nodiscard]] std::vector<uint64_t> Cumulative() const;
  [[nodiscard]] double SumSeconds() const;

 private:
  const std::vector<double> bounds_;
  const std::vector<int64_t> boundsNs_;
  Counters cells_;  // One per bucket (the last one above every bound), then the sum in nanoseconds.
};

// One labelled value of a family.
struct Sample {
  std::vector<std::pair<std::string, std::string>> labels;
  double value = 0;
};

class Registry {
 public:
  // A counter family (the name ends in "_total") or a gauge family whose samples are read at scrape time.
  void AddCounter(std::string name, std::string help, std::function<std::vector<Sample>()> read);
  void AddGauge(std::string name, std::string help, std::function<std::vector<Sample>()> read);
  // A histogram with constant labels; `h` must outlive the registry.
  void AddHistogram(std::string name, std::string help, const Histogram& h);

  // Every family in the order added.
  [[nodiscard]] std::string Exposition() const;

 private:
  struct Family {
    std::string name;
    std::string help;
    const char* type;
    std::function<void(const std::string& name, std::string* out)> render;
  };
  std::vector<Family> families_;
};

// The content type of Exposition's text.
inline constexpr const char* kExpositionContentType = "text/plain; version=0.0.4; charset=utf-8";

}  // namespace platform::metrics
