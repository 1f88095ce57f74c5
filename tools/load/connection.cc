/*
 * Moves protocol messages between a handler and the server over a TCP or WebSocket stream. The
 * base class owns the send queue, the state flags and the error reporting, while the two
 * transports supply connecting, reading and the actual writes. Start leads to opened(), which lets
 * the handler speak first, and then to a read loop that passes payloads through deliver(). Send
 * queues bytes, and startWrite and onWritten take turns until the queue is empty, with one write
 * in flight at a time. Once closed_ is set, callbacks still pending return without effect.
 */
#include "connection.h"

#include <fmt/format.h>
#include <openssl/ssl.h>

#include <array>
#include <boost/asio/connect.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <deque>
#include <type_traits>

namespace load {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

// Bytes read from a TCP socket at a time.
constexpr size_t kTcpReadChunk = 16 * 1024;
// Frames gathered into one TCP write.
constexpr size_t kTcpWriteBatch = 64;
// The opening handshake (TLS and HTTP upgrade) of one connection.
constexpr auto kHandshakeTimeout = std::chrono::seconds(10);

// An end of stream or a WebSocket close is worded as the server's doing; any other error keeps the
// system's message after the step, host and port.
std::string describe(std::string_view step, const Target& target, const boost::system::error_code& ec) {
  if (ec == asio::error::eof || ec == websocket::error::closed) {
    return fmt::format("server closed the connection ({} {}:{})", step, target.host, target.endpoint.port());
  }
  return fmt::format("{} {}:{}: {}", step, target.host, target.endpoint.port(), ec.message());
}

class TcpConnection final : public Connection {
 public:
  TcpConnection(asio::io_context& ioc, const Target& target, ConnectionHandler* handler)
      : Connection(target, handler), socket_(ioc) {}

  void Start() override {
    // The callback holds a shared_ptr to the connection, as do the other asynchronous steps, so
    // the object outlives its pending operations even if its owner lets go.
    socket_.async_connect(target_.endpoint, [self = self()](const boost::system::error_code& ec) {
      if (ec) return self->fail("connect", ec);
      boost::system::error_code ignored;
      // Small messages go out at once instead of waiting to be merged, which would distort
      // measured times. A failure here is ignored because the connection works without the option.
      self->socket_.set_option(tcp::no_delay(true), ignored);
      // opened() comes before the first read so that the handler gets OnOpen ahead of any message.
      // If it closes the connection there, doRead returns at once.
      self->opened();
      self->doRead();
    });
  }

 private:
  std::shared_ptr<TcpConnection> self() {
    return std::static_pointer_cast<TcpConnection>(shared_from_this());
  }

  void doRead() {
    if (closed_) return;
    socket_.async_read_some(asio::buffer(readBuf_), [self = self()](const boost::system::error_code& ec,
                                                                    size_t n) { self->onRead(ec, n); });
  }

  void onRead(const boost::system::error_code& ec, size_t n) {
    // Closing the socket completes the pending read with an error; this check drops it so that the
    // handler hears nothing.
    if (closed_) return;
    if (ec) return fail("read", ec);
    cutter_.Append(std::string_view(readBuf_.data(), n));
    std::string_view payload;
    std::string error;
    // One read may hold several frames or end in the middle of one. Whole frames are delivered in
    // turn, and an unfinished one waits in cutter_ for the next read.
    for (;;) {
      const FrameCutter::Status status = cutter_.Next(&payload, &error);
      if (status == FrameCutter::Status::NeedMore) break;
      if (status == FrameCutter::Status::Error) return failWith("bad frame from the server: " + error);
      // The handler may close the connection from within a message; the frames left over from this
      // read are then not delivered.
      if (!deliver(payload) || closed_) return;
    }
    doRead();
  }

  void startWrite() override {
    // The buffers point into the queued strings, which stay put until onWritten erases them;
    // appending to a deque does not move its elements. With 100 frames queued, one write takes 64
    // and the next 36.
    const size_t frames = std::min(queue_.size(), kTcpWriteBatch);
    batch_.clear();
    for (size_t i = 0; i < frames; ++i) batch_.push_back(asio::buffer(queue_[i]));
    asio::async_write(socket_, batch_, [self = self(), frames](const boost::system::error_code& ec, size_t) {
      self->onWritten(ec, frames);
    });
  }

