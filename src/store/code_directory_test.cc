/*
 * Runs several CodeDirectory objects in one process against a real redis-server, each standing for
 * a server of its own. Hold and Drop only queue work, so the tests call settle on a directory
 * before another one looks at what it wrote.
 */
#include "store/code_directory.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "testing/redis_process.h"

namespace store {
namespace {

using testing_support::RedisProcess;
using namespace std::chrono_literals;

std::optional<std::string> find(CodeDirectory& directory, const std::string& code) {
  std::promise<std::optional<std::string>> answer;
  std::future<std::optional<std::string>> got = answer.get_future();
  // The callback runs on the directory's thread; the promise carries its answer over to the
  // test's.
  directory.Find(code, [&answer](std::optional<std::string> url) { answer.set_value(std::move(url)); });
  EXPECT_EQ(got.wait_for(10s), std::future_status::ready);
  return got.get();
}

// Waits until what was asked of the directory so far is done (its work runs in order).
void settle(CodeDirectory& directory) { (void)find(directory, "-"); }

class CodeDirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!RedisProcess::Installed(RedisProcess::Kind::Server)) GTEST_SKIP() << "redis-server is not installed";
    ASSERT_TRUE(redis_.Running()) << redis_.Problem();
  }
  RedisEndpoint endpoint() const {
    return *ParseRedisEndpoint("redis://127.0.0.1:" + std::to_string(redis_.Port()) + "/0");
  }

  // As a member it outlives the directories local to a test's body, so their destructors still
  // find Redis running.
  RedisProcess redis_{RedisProcess::Kind::Server, {}};
};

TEST_F(CodeDirectoryTest, AServerFindsTheCodesAnotherHoldsUntilTheyAreDropped) {
  CodeDirectory a(endpoint(), "ws://a.example/ws");
  CodeDirectory b(endpoint(), "ws://b.example/ws");
  a.Hold("ABC234");
  settle(a);
  EXPECT_EQ(find(b, "ABC234"), "ws://a.example/ws");
  EXPECT_EQ(find(a, "ABC234"), std::nullopt) << "a server's own code is not another's";
  EXPECT_EQ(find(b, "ZZZZZZ"), std::nullopt);
  a.Drop("ABC234");
  settle(a);
  EXPECT_EQ(find(b, "ABC234"), std::nullopt);

  // A code dropped by a server that no longer holds it leaves the new holder's key alone.
  b.Hold("DEF567");
  settle(b);
  a.Drop("DEF567");
  settle(a);
  EXPECT_EQ(find(a, "DEF567"), "ws://b.example/ws");
}

TEST_F(CodeDirectoryTest, ACodeGoesWithItsServerOrWhenNotRenewed) {
  auto gone = std::make_unique<CodeDirectory>(endpoint(), "ws://gone/ws");
  gone->Hold("GGGGGG");
  // A renewal after 100s never comes within the test, so this key lives for 1s; alive writes its
  // own every 200ms, well inside the same expiry.
  CodeDirectory stale(endpoint(), "ws://stale/ws", 1s, 100s);
  stale.Hold("SSSSSS");
  CodeDirectory alive(endpoint(), "ws://alive/ws", 1s, 200ms);
  alive.Hold("LLLLLL");
  for (CodeDirectory* d : {gone.get(), &stale, &alive}) settle(*d);
  CodeDirectory other(endpoint(), "ws://other/ws");
  EXPECT_EQ(find(other, "SSSSSS"), "ws://stale/ws");
  // The destructor queues the deletes and joins the thread, so the key is gone when reset returns.
  gone.reset();
  EXPECT_EQ(find(other, "GGGGGG"), std::nullopt) << "a server that stops removes its codes";
  // Longer than the 1s expiry, so of the two keys the renewed one is left.
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(find(other, "SSSSSS"), std::nullopt) << "the key expires unless renewed";
  EXPECT_EQ(find(other, "LLLLLL"), "ws://alive/ws");
}

TEST(CodeDirectoryUnreachableTest, ARedisNobodyAnswersAtFindsNobody) {
  const int port = testing_support::FreeLoopbackPort();
  CodeDirectory lonely(*ParseRedisEndpoint("redis://127.0.0.1:" + std::to_string(port) + "/0"), "ws://x/ws");
  // The code stays in held_ although it cannot be written. Find still answers, because a failed
  // command just leaves its url empty.
  lonely.Hold("ABC234");
  EXPECT_EQ(find(lonely, "ABC234"), std::nullopt);
}

}  // namespace
}  // namespace store
