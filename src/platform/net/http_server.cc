#include "platform/net/http_server.h"

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <fstream>
#include <list>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "platform/logger.h"
#include "platform/net/accept_loop.h"
#include "platform/net/web_path.h"

namespace platform::net {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

using Request = http::request<http::empty_body>;
using Response = http::response<http::string_body>;

// The size is checked before memory is reserved for the content. A file that shrinks between the
// size query and the read gives a short count and so no result, while an empty file gives an empty
// string, which is a success.
std::optional<std::string> readFile(const std::filesystem::path& path) {
  std::error_code ec;
  const uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec || size > kHttpMaxFileSize) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string body(static_cast<size_t>(size), '\0');
  in.read(body.data(), static_cast<std::streamsize>(size));
  if (in.gcount() != static_cast<std::streamsize>(size)) return std::nullopt;
  return body;
}

HttpResponse plain(unsigned status, std::string body) { return {status, "text/plain; charset=utf-8", body}; }

}  // namespace

class HttpSession;

struct HttpServer::Impl {
  explicit Impl(HttpOptions o) : options(std::move(o)) {}

  // The answer to one request, on the server's thread.
  Response Answer(const Request& request) const;
  void doAccept();
  void onAccept(const boost::system::error_code& ec, tcp::socket socket);
  // Gives the socket a session, or closes it when its address or the slots are at their limit.
  void admitOnServerThread(tcp::socket socket);

  // Constant after Start.
  const HttpOptions options;
  // Looked up on the server's thread without a lock, so it must not change once that thread runs.
  std::unordered_map<std::string, Handler> handlers;
  std::atomic<uint16_t> port{0};

  asio::io_context ioc{1};
  // Keeps run() from returning while no operation is pending; Close releases it to let the thread
  // end.
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  tcp::acceptor acceptor{ioc};
  asio::steady_timer backoff{ioc};
  std::thread thread;
  bool started = false;  // Owned by the owner's thread.

  // Set by the thread that calls Close and read by the sessions on the server's thread, hence
  // atomic.
  std::atomic<bool> draining{false};

  // Owned by the server's thread.
  std::unordered_set<HttpSession*> sessions;  // Every session not yet destroyed, evicted ones included.
  // The sessions that hold a slot and wait for a request of which no byte has arrived, longest waiting first.
  // Each entered the list when its header time-out started, so the first is also the nearest its end.
  std::list<HttpSession*> waiting;
  size_t slotsHeld = 0;
  std::unordered_map<asio::ip::address, size_t> perAddress;  // Sessions holding a slot; no entry at zero.
  std::chrono::nanoseconds acceptDelay{0};
  bool closed = false;

  std::mutex mu;
  std::condition_variable idle;
  // Counted apart from the session set because Close waits on it from another thread, and the set
  // belongs to the server's thread.
  size_t open = 0;  // Guarded by mu. Sessions not yet destroyed.
};

