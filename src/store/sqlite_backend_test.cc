/*
 * Runs the SQLite back-end against real files in a temporary directory: what survives a reopen,
 * which databases Open refuses, and what a write that cannot get the lock leaves behind. Raw
 * SQLite connections beside the back-end prepare files, read columns its interface does not
 * return, and hold locks against it.
 */
#include "store/sqlite_backend.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <random>

namespace store {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh fixture and so a directory with its own random suffix, which keeps
// leftovers and parallel runs apart.
struct SqliteBackendTest : ::testing::Test {
  fs::path dir = fs::temp_directory_path() / ("tp_sqlite_" + std::to_string(std::random_device()()));
  fs::path db = dir / "users.db";

  void SetUp() override { fs::create_directories(dir); }
  void TearDown() override { fs::remove_all(dir); }

  // Uses and closes a connection of its own, so the file is complete before the back-end opens it.
  // A failed ASSERT here leaves this helper, not the calling test.
  void runSql(const char* sql) {
    sqlite3* c = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &c), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(c, sql, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(c);
  }
};

TEST_F(SqliteBackendTest, PointsAndNicknamesSurviveAReopen) {
  {
    // The inner scope destroys this back-end, so the values checked below come from the file.
    SqliteBackend b(db.string());
    ASSERT_TRUE(b.Open().ok());
    EXPECT_EQ(*b.Login("u1", "first"), InitialPoints);
    EXPECT_EQ(*b.Login("u2", "other"), InitialPoints);
    // u1 appears twice in one batch; 1700 must win over 1500 because it comes later.
    ASSERT_TRUE(b.Write({{"u1", 1500}, {"u2", 900}, {"u1", 1700}}).ok());
  }
  SqliteBackend b(db.string());
  ASSERT_TRUE(b.Open().ok());
  EXPECT_EQ(*b.Login("u1", "renamed"), 1700);
  EXPECT_EQ(*b.Login("u2", "other"), 900);
  EXPECT_EQ(*b.Login("u3", "new"), InitialPoints);

  // Login returns points alone, so the stored nickname is read directly. The journal mode is asked
  // here too, since WAL is recorded in the file and a second connection sees it.
  sqlite3* c = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &c), SQLITE_OK);
  sqlite3_stmt* s = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(c, "SELECT nickname FROM users WHERE user_id = 'u1'", -1, &s, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)), "renamed");
  sqlite3_finalize(s);
  ASSERT_EQ(sqlite3_prepare_v2(c, "PRAGMA journal_mode", -1, &s, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)), "wal");
  sqlite3_finalize(s);
  sqlite3_close(c);
}

TEST_F(SqliteBackendTest, DatabasesItCannotUseFailTheOpenNamingThePath) {
  struct Case {
    const char* name;
    const char* sql;  // Run on the database first; null: the path is in a missing directory.
    const char* why;
  };
  // The second case leaves user_version at 0 but has a table, so it must not pass for a new file.
  // The last has the right version and fails at the column probe.
  const Case cases[] = {
      {"missing directory", nullptr, "cannot open the database"},
      {"another schema", "CREATE TABLE accounts (id INTEGER);", "wrong schema: version 0"},
      {"another version", "CREATE TABLE users (user_id TEXT); PRAGMA user_version = 7;",
       "wrong schema: version 7"},
      {"same version, other columns", "CREATE TABLE users (id TEXT); PRAGMA user_version = 1;",
       "wrong schema"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the file of the case before, whose back-end was closed at the end of its iteration.
    fs::remove(db);
    fs::path path = db;
    if (c.sql == nullptr) {
      // SQLite creates a missing file but not a missing directory.
      path = dir / "missing" / "users.db";
    } else {
      runSql(c.sql);
    }
    SqliteBackend b(path.string());
    const platform::Status opened = b.Open();
    ASSERT_FALSE(opened.ok());
    // Matches the prefix, path and reason as one run of text, so the reason must directly follow
    // the path.
    EXPECT_NE(opened.error().find("store sqlite:" + path.string() + ": " + c.why), std::string::npos)
        << opened.error();
  }
}

TEST_F(SqliteBackendTest, AFailedCommitStoresNothingOfItsBatch) {
  SqliteBackend b(db.string());
  ASSERT_TRUE(b.Open().ok());
  EXPECT_EQ(*b.Login("u1", "n"), InitialPoints);
  // Another connection holds the write lock longer than the busy time-out: the commit fails as a whole.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  // The back-end waits out its busy time-out of 1000 ms and fails while asking for the write lock,
  // before either update runs.
  EXPECT_FALSE(b.Write({{"u1", 5}, {"u1", 6}}).ok());
  ASSERT_EQ(sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);
  // Login writes as well, so the other connection has to give up its lock first. InitialPoints
  // shows that neither 5 nor 6 was stored, and the next write shows the back-end still works.
  EXPECT_EQ(*b.Login("u1", "n"), InitialPoints);
  ASSERT_TRUE(b.Write({{"u1", 6}}).ok());
  EXPECT_EQ(*b.Login("u1", "n"), 6);
}

}  // namespace
}  // namespace store
