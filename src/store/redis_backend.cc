/*
 * Keeps users' points, ledgers and session leases in Redis, so that several servers can share one
 * set of users. Login claims a user's lease or files a wait for it, StampChange passes only
 * changes made under a lease still good for play, and Write stores them in batches. The subscriber
 * thread and the lease thread have connections of their own and share held_ and waiting_ with the
 * callers under mu_. Login, Write, Release and endSession use c_ without a lock, so no two of them
 * may run at once; the threads pass such work to queue_ instead.
 */
#include "store/redis_backend.h"

#include <fmt/format.h>
#include <hiredis/hiredis.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <memory>
#include <optional>
#include <random>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/logger.h"
#include "store/redis_scripts.h"

namespace store {
namespace {

using platform::Fail;

constexpr const char* kSchemaKey = "teenpatti:schema";
// The schema without ledgers.
constexpr const char* kVersionWithoutLedger = "1";
// User keys read per SCAN of a migration.
constexpr int kMigrationScanCount = 500;
// The lease thread's connection gives up on a command after this, so that it is never kept from closing
// lapsed sessions for long (see LeaseSafetyMargin).
constexpr std::chrono::milliseconds kLeaseCommandTimeout{1000};

using Reply = RedisReply;

constexpr std::string_view kUserPrefix = "teenpatti:user:";
std::string userKey(const std::string& userId) { return std::string(kUserPrefix) + userId; }
std::string ledgerKey(const std::string& userId) { return "teenpatti:ledger:" + userId; }
std::string sessionKey(const std::string& userId) { return "teenpatti:session:" + userId; }
std::string channelOf(const std::string& serverId) { return "teenpatti:server:" + serverId; }
std::string kicksOf(const std::string& serverId) { return "teenpatti:kicks:" + serverId; }
std::string appliedOf(const std::string& serverId) { return "teenpatti:applied:" + serverId; }

std::string randomServerId() {
  std::random_device rd;
  return fmt::format("{:08x}{:08x}", rd(), rd());
}

// The context's failure text, or the reply's error.
std::string errorOf(const redisContext* c, const redisReply* r) {
  // The reply's own error goes first, as the context has none when Redis merely refused a command.
  // "no reply" also stands for a reply of a type the caller did not expect.
  if (r != nullptr && r->type == REDIS_REPLY_ERROR) return std::string(r->str, r->len);
  if (c != nullptr && c->err != 0) return c->errstr;
  return "no reply";
}

// Splits "a\nb\nc" at its newlines.
std::vector<std::string> splitLines(const std::string& text) {
  // Empty pieces are kept: "a\n\nb" gives three parts and "" gives one, so the callers can check a
  // message by its number of parts.
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    parts.push_back(text.substr(start, nl - start));
  parts.push_back(text.substr(start));
  return parts;
}

std::optional<uint64_t> parseNumber(const std::string& text) {
  uint64_t value = 0;
  const char* end = text.data() + text.size();
  if (text.empty() || std::from_chars(text.data(), end, value).ptr != end) return std::nullopt;
  return value;
}

// A connection to the primary whose every command gives up after `timeout`, or null with the failure in
// `error`.
redisContext* connectTo(const RedisEndpoint& endpoint, std::string* error,
                        std::chrono::milliseconds timeout = RedisCommandTimeout) {
  platform::Result<RedisConnection> c = ConnectRedis(endpoint, timeout);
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

// Keeps a connection that has no error and replaces any other. The first success leaves the schema
// to Open; later ones look whether the data survived the break.
platform::Status RedisBackend::connect() {
  if (c_ != nullptr && c_->err == 0) return {};
  redisFree(c_);
  std::string error;
  c_ = connectTo(endpoint_, &error);
  if (c_ == nullptr) return Fail(error);
  // Redis may have restarted while the connection was down; Open itself writes the schema when it is new.
  if (!connectedBefore_) {
    connectedBefore_ = true;
    return {};
  }
  return checkSchema();
}

platform::Status RedisBackend::checkSchema() {
  Reply exists(static_cast<redisReply*>(redisCommand(c_, "EXISTS %s", kSchemaKey)));
  if (exists == nullptr || exists->type != REDIS_REPLY_INTEGER) return Fail(errorOf(c_, exists.get()));
  if (exists->integer == 1) return {};
  platform::log::Error("store {} lost its data: the schema key is gone; sessions are taken afresh", url_);
  dataLosses_.fetch_add(1, std::memory_order_relaxed);
  // NX, since another server may have noticed the loss too and written the key already.
  Reply set(static_cast<redisReply*>(redisCommand(c_, "SET %s %s NX", kSchemaKey, RedisSchemaVersion)));
  if (set == nullptr || set->type == REDIS_REPLY_ERROR) return Fail(errorOf(c_, set.get()));
  if (!renewLeases(c_)) return Fail(errorOf(c_, nullptr));
  return {};
}

platform::Status RedisBackend::Open() {
  auto fail = [this](const std::string& why) { return Fail(fmt::format("store {}: {}", url_, why)); };
  // Every failure below but a wrong schema is the database out of reach, which the store retries.
  openUnreachable_ = true;
  if (platform::Status connected = connect(); !connected.ok())
    return fail("cannot connect: " + connected.error());
  // One atomic step writes the version if there is none and returns the one found. Nil leaves
  // found empty and means a new database; the version without ledgers is migrated, and any other
  // but the current one is refused.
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
  warnIfNothingPersists();
  // A retried Open finds the threads of an earlier attempt still running.
  if (!subscriber_.joinable()) subscriber_ = std::thread([this] { runSubscriber(); });
  if (!leases_.joinable()) leases_ = std::thread([this] { runLeases(); });
  // Logins are served only once a login elsewhere can reach this server.
  std::unique_lock lock(mu_);
  if (!changed_.wait_for(lock, RedisCommandTimeout * 2, [this] { return subscribed_ || stopping_; }))
    return fail("cannot subscribe to " + channel_);
  return {};
}

platform::Result<LoginRead> RedisBackend::Login(const std::string& userId, const std::string& nickname) {
  if (platform::Status connected = connect(); !connected.ok()) return Fail(connected.error());
  std::string nonce;
  uint64_t kicked = 0;
  // Taken before the claim is sent: if Redis runs it 40 ms later, the lease is counted 40 ms too
  // short here and not too long.
  const Clock::time_point sent = Clock::now();
  {
    std::lock_guard lock(mu_);
    // Filed before the claim: the owner's "released" may come before the claim's answer does.
    Waiting& w = waiting_[userId];
    // A repeated login keeps its nonce and its start time, so a "released" sent for the first
    // attempt still finds it and the measured wait covers all attempts.
    if (w.nonce.empty()) {
      w.nonce = fmt::format("{}-{}", serverId_, ++nextNonce_);
      w.since = sent;
    }
    nonce = w.nonce;
    kicked = w.kickedEpoch;
  }
  Reply r = RedisCommand(c_, {"EVAL", redis_scripts::Claim(), "1", sessionKey(userId), serverId_,
                              fmt::format("kick\n{}\n{}\n{}", serverId_, nonce, userId),
                              std::to_string(KickListLifetime.count()), std::to_string(LeaseTtl.count()),
                              std::to_string(kicked)});
  // The answer has three parts: whether the lease was taken, its epoch, and for a refusal the
  // milliseconds to its expiry, to which LeaseExpirySlack is added before the retry.
  if (r == nullptr || r->type != REDIS_REPLY_ARRAY || r->elements != 3) {
    std::string error = errorOf(c_, r.get());
    // Without a reply the context is of no more use, so it is freed and c_ set to null, and the
    // next connect makes another. An error reply leaves the connection as it is.
    if (r == nullptr) redisFree(std::exchange(c_, nullptr));
    return Fail(error);
  }
  const bool taken = r->element[0]->integer == 1;
  const auto epoch = static_cast<uint64_t>(r->element[1]->integer);
  if (!taken) {
    {
      std::lock_guard lock(mu_);
      Waiting& w = waiting_[userId];
      w.asked = true;
      w.kickedEpoch = epoch;
      w.retryAt = Clock::now() + std::chrono::milliseconds(r->element[2]->integer) + LeaseExpirySlack;
      // The lease thread may be asleep until long after retryAt; the flag makes it work out its
      // wake time anew.
      leaseWake_ = true;
    }
    changed_.notify_all();
    return LoginRead{0, false, 0, true};
  }
  {
    std::lock_guard lock(mu_);
    // Play ends LeaseSafetyMargin before sent + LeaseTtl, which leaves time to close the session
    // here before Redis lets the lease expire.
    held_[userId] = Lease{epoch, sent + LeaseTtl - LeaseSafetyMargin};
    updateLeaseCountLocked();
    if (auto w = waiting_.find(userId); w != waiting_.end()) {
      if (w->second.asked) handOverWaits_.Observe(Clock::now() - w->second.since);
      waiting_.erase(w);
    }
  }
  return readPoints(userId, nickname, epoch);
}

platform::Result<LoginRead> RedisBackend::readPoints(const std::string& userId, const std::string& nickname,
                                                     uint64_t epoch) {
  const std::string initial = std::to_string(InitialPoints);
  Reply reply;
  if (!refill().On()) {
    reply = RedisCommand(c_, {"EVAL", redis_scripts::Login(), "1", userKey(userId), nickname, initial});
  } else {
    reply = RedisCommand(
        c_, {"EVAL", redis_scripts::RefillLogin(), "2", userKey(userId), ledgerKey(userId), nickname, initial,
             std::to_string(refill().Rule().below), std::to_string(refill().Now()),
             std::to_string(refill().Rule().every.count()), std::to_string(RedisLedgerLength)});
  }
  // The refill script answers with the points and a flag, the plain one with the points alone.
  // Both are brought to one string here; without the flag, refilled stays false.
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
  return LoginRead{value, refilled, epoch, false};
}

// A change gets the epoch of the lease it was made under, and is refused without a live one. With
// playUntil at 10,000 ms, a change at 9,999 passes and one at 10,000 does not.
bool RedisBackend::StampChange(PointsChange& change) {
  std::lock_guard lock(mu_);
  // A lease past its play time may already be given to another server by Redis's clock.
  if (auto it = held_.find(change.userId); it != held_.end() && Clock::now() < it->second.playUntil) {
    change.epoch = it->second.epoch;
    return true;
  }
  staleRefused_.fetch_add(1, std::memory_order_relaxed);
  return false;
}

platform::Status RedisBackend::Write(const std::vector<PointsChange>& batch) {
  if (platform::Status connected = connect(); !connected.ok()) return connected;
  // One script for the whole batch: Redis runs it as one step, so the batch is stored whole or not at all.
  std::vector<std::string> args = {"EVAL", redis_scripts::Changes, std::to_string(1 + 2 * batch.size()),
                                   appliedOf(serverId_)};
  // Keys go in pairs after appliedOf, then four common arguments, then four arguments for each
  // change in the same order. A batch of 3 has 1 + 2 * 3 = 7 keys and 4 + 4 * 3 = 16 arguments,
  // which the script can tell apart by position only.
  for (const PointsChange& c : batch) {
    args.push_back(userKey(c.userId));
    args.push_back(ledgerKey(c.userId));
  }
  args.push_back(std::to_string(RedisLedgerLength));
  args.push_back(std::to_string(InitialPoints));
  args.push_back(serverId_);
  args.push_back(std::to_string(KickListLifetime.count()));
  for (const PointsChange& c : batch) {
    args.push_back(std::to_string(c.delta));
    args.emplace_back(ReasonName(c.reason));
    args.push_back(std::to_string(c.epoch));
    args.push_back(std::to_string(c.seq));
  }
  Reply r = RedisCommand(c_, args);
  // A missing reply leaves open whether Redis ran the script. An error reply shows that the
  // connection works, so it is kept.
  if (r == nullptr || r->type == REDIS_REPLY_ERROR) {
    std::string error = errorOf(c_, r.get());
    if (r == nullptr) redisFree(std::exchange(c_, nullptr));
    return Fail(error);
  }
  return {};
}

// Gives a lease back for the server that asked. The token "s1\ns1-4\nu7\n12" runs the Free script
// on teenpatti:session:u7 with epoch 12, the channel teenpatti:server:s1 and the message
// "released\ns1-4".
platform::Status RedisBackend::Release(const std::string& token) {
  if (platform::Status connected = connect(); !connected.ok()) return connected;
  const std::vector<std::string> parts = splitLines(token);  // Asking server, nonce, user, epoch.
  if (parts.size() != 4) return {};
  Reply r = RedisCommand(c_, {"EVAL", redis_scripts::Free, "1", sessionKey(parts[2]), serverId_,
                              channelOf(parts[0]), "released\n" + parts[1], parts[3]});
  if (r == nullptr || r->type == REDIS_REPLY_ERROR) {
    std::string error = errorOf(c_, r.get());
    redisFree(std::exchange(c_, nullptr));
    return Fail(error);
  }
  return {};
}

// Copies the leases under mu_ and talks to Redis without it, so that play goes on during the round
// trips. It must be called without mu_, which it locks itself.
bool RedisBackend::renewLeases(redisContext* c) {
  std::vector<std::pair<std::string, uint64_t>> leases;
  {
    std::lock_guard lock(mu_);
    for (const auto& [userId, lease] : held_) leases.emplace_back(userId, lease.epoch);
  }
  std::vector<std::string> lost;
  for (size_t from = 0; from < leases.size(); from += LeasesPerRenewal) {
    const size_t n = std::min(LeasesPerRenewal, leases.size() - from);
    std::vector<std::string> args = {"EVAL", redis_scripts::Renew(), std::to_string(n)};
    for (size_t i = from; i < from + n; ++i) args.push_back(sessionKey(leases[i].first));
    args.push_back(serverId_);
    args.push_back(std::to_string(LeaseTtl.count()));
    for (size_t i = from; i < from + n; ++i) args.push_back(std::to_string(leases[i].second));
    const Clock::time_point sent = Clock::now();
    Reply r = RedisCommand(c, args);
    if (r == nullptr || r->type != REDIS_REPLY_ARRAY) return false;
    std::vector<bool> renewed(n, true);
    for (size_t i = 0; i < r->elements; ++i) {
      // The script names the leases it could not renew, counted from 1 within the batch: with from
      // = 1000, index 3 is leases[1002]. A number outside the batch is ignored rather than used as
      // an index.
      const long long index = r->element[i]->integer;
      if (index < 1 || static_cast<size_t>(index) > n) continue;
      renewed[static_cast<size_t>(index) - 1] = false;
      lost.push_back(leases[from + static_cast<size_t>(index) - 1].first);
    }
    std::lock_guard lock(mu_);
    for (size_t i = 0; i < n; ++i) {
      auto it = held_.find(leases[from + i].first);
      // The user may have been given up, or claimed anew at another epoch, while the script ran.
      // max keeps a later time that a renewal on another connection has set meanwhile.
      if (renewed[i] && it != held_.end() && it->second.epoch == leases[from + i].second)
        it->second.playUntil = std::max(it->second.playUntil, sent + LeaseTtl - LeaseSafetyMargin);
    }
  }
  loseLeases(lost);
  return true;
}

void RedisBackend::loseLeases(const std::vector<std::string>& userIds) {
  std::vector<std::string> lost;
  {
    std::lock_guard lock(mu_);
    // Another thread may have lost or given up some of them meanwhile: each is closed once.
    for (const std::string& userId : userIds)
      if (held_.erase(userId) > 0) lost.push_back(userId);
    updateLeaseCountLocked();
  }
  // Nobody waits for these sessions' writes: whoever takes them over takes what is stored.
  if (hook_)
    for (const std::string& userId : lost) hook_(userId, [] {});
}

void RedisBackend::runLeases() {
  redisContext* c = nullptr;
  Clock::time_point renewAt = Clock::now() + LeaseRenewEvery;
  std::unique_lock lock(mu_);
  // mu_ is held only to look at the flags and to sleep; the tick runs without it, as it talks to
  // Redis and locks mu_ itself.
  while (!stopping_) {
    lock.unlock();
    const Clock::time_point wake = leaseTickOnLeaseThread(c, renewAt);
    lock.lock();
    changed_.wait_until(lock, wake, [this] { return stopping_ || leaseWake_; });
    leaseWake_ = false;
  }
  // The writer has stored everything: the sessions are free for logins elsewhere at once.
  std::vector<std::string> args = {"EVAL", redis_scripts::Free, std::to_string(held_.size())};
  // Nothing can change held_ between the two loops, as mu_ is held, so the keys and the epochs
  // come in the same order.
  for (const auto& [userId, lease] : held_) args.push_back(sessionKey(userId));
  args.insert(args.end(), {serverId_, "", ""});
  for (const auto& [userId, lease] : held_) args.push_back(std::to_string(lease.epoch));
  lock.unlock();
  std::string error;
  if (c == nullptr || c->err != 0) {
    redisFree(c);
    c = connectTo(endpoint_, &error, kLeaseCommandTimeout);
  }
  // Six arguments are there without a session and each session adds two, so more than six means
  // something to free. The result is ignored: a lease that stays expires by itself.
  if (c != nullptr && args.size() > 6) (void)RedisCommand(c, args);
  redisFree(c);
}

// Renews when it is due, closes lapsed sessions, hands due logins on, and returns when to run
// next: with renewAt at 5000 ms, a playUntil at 4200 and a retryAt at 3900, that is 3900. c and
// renewAt belong to runLeases and last from tick to tick.
RedisBackend::Clock::time_point RedisBackend::leaseTickOnLeaseThread(redisContext*& c,
                                                                     Clock::time_point& renewAt) {
  if (Clock::now() >= renewAt) {
    std::string error;
    if (c == nullptr || c->err != 0) {
      redisFree(c);
      c = connectTo(endpoint_, &error, kLeaseCommandTimeout);
    }
    // The kicks waiting in the list reach a server whose subscription is down too.
    const bool renewed = c != nullptr && takeKicks(c) && renewLeases(c);
    // A failed round is repeated after LeaseRetryWait instead of LeaseRenewEvery, as the leases
    // run on meanwhile.
    renewAt = Clock::now() + (renewed ? LeaseRenewEvery : LeaseRetryWait);
    if (renewed) endIdleSessionsOnLeaseThread();
  }
  std::vector<std::string> lapsed, retries;
  Clock::time_point next = renewAt;
  {
    std::lock_guard lock(mu_);
    const Clock::time_point now = Clock::now();
    for (const auto& [userId, lease] : held_) {
      if (lease.playUntil <= now) {
        lapsed.push_back(userId);
      } else {
        next = std::min(next, lease.playUntil);
      }
    }
    for (auto& [userId, w] : waiting_) {
      // Without a new retryAt the same login would be due again at each tick, and the thread would
      // not sleep.
      if (w.retryAt <= now) {
        retries.push_back(userId);
        // The login's next attempt names the next expiry.
        w.retryAt = now + LeaseTtl;
      }
      next = std::min(next, w.retryAt);
    }
  }
  if (!lapsed.empty()) {
    platform::log::Error("store {}: {} leases not renewed for {} ms; their sessions are closed here", url_,
                         lapsed.size(), (LeaseTtl - LeaseSafetyMargin).count());
    loseLeases(lapsed);
  }
  for (const std::string& userId : retries) queue_.retryLogin(userId);
  return next;
}

// Ends a session only when two rounds in a row found its user idle. The first round puts the user
// in idle_, the second queues endSession; a user in use in between is missing from the new set and
// starts over.
void RedisBackend::endIdleSessionsOnLeaseThread() {
  if (!inUse_) return;
  std::vector<std::string> users;
  {
    std::lock_guard lock(mu_);
    users.reserve(held_.size());
    for (const auto& [userId, lease] : held_) users.push_back(userId);
  }
  std::set<std::string> idle;
  for (std::string& userId : users) {
    if (inUse_(userId)) continue;
    if (idle_.count(userId) == 0) {
      idle.insert(std::move(userId));
    } else {
      queue_.behindQueued([this, userId] { return endSession(userId); });
    }
  }
  idle_ = std::move(idle);
}

platform::Status RedisBackend::endSession(const std::string& userId) {
  // A login queued before this call has bound its connection already, so it is seen here.
  if (inUse_(userId)) return {};
  uint64_t epoch = 0;
  {
    std::lock_guard lock(mu_);
    auto it = held_.find(userId);
    // Given up meanwhile (asked for by another server, or lapsed), or ended by an earlier attempt.
    if (it == held_.end()) return {};
    epoch = it->second.epoch;
    // Erased before Redis is asked to free the lease, so StampChange already refuses the user's
    // changes when another server can take the session.
    held_.erase(it);
    updateLeaseCountLocked();
  }
  if (platform::Status connected = connect(); !connected.ok()) return {};  // The lease expires by itself.
  Reply r = RedisCommand(
      c_, {"EVAL", redis_scripts::Free, "1", sessionKey(userId), serverId_, "", "", std::to_string(epoch)});
  if (r == nullptr || r->type == REDIS_REPLY_ERROR) redisFree(std::exchange(c_, nullptr));
  return {};
}

// Empties the list, KicksPerRead at a time; false means that the connection or the command failed.
// Both threads call it on connections of their own, and as LPOP removes what it returns, each kick
// goes to one of them alone.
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
    std::string userId;
    {
      std::lock_guard lock(mu_);
      // A release of a login that took the session meanwhile (the lease expired) comes too late to matter.
      for (const auto& [user, w] : waiting_)
        if (w.nonce == parts[1]) userId = user;
    }
    if (!userId.empty()) queue_.retryLogin(userId);
    return;
  }
  onKick(payload);
}

// Gives a user up to another server. "kick\ns2\ns2-7\nu5\n12" erases u5 if held at epoch 12, and
// the release token becomes "s2\ns2-7\nu5\n12", which Release takes apart again.
void RedisBackend::onKick(const std::string& kick) {
  const std::vector<std::string> parts = splitLines(kick);  // "kick", asking server, nonce, user, epoch.
  if (parts.size() != 5 || parts[0] != "kick") return;
  const std::optional<uint64_t> epoch = parseNumber(parts[4]);
  if (!epoch) return;
  const std::string& userId = parts[3];
  bool mine = false;
  {
    std::lock_guard lock(mu_);
    // From now on the user's changes here are refused: the session is given up.
    if (auto it = held_.find(userId); it != held_.end() && it->second.epoch == *epoch) {
      held_.erase(it);
      updateLeaseCountLocked();
      mine = true;
    }
  }
  std::function<void()> release =
      [calls = queue_, userId, token = fmt::format("{}\n{}\n{}\n{}", parts[1], parts[2], userId, *epoch)] {
        calls.release(userId, token);
      };
  // A kick for an epoch this server does not hold (one it lost, or an older one) closes nothing here; the
  // answer still frees the lease if Redis names this server at that epoch.
  if (mine && hook_) {
    hook_(userId, std::move(release));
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
    redisContext* c = connectTo(endpoint_, &error);
    // A second connection takes the kick list: a subscribed one may only listen.
    redisContext* d = c != nullptr ? connectTo(endpoint_, &error) : nullptr;
    // Subscribing comes before reading the list, so a kick filed between the two is still found in
    // the list or announced.
    Reply subscribed(
        d != nullptr ? static_cast<redisReply*>(redisCommand(c, "SUBSCRIBE %s", channel_.c_str())) : nullptr);
    if (subscribed != nullptr && subscribed->type == REDIS_REPLY_ARRAY) {
      {
        std::lock_guard lock(mu_);
        subscriberFd_.store(c->fd);
        subscribed_ = true;
        // Stop sets stopping_ and reads subscriberFd_ under the same lock. Either it finds this
        // descriptor, or stopping_ is seen here; without both, a Stop in between would leave
        // listen waiting in poll.
        if (stopping_) shutdown(c->fd, SHUT_RDWR);
      }
      changed_.notify_all();
      // Kicks sent while this server did not listen wait in the list.
      if (takeKicks(d)) listen(c, d);
      std::lock_guard lock(mu_);
      // Withdrawn before redisFree closes the descriptor, so that Stop cannot shut down another
      // file that got the same number.
      subscriberFd_.store(-1);
    }
    redisFree(d);
    redisFree(c);
    std::unique_lock lock(mu_);
    changed_.wait_for(lock, SubscriberRetryWait, [this] { return stopping_; });
  }
}

void RedisBackend::listen(redisContext* c, redisContext* d) {
  Clock::time_point nextPing = Clock::now() + SubscriberPingEvery;
  std::optional<Clock::time_point> pongDue;
  for (;;) {
    void* raw = nullptr;
    // Replies already read are used up before the loop polls: one read can bring several, and poll
    // reports only bytes still in the socket. A null raw means that no whole reply is left.
    if (redisGetReplyFromReader(c, &raw) != REDIS_OK) return;
    if (raw != nullptr) {
      Reply r(static_cast<redisReply*>(raw));
      if (r->type != REDIS_REPLY_ARRAY || r->elements < 1 || r->element[0]->type != REDIS_REPLY_STRING)
        continue;
      const std::string_view kind(r->element[0]->str, r->element[0]->len);
      if (kind == "pong") {
        pongDue.reset();
      } else if (kind == "message" && r->elements == 3 && r->element[2]->type == REDIS_REPLY_STRING) {
        const std::string payload(r->element[2]->str, r->element[2]->len);
        // The bare word "kick" only says that something waits in the list; the kick itself is read
        // through d.
        if (payload != "kick") {
          onChannelMessage(payload);
        } else if (!takeKicks(d)) {
          return;
        }
      }
      continue;
    }
    const Clock::time_point now = Clock::now();
    // A connection that went quiet (a NAT or a firewall forgot it, Redis's host vanished) never ends by
    // itself: whatever was published to it meanwhile is lost, and only a new subscription hears again.
    if (pongDue && now >= *pongDue) {
      platform::log::Error("store {}: no answer on the subscription to {} within {} ms; subscribing again",
                           url_, channel_, SubscriberPingWait.count());
      return;
    }
    if (!pongDue && now >= nextPing) {
      int written = 0;
      if (redisAppendCommand(c, "PING") != REDIS_OK) return;
      while (written == 0)
        if (redisBufferWrite(c, &written) != REDIS_OK) return;
      pongDue = now + SubscriberPingWait;
      nextPing = now + SubscriberPingEvery;
    }
    const Clock::time_point wake = pongDue ? *pongDue : nextPing;
    pollfd p{c->fd, POLLIN, 0};
    // Rounded up, as 0.4 ms cut to 0 would make the loop spin until the time came. The lower bound
    // of 0 matters because poll takes a negative timeout as no limit.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(wake - Clock::now());
    const int ready = ::poll(&p, 1, static_cast<int>(std::max<int64_t>(wait.count(), 0)));
    if (ready < 0 && errno != EINTR) return;
    // After Stop's shutdown poll reports the socket ready and the read fails, which ends the loop.
    if (ready > 0 && redisBufferRead(c) != REDIS_OK) return;
  }
}

// SCAN starts at cursor 0 and is through when it returns 0, hence the test at the end. A page may
// be empty before that, and a key may turn up more than once.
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
      Reply done(static_cast<redisReply*>(redisCommand(
          c_, "EVAL %s 2 %s %s %s %b", redis_scripts::Opening, key.c_str(), ledgerKey(userId).c_str(),
          initial.c_str(), OpeningReason.data(), OpeningReason.size())));
      if (done == nullptr || done->type != REDIS_REPLY_INTEGER) return Fail(errorOf(c_, done.get()));
      opened += static_cast<size_t>(done->integer);
    }
  } while (cursor != "0");
  // Written last: a migration that broke off leaves the old version, and the next Open goes
  // through all users again.
  Reply set(static_cast<redisReply*>(redisCommand(c_, "SET %s %s", kSchemaKey, RedisSchemaVersion)));
  if (set == nullptr || set->type == REDIS_REPLY_ERROR) return Fail(errorOf(c_, set.get()));
  platform::log::Release("store {}: schema version {} migrated to {} ({} opening ledger entries)", url_,
                         kVersionWithoutLedger, RedisSchemaVersion, opened);
  return {};
}

