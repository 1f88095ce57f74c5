/*
 * Pins down the firing order and the cancel rules in virtual time, where Advance runs the
 * callbacks on the test's own thread and plain local variables can record them. The last test uses
 * the real clock and waits on a future, since its callback runs on the service's thread.
 */
#include "platform/timer_service.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

namespace platform {
namespace {

TEST(ManualTimerServiceTest, FiresInDueOrderThenArmingOrder) {
  ManualTimerService clock;
  std::string order;
  clock.Arm(3s, [&] { order += "c"; });
  clock.Arm(1s, [&] { order += "a"; });
  clock.Arm(2s, [&] { order += "b1"; });
  clock.Arm(2s, [&] { order += "b2"; });
  clock.Arm(2s, [&] { order += "b3"; });
  clock.Advance(2s);
  EXPECT_EQ(order, "ab1b2b3");
  EXPECT_EQ(clock.Pending(), 1u);
  clock.Advance(1s);
  EXPECT_EQ(order, "ab1b2b3c");
  EXPECT_EQ(clock.Now(), 3s);
}

TEST(ManualTimerServiceTest, ZeroAndNegativeDelaysWaitForTheClockToRun) {
  ManualTimerService clock;
  int fired = 0;
  clock.Arm(0s, [&] { ++fired; });
  // Arm raises -5s to zero, so both timers are due at 0s and RunDue reaches them without moving
  // the clock.
  clock.Arm(-5s, [&] { ++fired; });
  EXPECT_EQ(fired, 0);
  clock.RunDue();
  EXPECT_EQ(fired, 2);
  EXPECT_EQ(clock.Now(), 0s);
}

TEST(ManualTimerServiceTest, CancelledTimerNeverFires) {
  ManualTimerService clock;
  bool fired = false;
  auto id = clock.Arm(1s, [&] { fired = true; });
  EXPECT_TRUE(clock.Cancel(id));
  EXPECT_FALSE(clock.Cancel(id));
  EXPECT_EQ(clock.Pending(), 0u);
  clock.Advance(5s);
  EXPECT_FALSE(fired);
  auto done = clock.Arm(1s, [] {});
  clock.Advance(1s);
  EXPECT_FALSE(clock.Cancel(done)) << "a fired timer cannot be cancelled";
}

TEST(ManualTimerServiceTest, TimerArmedByACallbackCountsFromThatCallback) {
  ManualTimerService clock;
  std::vector<Duration> at;
  clock.Arm(1s, [&] {
    at.push_back(clock.Now());
    clock.Arm(2s, [&] { at.push_back(clock.Now()); });
  });
  // The first callback runs at 1s and arms the second for 1s + 2s = 3s, beyond 2.5s; the next
  // 500ms reach it.
  clock.Advance(2500ms);
  EXPECT_EQ(at, std::vector<Duration>{1s});
  clock.Advance(500ms);
  EXPECT_EQ(at, (std::vector<Duration>{1s, 3s}));
}

// A timer armed under an id reserved earlier fires, among those due at the same instant, where a timer armed
// at the reservation would have; it is cancelled by that id like any other.
TEST(ManualTimerServiceTest, ReservedIdsKeepTheirPlaceAmongEqualDueTimes) {
  ManualTimerService clock;
  std::string order;
  clock.Arm(2s, [&] { order += "a"; });
  // The ids are 1 for a, 2 to 4 reserved, 5 for c and 6 for x. x fires at 1s and arms b under 3,
  // so at 2s the order is a, b, c.
  const TimerService::TimerId first = clock.Reserve(3);
  clock.Arm(2s, [&] { order += "c"; });
  clock.Arm(1s, [&] {
    order += "x";
    clock.ArmReservedAt(first + 1, clock.Now() + 1s, [&] { order += "b"; });
  });
  clock.ArmReservedAt(first + 2, 2s, [&] { order += "never"; });
  EXPECT_TRUE(clock.Cancel(first + 2));
  EXPECT_FALSE(clock.Cancel(first)) << "a reserved id that was never armed cancels nothing";
  clock.Advance(2s);
  EXPECT_EQ(order, "xabc");
  EXPECT_EQ(clock.Pending(), 0u);
}

TEST(RealTimerServiceTest, FiresAfterItsDelay) {
  RealTimerService timers;
  std::promise<Duration> fired;
  const Duration start = timers.Now();
  auto never = timers.Arm(1h, [] {});
  timers.Arm(20ms, [&] { fired.set_value(timers.Now()); });
  EXPECT_EQ(timers.Pending(), 2u);
  EXPECT_TRUE(timers.Cancel(never));
  auto f = fired.get_future();
  ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
  // start was read before Arm computed the due time, so the difference cannot come out under 20ms.
  EXPECT_GE(f.get() - start, 20ms);
  // A fired timer leaves the queue before its callback runs, so the count is 0 once the future is
  // ready.
  EXPECT_EQ(timers.Pending(), 0u);
}

}  // namespace
}  // namespace platform
