// The connections of one listener. Two views of them:
//  - the members: admitted connections whose read loop has not ended; their number is bounded by MaxConnNum
//    and is what the console shows;
//  - the live sessions: every socket the listener accepted that still has I/O pending, admitted or not (an
//    HTTP request being read, a writer flushing after its read loop ended). Stopping closes all of them and
//    waits until they are gone and every "CloseAgent" call has run.
//   With MaxConnPerIP set, the live sessions of one peer address are bounded too (behind a proxy every client
//   has the proxy's address, so the proxy's own limit is the one to use there).
// It also carries the connection notices to the game module: "NewAgent" on admission, "CloseAgent" on leave.
//
// Thread safety: every member function is safe to call from any thread.
#pragma once

#include <boost/asio/ip/address.hpp>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "platform/call_server.h"

namespace platform::net {

class Connection;

class ConnSet : public std::enable_shared_from_this<ConnSet> {
 public:
  // `notify` receives "NewAgent" and "CloseAgent"; it must outlive Wait.
  explicit ConnSet(CallServer& notify);

  // The most members held at once, and the most live sessions of one peer address (0 or below: no limit); set
  // when the listener starts, before any session.
  void SetLimits(int maxConnNum, int maxConnPerIP);

  // Registers a freshly accepted socket from `peer`. False once stopping has begun, or when `peer` already
  // holds MaxConnPerIP live sessions ("too many connections from %v"): the caller closes the socket.
  [[nodiscard]] bool Track(const std::shared_ptr<Connection>& conn, const boost::asio::ip::address& peer);
  // The session has no I/O left; it is forgotten.
  void Untrack(const Connection* conn);

  // Makes the connection a member and hands "NewAgent" to the game module on the calling shard. False when
  // stopping or when MaxConnNum members are held ("too many connections"): the caller closes the socket at
  // once.
  [[nodiscard]] bool Admit(const std::shared_ptr<Connection>& conn);
  // The member's read loop has ended and its close has begun: it leaves the members, then "CloseAgent" runs
  // on the calling shard. A failed call is an error line, except once stopping has begun.
  void Leave(const std::shared_ptr<Connection>& conn);

  // Refuses every later session, drops the members and closes every live socket at once.
  void StopAll();
  // Blocks until no session is live. REQUIRES: StopAll has run, or
  // the sessions end by themselves. Never call it from an I/O thread.
  void Wait();

  [[nodiscard]] size_t MemberCount() const;

 private:
  CallServer& notify_;

  mutable std::mutex mu_;
  std::condition_variable idle_;
  struct Session {
    std::shared_ptr<Connection> conn;
    boost::asio::ip::address peer;
  };

  size_t maxConnNum_ = 0;                                // Guarded by mu_.
  size_t maxConnPerIP_ = 0;                              // Guarded by mu_. 0: no limit.
  bool stopping_ = false;                                // Guarded by mu_.
  std::unordered_set<const Connection*> members_;        // Guarded by mu_.
  std::unordered_map<const Connection*, Session> live_;  // Guarded by mu_.
  // Guarded by mu_. Live sessions per peer address, kept only with a MaxConnPerIP; no entry at zero.
  std::unordered_map<boost::asio::ip::address, size_t> perPeer_;
};

}  // namespace platform::net
