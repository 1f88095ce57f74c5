#include "store/redis_backend.h"

#include <fmt/format.h>
#include <hiredis/hiredis.h>
#include <sys/socket.h>

#include <charconv>
#include <memory>
#include <random>
#include <string_view>
#include <vector>

#include "platform/logger.h"

namespace store {
namespace {

using platform::Fail;

constexpr const char* kSchemaKey = "teenpatti:schema";

// Claims the session for this server (ARGV[1]) in one step with telling the server that held it: the kick
// (ARGV[2]) waits in that server's kick list, which lives ARGV[3] seconds after its last kick, and a "kick"
// on its channel wakes it. Returns -1 when no other server held the session, else the channel's listeners.
constexpr const char* kClaimScript =
    "local held = redis.call('set', KEYS[1], ARGV[1], 'GET') "
    "if not held or held == ARGV[1] then return -1 end "
    "local kicks = 'teenpatti:kicks:' .. held "
    "redis.call('rpush', kicks, ARGV[2]) "
    "redis.call('expire', kicks, ARGV[3]) "
    "return redis.call('publish', 'teenpatti:server:' .. held, 'kick')";

// The start of both login scripts: makes the user's record if it is new and renames it.
constexpr std::string_view kLoginRecord =
    "redis.call('hsetnx', KEYS[1], 'points', ARGV[2]) "
    "redis.call('hset', KEYS[1], 'nikeName', ARGV[1]) ";

// Makes or renames the record and returns its points, in one step.
const std::string& loginScript() {
  static const std::string script =
      std::string(kLoginRecord) + "return redis.call('hget', KEYS[1], 'points')";
  return script;
}

// loginScript with refills on: in the same step, points below ARGV[3] are set to ARGV[2], the field
// refilledAt to the time ARGV[4] and the change entered in the ledger KEYS[2] (kept to about ARGV[6]
// entries), unless the last refill was less than ARGV[5] seconds before it (RefillDue, decided here so that
// no other server's login comes between the read and the refill). Returns the points and 1 when it refilled
// them, else 0; points that are not a number are returned as they are.
const std::string& refillLoginScript() {
  static const std::string script =
      std::string(kLoginRecord) +
      "local raw = redis.call('hget', KEYS[1], 'points') "
      "local points, now = tonumber(raw), tonumber(ARGV[4]) "
      "local last = tonumber(redis.call('hget', KEYS[1], 'refilledAt')) "
      "if points and points < tonumber(ARGV[3]) and (not last or now - last >= tonumber(ARGV[5])) then "
      "redis.call('hset', KEYS[1], 'points', ARGV[2], 'refilledAt', ARGV[4]) "
      "redis.call('xadd', KEYS[2], 'MAXLEN', '~', ARGV[6], '*', 'delta', tonumber(ARGV[2]) - points, "
      "'reason', 'refill') "
      "return {ARGV[2], 1} end "
      "return {raw, 0}";
  return script;
}

// Adds every change of the batch to its user's points and ledger, in one step: KEYS[2i-1] is the i-th
// change's user, KEYS[2i] its ledger (kept to about ARGV[1] entries); ARGV[2] the points a user without a
// record starts from; ARGV[2i+1] and ARGV[2i+2] the change's delta and reason.
constexpr const char* kChangesScript =
    "for i = 1, #KEYS / 2 do "
    "local user, ledger = KEYS[2 * i - 1], KEYS[2 * i] "
    "redis.call('hsetnx', user, 'points', ARGV[2]) "
    "redis.call('hincrby', user, 'points', ARGV[2 * i + 1]) "
    "redis.call('xadd', ledger, 'MAXLEN', '~', ARGV[1], '*', 'delta', ARGV[2 * i + 1], 'reason', "
    "ARGV[2 * i + 2]) "
    "end "
    "return #KEYS / 2";

// A user's points so far become the opening entry of its ledger, unless it has one already: a database of
// the schema without ledgers, migrated.
constexpr const char* kOpeningScript =
    "if redis.call('exists', KEYS[2]) == 1 then return 0 end "
    "local points = tonumber(redis.call('hget', KEYS[1], 'points')) "
    "if not points or points == tonumber(ARGV[1]) then return 0 end "
    "redis.call('xadd', KEYS[2], '*', 'delta', points - tonumber(ARGV[1]), 'reason', ARGV[2]) "
    "return 1";
// The schema without ledgers.
constexpr const char* kVersionWithoutLedger = "1";
// User keys read per SCAN of a migration.
constexpr int kMigrationScanCount = 500;

struct ReplyDeleter {
  void operator()(redisReply* r) const { freeReplyObject(r); }
};
using Reply = std::unique_ptr<redisReply, ReplyDeleter>;

constexpr std::string_view kUserPrefix = "teenpatti:user:";
std::string userKey(const std::string& userId) { return std::string(kUserPrefix) + userId; }
std::string ledgerKey(const std::string& userId) { return "teenpatti:ledger:" + userId; }
std::string sessionKey(const std::string& userId) { return "teenpatti:session:" + userId; }
std::string channelOf(const std::string& serverId) { return "teenpatti:server:" + serverId; }
std::string kicksOf(const std::string& serverId) { return "teenpatti:kicks:" + serverId; }

std::string randomServerId() {
  std::random_device rd;
  return fmt::format("{:08x}{:08x}", rd(), rd());
}

timeval toTimeval(std::chrono::milliseconds d) {
  return timeval{static_cast<time_t>(d.count() / 1000), static_cast<suseconds_t>((d.count() % 1000) * 1000)};
}

// The context's failure text, or the reply's error.
std::string errorOf(const redisContext* c, const redisReply* r) {
  if (r != nullptr && r->type == REDIS_REPLY_ERROR) return std::string(r->str, r->len);
  if (c != nullptr && c->err != 0) return c->errstr;
  return "no reply";
}

// Splits "a\nb\nc" at its newlines.
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    parts.push_back(text.substr(start, nl - start));
  parts.push_back(text.substr(start));
  return parts;
}

// A connection to the primary (`subscriber`: one whose reads wait for a message as long as it takes), or
// null with the failure in `error`.
redisContext* connectTo(const RedisEndpoint& endpoint, bool subscriber, std::string* error) {
  const auto timeout = std::chrono::milliseconds(RedisCommandTimeout);
  platform::Result<RedisConnection> c =
      subscriber ? ConnectRedisSubscriber(endpoint, timeout) : ConnectRedis(endpoint, timeout);
  if (!c.ok()) {
    *error = c.error();
    return nullptr;
  }
  return std::move(c).value().release();
}

}  // namespace

