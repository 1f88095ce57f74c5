// Where the Redis back-end finds its primary, and connecting to it: the Store forms
//
//   redis://[[USER]:PASSWORD@]HOST:PORT[/DB]
//   redis-sentinel://[[USER]:PASSWORD@]HOST:PORT[,HOST:PORT...]/MASTER[/DB]
//
// parsed once into a RedisEndpoint, and ConnectRedis, which follows a failover by asking the sentinels
// afresh at every connect. Credentials (AUTH) are for the Redis primary only: sentinels are asked without
// them. The credentials run from the scheme to the last '@', the user up to their first ':' (empty: the
// default user), and are taken literally (no percent-decoding). An IPv6 host is written in brackets.
//
// Used by the Redis back-end and the Store setting. Thread safety: pure functions; a connection is used by
// one thread at a time.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/status.h"

struct redisContext;
struct redisReply;

namespace store {

struct RedisHostPort {
  std::string host;  // Without brackets.
  int port = 0;
  bool operator==(const RedisHostPort&) const = default;
};

// The sentinels to ask, in order, for the primary they know as `masterName`.
struct RedisSentinels {
  std::vector<RedisHostPort> sentinels;
  std::string masterName;
  bool operator==(const RedisSentinels&) const = default;
};

struct RedisEndpoint {
  std::variant<RedisHostPort, RedisSentinels> where;  // The primary itself, or who knows it.
  int db = 0;
  std::string user;      // "": the default user.
  std::string password;  // "": no AUTH.
  bool operator==(const RedisEndpoint&) const = default;
};

// One of the forms above; anything else fails with a text that names the value with its password hidden.
[[nodiscard]] platform::Result<RedisEndpoint> ParseRedisEndpoint(std::string_view url);

// `url` with its password replaced by "***" (all of the credentials when they have no ':'), for logs,
// the console and failure texts; any "scheme://" text, parsable or not.
[[nodiscard]] std::string RedactRedisUrl(std::string_view url);

struct RedisReplyFree {
  void operator()(redisReply* r) const;
};
using RedisReply = std::unique_ptr<redisReply, RedisReplyFree>;

// One command, its arguments sent as they are (binary-safe, never read as a format); null when the
// connection failed.
[[nodiscard]] RedisReply RedisCommand(redisContext* c, const std::vector<std::string>& args);

struct RedisContextFree {
  void operator()(redisContext* c) const;
};
using RedisConnection = std::unique_ptr<redisContext, RedisContextFree>;

// A connection to the endpoint's primary, authenticated and on its database, every later command giving up
// after `timeout`. With sentinels: each in turn is asked for the primary's address (the first that answers
// wins), and an address whose ROLE is not master (a stale answer right after a failover) passes on to the
// next sentinel; an ACL user therefore needs ROLE (in @admin) besides the store's commands. Every step
// (connect, AUTH, ROLE, SELECT, each question to a sentinel) gives up after `timeout`, so a connect takes at
// most six of them per sentinel. A failure names each address tried and why, never the password; the
// caller connects again after any failure, so a failover is followed at the first connect after it.
[[nodiscard]] platform::Result<RedisConnection> ConnectRedis(const RedisEndpoint& endpoint,
                                                             std::chrono::milliseconds timeout);

}  // namespace store
