/*
 * Checks the log against real files, /dev/full, a Redis server and a target whose writes a test
 * can hold back or fail. The writing runs on another thread, so a test waits until the written and
 * dropped counts reach the number of lines it appended, and looks at the file or the stream only
 * then; the first file test instead destroys the log, which joins the writer. The tests on a live
 * Redis share a fixture that skips them when no server runs.
 */
#include "store/hand_log.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <hiredis/hiredis.h>
#include <stdlib.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "testing/fake_agent.h"
#include "testing/redis_server.h"

namespace store {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

// How long a test waits for what the log's thread does.
constexpr std::chrono::seconds kThreadWait{10};

// Polls every millisecond and gives up after kThreadWait, so a count that is not reached shows as
// a failed assertion instead of an endless loop. done runs on the test's thread while the writer
// works, so it must read only what is guarded or atomic.
bool waitUntil(const std::function<bool()>& done) {
  const auto giveUpAt = std::chrono::steady_clock::now() + kThreadWait;
  while (!done()) {
    if (std::chrono::steady_clock::now() > giveUpAt) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Waits until the log has written or dropped `n` lines in all.
bool settled(const HandLog& log, uint64_t n) {
  // A line is counted after Write has returned, so once the counts add up, each written line is in
  // its target.
  return waitUntil([&] { return log.Written() + log.Dropped() >= n; });
}

// A file that does not exist reads as an empty string here, the same as an empty file.
std::string contentsOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string joinedLines(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& l : lines) all += l + "\n";
  return all;
}

std::unique_ptr<HandLog> openOrFail(const std::string& setting, const std::string& root,
                                    const std::optional<RedisEndpoint>& redis = std::nullopt,
                                    int64_t streamMaxLen = HandLog::kDefaultStreamMaxLen) {
  platform::Result<std::unique_ptr<HandLog>> opened = HandLog::Open(setting, root, redis, streamMaxLen);
  // EXPECT rather than ASSERT, which cannot return from a function with a result. The caller gets
  // null and stops on its own ASSERT_NE.
  EXPECT_TRUE(opened.ok()) << opened.error();
  return opened.ok() ? std::move(opened).value() : nullptr;
}

class HandLogFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::path(::testing::TempDir()) / "hand_log_test_XXXXXX").string();
    // mkdtemp puts the chosen name in place of the X's, in the string's own buffer.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
};

TEST_F(HandLogFileTest, AppendsLinesInOrderToAFileBelowTheRoot) {
  // Text that is there beforehand shows that opening does not truncate the file.
  std::ofstream(dir_ / "hands.log") << "{\"round\":0}\n";
  std::vector<std::string> lines;
  // The doubled braces are fmt's escapes: i = 2 gives {"round":2,"pot":"xx"}. Each line has a pot
  // of its own length, so no two are alike.
  for (int i = 1; i <= 200; ++i)
    lines.push_back(fmt::format("{{\"round\":{},\"pot\":\"{}\"}}", i, std::string(i, 'x')));
  {
    std::unique_ptr<HandLog> log = openOrFail("file:hands.log", dir_.string());
    ASSERT_NE(log, nullptr);
    for (const std::string& l : lines) log->Append(l);
  }  // The destructor writes what is still queued.
  EXPECT_EQ(contentsOf(dir_ / "hands.log"), "{\"round\":0}\n" + joinedLines(lines))
      << "the lines follow what the file held, in order";
}

