// The SQLite back-end ("sqlite:PATH"): one database file in WAL mode with a table of users (user id,
// nickname, points) and the schema version in the database's user_version. A new file gets the schema on
// first use; a database with another schema is refused at Open.
//
// Thread safety: confined to the store's writer thread (see Backend).
#pragma once

#include <string>

#include "store/backend.h"

struct sqlite3;

namespace store {

// The schema this server writes and reads.
inline constexpr int SqliteSchemaVersion = 1;
// How long a statement waits for a lock another process holds before it fails (and is retried).
inline constexpr int SqliteBusyTimeoutMs = 1000;

class SqliteBackend final : public Backend {
 public:
  explicit SqliteBackend(std::string path);
  ~SqliteBackend() override;

  [[nodiscard]] platform::Status Open() override;
  [[nodiscard]] platform::Result<int64_t> Login(const std::string& userId,
                                                const std::string& nickname) override;
  [[nodiscard]] platform::Status Write(const std::vector<PointsWrite>& batch) override;
  [[nodiscard]] std::string Name() const override { return "sqlite:" + path_; }

 private:
  [[nodiscard]] platform::Status exec(const char* sql);
  [[nodiscard]] platform::Status checkSchema();
  [[nodiscard]] std::string lastError() const;

  const std::string path_;
  sqlite3* db_ = nullptr;
};

}  // namespace store
