/*
 * Runs the SQLite back-end on real files in a temporary directory and checks what it leaves there.
 * The tests drive it through Open, Login and Write, then read the file over separate connections,
 * so a result does not rest on the back-end's own reads. Reopening the file with a new back-end
 * stands for a server restart or a second server. The expected numbers follow from InitialPoints
 * being 1000.
 */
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

// Every test gets a directory with a random name. The database file is not created up front, so a
// test can begin with a missing file or prepare one through runSql.
struct SqliteBackendTest : ::testing::Test {
  fs::path dir = fs::temp_directory_path() / ("tp_sqlite_" + std::to_string(std::random_device()()));
  fs::path db = dir / "users.db";

  void SetUp() override { fs::create_directories(dir); }
  void TearDown() override { fs::remove_all(dir); }

  // Creates the file if it is missing and runs all statements in the string. The connection is
  // closed before a back-end opens the file.
  void runSql(const char* sql) {
    sqlite3* c = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &c), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(c, sql, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(c);
  }
};

// The first column of every row `sql` returns, as text.
std::vector<std::string> firstColumn(const fs::path& db, const char* sql) {
  // A connection of its own sees only committed data, and in WAL mode it can read while a back-end
  // has the file open.
  sqlite3* c = nullptr;
  EXPECT_EQ(sqlite3_open(db.c_str(), &c), SQLITE_OK);
  sqlite3_stmt* s = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(c, sql, -1, &s, nullptr), SQLITE_OK) << sqlite3_errmsg(c);
  std::vector<std::string> texts;
  // sqlite3_column_text gives a null pointer for NULL, from which no string can be made, so
  // queries passed here must not return NULL.
  while (sqlite3_step(s) == SQLITE_ROW)
    texts.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
  sqlite3_finalize(s);
  sqlite3_close(c);
  return texts;
}

// The user's ledger in order, an entry as "DELTA REASON".
std::vector<std::string> ledgerOf(const fs::path& db, const std::string& userId) {
  const std::string sql =
      "SELECT delta || ' ' || reason FROM ledger WHERE user_id = '" + userId + "' ORDER BY seq";
  return firstColumn(db, sql.c_str());
}

// Every user's points are InitialPoints plus the sum of its ledger.
void expectPointsMatchLedgers(const fs::path& db) {
  // Returns a row for each user that breaks the rule, with the id and the difference, so a failure
  // names them. A sum over no entries is NULL; coalesce makes it 0, or the comparison would be
  // NULL and hide a user without a ledger.
  const std::string sql = "SELECT user_id || ' ' || (points - " + std::to_string(InitialPoints) +
                          " - (SELECT coalesce(sum(delta), 0) FROM ledger l WHERE l.user_id = u.user_id)) "
                          "FROM users u WHERE points - " +
                          std::to_string(InitialPoints) +
                          " != (SELECT coalesce(sum(delta), 0) FROM ledger l WHERE l.user_id = u.user_id)";
  EXPECT_EQ(firstColumn(db, sql.c_str()), std::vector<std::string>{}) << "users whose points differ";
}

