// How the connections of a tables run sit together, and how long one person's action takes to reach the
// others at the table.
//
// Connections i*P to i*P+P-1 form group i. A group fills its tables one at a time: its first connection joins
// (or, for private tables, opens) the table, and once it is seated the others follow it, by the code at a
// private table. Public tables are filled one group at a time across the whole run, because the server seats
// every join of the configuration at its fullest open table: a group that joined while another was still
// filling its table would land there. Private tables need no such order, the code names the table.
//
// Pure except ActionBoard, which the connections of all threads share.
//
// Thread safety: JoinSequencer and EchoMatcher belong to one caller (JoinSequencer behind the caller's
// lock); ActionBoard is safe from any thread.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lateness.h"

namespace load {

// What one connection is to do next.
struct JoinOrder {
  enum class Kind {
    Join,        // join a table of the configuration
    Create,      // open a private table of the configuration
    JoinByCode,  // join the private table of `code`
    Skip,        // the group's first was refused this table: count it as refused
  };
  size_t conn = 0;
  Kind kind = Kind::Join;
  std::string code;

  friend bool operator==(const JoinOrder&, const JoinOrder&) = default;
};

class JoinSequencer {
 public:
  // Where a join put the connection: the table, and its code at a private one.
  struct Seat {
    std::string roomId;
    std::string code;
  };

  // REQUIRES: people >= 1, tables >= 1, connections a multiple of people.
  JoinSequencer(size_t connections, int people, int tables, bool privateTables);

  // The connection is logged in and may join. Each returns the orders that follow from the event.
  [[nodiscard]] std::vector<JoinOrder> OnReady(size_t conn);
  // The answer to the connection's order: its seat, or nullopt when refused. Answers nobody waits for (a
  // snapshot of a new round) change nothing.
  [[nodiscard]] std::vector<JoinOrder> OnAnswer(size_t conn, const std::optional<Seat>& seat);
  // The connection is gone before answering: it gets no more orders, and nobody waits for it.
  [[nodiscard]] std::vector<JoinOrder> OnGone(size_t conn);

  // Connections seated at another table than their group's first.
  [[nodiscard]] uint64_t SeatedApart() const { return apart_; }
  [[nodiscard]] size_t GroupsDone() const { return done_; }

 private:
  enum class Phase { Gathering, Queued, Leader, Members, Done };
  struct Group {
    Phase phase = Phase::Gathering;
    size_t waitingFor = 0;  // Gathering: connections not yet ready; Members: answers not yet in
    int table = 0;          // the table being filled
    Seat leaderSeat;
  };

  [[nodiscard]] size_t groupOf(size_t conn) const { return conn / people_; }
  [[nodiscard]] size_t leaderOf(size_t group) const { return group * people_; }
  void gathered(size_t group, std::vector<JoinOrder>& out);
  // Runs the group from its current table until it waits for an answer or has filled every table.
  void run(size_t group, std::vector<JoinOrder>& out);
  void leaderAnswered(size_t group, const std::optional<Seat>& seat, std::vector<JoinOrder>& out);
  void nextTable(size_t group, std::vector<JoinOrder>& out);
  // Public tables: starts queued groups while none is filling a table.
  void pump(std::vector<JoinOrder>& out);

  const size_t people_;
  const int tables_;
  const bool private_;
  std::vector<Group> groups_;
  std::vector<bool> ready_;
  std::vector<bool> gone_;
  std::vector<bool> awaiting_;  // an answer of this connection is awaited
  std::deque<size_t> queue_;
  std::optional<size_t> active_;
  uint64_t apart_ = 0;
  size_t done_ = 0;
};

// The newest action each person sent at each table, for the others at the table to time its announcement.
class ActionBoard {
 public:
  struct Entry {
    uint64_t seq = 0;  // counts the person's actions at the table, from 1
    int optType = 0;
    TimePoint sent{};
  };

  // Called before the send, so that no announcement can arrive before the entry.
  void Sent(std::string_view roomId, std::string_view userId, int optType, TimePoint t);
  [[nodiscard]] std::optional<Entry> Latest(std::string_view roomId, std::string_view userId) const;

 private:
  static constexpr size_t kStripes = 64;
  struct Stripe {
    mutable std::mutex mu;
    std::unordered_map<std::string, Entry> entries;  // Guarded by mu.
  };
  Stripe& stripeOf(const std::string& key) const;

  mutable std::array<Stripe, kStripes> stripes_;
};

// One connection's view of the announcements of the other people's actions.
class EchoMatcher {
 public:
  // We sit at the table from `since` on; actions sent before are not ours to time.
  void OnSeated(std::string_view roomId, TimePoint since);
  // A round announcement at a table we sit at, of a player other than us. Returns the time from the send of
  // the action it announces, when it announces the newest action of that person that we have not timed yet
  // (a move the server made for the person, such as the pack of a turn that timed out, announces none).
  [[nodiscard]] std::optional<std::chrono::microseconds> OnAnnouncement(const ActionBoard& board,
                                                                        std::string_view roomId,
                                                                        std::string_view userId, int optType,
                                                                        TimePoint arrival);

 private:
  std::unordered_map<std::string, TimePoint> seatedSince_;
  std::unordered_map<std::string, uint64_t> timed_;  // the last action timed, by table and person
};

}  // namespace load
