// What the store keeps user records in: one implementation per kind of database (SQLite, Redis). The
// store's writer thread is its only user; a back-end does its I/O there and is never called concurrently.
//
// Thread safety: confined to the store's writer thread, except where a method says otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/metrics.h"
#include "platform/status.h"
#include "store/refill.h"

namespace store {

// Why points changed; every change is stored with its reason in the user's ledger.
enum class PointsReason : uint8_t { Boot, Blind, Chaal, Show, SideShow, Win, Refill };
// The ledger's name of a reason: "boot", "blind", "chaal", "show", "side show", "win", "refill".
[[nodiscard]] std::string_view ReasonName(PointsReason reason);
// The ledger's reason of the entry that carries a user's points over from a database without a ledger (or
// one whose ledger was trimmed): its delta is the points then, less InitialPoints.
inline constexpr std::string_view OpeningReason = "opening";

// One change of a user's points, stored as an increment with an entry in the user's ledger, so that a late
// change still counts once and never overwrites a newer balance: for every user the stored points are always
// InitialPoints plus the sum of the ledger's deltas.
struct PointsChange {
  std::string userId;
  int64_t delta = 0;
  PointsReason reason = PointsReason::Win;
  // The epoch of the session the change was made under (Backend::StampChange); 0 where sessions do not
  // span servers.
  uint64_t epoch = 0;
  // The store's number of the change, given at its first commit and kept through retries, so that a
  // back-end stores it once even when a commit whose answer was lost is repeated; 0: not numbered.
  uint64_t seq = 0;
};

// What a login read: the user's points, whether the read refilled them (see refill.h) and the epoch of the
// session it took (0 where sessions do not span servers). `waiting`: another server holds the session and
// was asked for it; nothing was read, and the store calls Login again when QueueCalls::retryLogin says.
struct LoginRead {
  int64_t points = 0;
  bool refilled = false;
  uint64_t epoch = 0;
  bool waiting = false;
};

// What the store offers a back-end whose sessions span servers. Safe to call from any thread.
struct QueueCalls {
  // Queues Release(token) right behind the user's changes queued so far, ahead of every other user's.
  std::function<void(const std::string& userId, std::string token)> release;
  // Queues the user's logins that Login left waiting again, ahead of everything queued after them.
  std::function<void(const std::string& userId)> retryLogin;
  // Queues `call` behind everything queued so far.
  std::function<void(std::function<platform::Status()> call)> behindQueued;
};

// Whether anything on this server still plays for the user: a connection logged in (or logging in) as the
// user, or seats kept for its return. Safe to call from any thread; must not call into the store.
using InUse = std::function<bool(const std::string& userId)>;

// A login on another server closed a session here: `userId` is the user, and `release` must run once this
// server's writes of that session are queued (they are stored before the other server reads the record).
// The same call closes a session this server lost without being asked (its lease ran out, or another
// server holds it now); `release` then does nothing.
using RemoteLoginHook = std::function<void(const std::string& userId, std::function<void()> release)>;

class Backend {
 public:
  virtual ~Backend() = default;

  // Called once before Open when refills are on: the login reads then decide them.
  void SetRefill(Refill refill) { refill_ = std::move(refill); }

  // At start-up: opens the database and checks (or creates) its schema, with what refills need when they
  // are on. A failure is fatal to the server unless OpenUnreachable: then the store calls Open again.
  [[nodiscard]] virtual platform::Status Open() = 0;
  // After a failed Open: true when the database could not be reached (the store retries it as an outage),
  // false when it cannot be used at all.
  [[nodiscard]] virtual bool OpenUnreachable() const { return false; }
  // Claims the user's session for this server (or returns `waiting`, see LoginRead), then reads the points
  // and stores the login's nickname; a new user id is stored with InitialPoints. With refills on, the same
  // step refills points that are due and records when. A failure means the database is unreachable: the call
  // is repeated.
  [[nodiscard]] virtual platform::Result<LoginRead> Login(const std::string& userId,
                                                          const std::string& nickname) = 0;
  // Stores the batch as one commit, in order: each change added to the user's points together with its
  // ledger entry. A failure means the database is unreachable and nothing of the batch is stored, or that
  // its answer was lost: the call is repeated with the same changes first (and their seq, see PointsChange).
  [[nodiscard]] virtual platform::Status Write(const std::vector<PointsChange>& batch) = 0;
  // Tells the server that asked (see RemoteLoginHook) that this server's writes of the session are stored.
  [[nodiscard]] virtual platform::Status Release(const std::string& /*token*/) { return {}; }
  // Called as a change is made, on the thread that makes it: gives it the epoch of the session it is made
  // under, or refuses it (false, counted in StaleChangesRefused) when this server no longer holds the
  // user's session. Safe to call from any thread.
  [[nodiscard]] virtual bool StampChange(PointsChange& /*change*/) { return true; }

  // Called once before Open: how a login on another server reaches this one. Only back-ends shared by
  // several servers call it.
  virtual void SetRemoteLogin(RemoteLoginHook /*hook*/) {}
  // Called by the store before Open.
  virtual void SetQueue(QueueCalls /*calls*/) {}
  // Called once before Open: a back-end that holds sessions for this server gives up those of users
  // nobody plays for here any more, so that what it holds stays bounded by the users on the server.
  virtual void SetInUse(InUse /*inUse*/) {}
  // Stops whatever threads the back-end runs besides the writer's. Called after the writer has stopped.
  virtual void Stop() {}
  // The setting it was made from ("sqlite:PATH"), for logs and the console.
  [[nodiscard]] virtual std::string Name() const = 0;
  // Safe to call from any thread: times the database was found to have lost its data while the server
  // ran; the sessions this server holds; changes refused by StampChange; and how long each login that
  // found its session held by another server waited for it (null where sessions do not span servers).
  [[nodiscard]] virtual uint64_t DataLosses() const { return 0; }
  [[nodiscard]] virtual size_t LeasesHeld() const { return 0; }
  [[nodiscard]] virtual uint64_t StaleChangesRefused() const { return 0; }
  [[nodiscard]] virtual const platform::metrics::Histogram* HandOverWaits() const { return nullptr; }

 protected:
  [[nodiscard]] const Refill& refill() const { return refill_; }

 private:
  Refill refill_;  // Set before Open.
};

}  // namespace store