RedisBackend::RedisBackend(std::string url, RedisEndpoint endpoint)
    : url_(std::move(url)),
      endpoint_(std::move(endpoint)),
      serverId_(randomServerId()),
      channel_(channelOf(serverId_)) {}

RedisBackend::~RedisBackend() {
  Stop();
  redisFree(c_);
}

void RedisBackend::SetRemoteLogin(RemoteLoginHook hook, std::function<void(std::string)> enqueueRelease) {
  hook_ = std::move(hook);
  enqueueRelease_ = std::move(enqueueRelease);
}

platform::Status RedisBackend::connect() {
  if (c_ != nullptr && c_->err == 0) return {};
  dropConnection();
  std::string error;
  c_ = connectTo(endpoint_, false, &error);
  if (c_ == nullptr) return Fail(error);
  redisSetTimeout(c_, toTimeval(std::chrono::milliseconds(RedisCommandTimeout)));
  return {};
}

void RedisBackend::dropConnection() {
  redisFree(c_);
  c_ = nullptr;
}

platform::Status RedisBackend::Open() {
  auto fail = [this](const std::string& why) { return Fail(fmt::format("store {}: {}", url_, why)); };
  // Every failure below but a wrong schema is the database out of reach, which the store retries.
  openUnreachable_ = true;
  if (platform::Status connected = connect(); !connected.ok())
    return fail("cannot connect: " + connected.error());
  Reply set(static_cast<redisReply*>(redisCommand(c_, "SET %s %s NX GET", kSchemaKey, RedisSchemaVersion)));
  if (set == nullptr || set->type == REDIS_REPLY_ERROR) return fail(errorOf(c_, set.get()));
  const std::string found = set->type == REDIS_REPLY_STRING ? std::string(set->str, set->len) : "";
  if (found == kVersionWithoutLedger) {
    if (platform::Status migrated = migrateToLedgers(); !migrated.ok())
      return fail("cannot migrate the schema: " + migrated.error());
  } else if (!found.empty() && found != RedisSchemaVersion) {
    openUnreachable_ = false;
    return fail(fmt::format("wrong schema: version {}, this server needs {}", found, RedisSchemaVersion));
  }
  // A retried Open finds the subscriber of an earlier attempt still running.
  if (!subscriber_.joinable()) subscriber_ = std::thread([this] { runSubscriber(); });
  // Logins are served only once a login elsewhere can reach this server.
  std::unique_lock lock(mu_);
  if (!changed_.wait_for(lock, RedisCommandTimeout * 2, [this] { return subscribed_ || stopping_; }))
    return fail("cannot subscribe to " + channel_);
  return {};
}

