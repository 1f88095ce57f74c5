/*
 * Tests both kinds of source through the public functions, with real files in a temporary
 * directory and a real redis-server. The Redis fixture has a plain hiredis connection of its own
 * to write the stream, while the source under test opens a second one to read it. The small batch
 * sizes passed to ConnectRedisSource make a few entries cross several XRANGE calls. Without an
 * installed redis-server the fixture's tests are skipped.
 */
#include "record_source.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <hiredis/hiredis.h>

#include <fstream>

#include "store/redis_endpoint.h"
#include "test_support.h"
#include "testing/redis_server.h"

namespace audit {
namespace {

using test::TempDir;
using ::testing::HasSubstr;

// Copies the entries out of the sink. A failed read is recorded but does not stop the caller, so
// the tests check the size before they index.
std::vector<SourceEntry> readAll(RecordSource& source) {
  std::vector<SourceEntry> entries;
  const platform::Status read = source.ReadAll([&entries](const SourceEntry& e) { entries.push_back(e); });
  EXPECT_TRUE(read.ok()) << read.error();
  return entries;
}

TEST(FileSourceTest, HandsOnEveryLineByItsNumber) {
  TempDir dir;
  const std::string path = dir.File("hands.jsonl");
  // The empty second line must keep its number, and the last line must not be lost for want of a
  // newline. The temporary stream closes at the end of this statement, so the text is in the file
  // before it is opened for reading.
  std::ofstream(path) << "{\"a\": 1}\n\n{\"b\": 2}\nlast without a newline";
  platform::Result<std::unique_ptr<RecordSource>> source = OpenFileSource(path);
  ASSERT_TRUE(source.ok()) << source.error();
  const std::vector<SourceEntry> entries = readAll(**source);
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].where, "line 1");
  EXPECT_EQ(entries[0].text, "{\"a\": 1}");
  EXPECT_EQ(entries[1].text, "");
  EXPECT_EQ(entries[3].where, "line 4");
  EXPECT_EQ(entries[3].text, "last without a newline");
}

TEST(FileSourceTest, AFileThatCannotBeReadFailsAtOnce) {
  TempDir dir;
  for (const std::string& path : {dir.File("missing.jsonl"), dir.File("")}) {
    platform::Result<std::unique_ptr<RecordSource>> source = OpenFileSource(path);
    ASSERT_FALSE(source.ok()) << path;
    EXPECT_THAT(source.error(), HasSubstr(path));
  }
}

TEST(RedisTargetTest, ReadsHostPortAndDatabase) {
  struct Case {
    const char* text;
    std::optional<RedisTarget> want;
  };
  // The ports 0 and 65536 lie just outside the range. In the last case the text after the last
  // slash, "localhost:6379", is taken for the database and is no number.
  const Case cases[] = {
      {"127.0.0.1:6379", RedisTarget{"127.0.0.1", 6379, 0}},
      {"redis.internal:7000/3", RedisTarget{"redis.internal", 7000, 3}},
      {"[::1]:6380/1", RedisTarget{"::1", 6380, 1}},
      {"localhost", std::nullopt},
      {"localhost:", std::nullopt},
      {":6379", std::nullopt},
      {"localhost:0", std::nullopt},
      {"localhost:65536", std::nullopt},
      {"localhost:6379/", std::nullopt},
      {"localhost:6379/-1", std::nullopt},
      {"localhost:6379/x", std::nullopt},
      {"::1:6379", std::nullopt},
      {"[::1:6379", std::nullopt},
      {"redis://localhost:6379", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseRedisTarget(c.text), c.want) << c.text;
}

// The stream as the servers write it, on a redis-server of the test's own.
class RedisSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing_support::RedisProcess::Installed(testing_support::RedisProcess::Kind::Server))
      GTEST_SKIP() << "redis-server is not installed";
    ASSERT_TRUE(redis_.Running()) << redis_.Problem();
    c_ = redisConnect("127.0.0.1", redis_.Port());
    ASSERT_TRUE(c_ != nullptr && c_->err == 0);
  }
  // Runs after a skipped or failed SetUp too, when c_ may still be null, which redisFree accepts.
  void TearDown() override { redisFree(c_); }

  // XADD with the fields given, in database `db`; the entry's id.
  std::string add(int db, const std::vector<std::string>& fields) {
    // The connection keeps its selected database between commands, so each call selects its own.
    command({"SELECT", std::to_string(db)});
    std::vector<std::string> args = {"XADD", std::string(kHandsStream), "*"};
    args.insert(args.end(), fields.begin(), fields.end());
    store::RedisReply reply = command(args);
    return reply && reply->type == REDIS_REPLY_STRING ? std::string(reply->str, reply->len) : "";
  }

  // Hands back the raw reply, null or an error included; checking it is left to the caller.
  store::RedisReply command(const std::vector<std::string>& args) {
    std::vector<const char*> argv;
    std::vector<size_t> lengths;
    for (const std::string& a : args) {
      argv.push_back(a.c_str());
      lengths.push_back(a.size());
    }
    return store::RedisReply(static_cast<redisReply*>(
        redisCommandArgv(c_, static_cast<int>(args.size()), argv.data(), lengths.data())));
  }

  testing_support::RedisServer redis_;
  redisContext* c_ = nullptr;
};

