// A listening socket and its accept loop, shared by the TCP and the WebSocket listener. A temporary accept
// failure is logged ("accept error: %v; retrying in %v") and retried after a back-off that starts at 5 ms,
// doubles with each consecutive failure up to 1 s, and resets on success; any other failure ends the loop.
// Every accepted socket gets its options here, once for both listeners (with and without TLS).
//
// Thread safety: Listen, Start and Close are called by the owning server, from one thread at a time; the
// loop itself runs on its own strand.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/shard.h"
#include "platform/status.h"

namespace platform::net {

inline constexpr std::chrono::milliseconds kAcceptFirstDelay{5};
inline constexpr std::chrono::seconds kAcceptMaxDelay{1};
// The send buffer of an accepted socket. Left alone, Linux grows it to megabytes for a client that does not
// read, and the outgoing queue (PendingWriteNum messages) only starts to fill once that is full; capped, a
// stalled client holds at most the queue and this much (which the kernel doubles for its bookkeeping).
inline constexpr int kConnSendBuffer = 64 * 1024;

// The wait after a temporary failure, given the previous wait (zero after a success).
[[nodiscard]] std::chrono::nanoseconds NextAcceptDelay(std::chrono::nanoseconds previous);
// Whether an accept failure is worth retrying (descriptor or memory shortage, an aborted or reset handshake).
[[nodiscard]] bool IsTemporaryAcceptError(const boost::system::error_code& ec);

// Where a listener listens.
struct ListenEndpoint {
  boost::asio::ip::tcp::endpoint endpoint;
  // The host was empty: the endpoint is [::] with IPv4 clients admitted too (v6-only off), or 0.0.0.0 on a
  // machine without IPv6.
  bool bothFamilies = false;
};

// Splits "host:port" ("[::1]:80", ":3563") and resolves the host; the port is decimal digits only, 0..65535.
// The error is the fatal line's text ("listen tcp ADDR: invalid port").
[[nodiscard]] Result<ListenEndpoint> ResolveListenAddr(const std::string& addr);

// The peer's address (the unspecified address once the socket is gone); an IPv4 client of a dual-stack
// listener has its IPv4 address, not the mapped one.
[[nodiscard]] boost::asio::ip::address PeerAddress(const boost::asio::ip::tcp::socket& socket);
// The peer as RemoteAddr gives it: "127.0.0.1:5000", "[::1]:5000"; "unknown" once the socket is gone.
[[nodiscard]] std::string PeerText(const boost::asio::ip::tcp::socket& socket);

// Opens, binds (reusing the address) and listens; the error text on failure ("listen tcp ADDR: ...").
[[nodiscard]] Status OpenListener(boost::asio::ip::tcp::acceptor& acceptor, const std::string& addr);

class AcceptLoop : public std::enable_shared_from_this<AcceptLoop> {
 public:
  // Each accepted socket lives on the next shard of the pool in turn; it is handed to `onAccept` with that
  // shard's index, on the loop's strand.
  using OnAccept = std::function<void(boost::asio::ip::tcp::socket, size_t shard)>;

  AcceptLoop(ShardPool& pool, OnAccept onAccept);

  // Opens the listening socket; the error text on failure ("listen tcp ADDR: ...").
  [[nodiscard]] Status Listen(const std::string& addr);
  [[nodiscard]] uint16_t Port() const { return port_; }
  void Start();
  // Closes the listener and waits until the loop has ended.
  void Close();

 private:
  void doAccept();
  void onAccept(const boost::system::error_code& ec, boost::asio::ip::tcp::socket socket, size_t shard);

  ShardPool& pool_;
  const OnAccept onAccept_;
  boost::asio::strand<boost::asio::io_context::executor_type> strand_;
  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::steady_timer backoff_;
  uint16_t port_ = 0;  // Set by Listen.

  // Owned by the strand.
  std::chrono::nanoseconds delay_{0};
  bool closed_ = false;

  std::mutex mu_;
  std::condition_variable ended_;
  bool running_ = false;  // Guarded by mu_.
};

}  // namespace platform::net
