// The Redis back-end ("redis://HOST:PORT[/DB]", through Debian's libhiredis): shared by every server that
// names the same Redis. A user is the hash "teenpatti:user:<id>" (points, nikeName, and refilledAt, the Unix
// seconds of its last refill, once it has had one); its ledger is the stream "teenpatti:ledger:<id>" (fields
// delta and reason; about RedisLedgerLength entries kept), to which every change of its points is added in
// the same script that adds it to the points. The schema version is "teenpatti:schema" (2; a database of
// version 1, without ledgers, is migrated at Open: each user's points become an "opening" entry). Sessions
// span servers: "teenpatti:session:<id>" names the server a user last logged in on, and every server listens
// on its channel "teenpatti:server:<server id>". A login that takes a session from another server leaves a
// kick in that server's list "teenpatti:kicks:<server id>", publishes "kick" on its channel, and reads the
// record once that server answers "released", which it does after storing its writes of the session (or at
// once when nobody listens on the channel). A server that was not listening takes the kicks waiting in its
// list when it listens again, so a session is never held on two servers.
//
// Thread safety: the Backend methods run on the store's writer thread; a subscriber thread of its own takes
// the channel's messages; Stop ends it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <thread>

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
// The longest a login waits for the server it takes a session from to store that session's writes.
inline constexpr std::chrono::seconds RemoteReleaseWait{3};
// The subscriber's wait before it connects again.
inline constexpr std::chrono::milliseconds SubscriberRetryWait{200};
// A server's kick list is dropped this long after its last kick (the server it names has stopped then).
inline constexpr std::chrono::seconds KickListLifetime{24 * 3600};
// Kicks taken from the list in one read.
inline constexpr size_t KicksPerRead = 100;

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
  void SetRemoteLogin(RemoteLoginHook hook, std::function<void(std::string)> enqueueRelease) override;
  void Stop() override;
  [[nodiscard]] std::string Name() const override { return url_; }

 private:
  // A connected context on the writer thread's connection, or the failure.
  [[nodiscard]] platform::Status connect();
  void dropConnection();
  // The login's read once the session is claimed: makes or renames the record, and refills when due.
  // Schema version 1 to this one: every user's points so far become its ledger's opening entry.
  [[nodiscard]] platform::Status migrateToLedgers();
  [[nodiscard]] platform::Result<LoginRead> readPoints(const std::string& userId,
                                                       const std::string& nickname);
  void runSubscriber();
  void onChannelMessage(const std::string& payload);
  void onKick(const std::string& kick);
  // Takes and carries out every kick in this server's list over `d`; false when the connection failed.
  bool takeKicks(redisContext* d);

  // Constant after construction.
  const std::string url_;
  const RedisEndpoint endpoint_;
  const std::string serverId_;
  const std::string channel_;
  RemoteLoginHook hook_;                             // Set before Open.
  std::function<void(std::string)> enqueueRelease_;  // Set before Open.

  // Owned by the writer thread.
  redisContext* c_ = nullptr;
  bool openUnreachable_ = false;  // Set by Open.
  uint64_t nextNonce_ = 0;

  std::mutex mu_;
  std::condition_variable changed_;
  std::set<std::string> awaited_;   // Guarded by mu_. Nonces of logins waiting for "released".
  std::set<std::string> released_;  // Guarded by mu_. Awaited nonces answered "released", not yet taken.
  bool subscribed_ = false;         // Guarded by mu_.
  bool stopping_ = false;           // Guarded by mu_.
  std::atomic<int> subscriberFd_{-1};
  std::thread subscriber_;
};

}  // namespace store