TEST_F(SqliteBackendTest, PointsAndNicknamesSurviveAReopen) {
  {
    // The inner scope destroys this back-end and closes its connection before the next one opens
    // the file.
    SqliteBackend b(db.string());
    ASSERT_TRUE(b.Open().ok());
    EXPECT_EQ(b.Login("u1", "first")->points, InitialPoints);
    EXPECT_EQ(b.Login("u2", "other")->points, InitialPoints);
    ASSERT_TRUE(b.Write({{"u1", 500, PointsReason::Win},
                         {"u2", -100, PointsReason::Blind},
                         {"u1", 200, PointsReason::Win}})
                    .ok());
  }
  SqliteBackend b(db.string());
  ASSERT_TRUE(b.Open().ok());
  // 1000 + 500 + 200 for u1 and 1000 - 100 for u2. The new nickname must change the name and leave
  // the points alone.
  EXPECT_EQ(b.Login("u1", "renamed")->points, 1700);
  EXPECT_EQ(b.Login("u2", "other")->points, 900);
  EXPECT_EQ(b.Login("u3", "new")->points, InitialPoints);
  // The two wins stay separate entries in batch order, and creating a user at login adds none.
  EXPECT_EQ(ledgerOf(db, "u1"), (std::vector<std::string>{"500 win", "200 win"}));
  EXPECT_EQ(ledgerOf(db, "u2"), (std::vector<std::string>{"-100 blind"}));
  expectPointsMatchLedgers(db);

  sqlite3* c = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &c), SQLITE_OK);
  sqlite3_stmt* s = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(c, "SELECT nickname FROM users WHERE user_id = 'u1'", -1, &s, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)), "renamed");
  sqlite3_finalize(s);
  // WAL mode is recorded in the file, so even a connection that never asked for it reports it.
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
  // Each row stops Open at a different check: opening the file, version 0 with a table present, an
  // unknown version, the probe of users, and the probe of the ledger after users has passed.
  const Case cases[] = {
      {"missing directory", nullptr, "cannot open the database"},
      {"another schema", "CREATE TABLE accounts (id INTEGER);", "wrong schema: version 0"},
      {"another version", "CREATE TABLE users (user_id TEXT); PRAGMA user_version = 7;",
       "wrong schema: version 7"},
      {"version 1, other columns", "CREATE TABLE users (id TEXT); PRAGMA user_version = 1;", "wrong schema"},
      {"version 2 without a ledger",
       "CREATE TABLE users (user_id TEXT, nickname TEXT, points INTEGER); PRAGMA user_version = 2;",
       "wrong schema"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts without a file, or its CREATE TABLE would meet the tables of the case
    // before. Removing a missing file is no error.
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
    // The prefix with the back-end's name and path is compared too, since it tells which store
    // failed.
    EXPECT_NE(opened.error().find("store sqlite:" + path.string() + ": " + c.why), std::string::npos)
        << opened.error();
  }
}

std::vector<std::string> columnsOf(const fs::path& db) {
  // Ordered by cid, the columns come in table order, so one added later stands last.
  return firstColumn(db, "SELECT name FROM pragma_table_info('users') ORDER BY cid");
}

// Servers with and without refills take turns on one file: only a refilling one adds the column, each opens
// what the other wrote, and the time of a refill outlives the server that made it.
TEST_F(SqliteBackendTest, TheRefillTimeSurvivesAReopenAndServersWithoutRefillsShareTheFile) {
  constexpr int64_t kNow = 1'800'000'000;
  const std::vector<std::string> asBefore = {"user_id", "nickname", "points"};
  platform::ManualTimerService clock;
  const UnixClock unix(clock, kNow);
  // Each call makes a new back-end on the shared clock, with a rule of 24 hours and a minimum of
  // 100. The caller still has to open it.
  auto refilling = [&] {
    auto b = std::make_unique<SqliteBackend>(db.string());
    b->SetRefill(Refill(RefillRuleFor(24, 100), unix));
    return b;
  };
  {
    SqliteBackend plain(db.string());
    ASSERT_TRUE(plain.Open().ok());
    EXPECT_EQ(plain.Login("u1", "n")->points, InitialPoints);
    // Leaves u1 at 40, below the minimum, for the refilling server that comes next.
    ASSERT_TRUE(plain.Write({{"u1", 40 - InitialPoints, PointsReason::Chaal}}).ok());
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
    // This server finds a column it does not know. Its schema check names only its own columns, so
    // the open must succeed.
    SqliteBackend plain(db.string());
    const platform::Status opened = plain.Open();
    ASSERT_TRUE(opened.ok()) << opened.error();
    EXPECT_EQ(plain.Login("u1", "n")->points, InitialPoints);
    EXPECT_EQ(plain.Login("u2", "n")->points, InitialPoints);
    // Leaves u1 at 30 and u2 at 20. Only u1 has a refill time, which sets their next logins apart.
    ASSERT_TRUE(plain
                    .Write({{"u1", 30 - InitialPoints, PointsReason::Chaal},
                            {"u2", 20 - InitialPoints, PointsReason::Chaal}})
                    .ok());
  }
  // 86399 seconds after u1's refill, one short of the period.
  clock.Advance(std::chrono::hours(24) - std::chrono::seconds(1));
  {
    auto b = refilling();
    ASSERT_TRUE(b->Open().ok());
    const LoginRead u1 = *b->Login("u1", "n");
    EXPECT_EQ(u1.points, 30) << "refilled again within the hours";
    EXPECT_FALSE(u1.refilled);
    // A user a server without refills made has no refill time: never refilled.
    EXPECT_TRUE(b->Login("u2", "n")->refilled);
    // Completes the 86400 seconds, so u1's points of 30 are now refilled with an entry of 970.
    clock.Advance(std::chrono::seconds(1));
    EXPECT_TRUE(b->Login("u1", "n")->refilled);
  }
  // Refills are changes of their own in the ledger.
  EXPECT_EQ(ledgerOf(db, "u1"),
            (std::vector<std::string>{"-960 chaal", "960 refill", "-970 chaal", "970 refill"}));
  expectPointsMatchLedgers(db);
  SqliteBackend plain(db.string());
  ASSERT_TRUE(plain.Open().ok());
  // A server without refills reads the refilled points like any others.
  EXPECT_EQ(plain.Login("u1", "n")->points, InitialPoints);
}

