// A redis-server of a test's own (Debian's /usr/bin/redis-server): on a free loopback port, its files in a
// temporary directory, nothing saved, stopped and removed when the object goes.
//
// Thread safety: made and destroyed on one thread; Url and Port are safe from any thread.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace testing_support {

class RedisServer {
 public:
  // Starts the server and waits until it answers PING; Running() tells whether it does.
  RedisServer();
  ~RedisServer();
  RedisServer(const RedisServer&) = delete;
  RedisServer& operator=(const RedisServer&) = delete;

  // False when redis-server is not installed or did not come up; `Problem` says which.
  [[nodiscard]] bool Running() const { return running_; }
  [[nodiscard]] const std::string& Problem() const { return problem_; }
  [[nodiscard]] int Port() const { return port_; }
  // "redis://127.0.0.1:PORT".
  [[nodiscard]] std::string Url() const;

 private:
  std::filesystem::path dir_;
  int port_ = 0;
  pid_t pid_ = -1;
  bool running_ = false;
  std::string problem_;
};

}  // namespace testing_support
