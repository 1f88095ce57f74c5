/*
 * Routes connection and login calls to the registry that owns the connection, and passes player
 * actions and client seeds on to the event sink. There is either one registry on the module's own
 * thread or one for each shard, and all share a single Sessions object, through which a user is
 * found whichever shard holds the connection. Calls arrive through ChanRPC, are unpacked into an
 * agent and, for some, a message, and reach a registry only through registryFor, which checks the
 * thread.
 */
#include "game/game_module.h"

#include <fmt/format.h>

#include <stdexcept>

#include "common.pb.h"
#include "conf/conf.h"
#include "game/handler.h"
#include "game/registry.h"
#include "game/sessions.h"
#include "msg/msg_args.h"
#include "store/store.h"

namespace game {
namespace {

using platform::AgentPtr;
using platform::Args;

}  // namespace

Module::Module(platform::TimerService& timers, events::EventSink& events)
    : SkeletonModule("game", timers, conf::ChanRPCLen, conf::TimerDispatcherLen),
      sessions_(std::make_unique<Sessions>()) {
  platform::Skeleton& sk = skeleton();
  auto after = [&sk](platform::Duration delay, std::function<void()> callback) {
    sk.After(delay, std::move(callback));
  };
  registries_.push_back(Owned{std::make_unique<Registry>(after, sessions_.get()),
                              [&sk] { return sk.OnModuleThread(); }, "the game module's thread"});
  // The handlers look into registries_, so it is filled first.
  registerHandlers(events);
}

Module::Module(platform::TimerService& timers, platform::ShardPool& shards, events::EventSink& events,
               store::Store* store)
    : SkeletonModule("game", timers, conf::ChanRPCLen, conf::TimerDispatcherLen),
      sessions_(std::make_unique<Sessions>()) {
  auto runOn = [&shards](size_t shard, std::function<void()> fn) { shards.At(shard).Post(std::move(fn)); };
  // Entry i must belong to shard i, because registryFor uses the agent's shard number as the
  // index. The callbacks hold the pool and its shards by reference, so the pool has to outlive
  // them.
  for (size_t i = 0; i < shards.Size(); ++i) {
    platform::Shard& shard = shards.At(i);
    auto after = [&shard](platform::Duration delay, std::function<void()> callback) {
      shard.Timers().Arm(delay, std::move(callback));
    };
    registries_.push_back(Owned{std::make_unique<Registry>(after, sessions_.get(), store, runOn),
                                [&shard] { return shard.OnThread(); }, fmt::format("shard {}'s thread", i)});
  }
  if (store != nullptr) {
    // The session is released once its writes are queued: on its shard, after what that shard is doing.
    store->SetRemoteLogin([this, runOn](const std::string& userId, std::function<void()> release) {
      const AgentPtr agent = sessions_->Find(userId);
      if (agent == nullptr) {
        // A dropped user's kept seats end before the other server reads its record.
        if (keptSeats_ && keptSeats_(userId, release)) return;
        return release();
      }
      agent->Close();
      runOn(agent->Shard(), std::move(release));
    });
  }
  registerHandlers(events);
}

// Defaulted here, where Sessions and Registry are complete types, as unique_ptr needs to delete
// them.
Module::~Module() = default;

// A shard number past the end falls back to entry 0, which is how the single registry serves
// agents of any shard. The parameter what only feeds the error, as in "handleAuth called off shard
// 2's thread".
Registry& Module::registryFor(const platform::Agent& agent, const std::string& what) {
  // A registry has no lock of its own: a call that reached it from another thread would race with its
  // owner. Such a call is refused (and logged) before it touches anything.
  const size_t shard = agent.Shard() < registries_.size() ? agent.Shard() : 0;
  Owned& owned = registries_[shard];
  if (!owned.onOwnerThread()) throw std::logic_error(what + " called off " + owned.owner);
  return *owned.registry;
}

// Two of the handlers keep a reference to events, so the sink must outlive their registration.
void Module::registerHandlers(events::EventSink& events) {
  platform::CallServer& rpc = ChanRPC();
  rpc.Register("NewAgent", [this](const Args& args) {
    const AgentPtr agent = msg::UnpackAgentArg(args);
    registryFor(*agent, "NewAgent").rpcNewAgent(agent);
  });
  rpc.Register("CloseAgent", [this](const Args& args) {
    const AgentPtr agent = msg::UnpackAgentArg(args);
    registryFor(*agent, "CloseAgent").rpcCloseAgent(agent);
  });
  rpc.Register("handleAuth", [this](const Args& args) {
    const auto [message, agent] = msg::UnpackMessageArgs<ResLogin>(args);
    registryFor(*agent, "handleAuth").handleAuth(*message, agent);
  });
  // The message handlers touch no registry state; they are filed under their message types.
  rpc.Register(platform::KeyOf<ResPlayerOptAction>(), [&events](const Args& args) {
    const auto [message, agent] = msg::UnpackMessageArgs<ResPlayerOptAction>(args);
    handlePlayerOptAction(events, message, agent);
  });
  rpc.Register(platform::KeyOf<ResClientSeed>(), [&events](const Args& args) {
    const auto [message, agent] = msg::UnpackMessageArgs<ResClientSeed>(args);
    handleClientSeed(events, message, agent);
  });
  rpc.Register(platform::KeyOf<ResHeartBeat>(), [](const Args& args) {
    const auto [message, agent] = msg::UnpackMessageArgs<ResHeartBeat>(args);
    handleHeartBeat(*message, *agent);
  });
}

void Module::SetResume(Registry::Resume hook) {
  // The hook is passed on without a move, since each registry needs a whole one.
  for (Owned& owned : registries_) owned.registry->SetResume(hook);
}

void Module::SetOnAgentClosed(std::function<void(const platform::AgentPtr&)> hook) {
  for (Owned& owned : registries_) owned.registry->SetOnAgentClosed(hook);
}

// The registries are read one after another, so while shards are running the sum need not match
// any single moment.
size_t Module::PendingCount() const {
  size_t n = 0;
  for (const Owned& owned : registries_) n += owned.registry->PendingCount();
  return n;
}

// Not a sum like the other counts, because the registries share one Sessions.
size_t Module::AuthedCount() const { return sessions_->Count(); }

bool Module::HasSession(const std::string& userId) const { return sessions_->Find(userId) != nullptr; }

uint64_t Module::LoginCount() const {
  uint64_t n = 0;
  for (const Owned& owned : registries_) n += owned.registry->LoginCount();
  return n;
}

}  // namespace game
