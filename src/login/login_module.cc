#include "login/login_module.h"

#include "common.pb.h"
#include "conf/conf.h"
#include "msg/msg_args.h"
#include "platform/agent.h"
#include "platform/log_format.h"
#include "platform/logger.h"

namespace login {
namespace {

// Touches no shared state: the game module does the login itself, on the same thread (the connection's
// shard), so that the connection's next message already finds it logged in.
void loginHandler(platform::CallServer& gameRpc, const platform::Args& args) {
  const auto [message, agent] = msg::UnpackMessageArgs<ResLogin>(args);
  platform::log::Debug("loginHandler: [{} {}]", *message, *agent);
  (void)gameRpc.Dispatch("handleAuth", args);
}

}  // namespace

Module::Module(platform::TimerService& timers, platform::CallServer& gameRpc)
    : SkeletonModule("login", timers, conf::ChanRPCLen, conf::TimerDispatcherLen) {
  ChanRPC().Register(platform::KeyOf<ResLogin>(),
                     [&gameRpc](const platform::Args& args) { loginHandler(gameRpc, args); });
}

Module::~Module() = default;

}  // namespace login
