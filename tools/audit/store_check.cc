/*
 * Reads points and ledger entries from a SQLite file and compares them with each other and with
 * the rounds of the hand history. StoreFile does the reading: Open begins one transaction and
 * probes the tables, and the queries run inside it until the destructor ends it. The checks work
 * on plain values and do not touch the database, so the caller fetches totals and entries first
 * and then hands them over. A failed read comes back as an error result, a disagreement in the
 * data as a line of text.
 */
#include "store_check.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "store/backend.h"
#include "store/refill.h"

namespace audit {
namespace {

using platform::Fail;

// How long a read waits for a server that holds the file's write lock at that moment.
constexpr int kBusyTimeoutMs = 5000;

// Entries with a reason not listed here are left out of a round's sum, so a new kind of bet or win
// has to be added, or its rounds will disagree with the ledger.
constexpr std::array<store::PointsReason, 6> kRoundReasons = {
    store::PointsReason::Boot, store::PointsReason::Blind,    store::PointsReason::Chaal,
    store::PointsReason::Show, store::PointsReason::SideShow, store::PointsReason::Win};

// Finalizes on every way out of a function, which must happen before the connection closes:
// sqlite3_close refuses while a statement is open. Finalizing null, as after a failed prepare,
// does nothing.
struct Statement {
  sqlite3_stmt* s = nullptr;
  ~Statement() { sqlite3_finalize(s); }
};

// C++ division cuts towards zero, so a remainder may have to move the result by one; b must be
// positive. floorDiv(-1, 1000) is 0 - 1 = -1, ceilDiv(104750, 1000) is 104 + 1 = 105.
int64_t floorDiv(int64_t a, int64_t b) { return a / b - (a % b < 0 ? 1 : 0); }
int64_t ceilDiv(int64_t a, int64_t b) { return a / b + (a % b > 0 ? 1 : 0); }

// A sum that overflows is no sum the other side could match: it stops at the bound, and the comparison fails.
void addSaturating(int64_t* sum, int64_t x) {
  // A sum can only overflow in the direction of x, so the sign of x picks the bound.
  if (__builtin_add_overflow(*sum, x, sum)) *sum = x < 0 ? INT64_MIN : INT64_MAX;
}

// SQLite owns the text and may drop it at the next step, hence the copy. An SQL NULL comes as a
// null pointer and becomes an empty string.
std::string columnText(sqlite3_stmt* s, int column) {
  const unsigned char* text = sqlite3_column_text(s, column);
  return text == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(text));
}

// A group of one person's rounds and the seconds its ledger entries may carry.
struct Group {
  int64_t from = 0;
  int64_t to = 0;
  // Points into the sorted vector of CheckPersonLedger, which must not change while the groups are
  // in use.
  std::vector<const PersonRound*> rounds;
  int64_t change = 0;
};

std::string roundNames(const std::vector<const PersonRound*>& rounds) {
  std::string names;
  for (size_t i = 0; i < rounds.size() && i < kMaxNamedRounds; ++i)
    names += (i == 0 ? "" : "; ") + rounds[i]->name;
  if (rounds.size() > kMaxNamedRounds) names += fmt::format("; and {} more", rounds.size() - kMaxNamedRounds);
  return names;
}

}  // namespace

platform::Result<std::unique_ptr<StoreFile>> StoreFile::Open(const std::string& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    // A failed open usually still yields a connection, which holds the message and has to be
    // closed, so the message is copied first.
    std::string why = db != nullptr ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    return Fail(fmt::format("cannot open the store {}: {}", path, why));
  }
  // From here the StoreFile owns the connection, and the early returns below close it.
  std::unique_ptr<StoreFile> file(new StoreFile(path, db));
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  // A deferred transaction takes its snapshot at the first read, which the probes below are.
  if (sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) return Fail(file->failure("begin"));
  for (const char* probe : {"SELECT user_id, points FROM users LIMIT 0",
                            "SELECT seq, user_id, delta, reason, at FROM ledger LIMIT 0"}) {
    Statement s;
    // Preparing already fails when a table or column is missing or the file is no database.
    if (sqlite3_prepare_v2(db, probe, -1, &s.s, nullptr) != SQLITE_OK || sqlite3_step(s.s) == SQLITE_ERROR)
      return Fail(file->failure("not a store of the server"));
  }
  return file;
}

StoreFile::~StoreFile() {
  // Only ever read: ending the transaction is all closing needs.
  sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(db_);
}

// To be called right after the failing step, since sqlite3_errmsg tells of the connection's latest
// call.
std::string StoreFile::failure(std::string_view step) const {
  return fmt::format("store {}: {}: {}", path_, step, sqlite3_errmsg(db_));
}

