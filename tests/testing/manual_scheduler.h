// Delayed game steps on the manual clock: a step runs on the thread that advances the clock, when its time
// comes, so that whole rounds run in virtual time.
#pragma once

#include <functional>

#include "game/teen/game.h"
#include "platform/timer_service.h"

namespace testing_support {

class ManualScheduler final : public teen::Scheduler {
 public:
  explicit ManualScheduler(platform::ManualTimerService& clock) : clock_(clock) {}
  StepId Reserve(size_t n) override { return clock_.Reserve(n); }
  void AtReserved(StepId id, platform::Duration due, std::function<void()> step) override {
    clock_.ArmReservedAt(id, due, std::move(step));
  }
  void Cancel(StepId id) override { clock_.Cancel(id); }
  [[nodiscard]] platform::Duration Now() const override { return clock_.Now(); }

 private:
  platform::ManualTimerService& clock_;
};

}  // namespace testing_support
