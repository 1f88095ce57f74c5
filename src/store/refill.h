// Refills for users who are out of points (server.json RefillHours): at a login, a user whose points are
// below the smallest minimum buy-in of the standard tables gets InitialPoints again, at most once per period.
// The back-ends decide it in their login read, in the step that reads the points, so that two servers
// sharing a database cannot both refill one user within a period; the time of the last refill is kept with
// the user. Without a rule nothing here is used and the back-ends read and write exactly what they did
// before refills existed.
//
// Thread safety: values; UnixClock reads its timer service, which is safe to read from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "platform/timer_service.h"

namespace store {

// Points every new user id starts with, and the points a refill gives back.
inline constexpr int64_t InitialPoints = 1000;

// Unix time in seconds read off a timer service (the process's own, a manual clock in tests). It follows the
// service's steady clock from the moment it is made: a later change of the system's wall clock is not seen.
class UnixClock {
 public:
  // `unixNow`: the Unix time at this moment.
  UnixClock(const platform::TimerService& timers, int64_t unixNow);
  // The system's wall clock now as `unixNow`.
  [[nodiscard]] static UnixClock FromSystemClock(const platform::TimerService& timers);
  [[nodiscard]] int64_t Now() const;

 private:
  const platform::TimerService* timers_;
  int64_t unixAtZero_;  // The Unix time when the service read zero.
};

struct RefillRule {
  std::chrono::seconds every{0};  // Zero: no refills.
  int64_t below = 0;              // Points below this are refilled.
};

// The rule of RefillHours (0: none) for tables whose smallest minimum buy-in among the standard ones is
// `smallestStandardMinBuyin` (none: there is no standard table, and no refills). A refill never lowers
// points: a user with InitialPoints or more is never refilled, whatever the buy-ins.
[[nodiscard]] RefillRule RefillRuleFor(int refillHours, std::optional<int64_t> smallestStandardMinBuyin);

// Whether a login that reads `points` at `now` refills them, the user's last refill having been at
// `lastRefill` (Unix seconds; none: never).
[[nodiscard]] bool RefillDue(const RefillRule& rule, int64_t points, std::optional<int64_t> lastRefill,
                             int64_t now);

// What a back-end's login read decides refills by: the rule and the clock. The default refills nothing.
class Refill {
 public:
  Refill() = default;
  Refill(RefillRule rule, UnixClock clock);

  [[nodiscard]] bool On() const { return clock_.has_value(); }
  [[nodiscard]] const RefillRule& Rule() const { return rule_; }
  // REQUIRES: On().
  [[nodiscard]] int64_t Now() const { return clock_->Now(); }

 private:
  RefillRule rule_;
  std::optional<UnixClock> clock_;  // Set only for a rule that refills.
};

}  // namespace store
