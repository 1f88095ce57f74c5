#include "login/login_module.h"

#include "common.pb.h"
#include "msg/msg_args.h"
#include "platform/agent.h"
#include "platform/log_format.h"
#include "platform/logger.h"

namespace login {
namespace {

// Runs on the login module's thread and touches no shared state: the game module does the login itself.
void loginHandler(platform::CallServer& gameRpc, const platform::Args& args) {
  const auto [message, agent] = msg::UnpackMessageArgs<ResLogin>(args);
  platform::log::Debug("loginHandler: [{} {}]", *message, *agent);
  gameRpc.Post("handleAuth", args);
}

}  // namespace

Module::Module(platform::TimerService& timers, platform::CallServer& gameRpc)
    : SkeletonModule("login", timers) {
  ChanRPC().Register(platform::KeyOf<ResLogin>(),
                     [&gameRpc](const platform::Args& args) { loginHandler(gameRpc, args); });
}

Module::~Module() = default;

}  // namespace login
