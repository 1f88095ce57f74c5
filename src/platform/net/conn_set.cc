#include "platform/net/conn_set.h"

#include <algorithm>
#include <vector>

#include "platform/logger.h"
#include "platform/net/connection.h"

namespace platform::net {

ConnSet::ConnSet(CallServer& notify) : notify_(notify) {}

void ConnSet::SetLimits(int maxConnNum, int maxConnPerIP) {
  std::lock_guard lock(mu_);
  maxConnNum_ = static_cast<size_t>(std::max(maxConnNum, 0));
  maxConnPerIP_ = static_cast<size_t>(std::max(maxConnPerIP, 0));
}

bool ConnSet::Track(const std::shared_ptr<Connection>& conn, const boost::asio::ip::address& peer) {
  {
    std::lock_guard lock(mu_);
    if (stopping_) return false;
    if (maxConnPerIP_ == 0) {
      live_.emplace(conn.get(), Session{conn, peer});
      return true;
    }
    size_t& held = perPeer_[peer];
    if (held < maxConnPerIP_) {
      ++held;
      live_.emplace(conn.get(), Session{conn, peer});
      return true;
    }
  }
  log::Debug("too many connections from {}", peer.to_string());
  return false;
}

void ConnSet::Untrack(const Connection* conn) {
  std::shared_ptr<Connection> last;  // Released outside the lock: it may be the connection's last reference.
  {
    std::lock_guard lock(mu_);
    auto it = live_.find(conn);
    if (it == live_.end()) return;
    if (maxConnPerIP_ > 0) {
      auto peer = perPeer_.find(it->second.peer);
      if (--peer->second == 0) perPeer_.erase(peer);
    }
    last = std::move(it->second.conn);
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
  bool stopping = false;
  {
    std::lock_guard lock(mu_);
    members_.erase(conn.get());
    stopping = stopping_;
  }
  // On the connection's shard, after every message of the connection has been handled there. A connection
  // the stop itself closes may find the game module stopped already: that is the stop, not an error.
  if (Status closed = notify_.Dispatch("CloseAgent", Args{AgentPtr(conn)}); !closed.ok() && !stopping) {
    log::Error("call CloseAgent error: {}", closed.error());
  }
}

void ConnSet::StopAll() {
  std::vector<std::shared_ptr<Connection>> open;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    members_.clear();
    for (const auto& [ptr, session] : live_) open.push_back(session.conn);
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
