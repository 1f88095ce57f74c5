// The refill decision: the rule alone, then the same cases through each back-end's login read (SQLite in a
// temporary file, Redis on a redis-server of the test's own), on a manual clock.
#include "store/refill.h"

#include <gtest/gtest.h>
#include <hiredis/hiredis.h>
#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <random>
#include <string>

#include "platform/timer_service.h"
#include "store/redis_backend.h"
#include "store/sqlite_backend.h"
#include "store/store.h"
#include "testing/redis_server.h"

namespace store {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int64_t kNow = 1'800'000'000;  // The manual clock's Unix time when a test starts.
constexpr int64_t kHour = 3600;

// Refill ages are relative to the clock's start, so a row states only the distance that matters;
// lastRefillOf turns it into the absolute time a database stores.
struct RefillCase {
  const char* name;
  int hours;                             // RefillHours.
  std::optional<int64_t> minBuyin;       // The smallest standard minBuyin; none: no standard table.
  int64_t points;                        // What the login reads.
  std::optional<int64_t> lastRefillAgo;  // Seconds before now; none: never refilled.
  bool refilled;
};

// The rows pin the edges of the rule. With 24 hours the period is 86400 seconds: a refill 86399
// seconds ago blocks the next one, and one exactly 86400 seconds ago does not. Points must be
// strictly below the minimum, so 100 against 100 stays. A refill sets points to InitialPoints, so
// with a minimum of 2000 a user with 999 is refilled, while one with 1500 is left alone because a
// refill would take points away.
const RefillCase kCases[] = {
    {"below the minimum, never refilled", 24, 100, 50, std::nullopt, true},
    {"below, refilled within the hours", 24, 100, 50, 24 * kHour - 1, false},
    {"below, refilled the hours ago to the second", 24, 100, 50, 24 * kHour, true},
    {"below, refilled longer ago", 24, 100, 50, 72 * kHour, true},
    {"nothing left", 24, 100, 0, std::nullopt, true},
    {"in debt", 24, 100, -300, std::nullopt, true},
    {"at the minimum", 24, 100, 100, std::nullopt, false},
    {"above the minimum", 24, 100, 5000, std::nullopt, false},
    {"RefillHours 0", 0, 100, 0, std::nullopt, false},
    {"no standard table", 24, std::nullopt, 0, std::nullopt, false},
    {"last refill ahead of this clock", 24, 100, 50, -kHour, false},
    {"minimum above the initial points, points below both", 24, 2000, 999, std::nullopt, true},
    {"minimum above the initial points, points never lowered", 24, 2000, 1500, std::nullopt, false},
};

// An age of 86399 seconds becomes 1799913601, and the negative age of one hour becomes 1800003600,
// a time ahead of the clock. No age stays no time, because "never refilled" must differ from every
// real time.
std::optional<int64_t> lastRefillOf(const RefillCase& c) {
  if (!c.lastRefillAgo) return std::nullopt;
  return kNow - *c.lastRefillAgo;
}

// Calls the rule with plain values and no database, so a failure here lies in the rule and not in
// how a back-end reads or stores.
TEST(RefillDueTest, RefillsPointsBelowTheSmallestStandardMinimumOncePerPeriod) {
  for (const RefillCase& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RefillDue(RefillRuleFor(c.hours, c.minBuyin), c.points, lastRefillOf(c), kNow), c.refilled);
  }
}

// A database of one kind as the test sees it: it makes back-ends on it, and puts and reads records the way a
// server leaves them.
class Database {
 public:
  // An absent refilledAt means the database holds no refill time for the user, which the tests
  // must tell apart from a stored time.
  struct Stored {
    int64_t points = 0;
    std::optional<int64_t> refilledAt;
  };
  // Virtual because the tests own their database through a pointer to this base, and the derived
  // destructors remove the files or close the connection.
  virtual ~Database() = default;
  [[nodiscard]] virtual std::unique_ptr<Backend> NewBackend() = 0;
  // REQUIRES, with a refill time: a back-end with refills on has opened the database.
  virtual void Put(const std::string& userId, int64_t points, std::optional<int64_t> refilledAt) = 0;
  [[nodiscard]] virtual Stored Get(const std::string& userId) = 0;
};