platform::Result<std::vector<UserTotal>> StoreFile::Totals() {
  // The second half: user ids the ledger names that users lacks (the server makes a user for every change,
  // so there should be none).
  constexpr const char* kTotals =
      "SELECT u.user_id, u.points, coalesce((SELECT sum(l.delta) FROM ledger l WHERE l.user_id = u.user_id), "
      "0), "
      "1 FROM users u "
      "UNION ALL SELECT l.user_id, 0, sum(l.delta), 0 FROM ledger l "
      "WHERE NOT EXISTS (SELECT 1 FROM users u WHERE u.user_id = l.user_id) GROUP BY l.user_id "
      "ORDER BY 1";
  Statement s;
  if (sqlite3_prepare_v2(db_, kTotals, -1, &s.s, nullptr) != SQLITE_OK)
    return Fail(failure("reading the users"));
  std::vector<UserTotal> totals;
  int step = SQLITE_ROW;
  while ((step = sqlite3_step(s.s)) == SQLITE_ROW) {
    totals.push_back({columnText(s.s, 0), sqlite3_column_int64(s.s, 1), sqlite3_column_int64(s.s, 2),
                      sqlite3_column_int(s.s, 3) != 0});
  }
  // Any other end means the reading broke off, for instance when sum() overflows, so the partial
  // list is dropped.
  if (step != SQLITE_DONE) return Fail(failure("reading the users"));
  return totals;
}

platform::Result<std::vector<LedgerEntry>> StoreFile::EntriesOf(const std::string& user) {
  Statement s;
  if (sqlite3_prepare_v2(db_, "SELECT delta, reason, at FROM ledger WHERE user_id = ?1 ORDER BY seq", -1,
                         &s.s, nullptr) != SQLITE_OK)
    return Fail(failure("reading the ledger"));
  // Bound as a value, so a quote in a user id is plain text. An id without entries gives an empty
  // list, not a failure.
  sqlite3_bind_text(s.s, 1, user.data(), static_cast<int>(user.size()), SQLITE_TRANSIENT);
  std::vector<LedgerEntry> entries;
  int step = SQLITE_ROW;
  while ((step = sqlite3_step(s.s)) == SQLITE_ROW)
    entries.push_back({sqlite3_column_int64(s.s, 0), columnText(s.s, 1), sqlite3_column_int64(s.s, 2)});
  if (step != SQLITE_DONE) return Fail(failure("reading the ledger"));
  return entries;
}

std::vector<std::string> CheckTotals(const std::vector<UserTotal>& totals) {
  std::vector<std::string> out;
  for (const UserTotal& t : totals) {
    if (!t.inUsers) {
      out.push_back(
          fmt::format("store: user {} has ledger entries (sum {}) but no row in users", t.user, t.ledgerSum));
      continue;
    }
    int64_t expected = 0;
    if (__builtin_add_overflow(store::InitialPoints, t.ledgerSum, &expected) || t.points != expected) {
      out.push_back(fmt::format("store: user {} has {} points, but {} + the ledger's sum {} is {}", t.user,
                                t.points, store::InitialPoints, t.ledgerSum, expected));
    }
  }
  return out;
}

bool IsRoundReason(std::string_view reason) {
  return std::any_of(kRoundReasons.begin(), kRoundReasons.end(),
                     [reason](store::PointsReason r) { return store::ReasonName(r) == reason; });
}

std::vector<std::string> CheckPersonLedger(const std::string& user, std::vector<PersonRound> rounds,
                                           const std::vector<LedgerEntry>& entries, bool inStore) {
  constexpr int64_t kMsPerSecond = 1000;
  // With the starts in order, a round can only overlap the latest group, so one pass is enough.
  // Sorting has to come before the groups take pointers.
  std::sort(rounds.begin(), rounds.end(),
            [](const PersonRound& a, const PersonRound& b) { return a.startedAt < b.startedAt; });
  std::vector<Group> groups;
  for (const PersonRound& r : rounds) {
    const int64_t from = floorDiv(r.startedAt, kMsPerSecond) - kLedgerLeadSeconds;
    const int64_t to = ceilDiv(r.endedAt, kMsPerSecond) + kLedgerLagSeconds;
    // Both ends count, so windows that share one second join: after 99..107, a window from 107
    // joins and one from 108 opens a new group.
    if (groups.empty() || from > groups.back().to) groups.push_back({from, to, {}, 0});
    Group& g = groups.back();
    // A later round may end earlier: after one that reaches to 122, a short one to 104 must not
    // shrink the window.
    g.to = std::max(g.to, to);
    g.rounds.push_back(&r);
    addSaturating(&g.change, r.change);
  }
  std::vector<std::string> out;
  for (const Group& g : groups) {
    int64_t ledger = 0;
    for (const LedgerEntry& e : entries) {
      // Entries outside all windows are passed over, not reported.
      if (e.at >= g.from && e.at <= g.to && IsRoundReason(e.reason)) addSaturating(&ledger, e.delta);
    }
    if (ledger == g.change) continue;
    out.push_back(
        fmt::format("user {}{}: {} round{} change the points by {}, but the ledger's round entries from {} "
                    "to {} (Unix seconds) "
                    "sum to {}: {}",
                    user, inStore ? "" : " (not in the store)", g.rounds.size(),
                    g.rounds.size() == 1 ? "" : "s", g.change, g.from, g.to, ledger, roundNames(g.rounds)));
  }
  return out;
}

}  // namespace audit
