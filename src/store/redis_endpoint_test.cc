/*
 * Checks how store URLs are parsed and redacted, and how connections are opened from them against
 * real Redis processes. The parsing and redaction tests are plain tables of text, while
 * RedisConnectTest starts one redis-server and RedisSentinelTest a primary, a replica and three
 * sentinels, and both skip when a program they need is not installed. The fixtures build their
 * endpoints as URL text for ParseRedisEndpoint, so connection tests depend on the parser too. A
 * connection is judged by what the server says of it, read through textOf, or by the TCP port it
 * ended up on. StaleSentinel plays an outdated sentinel on a thread of its own.
 */
#include "store/redis_endpoint.h"

#include <gtest/gtest.h>
#include <hiredis/hiredis.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testing/redis_process.h"

namespace store {
namespace {

using testing_support::FreeLoopbackPort;
using testing_support::RedisProcess;

// Every password a test uses contains this, so that one check finds any of them in a text.
constexpr std::string_view kSecretMark = "s3cret";
const std::string kPassword = "s3cret";
// Differs from kPassword yet contains kSecretMark, so one user's password fails for the other, and
// a leak of either is found.
const std::string kAppPassword = "app-s3cret";
const std::string kMaster = "mymaster";
// Each step's time-out where nothing is expected to stall (loopback, sanitizer builds included).
constexpr std::chrono::milliseconds kStepTimeout{2000};
// The time-out whose expiry a test waits for, and an answer that comes well after it.
constexpr std::chrono::milliseconds kShortTimeout{100};
// Has to stay in whole seconds and well above kShortTimeout: its count() is sent to BLPOP as text.
constexpr std::chrono::seconds kLongerWait{2};
// How long sentinels may take to find each other and the replica, and to promote it after the primary
// dies (down-after 1000 ms, then the vote and the promotion: a few seconds).
constexpr std::chrono::seconds kDiscoveryWait{20};
constexpr std::chrono::seconds kFailoverWait{30};
// The pause between two tries of waitFor, and the longest StaleSentinel waits for a client before
// it looks at its stop flag again.
constexpr std::chrono::milliseconds kPoll{100};

using Reply = RedisReply;

// The reply as text: a string, status or error as it is, an integer in decimal, anything else "?".
std::string textOf(redisContext* c, const std::vector<std::string>& args) {
  Reply r = RedisCommand(c, args);
  // A null reply means the connection itself failed; hiredis keeps the reason in errstr, which a
  // failed expectation then shows.
  if (r == nullptr) return std::string("no reply: ") + c->errstr;
  if (r->type == REDIS_REPLY_STRING || r->type == REDIS_REPLY_STATUS || r->type == REDIS_REPLY_ERROR)
    return std::string(r->str, r->len);
  if (r->type == REDIS_REPLY_INTEGER) return std::to_string(r->integer);
  return "?";
}

std::string at(int port) { return "127.0.0.1:" + std::to_string(port); }

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

TEST(RedisEndpointTest, ParsesEveryForm) {
  struct Case {
    std::string url;
    RedisEndpoint want;
  };
  // Builds both the address of a direct endpoint and the items of a sentinel list.
  const auto direct = [](std::string host, int port) { return RedisHostPort{std::move(host), port}; };
  // The first ':' ends the user name, so "app:pa:ss@" gives the user "app" and the password
  // "pa:ss". An IPv6 host loses its brackets, a missing /DB means database 0, and 65535 is the
  // highest port accepted.
  const Case cases[] = {
      {"redis://127.0.0.1:6379", {direct("127.0.0.1", 6379), 0, "", ""}},
      {"redis://db.local:7000/3", {direct("db.local", 7000), 3, "", ""}},
      {"redis://[::1]:6379/0", {direct("::1", 6379), 0, "", ""}},
      {"redis://:s3cret@h:1/2", {direct("h", 1), 2, "", "s3cret"}},
      {"redis://app:pa:ss@h:65535", {direct("h", 65535), 0, "app", "pa:ss"}},
      // The credentials end at the last '@', so a password may hold '@' and '/'.
      {"redis://app:p@ss/w@h:1/4", {direct("h", 1), 4, "app", "p@ss/w"}},
      {"redis-sentinel://s1:26379/mymaster", {RedisSentinels{{direct("s1", 26379)}, "mymaster"}, 0, "", ""}},
      {"redis-sentinel://app:s3cret@s1:26379,s2:26380,[::1]:26381/mymaster/5",
       {RedisSentinels{{direct("s1", 26379), direct("s2", 26380), direct("::1", 26381)}, "mymaster"}, 5,
        "app", "s3cret"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    platform::Result<RedisEndpoint> e = ParseRedisEndpoint(c.url);
    // Fatal, because the next line dereferences the result, which holds a value only on success.
    ASSERT_TRUE(e.ok()) << e.error();
    EXPECT_EQ(*e, c.want);
  }
}

TEST(RedisEndpointTest, RejectsMalformedValuesNamingThemWithoutThePassword) {
  struct Case {
    std::string url;
    std::string failure;  // A part of the text.
  };
  const Case cases[] = {
      {"redis://app:s3cret@h",
       "store redis://app:***@h: \"h\" is not HOST:PORT (an IPv6 host goes in brackets); use "
       "redis://[[USER]:PASSWORD@]HOST:PORT[/DB]"},
      {"redis://::1:6379", "\"::1:6379\" is not HOST:PORT"},
      {"redis://:s3cret@:6379", "store redis://:***@:6379: \":6379\" has no valid host"},
      {"redis://h:0", "\"h:0\" has no port from 1 to 65535"},
      {"redis://h:65536", "has no port from 1 to 65535"},
      {"redis://h:+1", "has no port"},
      {"redis://h:6379/x", "the database \"x\" is not a number"},
      {"redis://h:6379/", "the database \"\" is not a number"},
      {"redis://h:6379/-1", "the database \"-1\" is not a number"},
      {"redis://h:6379/99999999999", "is not a number"},
      {"redis://s3cret@h:1", "store redis://***@h:1: the credentials have no ':' before the password"},
      {"redis://app:@h:1", "the password is empty"},
      {"rediss://u:s3cret@h:1", "store rediss://u:***@h:1: neither redis:// nor redis-sentinel://"},
      {"redis-sentinel://:s3cret@s1:26379",
       "store redis-sentinel://:***@s1:26379: no /MASTER after the sentinels; use "
       "redis-sentinel://[[USER]:PASSWORD@]HOST:PORT[,HOST:PORT...]/MASTER[/DB]"},
      {"redis-sentinel://s1:26379/", "no valid master name"},
      {"redis-sentinel://s1:26379/my master", "no valid master name"},
      {"redis-sentinel://s1:26379,/m", "\"\" is not HOST:PORT"},
      {"redis-sentinel://s1:26379,s2/m", "\"s2\" is not HOST:PORT"},
      {"redis-sentinel://app:s3cret@s1:26379/m/x", "the database \"x\" is not a number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    platform::Result<RedisEndpoint> e = ParseRedisEndpoint(c.url);
    ASSERT_FALSE(e.ok());
    EXPECT_TRUE(contains(e.error(), c.failure)) << e.error();
    // Applied to each row, though it can only fail where the URL holds the mark.
    EXPECT_FALSE(contains(e.error(), kSecretMark)) << e.error();
  }
}

TEST(RedisEndpointTest, RedactionHidesOnlyThePassword) {
  struct Case {
    std::string url;
    std::string shown;
  };
  const Case cases[] = {
      {"redis://h:1/2", "redis://h:1/2"},
      {"redis://:s3cret@h:1", "redis://:***@h:1"},
      {"redis://app:s3cret@h:1/2", "redis://app:***@h:1/2"},
      {"redis://app:p@ss:s3cret@h:1", "redis://app:***@h:1"},
      {"redis://s3cret@h:1", "redis://***@h:1"},
      {"redis-sentinel://app:s3cret@a:1,b:2/m/3", "redis-sentinel://app:***@a:1,b:2/m/3"},
      {"rediss://u:s3cret@h", "rediss://u:***@h"},
      {"sqlite:/data/users@2.db", "sqlite:/data/users@2.db"},
      {"memory", "memory"},
  };
  for (const Case& c : cases) EXPECT_EQ(RedactRedisUrl(c.url), c.shown) << c.url;
}

// A redis-server that wants a password, with a second user of its own.
class RedisConnectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Asked before Running(), so that a missing program skips the test while an installed one that
    // does not start fails it.
    if (!RedisProcess::Installed(RedisProcess::Kind::Server)) GTEST_SKIP() << "redis-server is not installed";
    ASSERT_TRUE(redis_.Running()) << redis_.Problem();
  }
  RedisEndpoint endpoint(const std::string& credentials, int db = 0) const {
    return *ParseRedisEndpoint("redis://" + credentials + at(redis_.Port()) + "/" + std::to_string(db));
  }

  // requirepass sets the password of the user "default". The second line adds the user "app" with
  // all keys, channels and commands, so a refusal in these tests comes from the credentials or the
  // database number, not from missing rights.
  RedisProcess redis_{RedisProcess::Kind::Server,
                      {"requirepass " + kPassword, "user app on >" + kAppPassword + " ~* &* +@all"}};
};

TEST_F(RedisConnectTest, AuthenticatesAndSelectsOrSaysWhyNot) {
  struct Case {
    std::string credentials;
    int db;
    std::string user;     // The user the connection is then logged in as; "" for a failure.
    std::string failure;  // A part of the failure's text.
  };
  // A URL without a user logs in as "default". The "app" row with kPassword shows that a password
  // valid for one user does not open another's login.
  const Case cases[] = {
      {":" + kPassword + "@", 0, "default", ""},
      {"default:" + kPassword + "@", 1, "default", ""},
      {"app:" + kAppPassword + "@", 3, "app", ""},
      {":not-s3cret@", 0, "", "AUTH: WRONGPASS"},
      {"app:" + kPassword + "@", 0, "", "AUTH: WRONGPASS"},
      {"nobody:" + kAppPassword + "@", 0, "", "AUTH: WRONGPASS"},
      // Without AUTH the SELECT every connect sends is refused, so no connection is handed out unusable.
      {"", 0, "", "SELECT 0: NOAUTH"},
      {":" + kPassword + "@", 99, "", "SELECT 99: ERR DB index is out of range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.credentials + " db " + std::to_string(c.db));
    platform::Result<RedisConnection> conn = ConnectRedis(endpoint(c.credentials, c.db), kStepTimeout);
    if (!c.failure.empty()) {
      ASSERT_FALSE(conn.ok());
      EXPECT_TRUE(contains(conn.error(), at(redis_.Port()) + ": " + c.failure)) << conn.error();
      EXPECT_FALSE(contains(conn.error(), kSecretMark)) << conn.error();
      continue;
    }
    ASSERT_TRUE(conn.ok()) << conn.error();
    // CLIENT INFO is the server's own view of this connection, so it shows whether AUTH and SELECT
    // really took effect.
    const std::string info = textOf(conn->get(), {"CLIENT", "INFO"});
    // The spaces on both sides make the match exact: " db=1 " is not found in a text that says
    // db=10.
    EXPECT_TRUE(contains(info, " db=" + std::to_string(c.db) + " ")) << info;
    EXPECT_TRUE(contains(info, " user=" + c.user + " ")) << info;
  }
}

// The time-out given to ConnectRedis has to stay in force on the connection it returns, not just
// while connecting.
TEST_F(RedisConnectTest, LaterCommandsGiveUpAfterTheTimeout) {
  platform::Result<RedisConnection> conn = ConnectRedis(endpoint(":" + kPassword + "@"), kShortTimeout);
  ASSERT_TRUE(conn.ok()) << conn.error();
  // Redis answers this only after kLongerWait, by when the connection must have given up.
  const std::string seconds = std::to_string(kLongerWait.count());
  // Nothing pushes to this list, so the server blocks for 2 s, while the client stops reading
  // after 100 ms and gets a null reply.
  Reply r = RedisCommand(conn->get(), {"BLPOP", "never-filled", seconds});
  EXPECT_EQ(r, nullptr) << "answered: type " << r->type;
  // hiredis marks the context with an error after a failed read, and such a context cannot be used
  // for further commands.
  EXPECT_NE(conn->get()->err, 0);
}

// A sentinel that answers every question with one address, as a sentinel does that has not yet heard of a
// failover; it keeps what it was asked.
class StaleSentinel {
 public:
  explicit StaleSentinel(int answerPort) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    // The zeroed address asks for port 0, so the kernel picks a free port and getsockname writes
    // it back into `a`. If a step fails, port_ stays 0.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 4) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port_ = ntohs(a.sin_port);
    const std::string p = std::to_string(answerPort);
    answer_ = "*2\r\n$9\r\n127.0.0.1\r\n$" + std::to_string(p.size()) + "\r\n" + p + "\r\n";
    // Started last: serve() reads answer_ without a lock, which holds because nothing changes it
    // from here on.
    thread_ = std::thread([this] { serve(); });
  }
  ~StaleSentinel() {
    // The order matters: the flag lets serve() leave its loop, the join waits for that, and only
    // then may the socket it polls be closed.
    stopping_ = true;
    thread_.join();
    ::close(fd_);
  }
  int Port() const { return port_; }
  // Every request so far, as received; each is kept before it is answered.
  std::string Requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  // Serves one client at a time, with one answer per connection. It polls before accept, since a
  // blocking accept would not notice stopping_ until another client came.
  void serve() {
    while (!stopping_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(kPoll.count())) != 1) continue;
      const int conn = ::accept(fd_, nullptr, nullptr);
      if (conn < 0) continue;
      const std::string request = readCommand(conn);
      {
        // A client that has read its answer can therefore count on finding its request in
        // Requests().
        std::lock_guard lock(mu_);
        requests_ += request;
      }
      // ADD_FAILURE does not return from the function, so the connection is still closed after a
      // failed write.
      if (::write(conn, answer_.data(), answer_.size()) < 0) ADD_FAILURE() << "cannot answer";
      ::close(conn);
    }
  }
  // One command in the protocol's array form: "*N\r\n" then N "$len\r\narg\r\n".
  static std::string readCommand(int conn) {
    std::string got;
    char buf[512];
    const auto lines = [&got] { return static_cast<int>(std::count(got.begin(), got.end(), '\n')); };
    for (;;) {
      // The header "*3\r\n" of a three-word command calls for 1 + 2 * 3 = 7 lines: itself, then a
      // length and a text for each word. It is worked out anew after each read, as the header may
      // arrive in pieces. Counting newlines holds only while no argument contains one.
      const int wanted = got.size() > 1 && got[0] == '*' ? 1 + 2 * std::atoi(got.c_str() + 1) : 1;
      if (got.find('\n') != std::string::npos && lines() >= wanted) return got;
      pollfd p{conn, POLLIN, 0};
      // A client that falls silent or hangs up ends the read with what has come so far, so it
      // cannot block the destructor's join for good.
      if (::poll(&p, 1, static_cast<int>(kStepTimeout.count())) != 1) return got;
      const ssize_t n = ::read(conn, buf, sizeof buf);
      if (n <= 0) return got;
      got.append(buf, static_cast<size_t>(n));
    }
  }

