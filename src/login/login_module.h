// The login module: its one handler passes ResLogin on to the game module as "handleAuth".
#pragma once

#include <memory>
#include <string>

#include "platform/call_server.h"
#include "platform/module.h"
#include "platform/skeleton.h"

namespace login {

class Module final : public platform::Module {
 public:
  Module(platform::TimerService& timers, platform::CallServer& gameRpc);
  ~Module() override;

  void OnInit() override {}
  void Run(std::stop_token closeSig) override { skeleton_->Run(closeSig); }
  void OnDestroy() override {}
  [[nodiscard]] std::string Name() const override { return "login"; }

  platform::CallServer& ChanRPC() { return skeleton_->ChanRPC(); }

 private:
  std::unique_ptr<platform::Skeleton> skeleton_;
};

}  // namespace login
