// A redis-server of a test's own (RedisProcess with no configuration of its own): on a free loopback port,
// its files in a temporary directory, nothing saved, stopped and removed when the object goes.
//
// Thread safety: made and destroyed on one thread; Url and Port are safe from any thread.
#pragma once

#include <string>

#include "testing/redis_process.h"

namespace testing_support {

class RedisServer {
 public:
  // Starts the server and waits until it answers PING; Running() tells whether it does.
  RedisServer() : process_(RedisProcess::Kind::Server, {}) {}

  // False when redis-server is not installed or did not come up; `Problem` says which.
  [[nodiscard]] bool Running() const { return process_.Running(); }
  [[nodiscard]] const std::string& Problem() const { return process_.Problem(); }
  [[nodiscard]] int Port() const { return process_.Port(); }
  // "redis://127.0.0.1:PORT".
  [[nodiscard]] std::string Url() const { return "redis://127.0.0.1:" + std::to_string(process_.Port()); }

 private:
  RedisProcess process_;
};

}  // namespace testing_support