  const int fd_;
  int port_ = 0;
  std::string answer_;
  std::atomic<bool> stopping_{false};
  std::mutex mu_;
  std::string requests_;  // Guarded by mu_.
  // Runs only while the other members exist: it starts in the constructor's body and is joined in
  // the destructor's.
  std::thread thread_;
};

// A primary and its replica, both behind a password, watched by three sentinels (quorum 2) that mark the
// primary down after a second of silence.
class RedisSentinelTest : public ::testing::Test {
 protected:
  // A failover needs the votes of a majority of the sentinels, here 2 of 3.
  static constexpr int kSentinels = 3;

  void SetUp() override {
    if (!RedisProcess::Installed(RedisProcess::Kind::Server)) GTEST_SKIP() << "redis-server is not installed";
    if (!RedisProcess::Installed(RedisProcess::Kind::Sentinel))
      GTEST_SKIP() << "redis-sentinel is not installed (./scripts/setup installs it)";
    // The replica logs in to the primary with masterauth. Both servers share one password, so the
    // same URL opens whichever of them is primary.
    const std::vector<std::string> auth = {"requirepass " + kPassword, "masterauth " + kPassword};
    primary_ = std::make_unique<RedisProcess>(RedisProcess::Kind::Server, auth);
    ASSERT_TRUE(primary_->Running()) << primary_->Problem();
    std::vector<std::string> replicaConf = auth;
    replicaConf.push_back("replicaof 127.0.0.1 " + std::to_string(primary_->Port()));
    replica_ = std::make_unique<RedisProcess>(RedisProcess::Kind::Server, replicaConf);
    ASSERT_TRUE(replica_->Running()) << replica_->Problem();
    // Asked of the replica, over a new connection at each try; a refused connection just counts as
    // not ready yet. The sentinels start after this, when the replica already holds the primary's
    // data.
    ASSERT_TRUE(waitFor(kDiscoveryWait, [this] {
      platform::Result<RedisConnection> r = ConnectRedis(direct(replica_->Port()), kStepTimeout);
      return r.ok() && contains(textOf(r->get(), {"INFO", "replication"}), "master_link_status:up");
    })) << "the replica never synchronised";
    for (int i = 0; i < kSentinels; ++i) {
      // The monitor line comes first because the others set options on the master it names; its
      // final 2 is the quorum. The sentinels are not told of one another: they meet through the
      // primary they all watch.
      sentinels_.push_back(std::make_unique<RedisProcess>(
          RedisProcess::Kind::Sentinel,
          std::vector<std::string>{
              "sentinel monitor " + kMaster + " 127.0.0.1 " + std::to_string(primary_->Port()) + " 2",
              "sentinel auth-pass " + kMaster + " " + kPassword,
              "sentinel down-after-milliseconds " + kMaster + " 1000",
              "sentinel failover-timeout " + kMaster + " 3000"}));
      ASSERT_TRUE(sentinels_.back()->Running()) << sentinels_.back()->Problem();
    }
  }

