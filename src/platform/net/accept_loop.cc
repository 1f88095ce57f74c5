#include "platform/net/accept_loop.h"

#include <fmt/format.h>

#include <boost/asio/post.hpp>
#include <cerrno>

#include "platform/logger.h"
#include "platform/net/options.h"

namespace platform::net {

namespace net = boost::asio;
using tcp = net::ip::tcp;

std::chrono::nanoseconds NextAcceptDelay(std::chrono::nanoseconds previous) {
  if (previous <= std::chrono::nanoseconds::zero()) return kAcceptFirstDelay;
  return std::min<std::chrono::nanoseconds>(previous * 2, kAcceptMaxDelay);
}

bool IsTemporaryAcceptError(const boost::system::error_code& ec) {
  if (ec.category() != boost::system::system_category()) return false;
  switch (ec.value()) {
    case EINTR:
    case EAGAIN:
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case ECONNABORTED:
    case ECONNRESET:
    case ETIMEDOUT:
      return true;
    default:
      return false;
  }
}

Result<tcp::endpoint> ResolveListenAddr(const std::string& addr) {
  const auto colon = addr.rfind(':');
  if (colon == std::string::npos) return Fail(fmt::format("listen tcp {}: missing port in address", addr));
  std::string host = addr.substr(0, colon);
  const std::string port = addr.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  net::io_context ioc;
  tcp::resolver resolver(ioc);
  boost::system::error_code ec;
  auto results = resolver.resolve(host.empty() ? "0.0.0.0" : host, port,
                                  tcp::resolver::passive | tcp::resolver::numeric_service, ec);
  if (ec || results.empty())
    return Fail(fmt::format("listen tcp {}: {}", addr, ec ? ec.message() : "no address"));
  // A host name listens on its first IPv4 address when it has one ("localhost" is 127.0.0.1 before ::1).
  for (const auto& entry : results) {
    if (entry.endpoint().address().is_v4()) return entry.endpoint();
  }
  return results.begin()->endpoint();
}

AcceptLoop::AcceptLoop(ShardPool& pool, OnAccept onAccept)
    : pool_(pool),
      onAccept_(std::move(onAccept)),
      strand_(net::make_strand(pool.At(0).Context())),
      acceptor_(strand_),
      backoff_(strand_) {}

Status OpenListener(tcp::acceptor& acceptor, const std::string& addr) {
  auto endpoint = ResolveListenAddr(addr);
  if (!endpoint.ok()) return endpoint.status();
  boost::system::error_code ec;
  acceptor.open(endpoint->protocol(), ec);
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(*endpoint, ec);
  if (!ec) acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) {
    acceptor.close();
    return Fail(fmt::format("listen tcp {}: {}", addr, ec.message()));
  }
  return {};
}

Status AcceptLoop::Listen(const std::string& addr) {
  if (Status opened = OpenListener(acceptor_, addr); !opened.ok()) return opened;
  port_ = acceptor_.local_endpoint().port();
  return {};
}

void AcceptLoop::Start() {
  {
    std::lock_guard lock(mu_);
    running_ = true;
  }
  net::post(strand_, [self = shared_from_this()] { self->doAccept(); });
}

void AcceptLoop::Close() {
  net::post(strand_, [self = shared_from_this()] {
    self->closed_ = true;
    boost::system::error_code ignored;
    self->acceptor_.close(ignored);
    self->backoff_.cancel();
  });
  std::unique_lock lock(mu_);
  ended_.wait(lock, [this] { return !running_; });
}

void AcceptLoop::doAccept() {
  if (closed_) {
    {
      std::lock_guard lock(mu_);
      running_ = false;
    }
    ended_.notify_all();
    return;
  }
  Shard& shard = pool_.Next();
  acceptor_.async_accept(shard.Context(), [self = shared_from_this(), index = shard.Index()](
                                              const boost::system::error_code& ec, tcp::socket socket) {
    self->onAccept(ec, std::move(socket), index);
  });
}

void AcceptLoop::onAccept(const boost::system::error_code& ec, tcp::socket socket, size_t shard) {
  if (!ec) {
    delay_ = std::chrono::nanoseconds::zero();
    // Small messages go out at once: without it a second message to a client waits for the client's delayed
    // acknowledgement of the first (up to 40 ms).
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    onAccept_(std::move(socket), shard);
    doAccept();
    return;
  }
  if (closed_ || !IsTemporaryAcceptError(ec)) {
    closed_ = true;
    doAccept();  // Ends the loop.
    return;
  }
  delay_ = NextAcceptDelay(delay_);
  log::Release("accept error: {}; retrying in {}", ec.message(), FormatDuration(delay_));
  backoff_.expires_after(delay_);
  backoff_.async_wait([self = shared_from_this()](const boost::system::error_code&) { self->doAccept(); });
}

}  // namespace platform::net
