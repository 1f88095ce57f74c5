#include "platform/net/ws_server.h"

#include <fmt/format.h>
#include <openssl/ssl.h>

#include <array>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <memory>
#include <string_view>
#include <type_traits>

#include "platform/logger.h"
#include "platform/net/accept_loop.h"
#include "platform/net/conn_set.h"
#include "platform/net/connection.h"
#include "platform/net/write_gate.h"
#include "platform/shard.h"

namespace platform::net {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

// Under the WebSocket layer, the gate through which the connection writes its messages as ready-made frames.
using PlainStream = WriteGate<beast::tcp_stream>;
using TlsStream = WriteGate<beast::ssl_stream<beast::tcp_stream>>;

constexpr std::string_view kMethodNotAllowed = "Method not allowed";
// The empty line that ends a request's header block.
constexpr std::string_view kHeaderEnd = "\r\n\r\n";
// The only protocol offered in TLS protocol negotiation.
constexpr std::string_view kAlpnProtocol = "http/1.1";

// One client of the WebSocket listener: first the HTTP request (and the TLS handshake before it), then, once
// upgraded and admitted, the connection.
template <typename NextLayer>
class WsConnection final : public Connection {
 public:
  // Chosen at compile time: it selects the constructor and whether Run begins with a TLS
  // handshake.
  static constexpr bool kTls = std::is_same_v<NextLayer, TlsStream>;

  WsConnection(Context context, tcp::socket socket, std::chrono::nanoseconds httpTimeout,
               std::shared_ptr<ssl::context>) requires(!kTls)
      : Connection(std::move(context), Framing::WebSocket, socket.get_executor(), PeerText(socket)),
        ws_(std::move(socket)),
        httpTimeout_(httpTimeout) {}

  WsConnection(Context context, tcp::socket socket, std::chrono::nanoseconds httpTimeout,
               std::shared_ptr<ssl::context> tls) requires(kTls)
      : Connection(std::move(context), Framing::WebSocket, socket.get_executor(), PeerText(socket)),
        tls_(std::move(tls)),
        ws_(std::move(socket), *tls_),
        httpTimeout_(httpTimeout) {}

  void Run() {
    net::dispatch(strand(), [self = selfPtr()] {
      if constexpr (kTls) {
        self->lowest().expires_after(self->httpTimeout_);
        self->ws_.next_layer().next_layer().async_handshake(ssl::stream_base::server,
                                                            [self](const boost::system::error_code& ec) {
                                                              if (ec) return self->abandonOnStrand();
                                                              self->readRequest();
                                                            });
      } else {
        self->readRequest();
      }
    });
  }

 private:
  std::shared_ptr<WsConnection> selfPtr() {
    return std::static_pointer_cast<WsConnection>(shared_from_this());
  }
  beast::tcp_stream& lowest() { return beast::get_lowest_layer(ws_); }

  void readRequest() {
    lowest().expires_after(httpTimeout_);
    // The limit holds for the header block as received, from the request line to the empty line that ends
    // it, however the client splits it: the read fails once that many bytes are held without the end.
    net::async_read_until(
        ws_.next_layer(), net::dynamic_buffer(request_, kHttpHeaderLimit), kHeaderEnd,
        [self = selfPtr()](const boost::system::error_code& ec, size_t n) { self->onRequest(ec, n); });
  }

  void onRequest(const boost::system::error_code& readEc, size_t headerBytes) {
    if (readEc) return abandonOnStrand();
    parser_ = std::make_unique<http::request_parser<http::string_body>>();
    parser_->eager(false);
    boost::system::error_code ec;
    parser_->put(net::buffer(request_.data(), headerBytes), ec);
    if (!parser_->is_header_done()) return abandonOnStrand();
    const auto& request = parser_->get();
    if (request.method_string() != "GET") {
      response_ = std::make_unique<http::response<http::string_body>>(http::status::method_not_allowed,
                                                                      request.version());
      response_->set(http::field::content_type, "text/plain; charset=utf-8");
      response_->set("X-Content-Type-Options", "nosniff");
      response_->body() = kMethodNotAllowed;
      response_->keep_alive(false);
      response_->prepare_payload();
      lowest().expires_after(httpTimeout_);
      http::async_write(
          ws_.next_layer(), *response_,
          [self = selfPtr()](const boost::system::error_code&, size_t) { self->abandonOnStrand(); });
      return;
    }
    // From here on the WebSocket layer keeps its own handshake time-out; an open connection has no idle
    // limit.
    lowest().expires_never();
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout =
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(httpTimeout_);
    timeouts.idle_timeout = websocket::stream_base::none();
    timeouts.keep_alive_pings = false;
    ws_.set_option(timeouts);
    ws_.read_message_max(maxMsgLen());
    ws_.async_accept(request, [self = selfPtr()](const boost::system::error_code& acceptEc) {
      self->onUpgrade(acceptEc);
    });
  }

