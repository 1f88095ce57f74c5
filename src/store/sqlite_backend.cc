/*
 * Keeps users' points and a ledger of their changes in one SQLite file. Open has to succeed first:
 * it makes the connection that the other methods use, then creates, checks or migrates the schema
 * and, with refills on, adds the refill column. Login creates or renames a user and may refill the
 * points; Write applies a batch of changes. Both record a change of points and its ledger entry in
 * the same transaction through inTransaction, which keeps each user's points equal to
 * InitialPoints plus the sum of the user's entries.
 */
#include "store/sqlite_backend.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <chrono>
#include <memory>
#include <string_view>

#include "platform/logger.h"

namespace store {
namespace {

using platform::Fail;

// A prepared statement, finalized when it goes.
struct Statement {
  sqlite3_stmt* s = nullptr;
  // Finalizing a null statement does nothing, so a return after a failed prepare is fine.
  // Statements made inside a transaction body are gone before inTransaction commits.
  ~Statement() { sqlite3_finalize(s); }
};

// There is no refilled_at here: the column is added apart, by addRefillColumn, so new and older
// files get it the same way.
constexpr const char* kCreateUsers =
    "CREATE TABLE users (user_id TEXT PRIMARY KEY NOT NULL, nickname TEXT NOT NULL, points INTEGER NOT "
    "NULL);";
// Two statements in one string, so it has to run through exec; a prepare would compile only the
// first. SQLite assigns seq itself when an insert leaves it out, and the index serves reading one
// user's entries in order.
constexpr const char* kCreateLedger =
    "CREATE TABLE ledger (seq INTEGER PRIMARY KEY, user_id TEXT NOT NULL, delta INTEGER NOT NULL, "
    "reason TEXT NOT NULL, at INTEGER NOT NULL);"
    "CREATE INDEX ledger_by_user ON ledger (user_id, seq);";
// The schema version without a ledger, which Open migrates.
constexpr int kVersionWithoutLedger = 1;

// The system clock's time, for ledger entries of batches and migrations. A refill's entry takes
// the refill clock's time instead, to match the refilled_at stored with it.
int64_t unixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// One statement both makes a new user and renames a known one, and returns the points either way; with
// refills on, the time of the last refill too (kRefillReturning appended).
constexpr std::string_view kUpsert =
    "INSERT INTO users (user_id, nickname, points) VALUES (?1, ?2, ?3) "
    "ON CONFLICT (user_id) DO UPDATE SET nickname = excluded.nickname RETURNING points";
// Can simply be appended because kUpsert ends in its RETURNING list. The conflict branch there has
// to be an update: with DO NOTHING a known user would return no row.
constexpr std::string_view kRefillReturning = ", refilled_at";

}  // namespace

SqliteBackend::SqliteBackend(std::string path) : path_(std::move(path)) {}

// SQLite hands out a connection even when opening fails, and that one needs closing too. Closing
// null does nothing.
SqliteBackend::~SqliteBackend() { sqlite3_close(db_); }

std::string SqliteBackend::lastError() const {
  // The handle is null after an open only if SQLite could not allocate it. Otherwise the text
  // belongs to the latest call on the connection, so read it before making another.
  return db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
}

platform::Status SqliteBackend::exec(const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) == SQLITE_OK) return {};
  // SQLite may fail without setting a message, hence the second source. The text is copied before
  // the buffer is freed.
  std::string text = error != nullptr ? error : lastError();
  sqlite3_free(error);
  return Fail(text);
}

// The order matters. The busy time-out is set before the first statement that may meet a lock, the
// journal mode is changed outside a transaction as SQLite demands, and the refill column comes
// last because it needs the users table.
platform::Status SqliteBackend::Open() {
  auto fail = [this](const std::string& why) { return Fail(fmt::format("store {}: {}", Name(), why)); };
  // NOMUTEX leaves out SQLite's own locking of the connection, so no two threads may use it at
  // once. CREATE makes a missing file but not a missing directory.
  if (sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK)
    return fail(fmt::format("cannot open the database: {}", lastError()));
  sqlite3_busy_timeout(db_, SqliteBusyTimeoutMs);
  // Commits survive a killed process in WAL mode with synchronous NORMAL; only a power loss may take the
  // last ones.
  if (platform::Status wal = exec("PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;"); !wal.ok())
    return fail(fmt::format("cannot open the database: {}", wal.error()));
  if (platform::Status schema = checkSchema(); !schema.ok()) return fail(schema.error());
  if (refill().On()) {
    if (platform::Status added = addRefillColumn(); !added.ok())
      return fail(fmt::format("cannot add the refill column: {}", added.error()));
  }
  return {};
}