platform::Result<LoginRead> RedisBackend::Login(const std::string& userId, const std::string& nickname) {
  if (platform::Status connected = connect(); !connected.ok()) return Fail(connected.error());
  const std::string nonce = fmt::format("{}-{}", serverId_, ++nextNonce_);
  const std::string kick = fmt::format("kick\n{}\n{}\n{}", serverId_, nonce, userId);
  const std::string kickLifetime = std::to_string(KickListLifetime.count());
  {
    std::lock_guard lock(mu_);
    awaited_.insert(nonce);
  }
  Reply listeners(static_cast<redisReply*>(redisCommand(c_, "EVAL %s 1 %s %s %b %s", kClaimScript,
                                                        sessionKey(userId).c_str(), serverId_.c_str(),
                                                        kick.data(), kick.size(), kickLifetime.c_str())));
  std::unique_lock lock(mu_);
  if (listeners != nullptr && listeners->type == REDIS_REPLY_INTEGER && listeners->integer > 0 &&
      !changed_.wait_for(lock, RemoteReleaseWait, [&] { return released_.count(nonce) > 0 || stopping_; }))
    platform::log::Error("store {}: no answer from the server that held user {}'s session", url_, userId);
  awaited_.erase(nonce);
  released_.erase(nonce);
  lock.unlock();
  if (listeners == nullptr || listeners->type != REDIS_REPLY_INTEGER)
    return Fail(errorOf(c_, listeners.get()));
  return readPoints(userId, nickname);
}

platform::Result<LoginRead> RedisBackend::readPoints(const std::string& userId, const std::string& nickname) {
  const std::string initial = std::to_string(InitialPoints);
  Reply reply;
  if (!refill().On()) {
    reply.reset(static_cast<redisReply*>(redisCommand(c_, "EVAL %s 1 %s %b %s", loginScript().c_str(),
                                                      userKey(userId).c_str(), nickname.data(),
                                                      nickname.size(), initial.c_str())));
  } else {
    const std::string below = std::to_string(refill().Rule().below);
    const std::string now = std::to_string(refill().Now());
    const std::string every = std::to_string(refill().Rule().every.count());
    const std::string cap = std::to_string(RedisLedgerLength);
    reply.reset(static_cast<redisReply*>(
        redisCommand(c_, "EVAL %s 2 %s %s %b %s %s %s %s %s", refillLoginScript().c_str(),
                     userKey(userId).c_str(), ledgerKey(userId).c_str(), nickname.data(), nickname.size(),
                     initial.c_str(), below.c_str(), now.c_str(), every.c_str(), cap.c_str())));
  }
  const redisReply* points = reply.get();
  bool refilled = false;
  if (points != nullptr && points->type == REDIS_REPLY_ARRAY && points->elements == 2 &&
      points->element[1]->type == REDIS_REPLY_INTEGER) {
    refilled = points->element[1]->integer == 1;
    points = points->element[0];
  }
  if (points == nullptr || points->type != REDIS_REPLY_STRING) return Fail(errorOf(c_, reply.get()));
  int64_t value = 0;
  const char* end = points->str + points->len;
  if (std::from_chars(points->str, end, value).ptr != end)
    return Fail(fmt::format("user {}'s points are not a number", userId));
  return LoginRead{value, refilled};
}

