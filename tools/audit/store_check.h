// The server's SQLite store (src/store/sqlite_backend.cc: tables users and ledger) read for the audit, and
// its checks: every user's points are the initial points plus the sum of the user's ledger, and a person's
// rounds in the hand history change the person's points by what the ledger's round entries of the same time
// add up to.
//
// The ledger's times are whole Unix seconds, taken when the store commits a batch of changes, and a person
// may sit at several tables at once; so rounds are not matched to entries one by one. A person's rounds are
// gathered into groups whose windows (widened by the tolerances below) overlap, and each group's changes are
// held against the entries within its widened window. Groups never share a second, so no entry counts twice.
//
// Used by the auditor and its tests. Thread safety: a StoreFile is used by one thread; the checks are pure.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/status.h"

struct sqlite3;

namespace audit {

// How far before a round's start (rounded down to its second) and after its end (rounded up) the ledger's
// entries of the round may be stamped. The store commits within milliseconds of a change as a rule; the
// seconds of slack cover a commit that waited for a busy file or a batch behind other users' changes.
inline constexpr int64_t kLedgerLeadSeconds = 1;
inline constexpr int64_t kLedgerLagSeconds = 2;
// The rounds a ledger mismatch names before it sums up the rest as "and N more".
inline constexpr size_t kMaxNamedRounds = 8;

struct UserTotal {
  std::string user;
  int64_t points = 0;     // users.points; 0 for a user the ledger names but users lacks
  int64_t ledgerSum = 0;  // SUM(ledger.delta)
  bool inUsers = true;
};

struct LedgerEntry {
  int64_t delta = 0;
  std::string reason;
  int64_t at = 0;  // Unix seconds
};

// One person's part in one round of the history.
struct PersonRound {
  std::string name;       // how mismatches name the record ("line 3: server s room r deal d")
  int64_t startedAt = 0;  // Unix milliseconds
  int64_t endedAt = 0;
  int64_t change = 0;  // the person's change in the round
};

// Opened read-only, and read in one transaction, so that every query sees the same state of a file that a
// running server goes on writing.
class StoreFile {
 public:
  // Fails with a text naming the file when it cannot be opened or lacks the server's tables.
  [[nodiscard]] static platform::Result<std::unique_ptr<StoreFile>> Open(const std::string& path);
  ~StoreFile();
  StoreFile(const StoreFile&) = delete;
  StoreFile& operator=(const StoreFile&) = delete;

  // Every user of the table users and every user id the ledger has that users lacks, by user id.
  [[nodiscard]] platform::Result<std::vector<UserTotal>> Totals();
  // The user's ledger in the order written.
  [[nodiscard]] platform::Result<std::vector<LedgerEntry>> EntriesOf(const std::string& user);

 private:
  StoreFile(std::string path, sqlite3* db) : path_(std::move(path)), db_(db) {}
  [[nodiscard]] std::string failure(std::string_view step) const;

  const std::string path_;
  sqlite3* const db_;
};

// One line per user whose points are not the initial points plus the ledger's sum.
[[nodiscard]] std::vector<std::string> CheckTotals(const std::vector<UserTotal>& totals);

// Whether the ledger counts `reason` as a round's (a bet or a win): refills and opening entries are not.
[[nodiscard]] bool IsRoundReason(std::string_view reason);

// One line per group of the person's rounds whose changes differ from the round entries of its window.
// `inStore`: the store has the user, which a mismatch mentions when it does not.
[[nodiscard]] std::vector<std::string> CheckPersonLedger(const std::string& user,
                                                         std::vector<PersonRound> rounds,
                                                         const std::vector<LedgerEntry>& entries,
                                                         bool inStore);

}  // namespace audit
