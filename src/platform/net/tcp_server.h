// The TCP listener: plain TCP clients whose messages are length-prefixed frames (see frame.h).
//
// Thread safety: Start and Close are called by the gate module's thread; ConnectionCount and Port are safe to
// call from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/call_server.h"
#include "platform/net/options.h"
#include "platform/processor.h"

namespace platform::net {

class AcceptLoop;
class ConnSet;
class IoPool;

class TcpServer {
 public:
  // `notify` (the game module) receives "NewAgent" and "CloseAgent" for every connection.
  TcpServer(std::shared_ptr<IoPool> pool, ListenerOptions options, const Processor& processor,
            CallServer& notify);
  ~TcpServer();
  TcpServer(const TcpServer&) = delete;
  TcpServer& operator=(const TcpServer&) = delete;

  // Listens and starts accepting; the error text when the address cannot be used.
  [[nodiscard]] std::optional<std::string> Start();
  // Closes the listener and every connection, and returns when each read loop and its "CloseAgent" are done.
  // Runs once; the destructor runs it too.
  void Close();

  [[nodiscard]] size_t ConnectionCount() const;
  // The bound port (useful with port 0).
  [[nodiscard]] uint16_t Port() const;

 private:
  std::shared_ptr<IoPool> pool_;
  ListenerOptions options_;
  const Processor& processor_;
  std::shared_ptr<ConnSet> set_;
  std::shared_ptr<AcceptLoop> accept_;
  bool closed_ = false;
};

}  // namespace platform::net