  // Tries `done` at least once, even with a limit of zero. The deadline is looked at only after a
  // failed try, so the wait can overrun it by a pause and one more try.
  static bool waitFor(std::chrono::milliseconds limit, const std::function<bool()>& done) {
    for (const auto until = std::chrono::steady_clock::now() + limit;;) {
      if (done()) return true;
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(kPoll);
    }
  }
  static RedisEndpoint direct(int port, int db = 0) {
    return *ParseRedisEndpoint("redis://:" + kPassword + "@" + at(port) + "/" + std::to_string(db));
  }
  // "redis-sentinel://:PASSWORD@SENTINELS/MASTER/DB", the sentinels given by port.
  static RedisEndpoint bySentinels(const std::vector<int>& ports, const std::string& master, int db = 0) {
    std::string list;
    for (const int p : ports) list += (list.empty() ? "" : ",") + at(p);
    return *ParseRedisEndpoint("redis-sentinel://:" + kPassword + "@" + list + "/" + master + "/" +
                               std::to_string(db));
  }
  int sentinelPort(int i) const { return sentinels_.at(static_cast<size_t>(i))->Port(); }
  // How many `what` ("replicas", "sentinels") of the master the sentinel knows.
  size_t known(int sentinel, const std::string& what) const {
    redisContext* c = redisConnect("127.0.0.1", sentinelPort(sentinel));
    // A sentinel that cannot be reached or answers with an error counts as knowing none, so a
    // caller that polls simply tries again.
    Reply r = c != nullptr && c->err == 0 ? RedisCommand(c, {"SENTINEL", what, kMaster}) : nullptr;
    // redisFree accepts null, and a hiredis reply is memory apart from its context, so it can
    // still be read below.
    redisFree(c);
    return r != nullptr && r->type == REDIS_REPLY_ARRAY ? r->elements : 0;
  }
  std::string logs() const {
    std::string all;
    for (const auto& s : sentinels_) all += "--- sentinel " + std::to_string(s->Port()) + "\n" + s->Log();
    return all;
  }

