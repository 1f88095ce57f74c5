#include "store/sqlite_backend.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <memory>
#include <string_view>

namespace store {
namespace {

using platform::Fail;

// A prepared statement, finalized when it goes.
struct Statement {
  sqlite3_stmt* s = nullptr;
  ~Statement() { sqlite3_finalize(s); }
};

constexpr const char* kCreateSchema =
    "CREATE TABLE users (user_id TEXT PRIMARY KEY NOT NULL, nickname TEXT NOT NULL, points INTEGER NOT NULL);"
    "PRAGMA user_version = 1;";

// One statement both makes a new user and renames a known one, and returns the points either way; with
// refills on, the time of the last refill too (kRefillReturning appended).
constexpr std::string_view kUpsert =
    "INSERT INTO users (user_id, nickname, points) VALUES (?1, ?2, ?3) "
    "ON CONFLICT (user_id) DO UPDATE SET nickname = excluded.nickname RETURNING points";
constexpr std::string_view kRefillReturning = ", refilled_at";

}  // namespace

SqliteBackend::SqliteBackend(std::string path) : path_(std::move(path)) {}

SqliteBackend::~SqliteBackend() { sqlite3_close(db_); }

std::string SqliteBackend::lastError() const {
  return db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
}

platform::Status SqliteBackend::exec(const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) == SQLITE_OK) return {};
  std::string text = error != nullptr ? error : lastError();
  sqlite3_free(error);
  return Fail(text);
}

platform::Status SqliteBackend::Open() {
  auto fail = [this](const std::string& why) { return Fail(fmt::format("store {}: {}", Name(), why)); };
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

platform::Status SqliteBackend::inTransaction(const std::function<platform::Status()>& body) {
  if (platform::Status begun = exec("BEGIN IMMEDIATE"); !begun.ok()) return begun;
  platform::Status done = body();
  if (done.ok()) done = exec("COMMIT");
  if (done.ok()) return {};
  (void)exec("ROLLBACK");
  return done;
}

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
  Statement probe;
  if (sqlite3_prepare_v2(db_, "SELECT user_id, nickname, points FROM users LIMIT 0", -1, &probe.s, nullptr) !=
      SQLITE_OK)
    return Fail(fmt::format("wrong schema: {}", lastError()));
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
    if (sqlite3_column_int(has.s, 0) > 0) return {};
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
  if (sqlite3_column_count(upsert.s) > 1 && sqlite3_column_type(upsert.s, 1) != SQLITE_NULL)
    row.refilledAt = sqlite3_column_int64(upsert.s, 1);
  if (sqlite3_step(upsert.s) != SQLITE_DONE) return Fail(lastError());
  return row;
}

platform::Result<LoginRead> SqliteBackend::Login(const std::string& userId, const std::string& nickname) {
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
    read = LoginRead{InitialPoints, true};
    return {};
  });
  if (!done.ok()) return Fail(done.error());
  return read;
}

platform::Status SqliteBackend::Write(const std::vector<PointsWrite>& batch) {
  return inTransaction([&]() -> platform::Status {
    Statement update;
    if (sqlite3_prepare_v2(db_, "UPDATE users SET points = ?2 WHERE user_id = ?1", -1, &update.s, nullptr) !=
        SQLITE_OK)
      return Fail(lastError());
    for (const PointsWrite& w : batch) {
      sqlite3_bind_text(update.s, 1, w.userId.data(), static_cast<int>(w.userId.size()), SQLITE_TRANSIENT);
      sqlite3_bind_int64(update.s, 2, w.points);
      if (sqlite3_step(update.s) != SQLITE_DONE) return Fail(lastError());
      sqlite3_reset(update.s);
    }
    return {};
  });
}

}  // namespace store