TEST_F(HandLogFileTest, LinesFromSeveralThreadsArriveWholeAndInEachThreadsOrder) {
  // The 1200 lines in all stay below kQueueLimit, so none may be dropped however slow the writer
  // is.
  constexpr int kThreads = 4;
  constexpr int kLinesEach = 300;
  const fs::path path = dir_ / "hands.log";
  {
    std::unique_ptr<HandLog> log = openOrFail("file:" + path.string(), "/unused-root");
    ASSERT_NE(log, nullptr);
    std::vector<std::thread> tables;
    for (int t = 0; t < kThreads; ++t) {
      tables.emplace_back([&log, t] {
        for (int i = 0; i < kLinesEach; ++i)
          log->Append(fmt::format("{} {} {}", t, i, std::string(100 + i, 'a' + t)));
      });
    }
    for (std::thread& t : tables) t.join();
    ASSERT_TRUE(settled(*log, kThreads * kLinesEach));
    EXPECT_EQ(log->Written(), uint64_t{kThreads * kLinesEach});
    EXPECT_EQ(log->Dropped(), 0u);
  }
  std::istringstream in(contentsOf(path));
  std::vector<int> next(kThreads, 0);
  std::string line;
  while (std::getline(in, line)) {
    int t = -1, i = -1;
    std::istringstream fields(line);
    std::string body;
    fields >> t >> i >> body;
    ASSERT_TRUE(t >= 0 && t < kThreads) << line;
    ASSERT_EQ(i, next[t]) << "thread " << t << "'s lines out of order";
    ASSERT_EQ(body, std::string(100 + i, 'a' + t)) << "a line was split";
    ++next[t];
  }
  EXPECT_EQ(next, std::vector<int>(kThreads, kLinesEach));
}

// What logrotate does: rename the file, then SIGHUP, which the server turns into Reopen.
TEST_F(HandLogFileTest, ReopenAfterARenameWritesToANewFileAtThePath) {
  const fs::path path = dir_ / "hands.log";
  std::unique_ptr<HandLog> log = openOrFail("file:" + path.string(), "/unused-root");
  ASSERT_NE(log, nullptr);
  log->Append("a");
  log->Append("b");
  // The writer serves a reopen request ahead of the waiting lines, so "a" and "b" must be written
  // before the request or they could land in the new file.
  ASSERT_TRUE(settled(*log, 2));
  fs::rename(path, dir_ / "hands.log.1");
  log->Reopen();
  log->Append("c");
  ASSERT_TRUE(settled(*log, 3));
  EXPECT_EQ(contentsOf(dir_ / "hands.log.1"), "a\nb\n");
  EXPECT_EQ(contentsOf(path), "c\n");
  EXPECT_EQ(log->Dropped(), 0u);
}

TEST_F(HandLogFileTest, AReopenThatCannotOpenThePathKeepsWritingToTheOpenFile) {
  fs::create_directory(dir_ / "logs");
  std::unique_ptr<HandLog> log = openOrFail("file:logs/hands.log", dir_.string());
  ASSERT_NE(log, nullptr);
  log->Append("a");
  ASSERT_TRUE(settled(*log, 1));
  fs::rename(dir_ / "logs", dir_ / "moved");  // logs/hands.log cannot be made any more.
  testing_support::LogCapture capture;
  log->Reopen();
  log->Append("b");
  // The failed reopening came before "b", so its error line is logged by now as well.
  ASSERT_TRUE(settled(*log, 2));
  EXPECT_EQ(contentsOf(dir_ / "moved" / "hands.log"), "a\nb\n");
  EXPECT_EQ(log->Dropped(), 0u);
  EXPECT_EQ(capture.Count("cannot open " + (dir_ / "logs" / "hands.log").string() + " again"), 1)
      << ::testing::PrintToString(capture.Lines());
}

// /dev/full can be opened, but each write to it fails with ENOSPC, so Open succeeds and the outage
// starts at the first line. The four failures after it find failing_ set and log nothing.
TEST(HandLogDeviceTest, AFileThatCannotBeWrittenDropsItsLinesWithOneErrorLine) {
  testing_support::LogCapture capture;
  std::unique_ptr<HandLog> log = openOrFail("file:/dev/full", "/");
  ASSERT_NE(log, nullptr);
  for (int i = 0; i < 5; ++i) log->Append("{\"round\":1}");
  ASSERT_TRUE(settled(*log, 5));
  EXPECT_EQ(log->Dropped(), 5u);
  EXPECT_EQ(log->Written(), 0u);
  EXPECT_EQ(capture.Count("hand history: cannot write to /dev/full: " + std::string(std::strerror(ENOSPC))),
            1)
      << ::testing::PrintToString(capture.Lines());
  log->Append("queued at the stop");
  log.reset();  // Returns: a target that fails does not hold the stop up.
}

