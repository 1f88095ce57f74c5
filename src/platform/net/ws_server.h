// The WebSocket listener: an HTTP server whose every path upgrades GET requests to WebSocket (plain or over
// TLS). Each data message, text or binary, carries one message (2-byte id and body); the server writes binary
// messages only.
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

namespace boost::asio::ssl {
class context;
}

namespace platform::net {

class AcceptLoop;
class ConnSet;
class IoPool;

// Largest request header the HTTP layer reads.
inline constexpr size_t kHttpHeaderLimit = 1024;

class WsServer {
 public:
  // `notify` (the game module) receives "NewAgent" and "CloseAgent" for every connection.
  WsServer(std::shared_ptr<IoPool> pool, ListenerOptions options, const Processor& processor,
           CallServer& notify);
  ~WsServer();
  WsServer(const WsServer&) = delete;
  WsServer& operator=(const WsServer&) = delete;

  // Listens, loads the certificate when one is configured, and starts accepting; the error text on failure.
  [[nodiscard]] std::optional<std::string> Start();
  // Closes the listener and every connection (no close frame), and returns when every request, read loop and
  // "CloseAgent" is done. Runs once; the destructor runs it too.
  void Close();

  [[nodiscard]] size_t ConnectionCount() const;
  [[nodiscard]] uint16_t Port() const;

 private:
  std::shared_ptr<IoPool> pool_;
  ListenerOptions options_;
  const Processor& processor_;
  std::shared_ptr<ConnSet> set_;
  std::shared_ptr<boost::asio::ssl::context> tls_;  // Null without TLS.
  std::shared_ptr<AcceptLoop> accept_;
  bool closed_ = false;
};

}  // namespace platform::net