// IMMEDIATE takes the write lock at the start, so what the body reads cannot be changed by another
// process before it writes. SQLite does not nest BEGIN, so a body must not call a method that
// starts a transaction itself.
platform::Status SqliteBackend::inTransaction(const std::function<platform::Status()>& body) {
  if (platform::Status begun = exec("BEGIN IMMEDIATE"); !begun.ok()) return begun;
  platform::Status done = body();
  if (done.ok()) done = exec("COMMIT");
  // A failed COMMIT ends up here as well as a failed body. The rollback's own result is dropped,
  // so the caller learns the first error.
  if (done.ok()) return {};
  (void)exec("ROLLBACK");
  return done;
}

platform::Result<int> SqliteBackend::schemaVersion() {
  // A file that never had user_version set reads as 0, be it new or another program's, so
  // checkSchema counts the schema's objects as well.
  Statement version;
  if (sqlite3_prepare_v2(db_, "PRAGMA user_version", -1, &version.s, nullptr) != SQLITE_OK ||
      sqlite3_step(version.s) != SQLITE_ROW)
    return Fail(fmt::format("cannot read the schema version: {}", lastError()));
  return sqlite3_column_int(version.s, 0);
}

// Preparing resolves the table and column names without running anything, and further columns such
// as refilled_at do no harm.
platform::Status SqliteBackend::probe(const char* sql) {
  Statement probe;
  if (sqlite3_prepare_v2(db_, sql, -1, &probe.s, nullptr) != SQLITE_OK)
    return Fail(fmt::format("wrong schema: {}", lastError()));
  return {};
}

platform::Status SqliteBackend::checkSchema() {
  // In a write transaction, so that two servers opening one file at once create or migrate it once.
  bool migrated = false;
  const platform::Status checked = inTransaction([&]() -> platform::Status {
    platform::Result<int> found = schemaVersion();
    if (!found.ok()) return found.status();
    Statement tables;
    if (sqlite3_prepare_v2(db_, "SELECT count(*) FROM sqlite_master", -1, &tables.s, nullptr) != SQLITE_OK ||
        sqlite3_step(tables.s) != SQLITE_ROW)
      return Fail(fmt::format("cannot read the schema: {}", lastError()));
    const int objects = sqlite3_column_int(tables.s, 0);
    // Version 0 alone does not prove a new file: one that already holds a table but has version 0
    // falls through and is refused below.
    if (*found == 0 && objects == 0) {
      for (const char* sql : {kCreateUsers, kCreateLedger}) {
        if (platform::Status created = exec(sql); !created.ok())
          return Fail(fmt::format("cannot create the schema: {}", created.error()));
      }
      return exec(fmt::format("PRAGMA user_version = {}", SqliteSchemaVersion).c_str());
    }
    if (*found != kVersionWithoutLedger && *found != SqliteSchemaVersion)
      return Fail(fmt::format("wrong schema: version {}, this server needs {}", *found, SqliteSchemaVersion));
    // Both accepted versions have this table, so it is probed before the two ways part.
    if (platform::Status users = probe("SELECT user_id, nickname, points FROM users LIMIT 0"); !users.ok())
      return users;
    if (*found == SqliteSchemaVersion)
      return probe("SELECT seq, user_id, delta, reason, at FROM ledger LIMIT 0");
    migrated = true;
    return migrateToLedger();
  });
  // Logged only once the commit has succeeded; the flag alone says no more than that a migration
  // was tried.
  if (checked.ok() && migrated)
    platform::log::Release("store {}: schema version {} migrated to {}", Name(), kVersionWithoutLedger,
                           SqliteSchemaVersion);
  return checked;
}

