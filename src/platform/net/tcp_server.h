// The TCP listener: plain TCP clients whose messages are length-prefixed frames (see frame.h).
//
// Thread safety: Start and Close are called by the gate module's thread; ConnectionCount and Port are safe to
// call from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/call_server.h"
#include "platform/net/listener.h"
#include "platform/net/options.h"
#include "platform/processor.h"

namespace platform::net {

class TcpServer final : public Listener {
 public:
  // `notify` (the game module) receives "NewAgent" and "CloseAgent" for every connection.
  TcpServer(std::shared_ptr<ShardPool> pool, ListenerOptions options, const Processor& processor,
            CallServer& notify);
  ~TcpServer();

  // Listens and starts accepting; the error text when the address cannot be used.
  [[nodiscard]] Status Start();
};

}  // namespace platform::net
