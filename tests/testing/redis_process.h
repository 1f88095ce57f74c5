// A Redis process of a test's own, Debian's redis-server or redis-sentinel, with the configuration lines
// the test gives (as in redis.conf: "requirepass x", "replicaof 127.0.0.1 6380", "sentinel monitor ..."):
// on a free loopback port, its configuration, data and log in a temporary directory, nothing saved, ended
// with the test even when the test crashes, stopped and removed when the object goes.
//
// Thread safety: used from one thread.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace testing_support {

class RedisProcess {
 public:
  enum class Kind { Server, Sentinel };

  // Whether the program of `kind` is installed: a test skips only when it is not.
  [[nodiscard]] static bool Installed(Kind kind);
  // Starts the process and waits until it answers PING (with any reply: a server with a password answers
  // NOAUTH); Running() tells whether it does.
  RedisProcess(Kind kind, const std::vector<std::string>& config);
  ~RedisProcess();
  RedisProcess(const RedisProcess&) = delete;
  RedisProcess& operator=(const RedisProcess&) = delete;

  // False when the program is not installed or did not come up; `Problem` says which.
  [[nodiscard]] bool Running() const { return running_; }
  [[nodiscard]] const std::string& Problem() const { return problem_; }
  [[nodiscard]] int Port() const { return port_; }
  // Ends the process with SIGKILL, as a crash would: its port stops answering at once.
  void Kill();
  // What the process logged so far, for a failure message.
  [[nodiscard]] std::string Log() const;

 private:
  std::filesystem::path dir_;
  int port_ = 0;
  pid_t pid_ = -1;
  bool running_ = false;
  std::string problem_;
};

// A loopback port that was free a moment ago (nothing listens there unless someone took it since).
[[nodiscard]] int FreeLoopbackPort();

}  // namespace testing_support
