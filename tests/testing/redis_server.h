// A redis-server of a test's own (RedisProcess with no configuration of its own): on a free loopback port,
// its files in a temporary directory, nothing saved, stopped and removed when the object goes.
//
// Thread safety: made and destroyed on one thread; Url and Port are safe from any thread.
#pragma once

#include <hiredis/hiredis.h>

#include <map>
#include <string>
#include <vector>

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

// The fields of each entry of an XRANGE reply, oldest first; none for a reply that is not an array.
inline std::vector<std::map<std::string, std::string>> StreamEntries(const redisReply* reply) {
  std::vector<std::map<std::string, std::string>> entries;
  if (reply == nullptr || reply->type != REDIS_REPLY_ARRAY) return entries;
  for (size_t i = 0; i < reply->elements; ++i) {
    const redisReply* fields = reply->element[i]->element[1];
    std::map<std::string, std::string>& values = entries.emplace_back();
    for (size_t f = 0; f + 1 < fields->elements; f += 2) {
      values[std::string(fields->element[f]->str, fields->element[f]->len)] =
          std::string(fields->element[f + 1]->str, fields->element[f + 1]->len);
    }
  }
  return entries;
}

}  // namespace testing_support
