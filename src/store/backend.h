// What the store keeps user records in: one implementation per kind of database (SQLite, Redis). The
// store's writer thread is its only user; a back-end does its I/O there and is never called concurrently.
//
// Thread safety: confined to the store's writer thread, except where a method says otherwise.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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
};

// What a login read: the user's points, and whether the read refilled them (see refill.h).
struct LoginRead {
  int64_t points = 0;
  bool refilled = false;
};

// A login on another server closed a session here: `userId` is the user, and `release` must run once this
// server's writes of that session are stored (the other server reads the record then).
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
  // Claims the user's session for this server, waits until another server that held it has stored its
  // writes, then reads the points and stores the login's nickname; a new user id is stored with
  // InitialPoints. With refills on, the same step refills points that are due and records when. A failure
  // means the database is unreachable: the call is repeated.
  [[nodiscard]] virtual platform::Result<LoginRead> Login(const std::string& userId,
                                                          const std::string& nickname) = 0;
  // Stores the batch as one commit, in order: each change added to the user's points together with its
  // ledger entry. A failure means the database is unreachable and nothing of the batch is stored: the call
  // is repeated with the same batch.
  [[nodiscard]] virtual platform::Status Write(const std::vector<PointsChange>& batch) = 0;
  // Tells the server that asked (see RemoteLoginHook) that this server's writes of the session are stored.
  [[nodiscard]] virtual platform::Status Release(const std::string& /*token*/) { return {}; }

  // Called once before Open: how a login on another server reaches this one. Only back-ends shared by
  // several servers call it. `enqueueRelease` queues Release(token) behind every write queued so far.
  virtual void SetRemoteLogin(RemoteLoginHook /*hook*/, std::function<void(std::string)> /*enqueueRelease*/) {
  }
  // Stops whatever threads the back-end runs besides the writer's. Called after the writer has stopped.
  virtual void Stop() {}
  // The setting it was made from ("sqlite:PATH"), for logs and the console.
  [[nodiscard]] virtual std::string Name() const = 0;

 protected:
  [[nodiscard]] const Refill& refill() const { return refill_; }

 private:
  Refill refill_;  // Set before Open.
};

}  // namespace store
