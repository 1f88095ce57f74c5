// A module whose whole run loop is a skeleton: login, game and hall. The concrete module registers its
// handlers on ChanRPC when it is built and adds nothing to the run loop.
#pragma once

#include <cstddef>
#include <memory>
#include <stop_token>
#include <string>
#include <utility>

#include "platform/call_server.h"
#include "platform/module.h"
#include "platform/skeleton.h"
#include "platform/timer_service.h"

namespace platform {

class SkeletonModule : public Module {
 public:
  // The two lengths bound the skeleton's queues (see Skeleton).
  SkeletonModule(std::string name, TimerService& timers, size_t chanRpcLen, size_t timerDispatcherLen)
      : name_(std::move(name)),
        skeleton_(std::make_unique<Skeleton>(timers, chanRpcLen, timerDispatcherLen)) {}

  void OnInit() override {}
  void Run(std::stop_token closeSig) override { skeleton_->Run(closeSig); }
  void OnDestroy() override {}
  [[nodiscard]] std::string Name() const override { return name_; }

  // The module's call server. Safe to call from any thread.
  CallServer& ChanRPC() { return skeleton_->ChanRPC(); }
  Skeleton& skeleton() { return *skeleton_; }

 private:
  const std::string name_;
  std::unique_ptr<Skeleton> skeleton_;
};

}  // namespace platform