// The second case gives a relative path and must end at the same file as the first, as TempDir()
// is passed for the root. "Redis" fails because the comparison is exact.
TEST(HandLogOpenTest, SettingsItCannotServeFailWithTheirReason) {
  const std::string missingDir = (fs::path(::testing::TempDir()) / "hand_log_no_such_dir").string();
  // Open makes no connection, so nothing needs to listen at this address.
  const RedisEndpoint someRedis = *ParseRedisEndpoint("redis://127.0.0.1:1/0");
  struct Case {
    std::string setting;
    std::optional<RedisEndpoint> redis;
    int64_t streamMaxLen;
    std::vector<std::string> errorHas;
  };
  const std::vector<Case> cases = {
      {"file:" + missingDir + "/hands.log",
       std::nullopt,
       HandLog::kDefaultStreamMaxLen,
       {missingDir + "/hands.log", std::strerror(ENOENT)}},
      {"file:hand_log_no_such_dir/hands.log",
       std::nullopt,
       HandLog::kDefaultStreamMaxLen,
       {missingDir + "/hands.log", std::strerror(ENOENT)}},
      {"file:", std::nullopt, HandLog::kDefaultStreamMaxLen, {"HandHistory \"file:\" names no file"}},
      {"redis", std::nullopt, HandLog::kDefaultStreamMaxLen, {"HandHistory \"redis\" needs the Redis store"}},
      {"redis", someRedis, 0, {"stream length 0 is not positive"}},
      {"Redis",
       someRedis,
       HandLog::kDefaultStreamMaxLen,
       {"unknown HandHistory \"Redis\" (expected \"file:PATH\" or \"redis\")"}},
      {"/var/log/hands.log",
       std::nullopt,
       HandLog::kDefaultStreamMaxLen,
       {"unknown HandHistory \"/var/log/hands.log\""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    platform::Result<std::unique_ptr<HandLog>> opened =
        HandLog::Open(c.setting, ::testing::TempDir(), c.redis, c.streamMaxLen);
    ASSERT_FALSE(opened.ok());
    for (const std::string& text : c.errorHas) EXPECT_THAT(opened.error(), HasSubstr(text));
  }

  platform::Result<std::unique_ptr<HandLog>> none = HandLog::Open("", "/", someRedis, 1);
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(*none, nullptr) << "no setting, no history";
  // A Redis that is down at start is an outage of the log's thread, not a failed start.
  platform::Result<std::unique_ptr<HandLog>> redis = HandLog::Open("redis", "/", someRedis, 1);
  ASSERT_TRUE(redis.ok()) << redis.error();
  EXPECT_NE(*redis, nullptr);
}

// A target the test steers: it can fail every write, or hold the writer inside Write until released.
class ScriptedTarget final : public HandLog::Target {
 public:
  // The call is counted before it waits, so WaitEntered returns while the writer is still inside.
  // The wait releases mu_, which lets the test steer the target meanwhile, and failing_ is read
  // after the hold ends.
  platform::Status Write(const std::string& line) override {
    std::unique_lock lock(mu_);
    ++entered_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return !held_; });
    if (failing_) return platform::Fail("cannot write to scripted: broken");
    lines_.push_back(line);
    return {};
  }
  platform::Status Reopen() override { return {}; }
  std::string Name() const override { return "scripted"; }

  void SetFailing(bool failing) {
    std::lock_guard lock(mu_);
    failing_ = failing;
  }
  void SetHeld(bool held) {
    {
      std::lock_guard lock(mu_);
      held_ = held;
    }
    changed_.notify_all();
  }
  bool WaitEntered(int n) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, kThreadWait, [&] { return entered_ >= n; });
  }
  std::vector<std::string> Lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  bool failing_ = false;
  bool held_ = false;
  int entered_ = 0;
  std::vector<std::string> lines_;
};

