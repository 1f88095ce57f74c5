// The hall module: the lobby notices and the Teen Patti requests it queues as game events.
#pragma once

#include <memory>
#include <string>

#include "events/event.h"
#include "platform/call_server.h"
#include "platform/module.h"
#include "platform/skeleton.h"

namespace hall {

class Module final : public platform::Module {
 public:
  Module(platform::TimerService& timers, events::EventChan& events);
  ~Module() override;

  void OnInit() override {}
  void Run(std::stop_token closeSig) override { skeleton_->Run(closeSig); }
  void OnDestroy() override {}
  [[nodiscard]] std::string Name() const override { return "hall"; }

  platform::CallServer& ChanRPC() { return skeleton_->ChanRPC(); }

 private:
  std::unique_ptr<platform::Skeleton> skeleton_;
};

}  // namespace hall
