// The Redis back-end ("redis://HOST:PORT[/DB]", through Debian's libhiredis): shared by every server that
// names the same Redis. A user is the hash "teenpatti:user:<id>" (points, nikeName, and refilledAt, the Unix
// seconds of its last refill, once it has had one); its ledger is the stream "teenpatti:ledger:<id>" (fields
// delta, reason, epoch and change, the server and number of the change; about RedisLedgerLength entries
// kept), to which every change of its points is added in the same script that adds it to the points. Each
// server's highest change number stored is "teenpatti:applied:<server id>", so that a commit repeated after
// its answer was lost stores nothing twice. The schema version is "teenpatti:schema" (2; a database of
// version 1, without ledgers, is migrated at Open: each user's points become an "opening" entry).
//
// Sessions span servers as leases: "teenpatti:session:<id>" is a hash {owner: server id, epoch, expiry}, the
// expiry in milliseconds of Redis's own clock (TIME, read inside the scripts, so the servers' clocks never
// decide it). A login takes the session at once when it is free or its lease expired, raising the epoch;
// the owner renews all its leases every LeaseRenewEvery. A login that finds the session held leaves a kick
// in the owner's list "teenpatti:kicks:<server id>" and publishes "kick" on its channel
// "teenpatti:server:<server id>", and the store parks the login (LoginRead::waiting) until the owner
// answers "released" (after storing that user's changes, and freeing the lease) or the lease expires. The
// owner takes its kick list at every subscription and every renewal, so a kick published to nobody still
// arrives. A server that cannot renew for LeaseTtl - LeaseSafetyMargin (its steady clock, from when the
// last successful renewal was sent) closes its users as a login elsewhere would and refuses their changes
// (StampChange), before Redis can give their sessions to another server. That holds while this server's
// clock runs no slower than Redis's by more than LeaseSafetyMargin / LeaseTtl (25%), less the time closing
// takes, and while Redis's clock is not stepped forward by more than the margin.
//
// A Redis that restarted without its data is noticed when the writer's connection is made again: the
// schema key is gone. The server then writes it again and takes every session it holds afresh, so that no
// login elsewhere finds such a session free while it is played here.
//
// Thread safety: the Backend methods run on the store's writer thread, but for the ones Backend says are
// safe from any thread; a subscriber thread takes the channel's messages and a lease thread renews the
// leases; Stop ends both.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/metrics.h"
#include "store/backend.h"
#include "store/redis_endpoint.h"

struct redisContext;

namespace store {

// The schema this server writes and reads.
inline constexpr const char* RedisSchemaVersion = "2";
// About how many entries a user's ledger stream keeps (the oldest are trimmed).
inline constexpr size_t RedisLedgerLength = 10000;
// Connecting and every command give up after this (the store then retries).
inline constexpr std::chrono::seconds RedisCommandTimeout{2};
// A session's lease lasts this long by Redis's clock after it was taken or renewed; the owner renews it
// every LeaseRenewEvery, and stops play LeaseTtl - LeaseSafetyMargin after sending the last renewal that
// succeeded. A renewal that failed is tried again after LeaseRetryWait.
inline constexpr std::chrono::milliseconds LeaseTtl{9000};
inline constexpr std::chrono::milliseconds LeaseRenewEvery{LeaseTtl / 3};
inline constexpr std::chrono::milliseconds LeaseSafetyMargin{2250};
inline constexpr std::chrono::milliseconds LeaseRetryWait{250};
// Leases renewed by one script.
inline constexpr size_t LeasesPerRenewal = 1000;
// A login waiting for a lease to expire tries again this long after the expiry Redis named.
inline constexpr std::chrono::milliseconds LeaseExpirySlack{50};
// The subscriber's wait before it connects again.
inline constexpr std::chrono::milliseconds SubscriberRetryWait{200};
// The subscriber sends PING this long after the last one was answered; a PING unanswered after
// SubscriberPingWait means the subscription is cut off, and it subscribes again.
inline constexpr std::chrono::seconds SubscriberPingEvery{2};
inline constexpr std::chrono::milliseconds SubscriberPingWait{2000};
// A server's kick list, and its mark of changes stored, are dropped this long after their last use (the
// server they name has stopped then).
inline constexpr std::chrono::seconds KickListLifetime{24 * 3600};
// Kicks taken from the list in one read.
inline constexpr size_t KicksPerRead = 100;
// The buckets of HandOverWaits, in seconds.
inline const std::vector<double> HandOverWaitBuckets = {0.005, 0.01, 0.025, 0.05, 0.1, 0.25,
                                                        0.5,   1,    2.5,   5,    10};

class RedisBackend final : public Backend {
 public:
  // `url`: the setting as logs may show it (no password; see RedactRedisUrl).
  RedisBackend(std::string url, RedisEndpoint endpoint);
  ~RedisBackend() override;