class SqliteDatabase final : public Database {
 public:
  SqliteDatabase() { fs::create_directories(dir_); }
  // Removing the whole directory also takes the -wal and -shm files SQLite may keep beside the
  // database. Back-ends on the file must be gone first, so tests declare the database before them.
  ~SqliteDatabase() override { fs::remove_all(dir_); }

  std::unique_ptr<Backend> NewBackend() override { return std::make_unique<SqliteBackend>(path_.string()); }
  // The form without a refill time leaves out refilled_at, because a file never opened with
  // refills on lacks that column and a statement naming it would not compile. REPLACE drops an
  // existing row whole, so no earlier refill time stays behind.
  void Put(const std::string& userId, int64_t points, std::optional<int64_t> refilledAt) override {
    const std::string sql =
        refilledAt
            ? "INSERT OR REPLACE INTO users (user_id, nickname, points, refilled_at) VALUES (?1, 'n', ?2, ?3)"
            : "INSERT OR REPLACE INTO users (user_id, nickname, points) VALUES (?1, 'n', ?2)";
    Query q(path_, sql);
    sqlite3_bind_text(q.s, 1, userId.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(q.s, 2, points);
    if (refilledAt) sqlite3_bind_int64(q.s, 3, *refilledAt);
    // ASSERT macros return from the enclosing function, which works here because Put returns void.
    // Get returns a value and therefore uses EXPECT.
    ASSERT_EQ(sqlite3_step(q.s), SQLITE_DONE) << sqlite3_errmsg(q.db);
  }
  Stored Get(const std::string& userId) override {
    // The temporary Query closes its connection at the end of this statement. Its answer picks a
    // SELECT that compiles against the file, with NULL in place of a missing column so that the
    // code below can read column 1 either way.
    const bool hasColumn =
        Query(path_, "SELECT 1 FROM pragma_table_info('users') WHERE name = 'refilled_at'").Step() ==
        SQLITE_ROW;
    Query q(path_, hasColumn ? "SELECT points, refilled_at FROM users WHERE user_id = ?1"
                             : "SELECT points, NULL FROM users WHERE user_id = ?1");
    sqlite3_bind_text(q.s, 1, userId.c_str(), -1, SQLITE_TRANSIENT);
    Stored stored;
    EXPECT_EQ(q.Step(), SQLITE_ROW) << userId;
    stored.points = sqlite3_column_int64(q.s, 0);
    // sqlite3_column_int64 turns NULL into 0, so the type is tested first; otherwise a user never
    // refilled would seem refilled at Unix time 0.
    if (sqlite3_column_type(q.s, 1) != SQLITE_NULL) stored.refilledAt = sqlite3_column_int64(q.s, 1);
    return stored;
  }

 private:
  // One statement on a connection of its own, as another process would run it.
  struct Query {
    sqlite3* db = nullptr;
    sqlite3_stmt* s = nullptr;
    Query(const fs::path& path, const std::string& sql) {
      EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
      EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    }
    // The statement goes before its connection, since sqlite3_close refuses to close one that
    // still has statements.
    ~Query() {
      sqlite3_finalize(s);
      sqlite3_close(db);
    }
    int Step() { return sqlite3_step(s); }
  };

  // Declared before path_, which is built from it: members are initialized in declaration order.
  // The random suffix keeps databases of different instances and test runs apart.
  const fs::path dir_ = fs::temp_directory_path() / ("tp_refill_" + std::to_string(std::random_device()()));
  const fs::path path_ = dir_ / "users.db";
};

// All instances talk to the same server, so records outlive the object that wrote them. Tests
// therefore use a user id of their own for each case.
class RedisDatabase final : public Database {
 public:
  explicit RedisDatabase(const testing_support::RedisServer& server)
      : server_(server), c_(redisConnect("127.0.0.1", server.Port())) {}
  ~RedisDatabase() override { redisFree(c_); }

