// Where the seats of a user live when they are not on the shard of the user's connection: the shard that
// keeps a dropped user's seats for its next login, and the shard a resumed connection's game events go to
// (the one its tables and user record stayed on).
//
// Thread safety: safe to call from any thread; each call takes the one lock briefly, and HomeOf skips it
// while no connection has a home of its own.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/agent.h"

namespace teen {

class Homes {
 public:
  void SetKept(const std::string& userId, size_t shard);
  // Forgets the kept seats of the user if they are on `shard`.
  void ClearKept(const std::string& userId, size_t shard);
  [[nodiscard]] std::optional<size_t> KeptOn(const std::string& userId) const;

  void SetHome(const platform::Agent& agent, size_t shard);
  void ClearHome(const platform::Agent& agent);
  // The shard the connection's game events run on, when it is not the connection's own. Asked on the
  // connection's own thread, which also sets and clears its home.
  [[nodiscard]] std::optional<size_t> HomeOf(const platform::Agent& agent) const;
  // The same, asked from any thread.
  [[nodiscard]] std::optional<size_t> FindHome(const platform::Agent& agent) const;

  [[nodiscard]] size_t KeptCount() const;

 private:
  mutable std::mutex mu_;
  std::unordered_map<std::string, size_t> keptOn_;            // Guarded by mu_.
  std::unordered_map<const platform::Agent*, size_t> homes_;  // Guarded by mu_.
  std::atomic<size_t> homeCount_{0};                          // A copy of homes_.size() for HomeOf.
};

}  // namespace teen
