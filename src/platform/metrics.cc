/*
 * Keeps counts in striped atomic cells and renders them as exposition text. An Add touches one
 * cell in the calling thread's stripe, and Value sums that cell's column over the stripes.
 * Histogram is built on Counters: one cell per bucket plus one for the sum, with buckets made
 * cumulative only when read. Registry stores a render function per family, so figures are read
 * when Exposition runs, not when the family is added.
 */
#include "platform/metrics.h"

#include <fmt/format.h>

#include <algorithm>
#include <cassert>
#include <cmath>

namespace platform::metrics {
namespace {

// With 8-byte atomics this is 8 cells to a 64-byte line.
constexpr size_t kCellsPerLine = 64 / sizeof(std::atomic<uint64_t>);

thread_local size_t threadStripe = 0;

// Label values escape backslash, double quote and line feed; help texts backslash and line feed.
std::string escape(const std::string& text, bool quote) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (quote && c == '"') {
      out += "\\\"";
    } else {
      out += c;
    }
  }
  return out;
}

// Spells the special values as the exposition format does, where fmt would give "nan" and "inf".
// Whole numbers come out without a fraction: 3.0 gives "3".
std::string formatValue(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  return fmt::format("{}", v);
}

void appendSample(const std::string& name, const Sample& s, std::string* out) {
  *out += name;
  // A sample without labels is written without braces, as in "y 2.5".
  if (!s.labels.empty()) {
    *out += '{';
    for (size_t i = 0; i < s.labels.size(); ++i) {
      if (i > 0) *out += ',';
      *out += s.labels[i].first;
      *out += "=\"";
      *out += escape(s.labels[i].second, true);
      *out += '"';
    }
    *out += '}';
  }
  *out += ' ';
  *out += formatValue(s.value);
  *out += '\n';
}

std::function<void(const std::string&, std::string*)> samplesRenderer(
    std::function<std::vector<Sample>()> read) {
  return [read = std::move(read)](const std::string& name, std::string* out) {
    for (const Sample& s : read()) appendSample(name, s, out);
  };
}

}  // namespace

// The modulo keeps the index inside the cells: with 16 stripes, 17 becomes 1.
void SetThreadStripe(size_t stripe) { threadStripe = stripe % kStripes; }

// The stride rounds count up to whole lines: 3 counters take (3 + 7) / 8 * 8 = 8 cells, 9 take 16.
Counters::Counters(size_t count)
    : count_(count),
      stride_((count + kCellsPerLine - 1) / kCellsPerLine * kCellsPerLine),
      cells_(new std::atomic<uint64_t>[kStripes * stride_]) {
  for (size_t i = 0; i < kStripes * stride_; ++i) cells_[i].store(0, std::memory_order_relaxed);
}

// The caller must keep index below Size(); the assert is gone in builds with NDEBUG. The add is an
// atomic read-modify-write because threads may share a stripe.
void Counters::Add(size_t index, uint64_t n) {
  assert(index < count_);
  cells_[threadStripe * stride_ + index].fetch_add(n, std::memory_order_relaxed);
}

// Stripes are read one after another, so adds made meanwhile may or may not be included.
uint64_t Counters::Value(size_t index) const {
  uint64_t sum = 0;
  for (size_t s = 0; s < kStripes; ++s) sum += cells_[s * stride_ + index].load(std::memory_order_relaxed);
  return sum;
}

// Members initialise in declaration order, so bounds_ is ready when boundsNs_ and cells_ use it.
// Rounding stops a bound from landing a nanosecond low when the product falls just short of a
// whole number. Two bounds give four cells: two buckets, +Inf and the sum.
Histogram::Histogram(std::vector<double> bounds)
    : bounds_(std::move(bounds)),
      boundsNs_([this] {
        std::vector<int64_t> ns;
        for (double b : bounds_) ns.push_back(static_cast<int64_t>(std::llround(b * 1e9)));
        return ns;
      }()),
      cells_(bounds_.size() + 2) {}

// A negative duration counts as zero. lower_bound finds the first bound not less than ns, which
// makes bounds inclusive: with bounds of 1 ms and 100 ms, 1 ms goes to bucket 0 and 2 s to bucket
// 2, the +Inf one.
void Histogram::Observe(std::chrono::nanoseconds d) {
  const int64_t ns = std::max<int64_t>(d.count(), 0);
  const size_t bucket =
      static_cast<size_t>(std::lower_bound(boundsNs_.begin(), boundsNs_.end(), ns) - boundsNs_.begin());
  cells_.Add(bucket);
  cells_.Add(bounds_.size() + 1, static_cast<uint64_t>(ns));
}

std::vector<uint64_t> Histogram::Cumulative() const {
  std::vector<uint64_t> out;
  uint64_t running = 0;
  // Runs through the +Inf bucket and stops before the sum cell. Buckets of 2, 1 and 1 become 2, 3
  // and 4.
  for (size_t i = 0; i <= bounds_.size(); ++i) {
    running += cells_.Value(i);
    out.push_back(running);
  }
  return out;
}

double Histogram::SumSeconds() const { return static_cast<double>(cells_.Value(bounds_.size() + 1)) / 1e9; }

void Registry::AddCounter(std::string name, std::string help, std::function<std::vector<Sample>()> read) {
  families_.push_back({std::move(name), std::move(help), "counter", samplesRenderer(std::move(read))});
}

void Registry::AddGauge(std::string name, std::string help, std::function<std::vector<Sample>()> read) {
  families_.push_back({std::move(name), std::move(help), "gauge", samplesRenderer(std::move(read))});
}

void Registry::AddHistogram(std::string name, std::string help, const Histogram& h) {
  families_.push_back(
      {std::move(name), std::move(help), "histogram", [&h](const std::string& base, std::string* out) {
         // Read once, so that _count equals the +Inf bucket even while other threads observe. The
         // sum is read separately and may include a slightly different set of observations.
         const std::vector<uint64_t> counts = h.Cumulative();
         for (size_t i = 0; i < counts.size(); ++i) {
           const std::string le = i < h.Bounds().size() ? formatValue(h.Bounds()[i]) : std::string("+Inf");
           appendSample(base + "_bucket", {{{"le", le}}, static_cast<double>(counts[i])}, out);
         }
         appendSample(base + "_sum", {{}, h.SumSeconds()}, out);
         appendSample(base + "_count", {{}, static_cast<double>(counts.back())}, out);
       }});
}

std::string Registry::Exposition() const {
  std::string out;
  for (const Family& f : families_) {
    out += fmt::format("# HELP {} {}\n# TYPE {} {}\n", f.name, escape(f.help, false), f.name, f.type);
    f.render(f.name, &out);
  }
  return out;
}

}  // namespace platform::metrics