  void closeSocket() override {
    boost::system::error_code ignored;
    socket_.close(ignored);
  }

  [[nodiscard]] Framing framing() const override { return Framing::Tcp; }

  tcp::socket socket_;
  std::array<char, kTcpReadChunk> readBuf_{};
  FrameCutter cutter_;
  std::vector<asio::const_buffer> batch_;
};

// The same WebSocket client with or without TLS: kTls selects the constructor and whether a TLS
// handshake runs between connecting and upgrading.
template <typename NextLayer>
class WsConnection final : public Connection {
 public:
  static constexpr bool kTls = !std::is_same_v<NextLayer, beast::tcp_stream>;

  WsConnection(asio::io_context& ioc, const Target& target, ConnectionHandler* handler) requires(!kTls)
      : Connection(target, handler), ws_(ioc) {}
  // Dereferences target.tls, so a TLS target must carry a context before the connection is made.
  WsConnection(asio::io_context& ioc, const Target& target, ConnectionHandler* handler) requires(kTls)
      : Connection(target, handler), ws_(ioc, *target.tls) {}

  void Start() override {
    // This one deadline covers both the TCP connect and the TLS handshake. The upgrade then gets
    // its own 10 s, so opening can take up to 20 s in all.
    beast::get_lowest_layer(ws_).expires_after(kHandshakeTimeout);
    beast::get_lowest_layer(ws_).async_connect(target_.endpoint,
                                               [self = self()](const boost::system::error_code& ec) {
                                                 if (ec) return self->fail("connect", ec);
                                                 self->onConnected();
                                               });
  }

 private:
  std::shared_ptr<WsConnection> self() { return std::static_pointer_cast<WsConnection>(shared_from_this()); }

  void onConnected() {
    if (closed_) return;
    boost::system::error_code ignored;
    beast::get_lowest_layer(ws_).socket().set_option(tcp::no_delay(true), ignored);
    if constexpr (kTls) {
      // The server name travels in the first TLS message, so it has to be set before the handshake
      // starts.
      SSL_set_tlsext_host_name(ws_.next_layer().native_handle(), target_.host.c_str());
      ws_.next_layer().async_handshake(ssl::stream_base::client,
                                       [self = self()](const boost::system::error_code& ec) {
                                         if (ec) return self->fail("TLS handshake with", ec);
                                         self->upgrade();
                                       });
    } else {
      upgrade();
    }
  }

  void upgrade() {
    if (closed_) return;
    // The WebSocket layer keeps its own time-outs from here on; an open connection has no idle limit.
    beast::get_lowest_layer(ws_).expires_never();
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = kHandshakeTimeout;
    timeouts.idle_timeout = websocket::stream_base::none();
    timeouts.keep_alive_pings = false;
    ws_.set_option(timeouts);
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::request_type& req) { req.set(beast::http::field::user_agent, "teenpatti-load"); }));
    ws_.binary(true);
    // Each message is sent as a single frame, whatever its size.
    ws_.auto_fragment(false);
    // A longer message makes the read fail, which closes the connection and is reported to the
    // handler.
    ws_.read_message_max(kMaxMessageLen);
    const std::string host = fmt::format("{}:{}", target_.host, target_.endpoint.port());
    ws_.async_handshake(host, target_.path, [self = self()](const boost::system::error_code& ec) {
      if (ec) return self->fail("WebSocket upgrade with", ec);
      self->opened();
      self->doRead();
    });
  }

  void doRead() {
    if (closed_) return;
    ws_.async_read(buffer_,
                   [self = self()](const boost::system::error_code& ec, size_t) { self->onRead(ec); });
  }

  void onRead(const boost::system::error_code& ec) {
    if (closed_) return;
    if (ec) return fail("read", ec);
    const auto data = buffer_.cdata();
    const bool ok = deliver(std::string_view(static_cast<const char*>(data.data()), data.size()));
    // Consumed only after delivery, because the payload is a view into this buffer. Without this
    // step the next message would be appended behind the old one.
    buffer_.consume(buffer_.size());
    if (ok) doRead();
  }

  void startWrite() override {
    // Writes one queue entry at a time: each is a message of its own, and the stream allows a
    // single write in flight. Hence onWritten is told 1.
    ws_.async_write(asio::buffer(queue_.front()),
                    [self = self()](const boost::system::error_code& ec, size_t) { self->onWritten(ec, 1); });
  }

  // No close handshake: a load run ends many connections at once and the server needs none.
  void closeSocket() override {
    boost::system::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

  [[nodiscard]] Framing framing() const override { return Framing::WebSocket; }

  websocket::stream<NextLayer> ws_;
  beast::flat_buffer buffer_;
};

}  // namespace

