// A small HTTP/1.1 server for operators and a web page: a few fixed paths answered by handlers, and the files
// of a web root for every other GET or HEAD. It never upgrades and keeps no state of its own beyond its
// connections; what the handlers return is all it knows of the system it serves.
//
// Answers: a handler's path (the query is ignored) gets the handler's response; any other path names a file
// of the web root (see web_path.h) or gets 404; a file that cannot be read is 500 with no details; a method
// other than GET or HEAD is 405. Requests are read with the header limit below and kept alive between
// requests.
//
// Connections are bounded so that clients who send slowly or not at all cannot shut the others out (see
// HttpOptions): a request's header must be complete within the header time-out, however slowly its bytes
// arrive; one remote address holds at most a few connections, one more being closed at once; and when every
// slot is taken, a connection waiting for a request of which no byte has arrived (a kept-alive one between
// requests, or a new one that has sent nothing) is closed to make room, the one that has waited longest
// first. Only when none is waiting so is the newcomer closed at once.
//
// Thread safety: Handle runs before Start; Start and Close are called by the owner from one thread; Port is
// safe to call from any thread. The server runs on a thread of its own, and so do the handlers.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/status.h"

namespace platform::net {

// Largest request header: browsers send a few kilobytes of cookies and user agents.
inline constexpr size_t kHttpRequestHeaderLimit = 8 * 1024;
// The longest a request's header may take to arrive, counted from the connection's acceptance or, on a
// kept-alive connection, from the end of the previous response: it is also the idle limit between requests.
// It is never renewed by the bytes that arrive, so a client cannot hold a connection by trickling them.
inline constexpr std::chrono::seconds kHttpHeaderTimeout{10};
// The longest one response's write may take.
inline constexpr std::chrono::seconds kHttpWriteTimeout{10};
// Open connections at once: the slots.
inline constexpr size_t kHttpMaxConnections = 64;
// Open connections from one remote address at once. Well below the slots, so that a few hosts cannot take
// them all; behind a proxy every client has the proxy's address, and the proxy's own limit is the one to use.
inline constexpr size_t kHttpMaxConnPerAddress = 8;
// Largest file served; a larger one is a read error.
inline constexpr uintmax_t kHttpMaxFileSize = 32 * 1024 * 1024;
// Longest the server waits at Close for its open connections to end.
inline constexpr std::chrono::seconds kHttpDrainLimit{10};

struct HttpResponse {
  unsigned status = 200;
  std::string contentType = "text/plain; charset=utf-8";
  std::string body;
};

// Every field but the address and the web root defaults to the server's own value; tests shorten them.
struct HttpOptions {
  std::string addr;               // host:port.
  std::filesystem::path webRoot;  // Where the files come from.
  std::chrono::nanoseconds writeTimeout = kHttpWriteTimeout;
  std::chrono::nanoseconds headerTimeout = kHttpHeaderTimeout;
  size_t maxConnections = kHttpMaxConnections;        // At least 1.
  size_t maxConnPerAddress = kHttpMaxConnPerAddress;  // At least 1; refused ones take no slot.
};

class HttpServer {
 public:
  using Handler = std::function<HttpResponse()>;

  explicit HttpServer(HttpOptions options);
  ~HttpServer();  // Closes.
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Answers GET and HEAD of `path` (exact, without the query) with the handler.
  void Handle(std::string path, Handler handler);

  // Listens and starts serving; the error text when the address cannot be used ("listen tcp ADDR: ...").
  [[nodiscard]] Status Start();
  // Drains, then closes: from now on every response closes its connection; the port stays open until every
  // connection has ended, or kHttpDrainLimit has passed, and then it closes with every connection left.
  void Close();

  [[nodiscard]] uint16_t Port() const;

 private:
  friend class HttpSession;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::net