  void onUpgrade(const boost::system::error_code& ec) {
    // The accept was given a reference into parser_, so the parser is released only here. Swapping
    // with an empty string gives the memory back, which clear() need not do for a connection that
    // may stay open for long.
    parser_.reset();
    std::string().swap(request_);
    if (ec) {
      log::Debug("upgrade error: {}", ec.message());
      return abandonOnStrand();
    }
    // Reached only after a successful upgrade, so a refused request never gets as far as
    // admission.
    admitOnStrand();
  }

  void startRead() override {
    // Pings and pongs are answered or dropped inside the read and never become messages, yet a client can
    // send them as fast as messages: they count toward the rate too. A close frame ends the read by itself.
    // The callback runs within the read, on the strand, while the read's handler holds the connection.
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind != websocket::frame_type::close) countControlMessageOnStrand();
    });
    doRead();
  }

  // The wait for the next message reads into head_: a message that fits there whole is delivered from it, and
  // only a longer one goes on into buffer_. A read of a whole message into buffer_ would size it before the
  // first byte comes, so that every idle connection held one.
  void doRead() {
    ws_.async_read_some(net::buffer(head_), [self = selfPtr()](const boost::system::error_code& ec,
                                                               size_t n) { self->onHead(ec, n); });
  }

  void onHead(const boost::system::error_code& ec, size_t n) {
    if (ec || ws_.is_message_done()) return onRead(ec, std::span<const uint8_t>(head_.data(), n));
    buffer_.commit(net::buffer_copy(buffer_.prepare(n), net::buffer(head_.data(), n)));
    ws_.async_read(buffer_, [self = selfPtr()](const boost::system::error_code& readEc, size_t) {
      const auto data = self->buffer_.cdata();
      self->onRead(readEc, std::span<const uint8_t>(static_cast<const uint8_t*>(data.data()), data.size()));
    });
  }

  void onRead(const boost::system::error_code& ec, std::span<const uint8_t> message) {
    if (ec) {
      log::Debug("read message: {}", ec.message());
      if (ec == websocket::error::message_too_big) MarkCloseReason(CloseReason::FrameTooLong);
      return endReadOnStrand();
    }
    const bool ok = deliverOnStrand(message);
    // Given back after each message: an idle connection holds no read buffer.
    buffer_.clear();
    buffer_.shrink_to_fit();
    if (!ok) return endReadOnStrand();
    doRead();
  }

  // Each item is a whole binary frame (see Framing::WebSocket): the batch leaves in one write through the
  // gate, as the frames the WebSocket layer would have written one by one.
  void asyncWrite(const std::vector<std::string>& batch) override {
    ws_.next_layer().AsyncWriteWhole(batchBuffers(batch), progressCondition(), writtenHandler());
  }

  // No close frame: the socket under the WebSocket (and TLS) layer closes directly.
  void closeSocket(bool reset) override {
    boost::system::error_code ignored;
    // A linger time of zero makes close discard unsent data and send a TCP reset instead of an
    // orderly end.
    if (reset) lowest().socket().set_option(net::socket_base::linger(true, 0), ignored);
    lowest().close();
  }

  std::shared_ptr<ssl::context> tls_;  // Declared before ws_, which refers to it.
  websocket::stream<NextLayer> ws_;
  const std::chrono::nanoseconds httpTimeout_;
  // Owned by the strand.
  std::array<uint8_t, kWsMessageHead> head_;  // The next message, or its first part.
  beast::flat_buffer buffer_;                 // A message longer than head_, while it is read.
  std::string request_;                       // The bytes of the HTTP request read so far.
  // On the heap, and only while the request is handled: an open connection holds neither.
  std::unique_ptr<http::request_parser<http::string_body>> parser_;
  std::unique_ptr<http::response<http::string_body>> response_;
};