TEST(HandLogQueueTest, AFullQueueDropsAndCountsWithOneErrorLineUntilItHasRoom) {
  constexpr size_t kLimit = 3;
  auto owned = std::make_unique<ScriptedTarget>();
  // The log owns the target, so the reference holds for as long as log does.
  ScriptedTarget& target = *owned;
  target.SetHeld(true);
  HandLog log(std::move(owned), kLimit);
  testing_support::LogCapture capture;

  log.Append("0");
  ASSERT_TRUE(target.WaitEntered(1));  // The writer is stuck on "0": nothing leaves the queue now.
  // "0" has left the queue, so "1", "2" and "3" fill its three places and "4" and "5" are dropped,
  // the first of them with the error line.
  for (const char* l : {"1", "2", "3", "4", "5"}) log.Append(l);
  EXPECT_EQ(log.Queued(), kLimit);
  EXPECT_EQ(log.Dropped(), 2u);
  EXPECT_EQ(capture.Count("hand history: queue full, records are dropped"), 1);

  target.SetHeld(false);
  // Four written lines, "0" to "3", mean an empty queue, so "6" is sure of a place. Its Append
  // ends the full spell and logs the release line on this thread.
  ASSERT_TRUE(waitUntil([&] { return log.Written() == 4; }));
  log.Append("6");
  ASSERT_TRUE(waitUntil([&] { return log.Written() == 5; }));
  EXPECT_THAT(target.Lines(), ElementsAre("0", "1", "2", "3", "6"));
  EXPECT_EQ(log.Dropped(), 2u);
  EXPECT_EQ(capture.Count("hand history: the queue has room again"), 1);
}

TEST(HandLogOutageTest, AFailingTargetIsOneErrorLineAndItsRecoveryOneReleaseLine) {
  auto owned = std::make_unique<ScriptedTarget>();
  ScriptedTarget& target = *owned;
  HandLog log(std::move(owned));
  testing_support::LogCapture capture;
  const std::string outage =
      "hand history: cannot write to scripted: broken, records are dropped until it recovers";
  const std::string recovery = "hand history: writing to scripted again";

  log.Append("a");
  // Without this wait "a" might reach the target only after it was set to fail.
  ASSERT_TRUE(settled(log, 1));
  target.SetFailing(true);
  // "b" starts the outage and logs; "c" and "d" find failing_ set already.
  for (const char* l : {"b", "c", "d"}) log.Append(l);
  ASSERT_TRUE(settled(log, 4));
  EXPECT_EQ(capture.Count(outage), 1);
  EXPECT_EQ(capture.Count(recovery), 0);

  target.SetFailing(false);
  log.Append("e");
  ASSERT_TRUE(settled(log, 5));
  EXPECT_EQ(capture.Count(recovery), 1);

  target.SetFailing(true);  // A second outage is told again.
  log.Append("f");
  ASSERT_TRUE(settled(log, 6));
  EXPECT_EQ(capture.Count(outage), 2);

  EXPECT_THAT(target.Lines(), ElementsAre("a", "e"));
  // "a" and "e" were written; "b", "c", "d" and "f" were dropped.
  EXPECT_EQ(log.Written(), 2u);
  EXPECT_EQ(log.Dropped(), 4u);
}

// c_ is the test's own connection, apart from the log's, so it can read the stream and change the
// server behind the log's back.
class HandLogRedisTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!redis_.Running()) GTEST_SKIP() << redis_.Problem();
    c_ = redisConnect("127.0.0.1", redis_.Port());
    ASSERT_TRUE(c_ != nullptr && c_->err == 0);
  }
  void TearDown() override {
    if (c_ != nullptr) redisFree(c_);
  }

  RedisEndpoint endpoint() const { return *ParseRedisEndpoint(redis_.Url()); }
  RedisReply command(const std::vector<std::string>& args) { return RedisCommand(c_, args); }
  // The stream's entries' records, oldest first.
  std::vector<std::string> records() {
    RedisReply r = command({"XRANGE", std::string(HandLog::kStreamKey), "-", "+"});
    std::vector<std::string> out;
    for (std::map<std::string, std::string>& values : testing_support::StreamEntries(r.get())) {
      EXPECT_EQ(values.size(), 1u) << "an entry holds the record alone";
      out.push_back(values["record"]);
    }
    return out;
  }

  testing_support::RedisServer redis_;
  redisContext* c_ = nullptr;
};

