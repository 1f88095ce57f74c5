// echo_server: the bare reference that the Teen Patti server's gate is measured against. It speaks the same
// transports with the same limits (WebSocket, optionally over TLS, and TCP with the 2-byte length framing;
// 4096-byte messages; a bounded outgoing queue per connection) on Boost.Beast and Asio, runs one io_context
// per thread, answers a heartbeat with the heartbeat answer and a login with a login answer, and keeps no
// other state. Whatever the server does above that is the cost that teenpatti-load's ratios show.
//
// Usage: echo_server [--ws HOST:PORT] [--tcp HOST:PORT] [--cert PEM --key PEM] [-t THREADS] [--max-conn N]
// Port 0 picks a free port; the line "echo_server: ws listening on HOST:PORT" names it. SIGINT or SIGTERM
// stops it.
//
// Thread safety: each connection is confined to the thread of its io_context; the listeners run on the
// first one.
#include <fmt/format.h>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <charconv>
#include <cstdio>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common.pb.h"
#include "wire.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using load::MsgId;

// The same bounds as the server's gate.
constexpr size_t kPendingWriteNum = 2000;
constexpr int kDefaultMaxConn = 20000;
// Applied separately to each opening stage: a TLS client has this long for the TLS handshake and
// then this long again for the WebSocket upgrade.
constexpr auto kHandshakeTimeout = std::chrono::seconds(10);
// The size of one read, not a limit on a message: a chunk may hold many frames or part of one, and
// the session's cutter_ keeps the unfinished rest for the next read.
constexpr size_t kTcpReadChunk = 16 * 1024;
constexpr int32_t kLoginPoints = 1000;

struct Settings {
  std::string wsAddr;
  std::string tcpAddr;
  std::string certFile;
  std::string keyFile;
  // hardware_concurrency() may return 0 when the count is unknown, so the floor of 2 also
  // guarantees that the server has an io_context: 0 gives 2, 8 gives 8.
  size_t threads = std::max(2u, std::thread::hardware_concurrency());
  int maxConn = kDefaultMaxConn;
};

// The answer to one client message, encoded for `framing`, or nothing for messages it does not answer.
std::optional<std::string> answer(std::string_view payload, load::Framing framing, bool* bad) {
  // The names run against the direction here: Res... messages come from the client and Req...
  // messages are the answers. *bad is written only on failure, so callers must set it to false
  // first. An empty result with *bad still false means an id that gets no answer, and the
  // connection stays open.
  load::Payload msg;
  std::string error;
  if (!load::SplitPayload(payload, &msg, &error)) {
    *bad = true;
    return std::nullopt;
  }
  const auto* data = msg.body.data();
  const int size = static_cast<int>(msg.body.size());
  if (msg.id == MsgId::ResHeartBeat) {
    ResHeartBeat beat;
    // The comma operator sets *bad first and then returns nullopt; both sessions close the
    // connection on it.
    if (!beat.ParseFromArray(data, size)) return *bad = true, std::nullopt;
    ReqHeartBeat pong;
    pong.set_msg("pong");
    return load::EncodeMessage(MsgId::ReqHeartBeat, pong, framing);
  }
  if (msg.id == MsgId::ResLogin) {
    ResLogin login;
    if (!login.ParseFromArray(data, size)) return *bad = true, std::nullopt;
    ReqLogin ok;
    ok.set_nikename(login.nikename());
    ok.set_userid(login.userid());
    ok.set_gamestatus("online");
    ok.set_points(kLoginPoints);
    return load::EncodeMessage(MsgId::ReqLogin, ok, framing);
  }
  return std::nullopt;
}

// Connections held by one listener.
struct Listener {
  // Atomic because sessions change it from the threads of their own io_contexts while the
  // accepting thread reads it.
  std::atomic<int> count{0};
  int max = kDefaultMaxConn;
};