platform::Status RedisBackend::Write(const std::vector<PointsChange>& batch) {
  if (platform::Status connected = connect(); !connected.ok()) return connected;
  // One script for the whole batch: Redis runs it as one step, so the batch is stored whole or not at all.
  std::vector<std::string> args = {"EVAL", kChangesScript, std::to_string(2 * batch.size())};
  for (const PointsChange& c : batch) {
    args.push_back(userKey(c.userId));
    args.push_back(ledgerKey(c.userId));
  }
  args.push_back(std::to_string(RedisLedgerLength));
  args.push_back(std::to_string(InitialPoints));
  for (const PointsChange& c : batch) {
    args.push_back(std::to_string(c.delta));
    args.emplace_back(ReasonName(c.reason));
  }
  std::vector<const char*> argv;
  std::vector<size_t> lengths;
  for (const std::string& a : args) {
    argv.push_back(a.data());
    lengths.push_back(a.size());
  }
  Reply r(static_cast<redisReply*>(
      redisCommandArgv(c_, static_cast<int>(argv.size()), argv.data(), lengths.data())));
  if (r == nullptr || r->type == REDIS_REPLY_ERROR) {
    std::string error = errorOf(c_, r.get());
    if (r == nullptr) dropConnection();
    return Fail(error);
  }
  return {};
}

platform::Status RedisBackend::migrateToLedgers() {
  std::string cursor = "0";
  const std::string pattern = std::string(kUserPrefix) + "*";
  const std::string initial = std::to_string(InitialPoints);
  size_t opened = 0;
  do {
    Reply page(static_cast<redisReply*>(
        redisCommand(c_, "SCAN %s MATCH %s COUNT %d", cursor.c_str(), pattern.c_str(), kMigrationScanCount)));
    if (page == nullptr || page->type != REDIS_REPLY_ARRAY || page->elements != 2)
      return Fail(errorOf(c_, page.get()));
    cursor.assign(page->element[0]->str, page->element[0]->len);
    const redisReply* keys = page->element[1];
    for (size_t i = 0; i < keys->elements; ++i) {
      const std::string key(keys->element[i]->str, keys->element[i]->len);
      const std::string userId = key.substr(kUserPrefix.size());
      Reply done(static_cast<redisReply*>(
          redisCommand(c_, "EVAL %s 2 %s %s %s %b", kOpeningScript, key.c_str(), ledgerKey(userId).c_str(),
                       initial.c_str(), OpeningReason.data(), OpeningReason.size())));
      if (done == nullptr || done->type != REDIS_REPLY_INTEGER) return Fail(errorOf(c_, done.get()));
      opened += static_cast<size_t>(done->integer);
    }
  } while (cursor != "0");
  Reply set(static_cast<redisReply*>(redisCommand(c_, "SET %s %s", kSchemaKey, RedisSchemaVersion)));
  if (set == nullptr || set->type == REDIS_REPLY_ERROR) return Fail(errorOf(c_, set.get()));
  platform::log::Release("store {}: schema version {} migrated to {} ({} opening ledger entries)", url_,
                         kVersionWithoutLedger, RedisSchemaVersion, opened);
  return {};
}

platform::Status RedisBackend::Release(const std::string& token) {
  if (platform::Status connected = connect(); !connected.ok()) return connected;
  const std::vector<std::string> parts = splitLines(token);  // Server id, nonce.
  const std::string answer = "released\n" + parts.at(1);
  Reply r(static_cast<redisReply*>(
      redisCommand(c_, "PUBLISH %s %b", channelOf(parts.at(0)).c_str(), answer.data(), answer.size())));
  if (r == nullptr || r->type == REDIS_REPLY_ERROR) {
    std::string error = errorOf(c_, r.get());
    dropConnection();
    return Fail(error);
  }
  return {};
}

