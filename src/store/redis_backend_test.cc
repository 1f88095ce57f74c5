#include "store/redis_backend.h"

#include <gtest/gtest.h>
#include <hiredis/hiredis.h>

#include <memory>
#include <string>
#include <vector>

#include "testing/redis_server.h"

namespace store {
namespace {

struct ReplyDeleter {
  void operator()(redisReply* r) const { freeReplyObject(r); }
};
using Reply = std::unique_ptr<redisReply, ReplyDeleter>;

class RedisBackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!redis_.Running()) GTEST_SKIP() << redis_.Problem();
    c_ = redisConnect("127.0.0.1", redis_.Port());
    ASSERT_TRUE(c_ != nullptr && c_->err == 0);
  }
  void TearDown() override { redisFree(c_); }

  Reply command(const std::vector<std::string>& args) {
    std::vector<const char*> argv;
    std::vector<size_t> lengths;
    for (const std::string& a : args) {
      argv.push_back(a.data());
      lengths.push_back(a.size());
    }
    return Reply(static_cast<redisReply*>(
        redisCommandArgv(c_, static_cast<int>(argv.size()), argv.data(), lengths.data())));
  }
  std::string text(const std::vector<std::string>& args) {
    Reply r = command(args);
    if (r == nullptr || r->type != REDIS_REPLY_STRING) return "";
    return std::string(r->str, r->len);
  }
  // The user's ledger in order, an entry as "DELTA REASON".
  std::vector<std::string> ledgerOf(const std::string& userId) {
    Reply r = command({"XRANGE", "teenpatti:ledger:" + userId, "-", "+"});
    std::vector<std::string> entries;
    if (r == nullptr || r->type != REDIS_REPLY_ARRAY) return entries;
    for (size_t i = 0; i < r->elements; ++i) {
      const redisReply* fields = r->element[i]->element[1];
      std::string delta, reason;
      for (size_t f = 0; f + 1 < fields->elements; f += 2) {
        const std::string name(fields->element[f]->str, fields->element[f]->len);
        const std::string value(fields->element[f + 1]->str, fields->element[f + 1]->len);
        (name == "delta" ? delta : reason) = value;
      }
      entries.push_back(delta + " " + reason);
    }
    return entries;
  }
  std::unique_ptr<RedisBackend> open() {
    auto b = std::make_unique<RedisBackend>(redis_.Url(), *ParseRedisEndpoint(redis_.Url()));
    const platform::Status opened = b->Open();
    EXPECT_TRUE(opened.ok()) << opened.error();
    return b;
  }

  testing_support::RedisServer redis_;
  redisContext* c_ = nullptr;
};

TEST_F(RedisBackendTest, ChangesAddToThePointsWithTheirLedgerEntries) {
  std::unique_ptr<RedisBackend> b = open();
  EXPECT_EQ(b->Login("u1", "n")->points, InitialPoints);
  ASSERT_TRUE(b->Write({{"u1", -10, PointsReason::Boot},
                        {"u2", -20, PointsReason::Blind},
                        {"u1", 70, PointsReason::Win},
                        {"u1", -40, PointsReason::SideShow}})
                  .ok());
  EXPECT_EQ(b->Login("u1", "n")->points, InitialPoints + 20);
  // A change of a user without a record makes it from InitialPoints, so that nothing is lost.
  EXPECT_EQ(b->Login("u2", "n")->points, InitialPoints - 20);
  EXPECT_EQ(ledgerOf("u1"), (std::vector<std::string>{"-10 boot", "70 win", "-40 side show"}));
  EXPECT_EQ(ledgerOf("u2"), std::vector<std::string>{"-20 blind"});
  b->Stop();
}

TEST_F(RedisBackendTest, AVersionOneDatabaseIsMigratedOnceWithOpeningEntries) {
  command({"SET", "teenpatti:schema", "1"});
  command({"HSET", "teenpatti:user:rich", "points", "1500", "nikeName", "a"});
  command({"HSET", "teenpatti:user:even", "points", "1000", "nikeName", "b"});
  command({"HSET", "teenpatti:user:poor", "points", "300", "nikeName", "c"});
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    std::unique_ptr<RedisBackend> b = open();
    EXPECT_EQ(text({"GET", "teenpatti:schema"}), RedisSchemaVersion);
    EXPECT_EQ(ledgerOf("rich"), std::vector<std::string>{"500 opening"});
    EXPECT_EQ(ledgerOf("even"), std::vector<std::string>{});
    EXPECT_EQ(ledgerOf("poor"), std::vector<std::string>{"-700 opening"});
    b->Stop();
    // A migration cut short before it set the version runs again and adds no second opening entry.
    command({"SET", "teenpatti:schema", "1"});
  }
  command({"SET", "teenpatti:schema", "7"});
  RedisBackend other(redis_.Url(), *ParseRedisEndpoint(redis_.Url()));
  const platform::Status opened = other.Open();
  ASSERT_FALSE(opened.ok());
  EXPECT_NE(opened.error().find("wrong schema: version 7, this server needs 2"), std::string::npos)
      << opened.error();
}

}  // namespace
}  // namespace store