  std::unique_ptr<Backend> NewBackend() override {
    return std::make_unique<RedisBackend>(server_.Url(), *ParseRedisEndpoint(server_.Url()));
  }
  void Put(const std::string& userId, int64_t points, std::optional<int64_t> refilledAt) override {
    const std::string key = "teenpatti:user:" + userId;
    // HSET changes only the fields it names, so without the DEL a refilledAt from an earlier
    // record would survive a Put that has none.
    freeReplyObject(redisCommand(c_, "DEL %s", key.c_str()));
    const std::string p = std::to_string(points);
    void* reply = refilledAt ? redisCommand(c_, "HSET %s points %s nikeName n refilledAt %s", key.c_str(),
                                            p.c_str(), std::to_string(*refilledAt).c_str())
                             : redisCommand(c_, "HSET %s points %s nikeName n", key.c_str(), p.c_str());
    ASSERT_NE(reply, nullptr);
    freeReplyObject(reply);
  }
  Stored Get(const std::string& userId) override {
    const std::string key = "teenpatti:user:" + userId;
    // HMGET answers with one element per field asked for, nil where the field or the whole key is
    // missing. Nil elements leave the defaults: 0 points and no refill time.
    auto* r = static_cast<redisReply*>(redisCommand(c_, "HMGET %s points refilledAt", key.c_str()));
    Stored stored;
    EXPECT_TRUE(r != nullptr && r->type == REDIS_REPLY_ARRAY && r->elements == 2);
    // Checked again because a failed EXPECT does not stop the function, and the elements are read
    // next.
    if (r != nullptr && r->elements == 2) {
      if (r->element[0]->type == REDIS_REPLY_STRING) stored.points = std::stoll(r->element[0]->str);
      if (r->element[1]->type == REDIS_REPLY_STRING) stored.refilledAt = std::stoll(r->element[1]->str);
    }
    freeReplyObject(r);
    return stored;
  }

 private:
  const testing_support::RedisServer& server_;
  redisContext* c_;
};

class RefillBackendTest : public ::testing::TestWithParam<const char*> {
 protected:
  // Ends the shared server when the suite is done instead of leaving it to the destruction of
  // statics at exit.
  static void TearDownTestSuite() { redis_.reset(); }

  // The server starts with the first test that needs it, so the SQLite runs do not depend on
  // Redis. If it does not run, the tests are skipped with its reason. The object is kept even
  // then, so later tests skip without another try.
  void SetUp() override {
    if (std::string(GetParam()) == "sqlite") return;
    if (redis_ == nullptr) redis_ = std::make_unique<testing_support::RedisServer>();
    if (!redis_->Running()) GTEST_SKIP() << redis_->Problem();
  }

  std::unique_ptr<Database> newDatabase() {
    if (std::string(GetParam()) == "sqlite") return std::make_unique<SqliteDatabase>();
    return std::make_unique<RedisDatabase>(*redis_);
  }
  // A back-end on `db` that refills by the rule on this test's clock, opened.
  std::unique_ptr<Backend> open(Database& db, const RefillRule& rule) {
    std::unique_ptr<Backend> b = db.NewBackend();
    // Must come before Open: the SQLite back-end adds its refill column there, and only if refills
    // are already on.
    b->SetRefill(Refill(rule, unix_));
    const platform::Status opened = b->Open();
    EXPECT_TRUE(opened.ok()) << opened.error();
    return b;
  }
  LoginRead login(Backend& b, const std::string& userId) {
    platform::Result<LoginRead> read = b.Login(userId, "nick");
    EXPECT_TRUE(read.ok()) << read.error();
    // A failed read has no value to take, so the caller gets an empty LoginRead and the test goes
    // on to report its mismatches.
    return read.ok() ? *read : LoginRead{};
  }

