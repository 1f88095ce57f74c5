/*
 * Decides when a login refills a user's points, and derives Unix time from a timer service for it.
 * RefillRuleFor makes the rule, Refill joins it with a clock, and RefillDue applies it to one
 * user's points and last refill.
 */
#include "store/refill.h"

#include <algorithm>

namespace store {

UnixClock::UnixClock(const platform::TimerService& timers, int64_t unixNow)
    : timers_(&timers),
      unixAtZero_(unixNow - std::chrono::duration_cast<std::chrono::seconds>(timers.Now()).count()) {}

UnixClock UnixClock::FromSystemClock(const platform::TimerService& timers) {
  return UnixClock(timers, std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count());
}

int64_t UnixClock::Now() const {
  return unixAtZero_ + std::chrono::duration_cast<std::chrono::seconds>(timers_->Now()).count();
}

// For 24 hours and a smallest buy-in of 5000, points below min(5000, 1000) = 1000 are refilled
// every 86400 s.
RefillRule RefillRuleFor(int refillHours, std::optional<int64_t> smallestStandardMinBuyin) {
  if (refillHours <= 0 || !smallestStandardMinBuyin) return {};
  return RefillRule{std::chrono::hours(refillHours), std::min(*smallestStandardMinBuyin, InitialPoints)};
}

bool RefillDue(const RefillRule& rule, int64_t points, std::optional<int64_t> lastRefill, int64_t now) {
  if (rule.every.count() <= 0 || points >= rule.below) return false;
  // A last refill ahead of `now` (another server's clock runs ahead) counts as within the period.
  return !lastRefill || now - *lastRefill >= rule.every.count();
}

Refill::Refill(RefillRule rule, UnixClock clock) : rule_(rule) {
  // Otherwise clock_ stays empty and On() is false.
  if (rule_.every.count() > 0) clock_ = clock;
}

}  // namespace store