  [[nodiscard]] platform::Status Open() override;
  [[nodiscard]] platform::Result<LoginRead> Login(const std::string& userId,
                                                  const std::string& nickname) override;
  [[nodiscard]] platform::Status Write(const std::vector<PointsChange>& batch) override;
  [[nodiscard]] bool OpenUnreachable() const override { return openUnreachable_; }
  [[nodiscard]] platform::Status Release(const std::string& token) override;
  [[nodiscard]] bool StampChange(PointsChange& change) override;
  void SetRemoteLogin(RemoteLoginHook hook) override { hook_ = std::move(hook); }
  void SetQueue(QueueCalls calls) override { queue_ = std::move(calls); }
  void SetInUse(InUse inUse) override { inUse_ = std::move(inUse); }
  // Frees the leases this server holds, so that logins elsewhere take them at once, and ends its threads.
  void Stop() override;
  [[nodiscard]] std::string Name() const override { return url_; }
  [[nodiscard]] uint64_t DataLosses() const override { return dataLosses_.load(std::memory_order_relaxed); }
  [[nodiscard]] size_t LeasesHeld() const override { return leasesHeld_.load(std::memory_order_relaxed); }
  [[nodiscard]] uint64_t StaleChangesRefused() const override {
    return staleRefused_.load(std::memory_order_relaxed);
  }
  [[nodiscard]] const platform::metrics::Histogram* HandOverWaits() const override { return &handOverWaits_; }

  // This server's id in the session hashes, channels and lists. Safe to call from any thread.
  [[nodiscard]] const std::string& ServerId() const { return serverId_; }

 private:
  using Clock = std::chrono::steady_clock;
  struct Lease {
    uint64_t epoch = 0;
    Clock::time_point playUntil;  // Sent + LeaseTtl - LeaseSafetyMargin of the last take or renewal.
  };
  struct Waiting {
    std::string nonce;         // Named in the kick; the owner's "released" answer carries it.
    uint64_t kickedEpoch = 0;  // The epoch of the lease the kick asked for.
    Clock::time_point since;   // The first attempt.
    // When the lease named expires (the lease thread retries then); never before the owner was asked.
    Clock::time_point retryAt = Clock::time_point::max();
    bool asked = false;  // A claim found the session held and asked its owner.
  };

  // A connected context on the writer thread's connection, or the failure. A connection made again checks
  // that the database still has its data (checkSchema).
  [[nodiscard]] platform::Status connect();
  [[nodiscard]] platform::Status checkSchema();
  // A release-level line when the database keeps nothing across a restart of Redis.
  void warnIfNothingPersists();
  // Schema version 1 to this one: every user's points so far become its ledger's opening entry.
  [[nodiscard]] platform::Status migrateToLedgers();
  // The login's read once the session is claimed: makes or renames the record, and refills when due.
  [[nodiscard]] platform::Result<LoginRead> readPoints(const std::string& userId, const std::string& nickname,
                                                       uint64_t epoch);

  // Renews every lease held over `c` (any thread's connection), taking afresh those the database lost and
  // closing those another server holds now; false when the connection failed.
  bool renewLeases(redisContext* c);
  // Forgets the users' leases (their changes are refused from now on) and closes their sessions here.
  // REQUIRES: mu_ is not held.
  void loseLeases(const std::vector<std::string>& userIds);
  void runLeases();
  // The lease thread's work when it wakes: renewal when due, lapsed leases, logins to retry. Returns when
  // to wake next.
  Clock::time_point leaseTickOnLeaseThread(redisContext*& c, Clock::time_point& renewAt);

  void runSubscriber();
  // Hears the subscription on `c` (kicks taken over `d`) until it fails or is found cut off.
  void listen(redisContext* c, redisContext* d);
  void onChannelMessage(const std::string& payload);
  void onKick(const std::string& kick);
  // At a renewal: the users nobody has played for here since the renewal before, whose sessions are then
  // ended behind their queued changes (endSession). Two renewals apart, so that a connection closing while
  // its seats are being kept is not taken for a user gone.
  void endIdleSessionsOnLeaseThread();
  // On the writer thread: frees the user's lease unless somebody plays for the user here again.
  [[nodiscard]] platform::Status endSession(const std::string& userId);
  // Takes and carries out every kick in this server's list over `d`; false when the connection failed.
  bool takeKicks(redisContext* d);
  void updateLeaseCountLocked() { leasesHeld_.store(held_.size(), std::memory_order_relaxed); }

  // Constant after construction.
  const std::string url_;
  const RedisEndpoint endpoint_;
  const std::string serverId_;
  const std::string channel_;
  RemoteLoginHook hook_;  // Set before Open.
  QueueCalls queue_;      // Set before Open.
  InUse inUse_;           // Set before Open; null: every lease held is in use.

  // Owned by the writer thread.
  redisContext* c_ = nullptr;
  bool openUnreachable_ = false;  // Set by Open.
  bool connectedBefore_ = false;  // A connection was made once: the next one checks the schema.
  bool warned_ = false;           // warnIfNothingPersists has run.
  uint64_t nextNonce_ = 0;

  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::map<std::string, Lease> held_;       // Guarded by mu_. The sessions this server holds, by user.
  std::map<std::string, Waiting> waiting_;  // Guarded by mu_. Logins parked for a session held elsewhere.
  bool leaseWake_ = false;                  // Guarded by mu_. The lease thread looks again at once.
  bool subscribed_ = false;                 // Guarded by mu_.
  bool stopping_ = false;                   // Guarded by mu_.
  std::atomic<int> subscriberFd_{-1};
  std::thread subscriber_;
  std::thread leases_;
  std::set<std::string> idle_;  // Owned by the lease thread. Held, and in use by nobody at the last renewal.

  std::atomic<uint64_t> dataLosses_{0};
  std::atomic<size_t> leasesHeld_{0};
  std::atomic<uint64_t> staleRefused_{0};
  platform::metrics::Histogram handOverWaits_{HandOverWaitBuckets};
};

}  // namespace store