TEST_F(HandLogRedisTest, AddsEachLineToTheStreamInOrder) {
  std::unique_ptr<HandLog> log = openOrFail("redis", "/", endpoint());
  ASSERT_NE(log, nullptr);
  // Spaces, a percent sign and a NUL byte would come through changed if the line were put into a
  // format string or cut at its terminator. The explicit length keeps the NUL inside the string.
  const std::vector<std::string> lines = {"{\"round\":1}", "{\"round\":2,\"note\":\"a b\\n%s\"}",
                                          std::string("{\"bin\":\"\0\"}", 12)};
  for (const std::string& l : lines) log->Append(l);
  ASSERT_TRUE(settled(*log, lines.size()));
  EXPECT_EQ(log->Written(), lines.size());
  EXPECT_EQ(records(), lines);
}

TEST_F(HandLogRedisTest, TheStreamIsCappedNearItsLength) {
  // Approximate trimming drops whole nodes of the stream: the length stays within one node above the cap.
  constexpr int kNodeEntries = 100;
  constexpr int64_t kCap = 10;
  constexpr int kRounds = 500;
  // Sets the node size so that the upper bound is known: 10 + 100 = 110 entries.
  RedisReply set = command({"CONFIG", "SET", "stream-node-max-entries", std::to_string(kNodeEntries)});
  ASSERT_TRUE(set != nullptr && set->type == REDIS_REPLY_STATUS);
  std::unique_ptr<HandLog> log = openOrFail("redis", "/", endpoint(), kCap);
  ASSERT_NE(log, nullptr);
  for (int i = 0; i < kRounds; ++i) log->Append(std::to_string(i));
  ASSERT_TRUE(settled(*log, kRounds));
  EXPECT_EQ(log->Written(), uint64_t{kRounds});
  const std::vector<std::string> kept = records();
  // Trimming with "~" may keep more than the cap but not fewer.
  EXPECT_GE(kept.size(), size_t{kCap});
  EXPECT_LE(kept.size(), size_t{kCap + kNodeEntries});
  ASSERT_FALSE(kept.empty());
  EXPECT_EQ(kept.back(), std::to_string(kRounds - 1)) << "the newest rounds are kept";
}

TEST_F(HandLogRedisTest, AConnectionThatWentIsMadeAgainAtTheNextLine) {
  std::unique_ptr<HandLog> log = openOrFail("redis", "/", endpoint());
  ASSERT_NE(log, nullptr);
  log->Append("before");
  ASSERT_TRUE(settled(*log, 1));
  RedisReply killed = command({"CLIENT", "KILL", "TYPE", "normal"});  // Every client but this one.
  ASSERT_TRUE(killed != nullptr && killed->type == REDIS_REPLY_INTEGER && killed->integer >= 1);
  // This line may be lost with the connection, so the checks leave its fate open and only compare
  // the stream with the counts. A failed write drops the connection, and as no connect has failed,
  // the next line connects without a wait.
  log->Append("on the dead connection");
  ASSERT_TRUE(settled(*log, 2));
  log->Append("after");
  ASSERT_TRUE(settled(*log, 3));
  const std::vector<std::string> got = records();
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.front(), "before");
  EXPECT_EQ(got.back(), "after");
  EXPECT_EQ(log->Written() + log->Dropped(), 3u);
  EXPECT_EQ(got.size(), log->Written());
}

// The first line's connect is refused. Lines within kReconnectWait get the stored failure and a
// later one may try again, but none is written in between, so the outage stays a single one with
// one error line.
TEST(HandLogRedisDownTest, LinesForARedisNobodyAnswersAtAreDroppedWithOneErrorLine) {
  const int port = testing_support::FreeLoopbackPort();
  testing_support::LogCapture capture;
  std::unique_ptr<HandLog> log =
      openOrFail("redis", "/", *ParseRedisEndpoint("redis://127.0.0.1:" + std::to_string(port) + "/0"));
  ASSERT_NE(log, nullptr);
  for (int i = 0; i < 20; ++i) log->Append("{}");
  ASSERT_TRUE(settled(*log, 20));
  EXPECT_EQ(log->Dropped(), 20u);
  EXPECT_EQ(capture.Count("hand history: cannot write to the Redis stream teenpatti:hands"), 1)
      << ::testing::PrintToString(capture.Lines());
}

}  // namespace
}  // namespace store
