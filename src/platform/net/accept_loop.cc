/*
 * Opens a listening socket for a "host:port" string and hands each accepted socket, with its shard
 * index, to a callback. Listen opens the acceptor, Start posts the first doAccept to the strand,
 * and from there doAccept and onAccept keep calling each other, by way of the back-off timer after
 * a temporary failure. closed_ and delay_ are touched on the strand alone; running_ is under mu_
 * because Close waits for it from another thread. Close must not run on the strand, since it
 * blocks until the strand has ended the loop.
 */
#include "platform/net/accept_loop.h"

#include <fmt/format.h>

#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <cerrno>

#include "platform/logger.h"
#include "platform/net/options.h"
#include "platform/port.h"

namespace platform::net {

namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

net::ip::address unmapped(const net::ip::address& a) {
  if (a.is_v6() && a.to_v6().is_v4_mapped()) return net::ip::make_address_v4(net::ip::v4_mapped, a.to_v6());
  return a;
}

}  // namespace

std::chrono::nanoseconds NextAcceptDelay(std::chrono::nanoseconds previous) {
  if (previous <= std::chrono::nanoseconds::zero()) return kAcceptFirstDelay;
  // 320 ms gives 640 ms, and 640 ms gives 1 s instead of 1280 ms. Fed with its own results, the
  // doubling cannot overflow.
  return std::min<std::chrono::nanoseconds>(previous * 2, kAcceptMaxDelay);
}

bool IsTemporaryAcceptError(const boost::system::error_code& ec) {
  // The cases below are errno numbers; in another category the same number means a different
  // error.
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
    // A closed acceptor's operation_aborted lands here, so closing is not mistaken for something
    // to retry.
    default:
      return false;
  }
}

Result<ListenEndpoint> ResolveListenAddr(const std::string& addr) {
  // The last colon, because an IPv6 host has its own: "[::1]:80" splits into "[::1]" and "80".
  const auto colon = addr.rfind(':');
  if (colon == std::string::npos) return Fail(fmt::format("listen tcp {}: missing port in address", addr));
  std::string host = addr.substr(0, colon);
  const Result<uint16_t> port = ParsePort(std::string_view(addr).substr(colon + 1));
  if (!port.ok()) return Fail(fmt::format("listen tcp {}: {}", addr, port.error()));
  // Decided before the resolver is asked, but after the port check, so ":" fails for its port.
  if (host.empty()) return ListenEndpoint{tcp::endpoint(net::ip::address_v6::any(), *port), true};
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  net::io_context ioc;
  tcp::resolver resolver(ioc);
  boost::system::error_code ec;
  // This overload blocks until the lookup is done, so the local io_context never has to run.
  auto results = resolver.resolve(host, std::to_string(*port),
                                  tcp::resolver::passive | tcp::resolver::numeric_service, ec);
  if (ec || results.empty())
    return Fail(fmt::format("listen tcp {}: {}", addr, ec ? ec.message() : "no address"));
  // A host name listens on its first IPv4 address when it has one ("localhost" is 127.0.0.1 before ::1).
  for (const auto& entry : results) {
    if (entry.endpoint().address().is_v4()) return ListenEndpoint{entry.endpoint(), false};
  }
  return ListenEndpoint{results.begin()->endpoint(), false};
}

net::ip::address PeerAddress(const tcp::socket& socket) {
  boost::system::error_code ec;
  const tcp::endpoint peer = socket.remote_endpoint(ec);
  return ec ? net::ip::address() : unmapped(peer.address());
}

std::string PeerText(const tcp::socket& socket) {
  boost::system::error_code ec;
  const tcp::endpoint peer = socket.remote_endpoint(ec);
  if (ec) return "unknown";
  const net::ip::address a = unmapped(peer.address());
  // The brackets keep the port's colon apart from those of the address.
  return a.is_v6() ? fmt::format("[{}]:{}", a.to_string(), peer.port())
                   : fmt::format("{}:{}", a.to_string(), peer.port());
}

// The loop's handlers run on the context of shard 0, whichever shard a socket goes to. strand_
// must stay declared before acceptor_ and backoff_, which are built from it.
AcceptLoop::AcceptLoop(ShardPool& pool, OnAccept onAccept)
    : pool_(pool),
      onAccept_(std::move(onAccept)),
      strand_(net::make_strand(pool.At(0).Context())),
      acceptor_(strand_),
      backoff_(strand_) {}

// After the protocol is settled each step runs only while ec is clear, so the text returned is
// that of the first step that failed.
Status OpenListener(tcp::acceptor& acceptor, const std::string& addr) {
  auto where = ResolveListenAddr(addr);
  if (!where.ok()) return where.status();
  tcp::endpoint endpoint = where->endpoint;
  boost::system::error_code ec;
  acceptor.open(endpoint.protocol(), ec);
  if (ec && where->bothFamilies) {
    // No IPv6 on this machine: every IPv4 interface is all there is.
    endpoint = tcp::endpoint(net::ip::address_v4::any(), endpoint.port());
    acceptor.open(endpoint.protocol(), ec);
  } else if (!ec && where->bothFamilies) {
    // Has to come before bind, after which Linux refuses to change it.
    acceptor.set_option(net::ip::v6_only(false), ec);
  }
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) {
    // A separate code, so that closing does not overwrite the error about to be reported.
    boost::system::error_code ignored;
    acceptor.close(ignored);
    return Fail(fmt::format("listen tcp {}: {}", addr, ec.message()));
  }
  return {};
}

Status AcceptLoop::Listen(const std::string& addr) {
  if (Status opened = OpenListener(acceptor_, addr); !opened.ok()) return opened;
  // Read back from the socket, because with port 0 the system picks the number at bind.
  port_ = acceptor_.local_endpoint().port();
  return {};
}

void AcceptLoop::Start() {
  {
    std::lock_guard lock(mu_);
    // Set before the post, so a Close right after Start waits for the loop instead of returning at
    // once.
    running_ = true;
  }
  net::post(strand_, [self = shared_from_this()] { self->doAccept(); });
}

void AcceptLoop::Close() {
  net::post(strand_, [self = shared_from_this()] {
    self->closed_ = true;
    boost::system::error_code ignored;
    self->acceptor_.close(ignored);
    // Whichever is pending, the accept or the wait, now completes and leads to doAccept, which
    // sees closed_. The context of shard 0 must still be running for that.
    self->backoff_.cancel();
  });
  std::unique_lock lock(mu_);
  ended_.wait(lock, [this] { return !running_; });
}

void AcceptLoop::doAccept() {
  // The loop's one way out, reached after Close and after a permanent failure.
  if (closed_) {
    {
      std::lock_guard lock(mu_);
      running_ = false;
    }
    ended_.notify_all();
    return;
  }
  Shard& shard = pool_.Next();
  // The socket is bound to the chosen shard's context, while this handler runs on the acceptor's
  // strand.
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
    socket.set_option(net::socket_base::send_buffer_size(kConnSendBuffer), ignored);
    onAccept_(std::move(socket), shard);
    // Only now does the next accept start, so a slow callback holds up later clients. A socket
    // accepted just before Close is still handed over, and this call then ends the loop.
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
  // Expiry and cancellation are treated alike: doAccept tells them apart by closed_.
  backoff_.async_wait([self = shared_from_this()](const boost::system::error_code&) { self->doAccept(); });
}

}  // namespace platform::net
