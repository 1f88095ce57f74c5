// The login module: its one handler passes ResLogin on to the game module as "handleAuth". With a login
// secret, only a login carrying a valid token (login_token.h) goes on; any other is answered with a ReqLogin
// carrying the error, and its connection is closed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/call_server.h"
#include "platform/skeleton_module.h"

namespace login {

// The error code of a refused login's MsgError.
inline constexpr int32_t LoginRefusedCode = 1;

class Module final : public platform::SkeletonModule {
 public:
  // `loginSecret`: "" lets every login through, as without a secret.
  Module(platform::TimerService& timers, platform::CallServer& gameRpc, std::string loginSecret = {});
  ~Module() override;
};

}  // namespace login