// One client connection: requests read and answered one after the other. Confined to the server's thread.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(HttpServer::Impl& server, tcp::socket socket, asio::ip::address peer)
      : server_(server), stream_(std::move(socket)), peer_(std::move(peer)) {
    server_.sessions.insert(this);
    ++server_.slotsHeld;
    ++server_.perAddress[peer_];
    std::lock_guard lock(server_.mu);
    ++server_.open;
  }

  ~HttpSession() {
    releaseSlot();
    server_.sessions.erase(this);
    {
      std::lock_guard lock(server_.mu);
      --server_.open;
    }
    server_.idle.notify_all();
  }

  void Start() { doRead(); }
  void Abort() { stream_.close(); }
  // Gives up the slot at once, for a newcomer; the pending read then ends the session.
  void Evict() {
    releaseSlot();
    finish();
  }

 private:
  void doRead() {
    parser_.emplace();
    parser_->header_limit(static_cast<uint32_t>(kHttpRequestHeaderLimit));
    // Set once for the whole header: the reads below never renew it.
    stream_.expires_after(server_.options.headerTimeout);
    // Bytes of a pipelined request are already here; otherwise the session waits, and may be evicted, until
    // the first byte arrives.
    if (buffer_.size() != 0) return readHeader();
    waitingAt_ = server_.waiting.insert(server_.waiting.end(), this);
    stream_.async_read_some(buffer_.prepare(kHttpRequestHeaderLimit),
                            [self = shared_from_this()](const boost::system::error_code& ec, size_t n) {
                              self->stopWaiting();
                              if (ec) return self->finish();
                              self->buffer_.commit(n);
                              self->readHeader();
                            });
  }

  void readHeader() {
    http::async_read_header(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](const boost::system::error_code& ec, size_t) { self->onRead(ec); });
  }

  // An oversized header is still answered, with status 431, and then the connection closes. Other
  // failures, such as a timeout or the client hanging up, close it without an answer.
  void onRead(const boost::system::error_code& ec) {
    if (ec == http::error::header_limit) {
      response_.emplace(http::status::request_header_fields_too_large, 11);
      response_->set(http::field::content_type, "text/plain; charset=utf-8");
      response_->body() = "request header too large\n";
      response_->prepare_payload();
      return write(false);
    }
    if (ec) return finish();
    const Request& request = parser_->get();
    response_.emplace(server_.Answer(request));
    // A request with a body is answered and the connection closed: the body is never read.
    write(request.keep_alive() && parser_->is_done() && !server_.draining.load());
  }

  void write(bool keepAlive) {
    response_->keep_alive(keepAlive);
    stream_.expires_after(server_.options.writeTimeout);
    http::async_write(stream_, *response_,
                      [self = shared_from_this(), keepAlive](const boost::system::error_code& ec, size_t) {
                        if (ec || !keepAlive) return self->finish();
                        self->doRead();
                      });
  }

  // Starts no further operation, so the session is destroyed once the handler that called this
  // lets go of its pointer.
  void finish() {
    boost::system::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.close();
  }

  void stopWaiting() {
    if (!waitingAt_) return;
    server_.waiting.erase(*waitingAt_);
    waitingAt_.reset();
  }

  // Once only: at eviction or at destruction, whichever comes first.
  void releaseSlot() {
    if (!holdsSlot_) return;
    holdsSlot_ = false;
    stopWaiting();
    --server_.slotsHeld;
    const auto count = server_.perAddress.find(peer_);
    if (--count->second == 0) server_.perAddress.erase(count);
  }

  HttpServer::Impl& server_;
  beast::tcp_stream stream_;
  const asio::ip::address peer_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::empty_body>> parser_;
  std::optional<Response> response_;
  std::optional<std::list<HttpSession*>::iterator> waitingAt_;  // In server_.waiting.
  bool holdsSlot_ = true;
};

// The method is judged first, then an exact handler path, then a file, and 404 is what remains. A
// handler therefore wins over a file of the same path.
Response HttpServer::Impl::Answer(const Request& request) const {
  const bool head = request.method() == http::verb::head;
  HttpResponse answer;
  if (request.method() != http::verb::get && !head) {
    answer = plain(405, "method not allowed\n");
  } else {
    const std::string_view target(request.target().data(), request.target().size());
    // The query is not part of the lookup: "/a?b=1" finds the handler of "/a". Without a question
    // mark, find returns npos and substr keeps the whole target.
    const auto handler = handlers.find(std::string(target.substr(0, target.find('?'))));
    if (handler != handlers.end()) {
      answer = handler->second();
    } else if (std::optional<std::filesystem::path> file = ResolveWebPath(options.webRoot, target)) {
      if (std::optional<std::string> body = readFile(*file)) {
        answer = {200, std::string(ContentTypeFor(*file)), std::move(*body)};
      } else {
        log::Error("http: read {} failed", file->string());
        answer = plain(500, "internal server error\n");
      }
    } else {
      answer = plain(404, "not found\n");
    }
  }
  Response response(static_cast<http::status>(answer.status), request.version());
  response.set(http::field::content_type, answer.contentType);
  response.set(http::field::cache_control, "no-cache");
  response.set("X-Content-Type-Options", "nosniff");
  if (answer.status == 405) response.set(http::field::allow, "GET, HEAD");
  response.body() = std::move(answer.body);
  // Has to come before the body is cleared: for a 120-byte file, HEAD then announces a length of
  // 120 and sends no content.
  response.prepare_payload();
  if (head) response.body().clear();  // The length stays that of the GET.
  return response;
}