// Counts one connection for its whole life.
class Admission {
 public:
  // The count goes up here and down once in the destructor. Copying is deleted because a copy
  // would subtract a second time without having added.
  explicit Admission(Listener& l) : l_(l) { l_.count.fetch_add(1); }
  ~Admission() { l_.count.fetch_sub(1); }
  Admission(const Admission&) = delete;
  Admission& operator=(const Admission&) = delete;

 private:
  Listener& l_;
};

// Reads and writes overlap: one read is outstanding at a time and at most one write, and each
// pending handler holds a shared_ptr to the session. After close() the pending operations finish
// with an error, start nothing new, and the session is destroyed when the last handler lets go.
// Nothing is locked because every handler runs on the one thread of the socket's io_context.
class TcpSession : public std::enable_shared_from_this<TcpSession> {
 public:
  TcpSession(tcp::socket socket, Listener& l) : socket_(std::move(socket)), admission_(l) {}

  void Start() {
    boost::system::error_code ignored;
    socket_.set_option(tcp::no_delay(true), ignored);
    doRead();
  }

 private:
  void doRead() {
    socket_.async_read_some(
        asio::buffer(buf_),
        [self = shared_from_this()](const boost::system::error_code& ec, size_t n) { self->onRead(ec, n); });
  }

  void onRead(const boost::system::error_code& ec, size_t n) {
    if (ec) return close();
    // One read may complete several frames, so the loop answers each of them until the cutter asks
    // for more. The next read starts only after that, which keeps buf_ from being overwritten
    // while it is in use.
    cutter_.Append(std::string_view(buf_.data(), n));
    std::string_view payload;
    std::string error;
    for (;;) {
      const auto status = cutter_.Next(&payload, &error);
      if (status == load::FrameCutter::Status::NeedMore) break;
      if (status == load::FrameCutter::Status::Error) return close();
      bool bad = false;
      std::optional<std::string> out = answer(payload, load::Framing::Tcp, &bad);
      if (bad) return close();
      if (out && !queue(std::move(*out))) return close();
    }
    doRead();
  }

  bool queue(std::string frame) {
    // Frames being written still count, as they leave the queue only when their write completes.
    // Reading does not wait for writes, so this bound is what stops a client that sends but does
    // not read from growing the queue without end; the caller closes the connection on false.
    if (queue_.size() >= kPendingWriteNum) return false;
    queue_.push_back(std::move(frame));
    if (!writing_) doWrite();
    return true;
  }

  void doWrite() {
    writing_ = true;
    batch_.clear();
    // Everything queued so far goes out in one gathered write. If a read brings three frames, the
    // first starts a write with n = 1 and the other two wait; its completion erases one and starts
    // a write with n = 2. The buffers point into the queued strings, which push_back on a deque
    // does not move.
    const size_t n = queue_.size();
    for (size_t i = 0; i < n; ++i) batch_.push_back(asio::buffer(queue_[i]));
    asio::async_write(
        socket_, batch_, [self = shared_from_this(), n](const boost::system::error_code& ec, size_t) {
          self->writing_ = false;
          if (ec) return self->close();
          // Erases just the n frames that this write covered; frames queued meanwhile stay and go
          // out with the next batch.
          self->queue_.erase(self->queue_.begin(), self->queue_.begin() + static_cast<std::ptrdiff_t>(n));
          if (!self->queue_.empty()) self->doWrite();
        });
  }

  void close() {
    boost::system::error_code ignored;
    // The error_code overload does not throw, so a second close, as when both the read and the
    // write fail, does no harm.
    socket_.close(ignored);
  }

  tcp::socket socket_;
  Admission admission_;
  std::array<char, kTcpReadChunk> buf_{};
  load::FrameCutter cutter_;
  std::deque<std::string> queue_;
  std::vector<asio::const_buffer> batch_;
  bool writing_ = false;
};

// One session type for both transports: NextLayer is either the plain tcp_stream or an ssl_stream
// over it. Both constructors take the same arguments and the requires clauses pick one, the TLS
// one needing a non-null context. Lifetime and threading work as in TcpSession.
template <typename NextLayer>
class WsSession : public std::enable_shared_from_this<WsSession<NextLayer>> {
 public:
  static constexpr bool kTls = !std::is_same_v<NextLayer, beast::tcp_stream>;

