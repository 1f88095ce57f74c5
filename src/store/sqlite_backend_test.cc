#include "store/sqlite_backend.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/timer_service.h"

namespace store {
namespace {

namespace fs = std::filesystem;

struct SqliteBackendTest : ::testing::Test {
  fs::path dir = fs::temp_directory_path() / ("tp_sqlite_" + std::to_string(std::random_device()()));
  fs::path db = dir / "users.db";

  void SetUp() override { fs::create_directories(dir); }
  void TearDown() override { fs::remove_all(dir); }

  void runSql(const char* sql) {
    sqlite3* c = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &c), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(c, sql, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(c);
  }
};

TEST_F(SqliteBackendTest, PointsAndNicknamesSurviveAReopen) {
  {
    SqliteBackend b(db.string());
    ASSERT_TRUE(b.Open().ok());
    EXPECT_EQ(b.Login("u1", "first")->points, InitialPoints);
    EXPECT_EQ(b.Login("u2", "other")->points, InitialPoints);
    ASSERT_TRUE(b.Write({{"u1", 1500}, {"u2", 900}, {"u1", 1700}}).ok());
  }
  SqliteBackend b(db.string());
  ASSERT_TRUE(b.Open().ok());
  EXPECT_EQ(b.Login("u1", "renamed")->points, 1700);
  EXPECT_EQ(b.Login("u2", "other")->points, 900);
  EXPECT_EQ(b.Login("u3", "new")->points, InitialPoints);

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
    fs::remove(db);
    fs::path path = db;
    if (c.sql == nullptr) {
      path = dir / "missing" / "users.db";
    } else {
      runSql(c.sql);
    }
    SqliteBackend b(path.string());
    const platform::Status opened = b.Open();
    ASSERT_FALSE(opened.ok());
    EXPECT_NE(opened.error().find("store sqlite:" + path.string() + ": " + c.why), std::string::npos)
        << opened.error();
  }
}

// The first column of every row `sql` returns, as text.
std::vector<std::string> firstColumn(const fs::path& db, const char* sql) {
  sqlite3* c = nullptr;
  EXPECT_EQ(sqlite3_open(db.c_str(), &c), SQLITE_OK);
  sqlite3_stmt* s = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(c, sql, -1, &s, nullptr), SQLITE_OK) << sqlite3_errmsg(c);
  std::vector<std::string> texts;
  while (sqlite3_step(s) == SQLITE_ROW)
    texts.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
  sqlite3_finalize(s);
  sqlite3_close(c);
  return texts;
}

std::vector<std::string> columnsOf(const fs::path& db) {
  return firstColumn(db, "SELECT name FROM pragma_table_info('users') ORDER BY cid");
}

// Servers with and without refills take turns on one file: only a refilling one adds the column, each opens
// what the other wrote, and the time of a refill outlives the server that made it.
TEST_F(SqliteBackendTest, TheRefillTimeSurvivesAReopenAndServersWithoutRefillsShareTheFile) {
  constexpr int64_t kNow = 1'800'000'000;
  const std::vector<std::string> asBefore = {"user_id", "nickname", "points"};
  platform::ManualTimerService clock;
  const UnixClock unix(clock, kNow);
  auto refilling = [&] {
    auto b = std::make_unique<SqliteBackend>(db.string());
    b->SetRefill(Refill(RefillRuleFor(24, 100), unix));
    return b;
  };
  {
    SqliteBackend plain(db.string());
    ASSERT_TRUE(plain.Open().ok());
    EXPECT_EQ(plain.Login("u1", "n")->points, InitialPoints);
    ASSERT_TRUE(plain.Write({{"u1", 40}}).ok());
  }
  EXPECT_EQ(columnsOf(db), asBefore);
  {
    auto b = refilling();
    ASSERT_TRUE(b->Open().ok());
    const LoginRead read = *b->Login("u1", "n");
    EXPECT_EQ(read.points, InitialPoints);
    EXPECT_TRUE(read.refilled);
  }
  EXPECT_EQ(columnsOf(db), (std::vector<std::string>{"user_id", "nickname", "points", "refilled_at"}));
  {
    SqliteBackend plain(db.string());
    const platform::Status opened = plain.Open();
    ASSERT_TRUE(opened.ok()) << opened.error();
    EXPECT_EQ(plain.Login("u1", "n")->points, InitialPoints);
    EXPECT_EQ(plain.Login("u2", "n")->points, InitialPoints);
    ASSERT_TRUE(plain.Write({{"u1", 30}, {"u2", 20}}).ok());
  }
  clock.Advance(std::chrono::hours(24) - std::chrono::seconds(1));
  {
    auto b = refilling();
    ASSERT_TRUE(b->Open().ok());
    const LoginRead u1 = *b->Login("u1", "n");
    EXPECT_EQ(u1.points, 30) << "refilled again within the hours";
    EXPECT_FALSE(u1.refilled);
    // A user a server without refills made has no refill time: never refilled.
    EXPECT_TRUE(b->Login("u2", "n")->refilled);
    clock.Advance(std::chrono::seconds(1));
    EXPECT_TRUE(b->Login("u1", "n")->refilled);
  }
  // Still version 1, with no table besides users.
  EXPECT_EQ(firstColumn(db, "PRAGMA user_version"), std::vector<std::string>{"1"});
  EXPECT_EQ(firstColumn(db, "SELECT name FROM sqlite_master WHERE type = 'table'"),
            std::vector<std::string>{"users"});
  SqliteBackend plain(db.string());
  ASSERT_TRUE(plain.Open().ok());
  EXPECT_EQ(plain.Login("u1", "n")->points, InitialPoints);
}

TEST_F(SqliteBackendTest, AFailedCommitStoresNothingOfItsBatch) {
  SqliteBackend b(db.string());
  ASSERT_TRUE(b.Open().ok());
  EXPECT_EQ(b.Login("u1", "n")->points, InitialPoints);
  // Another connection holds the write lock longer than the busy time-out: the commit fails as a whole.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_FALSE(b.Write({{"u1", 5}, {"u1", 6}}).ok());
  ASSERT_EQ(sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);
  EXPECT_EQ(b.Login("u1", "n")->points, InitialPoints);
  ASSERT_TRUE(b.Write({{"u1", 6}}).ok());
  EXPECT_EQ(b.Login("u1", "n")->points, 6);
}

}  // namespace
}  // namespace store