void HttpServer::Impl::doAccept() {
  if (closed) return;
  acceptor.async_accept(ioc, [this](const boost::system::error_code& ec, tcp::socket socket) {
    onAccept(ec, std::move(socket));
  });
}

void HttpServer::Impl::onAccept(const boost::system::error_code& ec, tcp::socket socket) {
  if (closed) return;
  if (ec) {
    if (!IsTemporaryAcceptError(ec)) return;
    acceptDelay = NextAcceptDelay(acceptDelay);
    backoff.expires_after(acceptDelay);
    backoff.async_wait([this](const boost::system::error_code& waitEc) {
      if (!waitEc) doAccept();
    });
    return;
  }
  acceptDelay = std::chrono::nanoseconds::zero();
  admitOnServerThread(std::move(socket));
  doAccept();
}

void HttpServer::Impl::admitOnServerThread(tcp::socket socket) {
  asio::ip::address peer = PeerAddress(socket);
  boost::system::error_code ignored;
  if (const auto count = perAddress.find(peer);
      count != perAddress.end() && count->second >= options.maxConnPerAddress) {
    log::Debug("http: too many connections from {}", peer.to_string());
    socket.close(ignored);
    return;
  }
  if (slotsHeld >= options.maxConnections) {
    if (waiting.empty()) {
      socket.close(ignored);
      return;
    }
    // The one evicted has had the longest of its time-out already, and would be the next to reach it.
    waiting.front()->Evict();
  }
  std::make_shared<HttpSession>(*this, std::move(socket), std::move(peer))->Start();
}

HttpServer::HttpServer(HttpOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

HttpServer::~HttpServer() { Close(); }

// A second call with the same path replaces the earlier handler.
void HttpServer::Handle(std::string path, Handler handler) {
  impl_->handlers[std::move(path)] = std::move(handler);
}

// When the listener cannot be opened, this returns before the started flag is set and before a
// thread exists, so Close has nothing to do.
Status HttpServer::Start() {
  Impl& s = *impl_;
  if (Status opened = OpenListener(s.acceptor, s.options.addr); !opened.ok()) return opened;
  // Read back from the socket, so that port 0 in the address yields the port the system chose.
  s.port = s.acceptor.local_endpoint().port();
  s.work.emplace(asio::make_work_guard(s.ioc));
  s.started = true;
  asio::post(s.ioc, [&s] { s.doAccept(); });
  s.thread = std::thread([&s] { s.ioc.run(); });
  return {};
}

// A second call returns at once, which lets the destructor follow an explicit Close. It must not
// be called from a handler, because the server's thread would then join itself.
void HttpServer::Close() {
  Impl& s = *impl_;
  if (!s.started) return;
  s.started = false;
  // Set before the wait, so that sessions close after their current answer instead of reading
  // another request.
  s.draining = true;
  {
    std::unique_lock lock(s.mu);
    s.idle.wait_for(lock, kHttpDrainLimit, [&s] { return s.open == 0; });
  }
  // Posted because the acceptor, the timer and the session set belong to the server's thread.
  // Aborting only cancels the pending operations; their handlers run later and destroy the
  // sessions, so the set does not change during this loop.
  asio::post(s.ioc, [&s] {
    s.closed = true;
    boost::system::error_code ignored;
    s.acceptor.close(ignored);
    s.backoff.cancel();
    for (HttpSession* session : s.sessions) session->Abort();
  });
  // The thread ends once every session's last handler has run.
  s.work.reset();
  s.thread.join();
}

// Zero until Start has opened the listener.
uint16_t HttpServer::Port() const { return impl_->port.load(); }

}  // namespace platform::net
