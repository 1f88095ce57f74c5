/*
 * Builds small SQLite stores in a temporary directory and holds the store checks to them. The
 * middle tests run the whole path: makeStore writes users and ledger rows, auditFixtures gives
 * both fixture rounds to an Auditor, opens the store and collects the lines reported. Starting
 * from a ledger that agrees with the rounds, a test changes the rows or the points and names the
 * exact lines or parts of them it expects. The grouping of rounds is tested on plain values
 * without a file, and the last test covers files that must not open.
 */
#include "store_check.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>

#include "auditor.h"
#include "test_support.h"

namespace audit {
namespace {

using test::TempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

struct User {
  const char* id;
  int64_t points;
};
// One ledger row without its seq, which SQLite numbers in the order of insertion. The texts are
// pasted between single quotes in makeStore, so they must not contain one.
struct Entry {
  const char* user;
  int64_t delta;
  const char* reason;
  int64_t at;
};

// A store as the server makes it (src/store/sqlite_backend.cc: the same tables, WAL mode).
void makeStore(const std::string& path, const std::vector<User>& users, const std::vector<Entry>& entries) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  std::string sql =
      "PRAGMA journal_mode = WAL;"
      "CREATE TABLE users (user_id TEXT PRIMARY KEY NOT NULL, nickname TEXT NOT NULL, points INTEGER NOT "
      "NULL);"
      "CREATE TABLE ledger (seq INTEGER PRIMARY KEY, user_id TEXT NOT NULL, delta INTEGER NOT NULL, "
      "reason TEXT NOT NULL, at INTEGER NOT NULL);"
      "CREATE INDEX ledger_by_user ON ledger (user_id, seq);"
      "PRAGMA user_version = 2;";
  for (const User& u : users) sql += fmt::format("INSERT INTO users VALUES ('{}', '', {});", u.id, u.points);
  for (const Entry& e : entries) {
    sql += fmt::format("INSERT INTO ledger (user_id, delta, reason, at) VALUES ('{}', {}, '{}', {});", e.user,
                       e.delta, e.reason, e.at);
  }
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
  sqlite3_free(error);
  sqlite3_close(db);
}

// The ledger of the two fixture rounds (standard from 1700000000.250 to .004750, classic from .010250 to
// .013750), the store's commits in the seconds the bets were made, and entries outside them: an old win of
// Alice's, a refill of Bob's during the round (not a round's entry), Dave's opening balance.
std::vector<Entry> fixtureLedger() {
  // The sums give the points the tests use: Alice 100 - 10 - 20 + 80 + 60 = 210, so 1210; Bob -10
  // - 10 + 500 - 20 = 460, so 1460; Dave 1250. The standard round's window is 1699999999 to
  // 1700000007 and the classic one's 1700000009 to 1700000016, so they stay two groups.
  return {
      {"alice", 100, "win", 1699990000},  {"alice", -10, "boot", 1700000000},
      {"bob", -10, "boot", 1700000000},   {"bob", -10, "blind", 1700000001},
      {"bob", 500, "refill", 1700000002}, {"alice", -20, "chaal", 1700000003},
      {"bob", -20, "show", 1700000004},   {"alice", 80, "win", 1700000005},
      {"alice", 60, "win", 1700000014},   {"dave", 250, "opening", 1690000000},
  };
}

struct Audit {
  std::vector<std::string> lines;
  Summary summary;
  std::string storeError;
};

// Both fixture rounds against the store at `path`.
Audit auditFixtures(const std::string& path) {
  Audit a;
  // Writes into a by reference, so a has to outlive the auditor.
  Auditor auditor([&a](const std::string& line) { a.lines.push_back(line); });
  auditor.Add({"line 1", test::StandardRecord().dump()});
  auditor.Add({"line 2", test::ClassicRecord().dump()});
  platform::Result<std::unique_ptr<StoreFile>> store = StoreFile::Open(path);
  if (!store.ok()) {
    a.storeError = store.error();
    // The summary keeps its defaults here, as no check of the store has run.
    return a;
  }
  // Comes after both Add calls, because the rounds to hold against the ledger come from them.
  if (platform::Status checked = auditor.CheckStore(**store); !checked.ok()) a.storeError = checked.error();
  a.summary = auditor.summary();
  return a;
}

// Carol has no ledger entries, so her sum is 0 and her points are the initial 1000. She and Dave
// count among the store's four users but not among the two people of the rounds.
TEST(StoreCheckTest, AConsistentStoreHasNoMismatch) {
  TempDir dir;
  const std::string path = dir.File("users.db");
  makeStore(path, {{"alice", 1210}, {"bob", 1460}, {"carol", 1000}, {"dave", 1250}}, fixtureLedger());
  const Audit a = auditFixtures(path);
  EXPECT_EQ(a.storeError, "");
  EXPECT_THAT(a.lines, IsEmpty());
  EXPECT_TRUE(a.summary.storeChecked);
  EXPECT_EQ(a.summary.storeUsers, 4u);
  EXPECT_EQ(a.summary.people, 2u);
}

TEST(StoreCheckTest, PointsThatAreNotTheLedgersSumAreNamed) {
  TempDir dir;
  const std::string path = dir.File("users.db");
  std::vector<Entry> ledger = fixtureLedger();
  // Erin played in neither round, so only the comparison of totals can notice her.
  ledger.push_back({"erin", 5, "win", 1690000000});  // a user the users table lacks
  makeStore(path, {{"alice", 1210}, {"bob", 1460}, {"carol", 990}, {"dave", 1250}}, ledger);
  const Audit a = auditFixtures(path);
  EXPECT_EQ(a.storeError, "");
  // The lines must come in this order, which is that of the user ids.
  EXPECT_THAT(a.lines, ElementsAre("store: user carol has 990 points, but 1000 + the ledger's sum 0 is 1000",
                                   "store: user erin has ledger entries (sum 5) but no row in users"));
  EXPECT_EQ(a.summary.mismatches, 2u);
}

TEST(StoreCheckTest, ARoundWhoseChangeTheLedgerLacksIsNamed) {
  TempDir dir;
  const std::string path = dir.File("users.db");
  std::vector<Entry> ledger = fixtureLedger();
  // Bob loses his -20 entry, so his ledger sums to 480 and 1480 points fit it. In the round's
  // window -10 - 10 = -20 is left against a change of -40; the refill of 500 in the same window
  // does not count.
  std::erase_if(ledger, [](const Entry& e) { return std::string_view(e.reason) == "show"; });
  // The points agree with the ledger: only the round shows what is missing.
  makeStore(path, {{"alice", 1210}, {"bob", 1480}, {"carol", 1000}, {"dave", 1250}}, ledger);
  const Audit a = auditFixtures(path);
  EXPECT_EQ(a.storeError, "");
  EXPECT_THAT(a.lines,
              ElementsAre("user bob: 1 round change the points by -40, but the ledger's round entries from "
                          "1699999999 to 1700000007 (Unix seconds) sum to -20: line 1: server s1 room "
                          "1000001 deal 1"));
}

TEST(StoreCheckTest, APersonTheStoreLacksIsSaidSo) {
  TempDir dir;
  const std::string path = dir.File("users.db");
  // Carol's row agrees with her empty ledger and adds no line of her own.
  makeStore(path, {{"carol", 1000}}, {});
  const Audit a = auditFixtures(path);
  // Alice has two lines because her rounds fall into two groups. Bob has one: his change in the
  // classic round is 0, which an empty ledger matches.
  EXPECT_THAT(a.lines,
              ElementsAre(HasSubstr("user alice (not in the store): 1 round change the points by 50"),
                          HasSubstr("user alice (not in the store): 1 round change the points by 60"),
                          HasSubstr("user bob (not in the store): 1 round change the points by -40")));
}

TEST(StoreCheckTest, RoundsAreGroupedByTheirWidenedWindows) {
  // Seconds 100 to 104 of one round; the window is 99..107.
  const PersonRound first{"line 1", 100'250, 104'750, -30};
  struct Case {
    const char* name;
    std::vector<PersonRound> rounds;
    std::vector<LedgerEntry> entries;
    // How many groups disagree, since each such group gives one line.
    size_t mismatches;
  };
  // In the case of the longer round the first window is 99..122 and has to stay that wide after
  // the short second round; then -30 + 5 + 10 = -15 meets the entry at 121. In the last case the
  // second window starts at 111, after 107, so the entry at 108 belongs to neither group and both
  // disagree.
  const Case cases[] = {
      {"at the window's start", {first}, {{-30, "boot", 99}}, 0},
      {"before it", {first}, {{-30, "boot", 98}}, 1},
      {"at its end", {first}, {{-30, "chaal", 107}}, 0},
      {"after it", {first}, {{-30, "chaal", 108}}, 1},
      {"not a round's reason", {first}, {{-30, "refill", 101}}, 1},
      // Overlapping rounds at two tables share their entries: only their sum can be matched.
      {"overlapping rounds",
       {first, {"line 2", 103'000, 110'000, 20}},
       {{-30, "boot", 100}, {20, "win", 110}},
       0},
      // Windows that overlap once widened make one group, so that an entry in both counts once.
      {"windows that overlap once widened",
       {first, {"line 2", 107'500, 109'000, 20}},
       {{-10, "win", 106}},
       0},
      {"windows that share a second", {first, {"line 2", 108'000, 109'000, 20}}, {{-10, "win", 107}}, 0},
      {"a round within a longer one",
       {{"line 1", 100'000, 120'000, -30}, {"line 2", 101'000, 102'000, 5}, {"line 3", 115'000, 116'000, 10}},
       {{-15, "win", 121}},
       0},
      {"apart", {first, {"line 2", 112'000, 115'000, 20}}, {{-10, "win", 108}}, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CheckPersonLedger("alice", c.rounds, c.entries, true).size(), c.mismatches) << c.name;
  }
  // A mismatch names the group's rounds, the earliest first.
  EXPECT_THAT(CheckPersonLedger("alice", {{"line 9", 107'500, 112'000, 20}, first}, {}, true),
              ElementsAre(HasSubstr(
                  "2 rounds change the points by -10, but the ledger's round entries from 99 to 114 "
                  "(Unix seconds) sum to 0: line 1; line 9")));
}

TEST(StoreCheckTest, AFileThatIsNoStoreFailsToOpen) {
  TempDir dir;
  const std::string notDb = dir.File("notes.txt");
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // file is opened as a store.
  std::ofstream(notDb) << "points: many\n";
  const std::string otherDb = dir.File("other.db");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(otherDb.c_str(), &db), SQLITE_OK);
  // The users table has the columns the first probe asks for, so it is the missing ledger that
  // makes Open fail.
  ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE users (user_id TEXT, points INTEGER)", nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);

  // The missing file fails at the opening itself, the other two at the probes. Either way the
  // error has to name the path.
  for (const std::string& path : {dir.File("missing.db"), notDb, otherDb}) {
    platform::Result<std::unique_ptr<StoreFile>> store = StoreFile::Open(path);
    ASSERT_FALSE(store.ok()) << path;
    EXPECT_THAT(store.error(), HasSubstr(path));
  }
  EXPECT_FALSE(std::filesystem::exists(dir.File("missing.db"))) << "a read-only open creates nothing";
}

}  // namespace
}  // namespace audit
