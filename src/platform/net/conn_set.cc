#include "platform/net/conn_set.h"

#include <algorithm>
#include <vector>

#include "platform/logger.h"
#include "platform/net/connection.h"

namespace platform::net {

ConnSet::ConnSet(CallServer& notify) : notify_(notify) {}

void ConnSet::SetLimit(int maxConnNum) {
  std::lock_guard lock(mu_);
  maxConnNum_ = static_cast<size_t>(std::max(maxConnNum, 0));
}

bool ConnSet::Track(const std::shared_ptr<Connection>& conn) {
  std::lock_guard lock(mu_);
  if (stopping_) return false;
  live_.emplace(conn.get(), conn);
  return true;
}

void ConnSet::Untrack(const Connection* conn) {
  std::shared_ptr<Connection> last;  // Released outside the lock: it may be the connection's last reference.
  {
    std::lock_guard lock(mu_);
    auto it = live_.find(conn);
    if (it == live_.end()) return;
    last = std::move(it->second);
    live_.erase(it);
  }
  idle_.notify_all();
}

bool ConnSet::Admit(const std::shared_ptr<Connection>& conn) {
  {
    std::lock_guard lock(mu_);
    if (stopping_) return false;
    if (members_.size() >= maxConnNum_) {
      log::Debug("too many connections");
      conn->MarkCloseReason(CloseReason::TooMany);
      return false;
    }
    members_.insert(conn.get());
  }
  // Handled before the connection's first read, so the game module knows the agent before any of its
  // messages. Like a post, it is dropped when the module has stopped.
  (void)notify_.Dispatch("NewAgent", Args{AgentPtr(conn)});
  return true;
}

void ConnSet::Leave(const std::shared_ptr<Connection>& conn) {
  {
    std::lock_guard lock(mu_);
    members_.erase(conn.get());
  }
  // On the connection's shard, after every message of the connection has been handled there.
  if (Status closed = notify_.Dispatch("CloseAgent", Args{AgentPtr(conn)}); !closed.ok()) {
    log::Error("call CloseAgent error: {}", closed.error());
  }
}

void ConnSet::StopAll() {
  std::vector<std::shared_ptr<Connection>> open;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    members_.clear();
    for (const auto& [ptr, conn] : live_) open.push_back(conn);
  }
  for (const auto& conn : open) conn->Abort();
}

void ConnSet::Wait() {
  std::unique_lock lock(mu_);
  idle_.wait(lock, [this] { return live_.empty(); });
}

size_t ConnSet::MemberCount() const {
  std::lock_guard lock(mu_);
  return members_.size();
}

}  // namespace platform::net