TEST_F(SqliteBackendTest, AFailedCommitStoresNothingOfItsBatch) {
  SqliteBackend b(db.string());
  ASSERT_TRUE(b.Open().ok());
  // Creates the user, so that the failed batch below has a record it could have changed.
  EXPECT_EQ(b.Login("u1", "n")->points, InitialPoints);
  // Another connection holds the write lock longer than the busy time-out: the commit fails as a whole.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  // The back-end asks for the write lock at the start of its transaction, waits out the time-out
  // of 1000 ms and fails before either change is applied.
  EXPECT_FALSE(b.Write({{"u1", 5, PointsReason::Win}, {"u1", 6, PointsReason::Win}}).ok());
  ASSERT_EQ(sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);
  // Neither the 5 nor the 6 may have reached the points or the ledger.
  EXPECT_EQ(b.Login("u1", "n")->points, InitialPoints);
  EXPECT_EQ(ledgerOf(db, "u1"), std::vector<std::string>{});
  // The same back-end has to work again once the lock is free, and only this change counts: 1000 +
  // 6.
  ASSERT_TRUE(b.Write({{"u1", 6, PointsReason::Win}}).ok());
  EXPECT_EQ(b.Login("u1", "n")->points, InitialPoints + 6);
  EXPECT_EQ(ledgerOf(db, "u1"), std::vector<std::string>{"6 win"});
}

// A file of the schema without a ledger: its users' points become opening entries, once, in one step.
TEST_F(SqliteBackendTest, AVersionOneFileIsMigratedWithAnOpeningEntryPerUser) {
  // Built by hand with version 1 and no ledger, with users above, at and below InitialPoints.
  runSql(
      "CREATE TABLE users (user_id TEXT PRIMARY KEY NOT NULL, nickname TEXT NOT NULL, points INTEGER NOT "
      "NULL);"
      "INSERT INTO users VALUES ('rich', 'a', 1500), ('even', 'b', 1000), ('poor', 'c', 300);"
      "PRAGMA user_version = 1;");
  // The first open migrates the file. The second finds version 2 and must add nothing, or the
  // entries would appear twice.
  for (int open = 0; open < 2; ++open) {
    SCOPED_TRACE(open);
    SqliteBackend b(db.string());
    const platform::Status opened = b.Open();
    ASSERT_TRUE(opened.ok()) << opened.error();
    EXPECT_EQ(firstColumn(db, "PRAGMA user_version"), std::vector<std::string>{"2"});
    EXPECT_EQ(ledgerOf(db, "rich"), std::vector<std::string>{"500 opening"});
    // A user at exactly 1000 has no difference to record and gets no entry.
    EXPECT_EQ(ledgerOf(db, "even"), std::vector<std::string>{});
    EXPECT_EQ(ledgerOf(db, "poor"), std::vector<std::string>{"-700 opening"});
    // The migration explains the points in the ledger without changing them: 1000 - 700 is still
    // 300.
    EXPECT_EQ(b.Login("poor", "c")->points, 300);
    expectPointsMatchLedgers(db);
  }
}

}  // namespace
}  // namespace store