  WsSession(tcp::socket socket, Listener& l, ssl::context*) requires(!kTls)
      : ws_(std::move(socket)), admission_(l) {}
  WsSession(tcp::socket socket, Listener& l, ssl::context* tls) requires(kTls)
      : ws_(std::move(socket), *tls), admission_(l) {}

  void Start() {
    boost::system::error_code ignored;
    beast::get_lowest_layer(ws_).socket().set_option(tcp::no_delay(true), ignored);
    // Covers the TLS handshake; a plain connection goes straight to accept(), which switches this
    // timer off and sets the WebSocket one.
    beast::get_lowest_layer(ws_).expires_after(kHandshakeTimeout);
    if constexpr (kTls) {
      ws_.next_layer().async_handshake(
          ssl::stream_base::server, [self = this->shared_from_this()](const boost::system::error_code& ec) {
            if (ec) return self->close();
            self->accept();
          });
    } else {
      accept();
    }
  }

 private:
  void accept() {
    // The websocket stream has its own timeouts, and the timer of the tcp_stream beneath must be
    // off so that the two do not interfere. Left on, the deadline set in Start() would still apply
    // to the established connection.
    beast::get_lowest_layer(ws_).expires_never();
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = kHandshakeTimeout;
    timeouts.idle_timeout = websocket::stream_base::none();
    timeouts.keep_alive_pings = false;
    ws_.set_option(timeouts);
    // A longer message makes async_read fail, and onRead then closes the connection.
    ws_.read_message_max(load::kMaxMessageLen);
    ws_.binary(true);
    ws_.auto_fragment(false);
    ws_.async_accept([self = this->shared_from_this()](const boost::system::error_code& ec) {
      if (ec) return self->close();
      self->doRead();
    });
  }

  void doRead() {
    ws_.async_read(buffer_, [self = this->shared_from_this()](const boost::system::error_code& ec, size_t) {
      self->onRead(ec);
    });
  }

  void onRead(const boost::system::error_code& ec) {
    if (ec) return close();
    const auto data = buffer_.cdata();
    bool bad = false;
    std::optional<std::string> out = answer(
        std::string_view(static_cast<const char*>(data.data()), data.size()), load::Framing::WebSocket, &bad);
    // Only now may the bytes go: answer() reads them through a view into buffer_. Without this the
    // next message would be appended behind the old one.
    buffer_.consume(buffer_.size());
    if (bad) return close();
    if (out) {
      if (queue_.size() >= kPendingWriteNum) return close();
      queue_.push_back(std::move(*out));
      if (!writing_) doWrite();
    }
    doRead();
  }

  void doWrite() {
    writing_ = true;
    // Sends one message per write, unlike the TCP batch, since each write is a WebSocket message
    // of its own. Beast allows one async_write at a time, which writing_ ensures, and the front
    // string must stay in the queue until the handler runs.
    ws_.async_write(asio::buffer(queue_.front()),
                    [self = this->shared_from_this()](const boost::system::error_code& ec, size_t) {
                      self->writing_ = false;
                      if (ec) return self->close();
                      self->queue_.pop_front();
                      if (!self->queue_.empty()) self->doWrite();
                    });
  }

  // Like the server: no close frame, the socket closes directly.
  void close() {
    boost::system::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

  websocket::stream<NextLayer> ws_;
  Admission admission_;
  beast::flat_buffer buffer_;
  std::deque<std::string> queue_;
  bool writing_ = false;
};

class Server {
 public:
  explicit Server(const Settings& s) : settings_(s) {
    // The hint 1 tells Asio that one thread runs the context; posting to it from another thread,
    // as admit() does, remains allowed.
    for (size_t i = 0; i < s.threads; ++i) contexts_.push_back(std::make_unique<asio::io_context>(1));
    // Either option alone turns TLS on, for the WebSocket listener only. A file that cannot be
    // loaded throws, which main reports before it exits with 1.
    if (!s.certFile.empty() || !s.keyFile.empty()) {
      tls_ = std::make_unique<ssl::context>(ssl::context::tls_server);
      tls_->use_certificate_chain_file(s.certFile);
      tls_->use_private_key_file(s.keyFile, ssl::context::pem);
    }
  }