  // Declared before unix_, which is constructed from it. Advancing this clock is how a test moves
  // the time the refill rule sees.
  platform::ManualTimerService clock_;
  const UnixClock unix_{clock_, kNow};
  static inline std::unique_ptr<testing_support::RedisServer> redis_;
};

TEST_P(RefillBackendTest, TheLoginReadDecidesAndStoresTheRefill) {
  int n = 0;
  for (const RefillCase& c : kCases) {
    SCOPED_TRACE(c.name);
    // The ids differ because the Redis cases share one server.
    const std::string userId = "case" + std::to_string(n++);
    std::unique_ptr<Database> db = newDatabase();
    std::unique_ptr<Backend> b = open(*db, RefillRuleFor(c.hours, c.minBuyin));
    // Put comes after the open, which creates the tables and, with refills on, the column that a
    // refill time is written to.
    db->Put(userId, c.points, lastRefillOf(c));
    const LoginRead read = login(*b, userId);
    const int64_t points = c.refilled ? InitialPoints : c.points;
    EXPECT_EQ(read.points, points);
    EXPECT_EQ(read.refilled, c.refilled);
    // Read past the back-end, to show that the login stored what it reported. A refilled case must
    // now hold kNow, while the one refilled 86399 seconds ago must still hold 1799913601.
    const Database::Stored stored = db->Get(userId);
    EXPECT_EQ(stored.points, points);
    // A refill time is written only by a refill.
    EXPECT_EQ(stored.refilledAt, c.refilled ? std::optional<int64_t>(kNow) : lastRefillOf(c));
  }
}

// One server of a shared database: a store on its own back-end, whose logins are read in turn.
class Server {
 public:
  Server(Database& db, const UnixClock& unix) : store_(db.NewBackend()) {
    // Set before Start, so that the back-end already knows the rule when it is opened. The rule is
    // 24 hours with a minimum of 100.
    store_.SetRefill(Refill(RefillRuleFor(24, 100), unix));
    // A login elsewhere finds no session here to close.
    store_.SetRemoteLogin([](const std::string&, std::function<void()> release) { release(); });
    const platform::Status started = store_.Start();
    EXPECT_TRUE(started.ok()) << started.error();
  }
  // The points the login read, and whether it refilled them.
  LoginRead Login(const std::string& userId) {
    std::promise<int64_t> read;
    // The callback may run on another thread, so the promise carries the points back to the test.
    store_.Login(userId, "nick", [&read](int64_t points) { read.set_value(points); });
    std::future<int64_t> points = read.get_future();
    EXPECT_EQ(points.wait_for(10s), std::future_status::ready);
    // Braced initializers are evaluated from left to right, so the refill notice is taken only
    // after the points have arrived.
    return LoginRead{points.get(), store_.TakeRefillNotice(userId)};
  }
  // Returns once the change is stored: a read on another server (without sessions to hand over, as with
  // SQLite) must find it.
  void Lose(const std::string& userId, int64_t amount) {
    store_.SaveChange({userId, -amount, PointsReason::Chaal});
    std::promise<void> stored;
    store_.AfterQueued([&stored] { stored.set_value(); });
    EXPECT_EQ(stored.get_future().wait_for(10s), std::future_status::ready);
  }

 private:
  Store store_;
};

TEST_P(RefillBackendTest, TheNextRefillComesRefillHoursLaterWhicheverServerReads) {
  // Declared before the servers and so destroyed after them, when their stores no longer use it.
  std::unique_ptr<Database> db = newDatabase();
  Server a(*db, unix_);
  Server b(*db, unix_);
  EXPECT_EQ(a.Login("period").points, InitialPoints);
  // Leaves 40 points, below the minimum of 100, so the next login is due a refill.
  a.Lose("period", InitialPoints - 40);
  EXPECT_TRUE(a.Login("period").refilled);
  a.Lose("period", InitialPoints - 40);
  // The other server finds 40 points again, but the refill time the first one stored in the shared
  // database holds it back.
  const LoginRead elsewhere = b.Login("period");
  EXPECT_EQ(elsewhere.points, 40);
  EXPECT_FALSE(elsewhere.refilled);

  // 86399 seconds after the refill it is still too early; the one second added next makes exactly
  // 86400, and the refill is due.
  clock_.Advance(24h - 1s);
  EXPECT_FALSE(a.Login("period").refilled);
  clock_.Advance(1s);
  const LoginRead again = b.Login("period");
  EXPECT_EQ(again.points, InitialPoints);
  EXPECT_TRUE(again.refilled);
  // The new period counts from the second refill, at 1800086400, and not from the first.
  EXPECT_EQ(db->Get("period").refilledAt, kNow + 24 * kHour);
}

// The parameter serves as the test name's suffix, so a new value may hold only letters, digits and
// underscores. SetUp and newDatabase treat every value other than "sqlite" as Redis.
INSTANTIATE_TEST_SUITE_P(Backends, RefillBackendTest, ::testing::Values("sqlite", "redis"),
                         [](const ::testing::TestParamInfo<const char*>& p) { return std::string(p.param); });

}  // namespace
}  // namespace store
