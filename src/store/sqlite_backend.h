// The SQLite back-end ("sqlite:PATH"): one database file in WAL mode with a table of users (user id,
// nickname, points), the ledger (one row per change of points: user id, delta, reason, Unix seconds; written
// in the same transaction as the change) and the schema version in the database's user_version (2). A new
// file gets the schema on first use; a version-1 file (no ledger) is migrated at Open in one transaction,
// each user's points becoming an "opening" entry; a database with another schema is refused at Open.
//
// With refills on, Open adds the nullable column users.refilled_at (Unix seconds of the user's last refill)
// if the file lacks it: a server without refills reads and writes only the columns it names, so it uses such
// a file as before.
//
// Thread safety: confined to the store's writer thread (see Backend).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "store/backend.h"

struct sqlite3;

namespace store {

// The schema this server writes and reads.
inline constexpr int SqliteSchemaVersion = 2;
// How long a statement waits for a lock another process holds before it fails (and is retried).
inline constexpr int SqliteBusyTimeoutMs = 1000;

class SqliteBackend final : public Backend {
 public:
  explicit SqliteBackend(std::string path);
  ~SqliteBackend() override;

  [[nodiscard]] platform::Status Open() override;
  [[nodiscard]] platform::Result<LoginRead> Login(const std::string& userId,
                                                  const std::string& nickname) override;
  [[nodiscard]] platform::Status Write(const std::vector<PointsChange>& batch) override;
  [[nodiscard]] std::string Name() const override { return "sqlite:" + path_; }

 private:
  [[nodiscard]] platform::Status exec(const char* sql);
  // Runs `body` as one write transaction, rolled back when it fails.
  [[nodiscard]] platform::Status inTransaction(const std::function<platform::Status()>& body);
  [[nodiscard]] platform::Status checkSchema();
  [[nodiscard]] platform::Result<int> schemaVersion();
  // Fails with "wrong schema" when `sql` does not compile against the file.
  [[nodiscard]] platform::Status probe(const char* sql);
  // Version 1 to this version, inside checkSchema's transaction.
  [[nodiscard]] platform::Status migrateToLedger();
  [[nodiscard]] platform::Status appendLedger(const std::string& userId, int64_t delta,
                                              std::string_view reason, int64_t at);
  [[nodiscard]] platform::Status addRefillColumn();
  // The row the login's upsert `sql` returns: the points, and the last refill when `sql` asks for it.
  struct UpsertRow {
    int64_t points = 0;
    std::optional<int64_t> refilledAt;  // None: never refilled, or not asked for.
  };
  [[nodiscard]] platform::Result<UpsertRow> upsert(const std::string& sql, const std::string& userId,
                                                   const std::string& nickname);
  [[nodiscard]] std::string lastError() const;

  const std::string path_;
  sqlite3* db_ = nullptr;
};

}  // namespace store