bool RedisBackend::takeKicks(redisContext* d) {
  for (;;) {
    Reply r(static_cast<redisReply*>(
        redisCommand(d, "LPOP %s %d", kicksOf(serverId_).c_str(), static_cast<int>(KicksPerRead))));
    if (r == nullptr || r->type == REDIS_REPLY_ERROR) return false;
    if (r->type != REDIS_REPLY_ARRAY) return true;  // Nil: the list is empty.
    for (size_t i = 0; i < r->elements; ++i)
      if (r->element[i]->type == REDIS_REPLY_STRING)
        onKick(std::string(r->element[i]->str, r->element[i]->len));
  }
}

void RedisBackend::onChannelMessage(const std::string& payload) {
  const std::vector<std::string> parts = splitLines(payload);
  if (parts.size() == 2 && parts[0] == "released") {
    {
      std::lock_guard lock(mu_);
      // A kick taken from the list after its login stopped waiting is answered too late to matter.
      if (awaited_.count(parts[1]) == 0) return;
      released_.insert(parts[1]);
    }
    changed_.notify_all();
    return;
  }
  onKick(payload);
}

void RedisBackend::onKick(const std::string& kick) {
  const std::vector<std::string> parts = splitLines(kick);
  if (parts.size() != 4 || parts[0] != "kick") return;
  const std::string token = parts[1] + "\n" + parts[2];
  std::function<void()> release = [enqueue = enqueueRelease_, token] { enqueue(token); };
  if (hook_) {
    hook_(parts[3], std::move(release));
  } else {
    release();
  }
}

void RedisBackend::runSubscriber() {
  for (;;) {
    {
      std::lock_guard lock(mu_);
      if (stopping_) return;
    }
    std::string error;
    redisContext* c = connectTo(endpoint_, true, &error);
    // A second connection takes the kick list: a subscribed one may only listen.
    redisContext* d = c != nullptr ? connectTo(endpoint_, false, &error) : nullptr;
    if (d != nullptr) redisSetTimeout(d, toTimeval(std::chrono::milliseconds(RedisCommandTimeout)));
    Reply subscribed(
        d != nullptr ? static_cast<redisReply*>(redisCommand(c, "SUBSCRIBE %s", channel_.c_str())) : nullptr);
    if (subscribed != nullptr && subscribed->type == REDIS_REPLY_ARRAY) {
      {
        std::lock_guard lock(mu_);
        subscriberFd_.store(c->fd);
        subscribed_ = true;
        if (stopping_) shutdown(c->fd, SHUT_RDWR);
      }
      changed_.notify_all();
      // Kicks sent while this server did not listen wait in the list.
      bool taking = takeKicks(d);
      void* raw = nullptr;
      while (taking && redisGetReply(c, &raw) == REDIS_OK) {
        Reply r(static_cast<redisReply*>(raw));
        if (r->type != REDIS_REPLY_ARRAY || r->elements != 3 || r->element[2]->type != REDIS_REPLY_STRING)
          continue;
        const std::string payload(r->element[2]->str, r->element[2]->len);
        taking = payload == "kick" ? takeKicks(d) : (onChannelMessage(payload), true);
      }
      std::lock_guard lock(mu_);
      subscriberFd_.store(-1);
    }
    redisFree(d);
    redisFree(c);
    std::unique_lock lock(mu_);
    changed_.wait_for(lock, SubscriberRetryWait, [this] { return stopping_; });
  }
}

void RedisBackend::Stop() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    if (const int fd = subscriberFd_.load(); fd >= 0) shutdown(fd, SHUT_RDWR);
  }
  changed_.notify_all();
  if (subscriber_.joinable()) subscriber_.join();
}

}  // namespace store