void RedisBackend::warnIfNothingPersists() {
  if (warned_) return;
  warned_ = true;
  auto setting = [this](const char* name) -> std::optional<std::string> {
    Reply r(static_cast<redisReply*>(redisCommand(c_, "CONFIG GET %s", name)));
    if (r == nullptr || r->type != REDIS_REPLY_ARRAY || r->elements != 2 ||
        r->element[1]->type != REDIS_REPLY_STRING)
      return std::nullopt;
    return std::string(r->element[1]->str, r->element[1]->len);
  };
  // A Redis that refuses CONFIG (a managed one, or an ACL without it) may well persist: nothing is said.
  const std::optional<std::string> appendonly = setting("appendonly");
  const std::optional<std::string> save = appendonly ? setting("save") : std::nullopt;
  if (appendonly == "no" && save == "")
    platform::log::Release(
        "store {}: Redis persists nothing (appendonly no, save \"\"): a restart of Redis loses every user's "
        "points and sessions; see deploy/redis/redis.conf",
        url_);
}

// To be called once the changes are stored, as the lease thread frees the held sessions on its way
// out. The shutdown wakes poll and the notification wakes the sleeping waits. mu_ is released
// before the joins, since both threads need it to finish. A second call, such as the destructor's,
// finds nothing to join.
void RedisBackend::Stop() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    if (const int fd = subscriberFd_.load(); fd >= 0) shutdown(fd, SHUT_RDWR);
  }
  changed_.notify_all();
  if (subscriber_.joinable()) subscriber_.join();
  if (leases_.joinable()) leases_.join();
}

}  // namespace store
