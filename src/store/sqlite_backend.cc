/*
 * Keeps users in one SQLite file and maps each operation onto few statements. Open sets the
 * connection up and has checkSchema accept, create or refuse the schema before Login or Write may
 * run. Login and Write compile their own statements and finalize them on return, so the connection
 * is the one state the methods share. Failures come back as text from SQLite, and a failed Write
 * leaves no transaction open, so the caller may repeat the same batch.
 */
#include "store/sqlite_backend.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <memory>

namespace store {
namespace {

using platform::Fail;

// A prepared statement, finalized when it goes.
struct Statement {
  // Null until a prepare succeeds; finalizing null does nothing, so early returns need no special
  // case.
  sqlite3_stmt* s = nullptr;
  ~Statement() { sqlite3_finalize(s); }
};

// The version set here must match SqliteSchemaVersion. Open does not check a file it has just
// created, so a mismatch would show up as a refusal at the next Open.
constexpr const char* kCreateSchema =
    "CREATE TABLE users (user_id TEXT PRIMARY KEY NOT NULL, nickname TEXT NOT NULL, points INTEGER NOT NULL);"
    "PRAGMA user_version = 1;";

}  // namespace

SqliteBackend::SqliteBackend(std::string path) : path_(std::move(path)) {}

// Closing null is harmless. The statements are locals of the methods, so none is left to keep the
// connection from closing.
SqliteBackend::~SqliteBackend() { sqlite3_close(db_); }

std::string SqliteBackend::lastError() const {
  // A failed open normally still leaves a handle that carries the message; it is null when SQLite
  // could not allocate one.
  return db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
}

platform::Status SqliteBackend::exec(const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) == SQLITE_OK) return {};
  // Copied before the free below, because the message is SQLite's own allocation.
  std::string text = error != nullptr ? error : lastError();
  sqlite3_free(error);
  return Fail(text);
}

platform::Status SqliteBackend::Open() {
  auto fail = [this](const std::string& why) { return Fail(fmt::format("store {}: {}", Name(), why)); };
  // NOMUTEX drops SQLite's lock on the connection, which relies on one thread at a time using it.
  if (sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK)
    return fail(fmt::format("cannot open the database: {}", lastError()));
  // Set before the first statement, so that the switch to WAL and the schema checks wait for locks
  // too.
  sqlite3_busy_timeout(db_, SqliteBusyTimeoutMs);
  // Commits survive a killed process in WAL mode with synchronous NORMAL; only a power loss may take the
  // last ones.
  if (platform::Status wal = exec("PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;"); !wal.ok())
    return fail(fmt::format("cannot open the database: {}", wal.error()));
  if (platform::Status schema = checkSchema(); !schema.ok()) return fail(schema.error());
  return {};
}

// Version 0 with no objects is a new file and gets the schema. Version 0 with one foreign table is
// refused, as is version 7. Version 1 still has to pass the column probe.
platform::Status SqliteBackend::checkSchema() {
  Statement version;
  if (sqlite3_prepare_v2(db_, "PRAGMA user_version", -1, &version.s, nullptr) != SQLITE_OK ||
      sqlite3_step(version.s) != SQLITE_ROW)
    return Fail(fmt::format("cannot read the schema version: {}", lastError()));
  const int found = sqlite3_column_int(version.s, 0);
  Statement tables;
  if (sqlite3_prepare_v2(db_, "SELECT count(*) FROM sqlite_master", -1, &tables.s, nullptr) != SQLITE_OK ||
      sqlite3_step(tables.s) != SQLITE_ROW)
    return Fail(fmt::format("cannot read the schema: {}", lastError()));
  const int objects = sqlite3_column_int(tables.s, 0);
  if (found == 0 && objects == 0) {
    if (platform::Status created = exec(kCreateSchema); !created.ok())
      return Fail(fmt::format("cannot create the schema: {}", created.error()));
    return {};
  }
  if (found != SqliteSchemaVersion)
    return Fail(fmt::format("wrong schema: version {}, this server needs {}", found, SqliteSchemaVersion));
  // Preparing is enough: SQLite resolves the column names then, so a missing table or column fails
  // without a step.
  Statement probe;
  if (sqlite3_prepare_v2(db_, "SELECT user_id, nickname, points FROM users LIMIT 0", -1, &probe.s, nullptr) !=
      SQLITE_OK)
    return Fail(fmt::format("wrong schema: {}", lastError()));
  return {};
}

platform::Result<int64_t> SqliteBackend::Login(const std::string& userId, const std::string& nickname) {
  // One statement both makes a new user and renames a known one, and returns the points either way.
  Statement upsert;
  if (sqlite3_prepare_v2(db_,
                         "INSERT INTO users (user_id, nickname, points) VALUES (?1, ?2, ?3) "
                         "ON CONFLICT (user_id) DO UPDATE SET nickname = excluded.nickname RETURNING points",
                         -1, &upsert.s, nullptr) != SQLITE_OK)
    return Fail(lastError());
  sqlite3_bind_text(upsert.s, 1, userId.data(), static_cast<int>(userId.size()), SQLITE_TRANSIENT);
  sqlite3_bind_text(upsert.s, 2, nickname.data(), static_cast<int>(nickname.size()), SQLITE_TRANSIENT);
  sqlite3_bind_int64(upsert.s, 3, InitialPoints);
  if (sqlite3_step(upsert.s) != SQLITE_ROW) return Fail(lastError());
  // On a conflict only the nickname changes, so a user stored with 1700 points gets 1700 back, and
  // a new one InitialPoints. Read before the next step, which ends the row.
  const int64_t points = sqlite3_column_int64(upsert.s, 0);
  // The statement is its own transaction and commits as it finishes, so a failed commit is
  // reported by this second step.
  if (sqlite3_step(upsert.s) != SQLITE_DONE) return Fail(lastError());
  return points;
}

platform::Status SqliteBackend::Write(const std::vector<PointsWrite>& batch) {
  // Takes the write lock up front, so waiting for another writer happens before any update. On
  // failure no transaction is open and there is nothing to roll back.
  if (platform::Status begun = exec("BEGIN IMMEDIATE"); !begun.ok()) return begun;
  Statement update;
  bool ok = sqlite3_prepare_v2(db_, "UPDATE users SET points = ?2 WHERE user_id = ?1", -1, &update.s,
                               nullptr) == SQLITE_OK;
  for (size_t i = 0; ok && i < batch.size(); ++i) {
    const PointsWrite& w = batch[i];
    sqlite3_bind_text(update.s, 1, w.userId.data(), static_cast<int>(w.userId.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(update.s, 2, w.points);
    // An id without a row updates nothing and still counts as done. Rows run in batch order, so
    // the last write of a repeated user wins.
    ok = sqlite3_step(update.s) == SQLITE_DONE;
    sqlite3_reset(update.s);
  }
  if (ok) {
    if (platform::Status committed = exec("COMMIT"); committed.ok()) return {};
  }
  // Taken before the ROLLBACK, which would replace the connection's error message.
  std::string error = lastError();
  (void)exec("ROLLBACK");
  return Fail(error);
}

}  // namespace store
