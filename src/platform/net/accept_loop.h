// A listening socket and its accept loop, shared by the TCP and the WebSocket listener. A temporary accept
// failure is logged ("accept error: %v; retrying in %v") and retried after a back-off that starts at 5 ms,
// doubles with each consecutive failure up to 1 s, and resets on success; any other failure ends the loop.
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

// The wait after a temporary failure, given the previous wait (zero after a success).
[[nodiscard]] std::chrono::nanoseconds NextAcceptDelay(std::chrono::nanoseconds previous);
// Whether an accept failure is worth retrying (descriptor or memory shortage, an aborted or reset handshake).
[[nodiscard]] bool IsTemporaryAcceptError(const boost::system::error_code& ec);

// Splits "host:port" ("[::1]:80", ":3563") and resolves it; an empty host means every IPv4 interface.
[[nodiscard]] Result<boost::asio::ip::tcp::endpoint> ResolveListenAddr(const std::string& addr);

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