// Selects "http/1.1" when the client offers it and otherwise goes on without protocol negotiation.
int selectAlpn(SSL*, const unsigned char** out, unsigned char* outLen, const unsigned char* in,
               unsigned inLen, void*) {
  // The offer is a row of entries, each a length byte and then the name. For "\x02h2\x08http/1.1",
  // 12 bytes long, i = 0 reads "h2", then i = 3 reads the 8 bytes from offset 4 and matches. An
  // entry that would run past inLen ends the search.
  unsigned i = 0;
  while (i < inLen) {
    const unsigned len = in[i];
    if (i + 1 + len > inLen) break;
    if (std::string_view(reinterpret_cast<const char*>(in + i + 1), len) == kAlpnProtocol) {
      *out = in + i + 1;
      *outLen = static_cast<unsigned char>(len);
      return SSL_TLSEXT_ERR_OK;
    }
    i += 1 + len;
  }
  return SSL_TLSEXT_ERR_NOACK;
}

// The first file that cannot be loaded ends the setup, and its name goes into the error text. The
// options leave TLS 1.2 and later.
Result<std::shared_ptr<ssl::context>> loadTls(const std::string& certFile, const std::string& keyFile) {
  auto ctx = std::make_shared<ssl::context>(ssl::context::tls_server);
  ctx->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                   ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
  boost::system::error_code ec;
  ctx->use_certificate_chain_file(certFile, ec);
  if (ec) return Fail(fmt::format("tls: load certificate {}: {}", certFile, ec.message()));
  ctx->use_private_key_file(keyFile, ssl::context::pem, ec);
  if (ec) return Fail(fmt::format("tls: load key {}: {}", keyFile, ec.message()));
  SSL_CTX_set_alpn_select_cb(ctx->native_handle(), &selectAlpn, nullptr);
  return ctx;
}

// The peer address is read before the socket is moved into the session. Track comes before Run, so
// a session is registered before its first handshake or request byte is read.
template <typename NextLayer>
void startSession(const Connection::Context& context, const std::shared_ptr<ConnSet>& set, tcp::socket socket,
                  std::chrono::nanoseconds httpTimeout, const std::shared_ptr<ssl::context>& tls) {
  const auto peer = PeerAddress(socket);
  auto conn = std::make_shared<WsConnection<NextLayer>>(context, std::move(socket), httpTimeout, tls);
  if (!set->Track(conn, peer)) return;  // The socket closes with the refused session.
  conn->Run();
}

}  // namespace

WsServer::WsServer(std::shared_ptr<ShardPool> pool, ListenerOptions options, const Processor& processor,
                   CallServer& notify)
    : Listener(std::move(pool), std::move(options), processor, notify) {}

// Closing here, in the derived destructor, stops the accept loop while tls_ still exists; its
// handler uses that member through this.
WsServer::~WsServer() { Close(); }

// The port is opened first, but accepting starts last: the handler reads options_ and tls_, so the
// fallbacks, limits and certificate must be in place before it can run. Each failure path drops
// accept_ again.
Status WsServer::Start() {
  // The loop ends before Close returns, so it never sees this server gone.
  accept_ = std::make_shared<AcceptLoop>(*pool_, [this](tcp::socket socket, size_t shard) {
    Connection::Context context = connectionContext(shard);
    if (tls_) {
      startSession<TlsStream>(context, set_, std::move(socket), options_.httpTimeout, tls_);
    } else {
      startSession<PlainStream>(context, set_, std::move(socket), options_.httpTimeout, tls_);
    }
  });
  if (Status listening = accept_->Listen(options_.addr); !listening.ok()) {
    accept_.reset();
    return listening;
  }
  ApplyFallbacks(&options_, true);
  set_->SetLimits(options_.maxConnNum, options_.maxConnPerIP);
  // One file name is enough to ask for TLS, so a half-filled pair goes to loadTls rather than
  // quietly starting a plain listener.
  if (!options_.certFile.empty() || !options_.keyFile.empty()) {
    auto tls = loadTls(options_.certFile, options_.keyFile);
    if (!tls.ok()) {
      accept_->Close();
      accept_.reset();
      return tls.status();
    }
    tls_ = std::move(tls).value();
  }
  accept_->Start();
  return {};
}

}  // namespace platform::net
