#include "login/login_module.h"

#include <chrono>

#include "common.pb.h"
#include "conf/conf.h"
#include "login/login_token.h"
#include "msg/msg_args.h"
#include "platform/agent.h"
#include "platform/log_format.h"
#include "platform/logger.h"

namespace login {
namespace {

int64_t unixSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void refuse(platform::Agent& agent, const std::string& why) {
  ReqLogin answer;
  answer.mutable_error()->set_error_code(LoginRefusedCode);
  answer.mutable_error()->set_error_msg(why);
  agent.Send(answer);
  agent.Close();
}

// Touches no shared state: the game module does the login itself, on the same thread (the connection's
// shard), so that the connection's next message already finds it logged in.
void loginHandler(platform::CallServer& gameRpc, const std::string& secret, const platform::Args& args) {
  const auto [message, agent] = msg::UnpackMessageArgs<ResLogin>(args);
  if (message->token().empty()) {
    platform::log::Debug("loginHandler: [{} {}]", *message, *agent);
  } else {
    ResLogin shown = *message;  // A token is a credential: it never reaches the log.
    shown.clear_token();
    platform::log::Debug("loginHandler: [{} {}]", shown, *agent);
  }
  if (!secret.empty()) {
    if (platform::Status ok = CheckLoginToken(secret, message->userid(), message->token(), unixSeconds());
        !ok.ok()) {
      platform::log::Debug("login of {} refused: {}", *agent, ok.error());
      refuse(*agent, ok.error());
      return;
    }
  }
  (void)gameRpc.Dispatch("handleAuth", args);
}

}  // namespace

Module::Module(platform::TimerService& timers, platform::CallServer& gameRpc, std::string loginSecret)
    : SkeletonModule("login", timers, conf::ChanRPCLen, conf::TimerDispatcherLen) {
  ChanRPC().Register(platform::KeyOf<ResLogin>(),
                     [&gameRpc, secret = std::move(loginSecret)](const platform::Args& args) {
                       loginHandler(gameRpc, secret, args);
                     });
}

Module::~Module() = default;

}  // namespace login
