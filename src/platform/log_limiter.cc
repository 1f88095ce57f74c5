/*
 * Decides per text whether a log line passes, using windows that start at a text's first line.
 * Admit finds the entry, or the shared one when the table is full, and count applies the budget.
 * Held lines become reports when a later window opens, an entry is evicted, or TakeReports
 * collects them.
 */
#include "platform/log_limiter.h"

#include <fmt/format.h>

namespace platform::log {

std::string SuppressedLine(uint64_t count, std::string_view text) {
  return fmt::format("suppressed {} lines like: {}", count, text);
}

LineLimiter::~LineLimiter() {
  const std::vector<Report> reports = TakeReports();
  if (reports.empty()) return;
  // Whatever this thread is handling, these lines belong to no one else's budget.
  CauseScope none(nullptr);
  for (const Report& r : reports) Write(r.level, r.line);
}

void LineLimiter::report(Entry& e, std::vector<Report>& out) {
  if (e.held > 0) out.push_back(Report{e.level, SuppressedLine(e.held, e.text)});
  e.held = 0;
}

bool LineLimiter::count(Entry& e, Level level, std::string_view text, std::chrono::nanoseconds now,
                        std::vector<Report>& out) {
  // passed is 0 only in an entry not yet used, whose window starts now. With a start of 0 ms, a
  // line at 999 ms is still in the window and one at 1000 ms opens the next.
  if (e.passed == 0 || now - e.start >= LogLimitWindow) {
    report(e, out);
    e.start = now;
    e.passed = 0;
  }
  if (e.passed < LogLinesPerText) {
    ++e.passed;
    return true;
  }
  // Only the first held line sets text and level, which gives the shared entry a sample to report.
  if (e.held == 0) {
    e.text = std::string(text);
    e.level = level;
  }
  ++e.held;
  return false;
}

LineLimiter::Verdict LineLimiter::Admit(Level level, std::string_view text, std::chrono::nanoseconds now) {
  Verdict v;
  std::lock_guard lock(mu_);
  auto it = texts_.find(std::string(text));
  // The sweep runs only for a new text meeting a full table, so known texts skip its cost.
  if (it == texts_.end() && texts_.size() >= LogLimitTexts) {
    // Texts whose window has ended make room, reporting what they held back.
    for (auto e = texts_.begin(); e != texts_.end();) {
      if (now - e->second.start >= LogLimitWindow) {
        report(e->second, v.reports);
        e = texts_.erase(e);
      } else {
        ++e;
      }
    }
  }
  if (it == texts_.end() && texts_.size() >= LogLimitTexts) {
    v.pass = count(shared_, level, text, now, v.reports);
    return v;
  }
  if (it == texts_.end()) it = texts_.emplace(std::string(text), Entry{std::string(text), level}).first;
  v.pass = count(it->second, level, text, now, v.reports);
  return v;
}

std::vector<LineLimiter::Report> LineLimiter::TakeReports() {
  std::vector<Report> out;
  std::lock_guard lock(mu_);
  for (auto& [text, e] : texts_) report(e, out);
  texts_.clear();
  // The shared entry loses only its held count; its window and passed lines stay, while the
  // tracked texts start afresh.
  report(shared_, out);
  return out;
}

}  // namespace platform::log
