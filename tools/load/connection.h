// One client connection of the load tool: WebSocket (plain or TLS) or TCP with the length framing. It
// connects, upgrades, reads messages and hands each to its handler, and writes messages in the order they
// were sent. The client side of the protocol lives here and in wire.h only.
//
// Thread safety: confined to the thread that runs its io_context (the tool runs one thread per io_context).
// Start, Send and Close must be called on that thread; the handler is called on it.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "options.h"
#include "wire.h"

namespace boost::asio::ssl {
class context;
}

namespace load {

// Where every connection of a run goes. Constant after construction.
struct Target {
  boost::asio::ip::tcp::endpoint endpoint;
  std::string host;  // as given, for the Host header and TLS server name
  Transport transport = Transport::Ws;
  std::string path = "/";
  std::shared_ptr<boost::asio::ssl::context> tls;  // set for Transport::Wss; verifies nothing
};

// Builds the TLS context for --wss: any certificate is accepted.
[[nodiscard]] std::shared_ptr<boost::asio::ssl::context> MakeUnverifiedTlsContext();

class ConnectionHandler {
 public:
  virtual ~ConnectionHandler() = default;
  // Connected, and upgraded for WebSocket.
  virtual void OnOpen() = 0;
  // One message; `body` is valid during the call only.
  virtual void OnMessage(MsgId id, std::string_view body) = 0;
  // The connection failed or the server closed it: `what` says which step failed and why. Never called after
  // Close.
  virtual void OnClosed(const std::string& what) = 0;
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // `handler` must outlive every handler of the io_context.
  [[nodiscard]] static std::shared_ptr<Connection> Make(boost::asio::io_context& ioc, const Target& target,
                                                        ConnectionHandler* handler);
  virtual ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  virtual void Start() = 0;
  // Encodes and queues the message; false (nothing sent) when it would exceed the message limit or the
  // connection is closed.
  bool Send(MsgId id, const google::protobuf::MessageLite& msg);
  // Closes the socket at once; queued messages are dropped and the handler hears nothing more.
  void Close();
  [[nodiscard]] bool IsOpen() const { return open_ && !closed_; }
  [[nodiscard]] uint64_t BytesSent() const { return bytesSent_; }

 protected:
  Connection(const Target& target, ConnectionHandler* handler);

  // Writes queue_.front() onwards; calls onWritten when done.
  virtual void startWrite() = 0;
  virtual void closeSocket() = 0;
  [[nodiscard]] virtual Framing framing() const = 0;

  void onWritten(const boost::system::error_code& ec, size_t frames);
  // Reports the first failure to the handler (unless Close came first) and closes.
  void fail(std::string_view step, const boost::system::error_code& ec);
  void failWith(const std::string& what);
  void opened();
  // Splits and delivers one payload; false (after failing) when it is malformed.
  bool deliver(std::string_view payload);

  const Target& target_;
  ConnectionHandler* const handler_;
  std::deque<std::string> queue_;
  bool writing_ = false;
  bool open_ = false;
  bool closed_ = false;
  uint64_t bytesSent_ = 0;
};

}  // namespace load
