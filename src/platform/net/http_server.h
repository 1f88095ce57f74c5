// A small HTTP/1.1 server for operators and a web page: a few fixed paths answered by handlers, and the files
// of a web root for every other GET or HEAD. It never upgrades and keeps no state of its own beyond its
// connections; what the handlers return is all it knows of the system it serves.
//
// Answers: a handler's path (the query is ignored) gets the handler's response; any other path names a file
// of the web root (see web_path.h) or gets 404; a file that cannot be read is 500 with no details; a method
// other than GET or HEAD is 405. Requests are read with the header limit and the time-out below and kept
// alive between requests; at most kHttpMaxConnections are open at once, and a connection beyond them is
// closed at once.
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
// Open connections at once.
inline constexpr size_t kHttpMaxConnections = 64;
// Largest file served; a larger one is a read error.
inline constexpr uintmax_t kHttpMaxFileSize = 32 * 1024 * 1024;
// Longest the server waits at Close for its open connections to end.
inline constexpr std::chrono::seconds kHttpDrainLimit{10};

struct HttpResponse {
  unsigned status = 200;
  std::string contentType = "text/plain; charset=utf-8";
  std::string body;
};

struct HttpOptions {
  std::string addr;                    // host:port.
  std::filesystem::path webRoot;       // Where the files come from.
  std::chrono::nanoseconds timeout{};  // Each request's read and each response's write; also the idle limit.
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
