#include "game/game_module.h"

#include <stdexcept>

#include "common.pb.h"
#include "game/handler.h"
#include "game/registry.h"
#include "msg/msg_args.h"

namespace game {
namespace {

using platform::AgentPtr;
using platform::Args;

// The registry has no lock of its own: a call that reached it from another thread would race with the module.
// Such a call is refused (and logged by the run loop) before it touches anything.
void assertOnModuleThread(const platform::Skeleton& skeleton, const std::string& what) {
  if (!skeleton.OnModuleThread()) throw std::logic_error(what + " called off the game module's thread");
}

void registerOnModuleThread(platform::Skeleton& skeleton, const std::string& key, platform::Handler handler) {
  skeleton.ChanRPC().Register(key, [&skeleton, key, handler = std::move(handler)](const Args& args) {
    assertOnModuleThread(skeleton, key);
    handler(args);
  });
}

// Files a message handler under its message type.
template <typename M>
void Handler(platform::Skeleton& skeleton,
             std::function<void(const std::shared_ptr<M>&, const AgentPtr&)> handler) {
  registerOnModuleThread(skeleton, platform::KeyOf<M>(), [handler = std::move(handler)](const Args& args) {
    const auto [message, agent] = msg::UnpackMessageArgs<M>(args);
    handler(message, agent);
  });
}

}  // namespace

Module::Module(platform::TimerService& timers, events::EventChan& events) : SkeletonModule("game", timers) {
  platform::Skeleton& sk = skeleton();
  registry_ = std::make_unique<Registry>([&sk](platform::Duration delay, std::function<void()> callback) {
    sk.After(delay, [&sk, callback = std::move(callback)] {
      assertOnModuleThread(sk, "module timer");
      callback();
    });
  });
  Registry& reg = *registry_;

  registerOnModuleThread(sk, "NewAgent",
                         [&reg](const Args& args) { reg.rpcNewAgent(msg::UnpackAgentArg(args)); });
  registerOnModuleThread(sk, "CloseAgent",
                         [&reg](const Args& args) { reg.rpcCloseAgent(msg::UnpackAgentArg(args)); });
  registerOnModuleThread(sk, "handleAuth", [&reg](const Args& args) {
    const auto [message, agent] = msg::UnpackMessageArgs<ResLogin>(args);
    reg.handleAuth(*message, agent);
  });
  Handler<ResPlayerOptAction>(sk,
                              [&events](const std::shared_ptr<ResPlayerOptAction>& m, const AgentPtr& agent) {
                                handlePlayerOptAction(events, m, agent);
                              });
  Handler<ResHeartBeat>(
      sk, [](const std::shared_ptr<ResHeartBeat>& m, const AgentPtr& agent) { handleHeartBeat(*m, *agent); });
}

Module::~Module() = default;

void Module::SetOnAgentClosed(std::function<void(const platform::AgentPtr&)> hook) {
  registry_->SetOnAgentClosed(std::move(hook));
}

size_t Module::PendingCount() const { return registry_->PendingCount(); }
size_t Module::AuthedCount() const { return registry_->AuthedCount(); }

}  // namespace game