  // Binds the listeners; false (with a line on standard error) when one cannot listen.
  bool Listen() {
    if (!settings_.wsAddr.empty() && !listen(settings_.wsAddr, tls_ ? "wss" : "ws", &wsAcceptor_))
      return false;
    if (!settings_.tcpAddr.empty() && !listen(settings_.tcpAddr, "tcp", &tcpAcceptor_)) return false;
    // The limits are set and every requested listener is bound before the first accept is issued.
    // The handlers run only once Run() is called.
    wsListener_.max = tcpListener_.max = settings_.maxConn;
    if (wsAcceptor_) doAcceptWs();
    if (tcpAcceptor_) doAcceptTcp();
    return true;
  }

  void Run() {
    asio::signal_set signals(*contexts_[0], SIGINT, SIGTERM);
    signals.async_wait([this](const boost::system::error_code&, int) {
      for (auto& ctx : contexts_) ctx->stop();
    });
    std::vector<std::thread> threads;
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards;
    // An io_context without work returns from run() at once, so the guards keep idle ones alive
    // until stop(). The calling thread runs the first context, and the others get a thread each.
    for (auto& ctx : contexts_) guards.push_back(asio::make_work_guard(*ctx));
    for (size_t i = 1; i < contexts_.size(); ++i)
      threads.emplace_back([ctx = contexts_[i].get()] { ctx->run(); });
    contexts_[0]->run();
    for (auto& ctx : contexts_) ctx->stop();
    for (auto& t : threads) t.join();
  }

 private:
  bool listen(const std::string& addr, std::string_view kind, std::optional<tcp::acceptor>* out) {
    // Splits at the last colon so that IPv6 hosts work: "::1:9000" gives host "::1" and port 9000.
    // The host must be a numeric address, as no name is resolved.
    const size_t colon = addr.rfind(':');
    unsigned port = 0;
    boost::system::error_code ec;
    asio::ip::address host;
    if (colon != std::string::npos) {
      host = asio::ip::make_address(addr.substr(0, colon), ec);
      const std::string_view p = std::string_view(addr).substr(colon + 1);
      auto [ptr, pec] = std::from_chars(p.data(), p.data() + p.size(), port);
      // Rejects an empty port, trailing characters such as "80x", and numbers above 65535, which
      // the cast to uint16_t would otherwise wrap.
      if (pec != std::errc() || ptr != p.data() + p.size() || port > 65535)
        ec = asio::error::invalid_argument;
    } else {
      ec = asio::error::invalid_argument;
    }
    if (!ec) {
      out->emplace(*contexts_[0]);
      const tcp::endpoint ep(host, static_cast<uint16_t>(port));
      (*out)->open(ep.protocol(), ec);
      if (!ec) (*out)->set_option(asio::socket_base::reuse_address(true), ec);
      if (!ec) (*out)->bind(ep, ec);
      if (!ec) (*out)->listen(asio::socket_base::max_listen_connections, ec);
    }
    if (ec) {
      fmt::print(stderr, "echo_server: cannot listen on {} ({}): {}\n", addr, kind, ec.message());
      return false;
    }
    // Asks the socket rather than printing the argument, because with port 0 the system has chosen
    // the port only at bind.
    const tcp::endpoint bound = (*out)->local_endpoint();
    fmt::print("echo_server: {} listening on {}:{}\n", kind, bound.address().to_string(), bound.port());
    // Standard output is usually fully buffered when it is a pipe, and a waiting script would not
    // see the line.
    std::fflush(stdout);
    return true;
  }

  // Round robin over the contexts, shared by both listeners: with 4 contexts the accepts get 0, 1,
  // 2, 3, 0. The choice is made when an accept is issued, not when a client arrives.
  asio::io_context& nextContext() { return *contexts_[next_++ % contexts_.size()]; }

