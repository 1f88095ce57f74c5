// What the TCP and WebSocket listeners share: the accept loop, the connection set, the settings a new
// connection is made with, and the stop that closes the listener and waits for every connection.
//
// Thread safety: Close is called by the gate module's thread; ConnectionCount and Port are safe to call from
// any thread.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/call_server.h"
#include "platform/net/connection.h"
#include "platform/net/listener_stats.h"
#include "platform/net/options.h"
#include "platform/processor.h"

namespace platform::net {

class AcceptLoop;
class ConnSet;

class Listener {
 public:
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Closes the listener and every connection, and returns when every read loop and its "CloseAgent" are
  // done. Runs once. A derived listener runs it first thing in its destructor, before its own members go,
  // since the accept loop may still reach them until then.
  void Close();

  [[nodiscard]] size_t ConnectionCount() const;
  // The bound port (useful with port 0).
  [[nodiscard]] uint16_t Port() const;
  // The listener's figures; they outlive it as long as the reference is held.
  [[nodiscard]] std::shared_ptr<const ListenerStats> Stats() const { return stats_; }

 protected:
  // `notify` (the game module) receives "NewAgent" and "CloseAgent" for every connection.
  Listener(std::shared_ptr<ShardPool> pool, ListenerOptions options, const Processor& processor,
           CallServer& notify);
  ~Listener();

  // What every connection of this listener is made with.
  [[nodiscard]] Connection::Context connectionContext(size_t shard) const;

  std::shared_ptr<ShardPool> pool_;
  ListenerOptions options_;
  const Processor& processor_;
  std::shared_ptr<ConnSet> set_;
  std::shared_ptr<ListenerStats> stats_;
  std::shared_ptr<AcceptLoop> accept_;

 private:
  bool closed_ = false;
};

}  // namespace platform::net