  // Made in SetUp, since the replica's configuration needs the primary's port. Members are
  // destroyed in reverse order, so the sentinels go before the servers they watch.
  std::unique_ptr<RedisProcess> primary_;
  std::unique_ptr<RedisProcess> replica_;
  std::vector<std::unique_ptr<RedisProcess>> sentinels_;
};

TEST_F(RedisSentinelTest, TakesThePrimaryFromTheFirstSentinelThatNamesOne) {
  const int dead = FreeLoopbackPort();
  // Names the replica as the master, which the replica itself contradicts when asked for its ROLE.
  StaleSentinel stale(replica_->Port());
  struct Case {
    std::string what;
    RedisEndpoint endpoint;
    std::string failure;  // "": connects to the primary; else a part of the failure's text.
  };
  // The sentinel that fails stands first in its list, so success proves that the search went on to
  // the next. When all fail, the text gives each one's reason in the order of the list, joined by
  // "; ".
  const Case cases[] = {
      {"a sentinel", bySentinels({sentinelPort(0)}, kMaster, 2), ""},
      {"past one that is down", bySentinels({dead, sentinelPort(1)}, kMaster), ""},
      {"past one that names the replica", bySentinels({stale.Port(), sentinelPort(2)}, kMaster), ""},
      {"only one that names the replica", bySentinels({stale.Port()}, kMaster),
       "no master mymaster found: sentinel " + at(stale.Port()) + " named " + at(replica_->Port()) +
           ": ROLE: slave, not master"},
      {"only one that is down", bySentinels({dead}, kMaster),
       "no master mymaster found: sentinel " + at(dead) + ": Connection refused"},
      {"an unknown master", bySentinels({sentinelPort(0), dead}, "nosuch"),
       "no master nosuch found: sentinel " + at(sentinelPort(0)) + ": knows no master nosuch; sentinel " +
           at(dead) + ": Connection refused"},
      {"a primary that is down", direct(dead), at(dead) + ": Connection refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform::Result<RedisConnection> conn = ConnectRedis(c.endpoint, kStepTimeout);
    if (!c.failure.empty()) {
      ASSERT_FALSE(conn.ok());
      EXPECT_TRUE(contains(conn.error(), c.failure)) << conn.error();
      EXPECT_FALSE(contains(conn.error(), kSecretMark)) << conn.error();
      continue;
    }
    ASSERT_TRUE(conn.ok()) << conn.error();
    // The port shows which server was reached: the primary, not the sentinel that was asked nor
    // the replica that was wrongly named.
    EXPECT_EQ(conn->get()->tcp.port, primary_->Port());
    const std::string db = std::to_string(c.endpoint.db);
    EXPECT_TRUE(contains(textOf(conn->get(), {"CLIENT", "INFO"}), " db=" + db + " "));
  }
  // The 8 is the length of "mymaster", so this matches the master's name as one whole argument of
  // the query.
  EXPECT_TRUE(contains(stale.Requests(), "get-master-addr-by-name\r\n$8\r\nmymaster\r\n"))
      << stale.Requests();
}

TEST_F(RedisSentinelTest, FollowsAFailoverToThePromotedReplica) {
  // The sentinels vote only among those they know: wait until each knows the others and the replica.
  ASSERT_TRUE(waitFor(kDiscoveryWait, [this] {
    // Each sentinel has to list the 3 - 1 = 2 others and the one replica.
    for (int i = 0; i < kSentinels; ++i)
      if (known(i, "sentinels") != kSentinels - 1 || known(i, "replicas") != 1) return false;
    return true;
  })) << logs();
  // The same endpoint serves before and after the failover, so only the sentinels' answers can
  // lead to the new primary.
  const RedisEndpoint e = bySentinels({sentinelPort(0), sentinelPort(1), sentinelPort(2)}, kMaster, 2);
  {
    // The block ends this connection before the primary is killed.
    platform::Result<RedisConnection> before = ConnectRedis(e, kStepTimeout);
    ASSERT_TRUE(before.ok()) << before.error();
    ASSERT_EQ(before->get()->tcp.port, primary_->Port());
    EXPECT_EQ(textOf(before->get(), {"SET", "written", "before"}), "OK");
    // Replication is asynchronous: only a write the replica has is sure to outlive the primary.
    EXPECT_EQ(textOf(before->get(), {"WAIT", "1", std::to_string(kStepTimeout.count())}), "1");
  }
  primary_->Kill();

  std::string lastFailure;
  // Declared outside the lambda, which replaces it at each try, so the connection that succeeds is
  // still open for the checks below.
  platform::Result<RedisConnection> after = platform::Fail("not tried");
  ASSERT_TRUE(waitFor(kFailoverWait,
                      [&] {
                        // Tries are expected to fail at first, while the sentinels still name the
                        // dead primary or the replica is not yet promoted. Each such failure is
                        // also searched for the password.
                        after = ConnectRedis(e, kStepTimeout);
                        if (!after.ok()) {
                          lastFailure = after.error();
                          EXPECT_FALSE(contains(lastFailure, kSecretMark)) << lastFailure;
                        }
                        return after.ok();
                      }))
      << "last failure: " << lastFailure << "\n"
      << logs();
  EXPECT_EQ(after->get()->tcp.port, replica_->Port());
  EXPECT_EQ(textOf(after->get(), {"GET", "written"}), "before");
  // A replica refuses writes by default, so OK shows that it was really promoted.
  EXPECT_EQ(textOf(after->get(), {"SET", "written", "after"}), "OK");
  // Goes around the sentinels, straight to the former replica, to show that the write landed there
  // and in database 2.
  platform::Result<RedisConnection> check = ConnectRedis(direct(replica_->Port(), 2), kStepTimeout);
  ASSERT_TRUE(check.ok()) << check.error();
  EXPECT_EQ(textOf(check->get(), {"GET", "written"}), "after");
}

}  // namespace
}  // namespace store