  void doAcceptWs() {
    wsAcceptor_->async_accept(nextContext(), [this](const boost::system::error_code& ec, tcp::socket socket) {
      // An aborted accept ends the loop; after any other error the next accept is issued.
      if (ec == asio::error::operation_aborted) return;
      if (!ec) admit(std::move(socket), wsListener_, true);
      doAcceptWs();
    });
  }

  void doAcceptTcp() {
    tcpAcceptor_->async_accept(nextContext(),
                               [this](const boost::system::error_code& ec, tcp::socket socket) {
                                 if (ec == asio::error::operation_aborted) return;
                                 if (!ec) admit(std::move(socket), tcpListener_, false);
                                 doAcceptTcp();
                               });
  }

  void admit(tcp::socket socket, Listener& l, bool ws) {
    if (l.count.load() >= l.max) {
      boost::system::error_code ignored;
      socket.close(ignored);
      return;
    }
    // The session starts on the socket's own io_context.
    auto executor = socket.get_executor();
    asio::post(executor, [this, &l, ws, s = std::make_shared<tcp::socket>(std::move(socket))]() mutable {
      // The temporary shared_ptr ends with this statement; the session lives on because Start()
      // hands shared_from_this() to its first asynchronous operation.
      if (!ws) return std::make_shared<TcpSession>(std::move(*s), l)->Start();
      if (tls_)
        return std::make_shared<WsSession<beast::ssl_stream<beast::tcp_stream>>>(std::move(*s), l, tls_.get())
            ->Start();
      std::make_shared<WsSession<beast::tcp_stream>>(std::move(*s), l, nullptr)->Start();
    });
  }

  const Settings settings_;
  std::vector<std::unique_ptr<asio::io_context>> contexts_;
  std::unique_ptr<ssl::context> tls_;
  std::optional<tcp::acceptor> wsAcceptor_;
  std::optional<tcp::acceptor> tcpAcceptor_;
  Listener wsListener_;
  Listener tcpListener_;
  size_t next_ = 0;  // Owned by the first io_context's thread.
};

bool parseArgs(int argc, char** argv, Settings* s) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    auto value = [&](std::string* out) {
      // Takes the next argument whatever it looks like and moves i past it, so the loop does not
      // read it as an option.
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    std::string number;
    if (arg == "--ws") {
      if (!value(&s->wsAddr)) return false;
    } else if (arg == "--tcp") {
      if (!value(&s->tcpAddr)) return false;
    } else if (arg == "--cert") {
      if (!value(&s->certFile)) return false;
    } else if (arg == "--key") {
      if (!value(&s->keyFile)) return false;
    } else if (arg == "-t" || arg == "--threads" || arg == "--max-conn") {
      int n = 0;
      if (!value(&number)) return false;
      auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), n);
      // The whole text must be a number of at least 1 that fits an int: "4x", "0" and an
      // overflowing value all fail.
      if (ec != std::errc() || ptr != number.data() + number.size() || n < 1) return false;
      if (arg == "--max-conn") {
        s->maxConn = n;
      } else {
        s->threads = static_cast<size_t>(n);
      }
    } else {
      return false;
    }
  }
  return !s->wsAddr.empty() || !s->tcpAddr.empty();
}

}  // namespace

// Exits with 2 for bad arguments, 1 when a listener or the setup fails, and 0 after a stop by
// signal.
int main(int argc, char** argv) {
  Settings settings;
  if (!parseArgs(argc, argv, &settings)) {
    fmt::print(stderr,
               "usage: echo_server [--ws HOST:PORT] [--tcp HOST:PORT] [--cert PEM --key PEM] [-t THREADS] "
               "[--max-conn N]\n(at least one listener; port 0 picks a free one)\n");
    return 2;
  }
  try {
    Server server(settings);
    if (!server.Listen()) return 1;
    server.Run();
  } catch (const std::exception& e) {
    fmt::print(stderr, "echo_server: {}\n", e.what());
    return 1;
  }
  return 0;
}
