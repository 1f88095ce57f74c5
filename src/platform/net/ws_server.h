// The WebSocket listener: an HTTP server whose every path upgrades GET requests to WebSocket (plain or over
// TLS). Each data message, text or binary, carries one message (2-byte id and body); the server writes binary
// messages only.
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

namespace boost::asio::ssl {
class context;
}

namespace platform::net {

// Largest request header block (request line, fields and the empty line that ends them) the HTTP layer
// reads; a longer one closes the connection without an answer.
inline constexpr size_t kHttpHeaderLimit = 1024;

class WsServer final : public Listener {
 public:
  // `notify` (the game module) receives "NewAgent" and "CloseAgent" for every connection.
  WsServer(std::shared_ptr<ShardPool> pool, ListenerOptions options, const Processor& processor,
           CallServer& notify);
  ~WsServer();

  // Listens, loads the certificate when one is configured, and starts accepting; the error text on failure.
  [[nodiscard]] Status Start();

 private:
  std::shared_ptr<boost::asio::ssl::context> tls_;  // Null without TLS.
};

}  // namespace platform::net
