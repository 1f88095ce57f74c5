// The login module: its one handler passes ResLogin on to the game module as "handleAuth".
#pragma once

#include <memory>
#include <string>

#include "platform/call_server.h"
#include "platform/skeleton_module.h"

namespace login {

class Module final : public platform::SkeletonModule {
 public:
  Module(platform::TimerService& timers, platform::CallServer& gameRpc);
  ~Module() override;
};

}  // namespace login