std::shared_ptr<ssl::context> MakeUnverifiedTlsContext() {
  auto ctx = std::make_shared<ssl::context>(ssl::context::tls_client);
  ctx->set_verify_mode(ssl::verify_none);
  return ctx;
}

// The connection is returned idle, and nothing happens until Start. It must be created as a
// shared_ptr, since the callbacks rely on shared_from_this().
std::shared_ptr<Connection> Connection::Make(asio::io_context& ioc, const Target& target,
                                             ConnectionHandler* handler) {
  switch (target.transport) {
    case Transport::Tcp:
      return std::make_shared<TcpConnection>(ioc, target, handler);
    case Transport::Wss:
      return std::make_shared<WsConnection<beast::ssl_stream<beast::tcp_stream>>>(ioc, target, handler);
    case Transport::Ws:
      break;
  }
  return std::make_shared<WsConnection<beast::tcp_stream>>(ioc, target, handler);
}

// Target is held by reference and must outlive the connection.
Connection::Connection(const Target& target, ConnectionHandler* handler)
    : target_(target), handler_(handler) {}

Connection::~Connection() = default;

// Messages sent before the connection is open wait in the queue until opened() starts the writing.
// The byte count grows on queuing, so it includes messages a later Close drops.
bool Connection::Send(MsgId id, const google::protobuf::MessageLite& msg) {
  if (closed_) return false;
  std::optional<std::string> bytes = EncodeMessage(id, msg, framing());
  if (!bytes) return false;
  bytesSent_ += bytes->size();
  queue_.push_back(std::move(*bytes));
  if (open_ && !writing_) {
    writing_ = true;
    startWrite();
  }
  return true;
}

void Connection::Close() {
  if (closed_) return;
  // The queue stays: a write in flight may still refer to its front until the abort reaches it.
  closed_ = true;
  closeSocket();
}

void Connection::opened() {
  if (closed_) return;
  open_ = true;
  handler_->OnOpen();
  // OnOpen may already have started a write through Send, since open_ is set by then; the writing_
  // check prevents a second, overlapping one.
  if (!closed_ && !queue_.empty() && !writing_) {
    writing_ = true;
    startWrite();
  }
}

void Connection::onWritten(const boost::system::error_code& ec, size_t frames) {
  writing_ = false;
  if (closed_) return;
  if (ec) return fail("write to", ec);
  // Only the frames of the finished write are removed; those queued meanwhile go out in the next
  // one.
  queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(std::min(frames, queue_.size())));
  if (!queue_.empty()) {
    writing_ = true;
    startWrite();
  }
}

// True means only that the payload was well formed. The handler may have closed the connection
// during the call, so callers still have to look at closed_.
bool Connection::deliver(std::string_view payload) {
  Payload msg;
  std::string error;
  if (!SplitPayload(payload, &msg, &error)) {
    failWith("bad message from the server: " + error);
    return false;
  }
  handler_->OnMessage(msg.id, msg.body);
  return true;
}

void Connection::fail(std::string_view step, const boost::system::error_code& ec) {
  if (closed_) return;
  // An aborted operation was cancelled on this side, so it is not reported as a failure of the
  // server.
  if (ec == asio::error::operation_aborted) return;
  failWith(describe(step, target_, ec));
}

void Connection::failWith(const std::string& what) {
  if (closed_) return;
  // Set before the handler is told, so OnClosed runs at most once and a Send from inside it
  // returns false.
  closed_ = true;
  closeSocket();
  handler_->OnClosed(what);
}

}  // namespace load