platform::Status SqliteBackend::migrateToLedger() {
  if (platform::Status created = exec(kCreateLedger); !created.ok())
    return Fail(fmt::format("cannot migrate the schema: {}", created.error()));
  // Each user's points so far become one opening entry, so that points = InitialPoints + the ledger's sum.
  Statement opening;
  // With InitialPoints at 1000, a user with 1500 gets an entry of 500 and one with 300 gets -700.
  // A user with exactly 1000 needs none, as an empty ledger already adds up.
  if (sqlite3_prepare_v2(
          db_,
          "INSERT INTO ledger (user_id, delta, reason, at) SELECT user_id, points - ?1, ?2, ?3 "
          "FROM users WHERE points != ?1 ORDER BY user_id",
          -1, &opening.s, nullptr) != SQLITE_OK)
    return Fail(fmt::format("cannot migrate the schema: {}", lastError()));
  sqlite3_bind_int64(opening.s, 1, InitialPoints);
  // SQLITE_STATIC makes no copy, so the text must stay in place until the statement is done.
  sqlite3_bind_text(opening.s, 2, OpeningReason.data(), static_cast<int>(OpeningReason.size()),
                    SQLITE_STATIC);
  sqlite3_bind_int64(opening.s, 3, unixNow());
  if (sqlite3_step(opening.s) != SQLITE_DONE)
    return Fail(fmt::format("cannot migrate the schema: {}", lastError()));
  // If this or an earlier step fails, the surrounding transaction takes back the ledger table too,
  // and the file is still version 1.
  return exec(fmt::format("PRAGMA user_version = {}", SqliteSchemaVersion).c_str());
}

// Opens no transaction of its own: callers run it in the one that changes the points, or the two
// could come apart.
platform::Status SqliteBackend::appendLedger(const std::string& userId, int64_t delta,
                                             std::string_view reason, int64_t at) {
  Statement entry;
  if (sqlite3_prepare_v2(db_, "INSERT INTO ledger (user_id, delta, reason, at) VALUES (?1, ?2, ?3, ?4)", -1,
                         &entry.s, nullptr) != SQLITE_OK)
    return Fail(lastError());
  sqlite3_bind_text(entry.s, 1, userId.data(), static_cast<int>(userId.size()), SQLITE_TRANSIENT);
  sqlite3_bind_int64(entry.s, 2, delta);
  sqlite3_bind_text(entry.s, 3, reason.data(), static_cast<int>(reason.size()), SQLITE_TRANSIENT);
  sqlite3_bind_int64(entry.s, 4, at);
  if (sqlite3_step(entry.s) != SQLITE_DONE) return Fail(lastError());
  return {};
}

platform::Status SqliteBackend::addRefillColumn() {
  // In a write transaction, so that two servers opening one file at once cannot both add it.
  return inTransaction([this]() -> platform::Status {
    Statement has;
    if (sqlite3_prepare_v2(db_, "SELECT count(*) FROM pragma_table_info('users') WHERE name = 'refilled_at'",
                           -1, &has.s, nullptr) != SQLITE_OK ||
        sqlite3_step(has.s) != SQLITE_ROW)
      return Fail(lastError());
    // ADD COLUMN fails on a column that exists, so a file that has it is left as it is.
    if (sqlite3_column_int(has.s, 0) > 0) return {};
    // Without a default, the users already in the file get NULL, which reads as never refilled.
    return exec("ALTER TABLE users ADD COLUMN refilled_at INTEGER");
  });
}

platform::Result<SqliteBackend::UpsertRow> SqliteBackend::upsert(const std::string& sql,
                                                                 const std::string& userId,
                                                                 const std::string& nickname) {
  Statement upsert;
  if (sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &upsert.s, nullptr) != SQLITE_OK)
    return Fail(lastError());
  sqlite3_bind_text(upsert.s, 1, userId.data(), static_cast<int>(userId.size()), SQLITE_TRANSIENT);
  sqlite3_bind_text(upsert.s, 2, nickname.data(), static_cast<int>(nickname.size()), SQLITE_TRANSIENT);
  sqlite3_bind_int64(upsert.s, 3, InitialPoints);
  if (sqlite3_step(upsert.s) != SQLITE_ROW) return Fail(lastError());
  UpsertRow row;
  row.points = sqlite3_column_int64(upsert.s, 0);
  // The plain upsert returns one column and the refill form two, so the count is checked first.
  // NULL leaves refilledAt empty rather than 0.
  if (sqlite3_column_count(upsert.s) > 1 && sqlite3_column_type(upsert.s, 1) != SQLITE_NULL)
    row.refilledAt = sqlite3_column_int64(upsert.s, 1);
  // Runs the statement to its end. Outside a transaction that is when SQLite commits it, so a
  // failed commit shows up here.
  if (sqlite3_step(upsert.s) != SQLITE_DONE) return Fail(lastError());
  return row;
}