TEST_F(RedisSourceTest, ReadsTheWholeStreamInBatches) {
  // Seven entries read three at a time: two full batches and a short one, ids crossing the batches.
  std::vector<std::string> ids;
  for (size_t i = 0; i < 7; ++i) {
    // Entry 4, in the middle of the second batch, lacks the record field and must still be handed
    // on in its place.
    ids.push_back(i == 4 ? add(2, {"server", "s1"})
                         : add(2, {"server", "s1", "record", "{\"n\": " + std::to_string(i) + "}"}));
  }
  // This entry must not turn up in the read of database 2, and is the only one in the read of
  // database 0 below.
  add(0, {"record", "{\"db\": 0}"});
  platform::Result<std::unique_ptr<RecordSource>> source =
      ConnectRedisSource({"127.0.0.1", redis_.Port(), 2}, /*batch=*/3);
  ASSERT_TRUE(source.ok()) << source.error();
  const std::vector<SourceEntry> entries = readAll(**source);
  ASSERT_EQ(entries.size(), 7u);
  for (size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(entries[i].where, "entry " + ids[i]);
    if (i == 4) {
      EXPECT_FALSE(entries[i].text) << "an entry without the record field";
    } else {
      EXPECT_EQ(entries[i].text, "{\"n\": " + std::to_string(i) + "}");
    }
  }
  // A batch that ends exactly at the stream's end is followed by an empty one.
  platform::Result<std::unique_ptr<RecordSource>> exact =
      ConnectRedisSource({"127.0.0.1", redis_.Port(), 0}, /*batch=*/1);
  ASSERT_TRUE(exact.ok()) << exact.error();
  EXPECT_EQ(readAll(**exact).size(), 1u);
}

TEST_F(RedisSourceTest, AStreamOfAnotherTypeOrAnUnreachableServerFails) {
  command({"SET", std::string(kHandsStream), "not a stream"});
  platform::Result<std::unique_ptr<RecordSource>> source =
      ConnectRedisSource({"127.0.0.1", redis_.Port(), 0});
  // Connecting succeeds because PING does not look at the key; the wrong type shows only when
  // XRANGE meets it.
  ASSERT_TRUE(source.ok()) << source.error();
  const platform::Status read = (*source)->ReadAll([](const SourceEntry&) {});
  ASSERT_FALSE(read.ok());
  EXPECT_THAT(read.error(), HasSubstr("WRONGTYPE"));

  // With no listener on the port the connection itself fails, so no source is handed out.
  const int closed = testing_support::FreeLoopbackPort();
  platform::Result<std::unique_ptr<RecordSource>> none = ConnectRedisSource({"127.0.0.1", closed, 0});
  ASSERT_FALSE(none.ok());
  EXPECT_THAT(none.error(), HasSubstr("cannot reach redis 127.0.0.1:" + std::to_string(closed)));
}

}  // namespace
}  // namespace audit
