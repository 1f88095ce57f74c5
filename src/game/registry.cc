#include "game/registry.h"

#include <ctime>

#include "common.pb.h"
#include "msg/msg.h"
#include "platform/logger.h"
#include "store/store.h"
#include "user/user_data.h"

namespace game {
namespace {

// The refusal of a login while the store's queue is full.
constexpr int32_t LoginErrorStoreBusy = 1;
constexpr const char* kStoreBusyText = "the server's user store is not keeping up; log in again later";

}  // namespace

Registry::Registry(After after, Sessions* sessions, store::Store* store, RunOn runOn)
    : after_(std::move(after)),
      ownSessions_(sessions == nullptr ? std::make_unique<Sessions>() : nullptr),
      sessions_(sessions == nullptr ? *ownSessions_ : *sessions),
      store_(store),
      runOn_(std::move(runOn)) {}

void Registry::rpcNewAgent(const platform::AgentPtr& agent) {
  pendingConns_[agent.get()] = PendingConn{agent, static_cast<int64_t>(std::time(nullptr)), 0};
  pendingCount_.store(pendingConns_.size(), std::memory_order_relaxed);
  // The timer holds the agent weakly: an agent that is gone has had its close handled and is no longer
  // pending.
  after_(LoginTimeout, [this, weak = std::weak_ptr<platform::Agent>(agent)] { checkTimeout(weak); });
}

void Registry::checkTimeout(const std::weak_ptr<platform::Agent>& weak) {
  const platform::AgentPtr agent = weak.lock();
  if (agent == nullptr) return;
  auto it = pendingConns_.find(agent.get());
  if (it == pendingConns_.end()) return;
  platform::log::Debug("Connection timeout without auth, closing...");
  agent->CloseFor(platform::CloseReason::LoginTimeout);
  pendingConns_.erase(it);
  pendingCount_.store(pendingConns_.size(), std::memory_order_relaxed);
}

void Registry::handleAuth(const ResLogin& message, const platform::AgentPtr& agent) {
  platform::log::Debug("handleAuth: nikeName={}, userId={}", message.nikename(), message.userid());
  // Only a pending connection logs in: a second login, or one that arrives after the time-out or the close,
  // goes unanswered.
  auto pending = pendingConns_.find(agent.get());
  if (pending == pendingConns_.end()) return;
  if (store_ != nullptr) return storeLogin(message, agent);
  pendingConns_.erase(pending);
  pendingCount_.store(pendingConns_.size(), std::memory_order_relaxed);

  platform::AgentPtr previous = sessions_.Bind(message.userid(), agent);
  if (previous) previous->Close();
  loggedIn_[agent.get()] = message.userid();
  loginCount_.store(loginCount_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  // Seats kept for the user are handed back with its record, and the answer comes from there.
  if (resume_ && resume_(message, agent, previous)) return;

  agent->SetUserData(user::NewLoginRecord(message.userid(), message.nikename()));
  user::SendLoginAnswer(*agent, *user::GetUserInfoById(message.userid(), *agent));
}

void Registry::storeLogin(const ResLogin& message, const platform::AgentPtr& agent) {
  // A refused login leaves the connection pending: it may log in again before its time-out.
  if (!store_->AdmitLogin()) {
    ReqLogin answer;
    answer.set_nikename(message.nikename());
    answer.set_userid(message.userid());
    answer.set_gamestatus("online");
    answer.mutable_error()->set_error_code(LoginErrorStoreBusy);
    answer.mutable_error()->set_error_msg(kStoreBusyText);
    agent->Send(answer);
    return;
  }
  pendingConns_.erase(agent.get());
  pendingCount_.store(pendingConns_.size(), std::memory_order_relaxed);
  msg::Processor().Hold(*agent);
  const platform::AgentPtr previous = sessions_.Bind(message.userid(), agent);
  loggedIn_[agent.get()] = message.userid();

  const size_t shard = agent->Shard();
  auto read = [this, shard, agent, message, previous] {
    store_->Login(message.userid(), message.nikename(),
                  [this, shard, agent, message, previous](int64_t points) {
                    runOn_(shard, [this, agent, message, previous, points] {
                      finishStoreLogin(message, agent, previous, points);
                    });
                  });
  };
  if (previous == nullptr) return read();
  previous->Close();
  runOn_(previous->Shard(), std::move(read));
}

void Registry::finishStoreLogin(const ResLogin& message, const platform::AgentPtr& agent,
                                const platform::AgentPtr& previous, int64_t points) {
  // A connection that closed while its points were read is gone from loggedIn_; its held messages go with it.
  auto it = loggedIn_.find(agent.get());
  if (it == loggedIn_.end() || it->second != message.userid()) return;
  // Seats kept for the user come back with the record the tables hold, whose points are the newest.
  if (!(resume_ && resume_(message, agent, previous))) {
    std::shared_ptr<user::UserData> record = user::NewLoginRecord(message.userid(), message.nikename());
    record->Points = points;
    record->Store = store_;
    agent->SetUserData(record);
    user::SendLoginAnswer(*agent, *record);
  }
  msg::Processor().Release(agent);
}

void Registry::rpcCloseAgent(const platform::AgentPtr& agent) {
  pendingConns_.erase(agent.get());
  pendingCount_.store(pendingConns_.size(), std::memory_order_relaxed);
  // The table logic hears of the close while the user's session still names this connection: a login of the
  // same user on another shard meanwhile takes the seats over as its previous connection's, and one after the
  // unbinding finds them kept.
  if (onAgentClosed_) onAgentClosed_(agent);
  if (auto it = loggedIn_.find(agent.get()); it != loggedIn_.end()) {
    sessions_.Unbind(it->second, *agent);
    loggedIn_.erase(it);
  }
}

}  // namespace game