platform::Result<LoginRead> SqliteBackend::Login(const std::string& userId, const std::string& nickname) {
  // With refills off one statement does everything and is atomic by itself. It does not name
  // refilled_at, which the file may lack.
  if (!refill().On()) {
    platform::Result<UpsertRow> row = upsert(std::string(kUpsert), userId, nickname);
    if (!row.ok()) return Fail(row.error());
    return LoginRead{row->points, false};
  }
  LoginRead read;
  // The read, the decision and the refill are one transaction: another server on the file decides after it.
  const platform::Status done = inTransaction([&]() -> platform::Status {
    platform::Result<UpsertRow> row =
        upsert(std::string(kUpsert) + std::string(kRefillReturning), userId, nickname);
    if (!row.ok()) return row.status();
    // Taken once, so that the decision, the stored refill time and the ledger entry agree on the
    // second.
    const int64_t now = refill().Now();
    if (!RefillDue(refill().Rule(), row->points, row->refilledAt, now)) {
      read = LoginRead{row->points, false};
      return {};
    }
    Statement update;
    if (sqlite3_prepare_v2(db_, "UPDATE users SET points = ?2, refilled_at = ?3 WHERE user_id = ?1", -1,
                           &update.s, nullptr) != SQLITE_OK)
      return Fail(lastError());
    sqlite3_bind_text(update.s, 1, userId.data(), static_cast<int>(userId.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(update.s, 2, InitialPoints);
    sqlite3_bind_int64(update.s, 3, now);
    if (sqlite3_step(update.s) != SQLITE_DONE) return Fail(lastError());
    // The entry holds the difference and not the new total: 40 points give 960, and a debt of 300
    // gives 1300.
    if (platform::Status entry =
            appendLedger(userId, InitialPoints - row->points, ReasonName(PointsReason::Refill), now);
        !entry.ok())
      return entry;
    read = LoginRead{InitialPoints, true};
    return {};
  });
  // A failed commit undoes the refill, so the values already put in read must not reach the
  // caller.
  if (!done.ok()) return Fail(done.error());
  return read;
}

platform::Status SqliteBackend::Write(const std::vector<PointsChange>& batch) {
  const int64_t at = unixNow();
  // The batch is stored whole or not at all, so a failed one can be written again without counting
  // a change twice.
  return inTransaction([&]() -> platform::Status {
    // A change of a user the file does not know makes its record, so that no change is ever lost.
    Statement add;
    // An unknown user starts from InitialPoints, so a first change of -100 stores 900. For a known
    // user the delta is added to the stored points, and several changes of one user in a batch add
    // up.
    if (sqlite3_prepare_v2(db_,
                           "INSERT INTO users (user_id, nickname, points) VALUES (?1, '', ?3 + ?2) "
                           "ON CONFLICT (user_id) DO UPDATE SET points = points + ?2",
                           -1, &add.s, nullptr) != SQLITE_OK)
      return Fail(lastError());
    for (const PointsChange& c : batch) {
      sqlite3_bind_text(add.s, 1, c.userId.data(), static_cast<int>(c.userId.size()), SQLITE_TRANSIENT);
      sqlite3_bind_int64(add.s, 2, c.delta);
      sqlite3_bind_int64(add.s, 3, InitialPoints);
      if (sqlite3_step(add.s) != SQLITE_DONE) return Fail(lastError());
      // A finished statement is reset before new values can be bound, and this lets one prepared
      // statement serve the whole batch.
      sqlite3_reset(add.s);
      if (platform::Status entry = appendLedger(c.userId, c.delta, ReasonName(c.reason), at); !entry.ok())
        return entry;
    }
    return {};
  });
}

}  // namespace store
