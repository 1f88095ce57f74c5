/*
 * Checks the call server in two ways. Some tests drive the queue by hand with TryTake and Exec on
 * the test thread, so order and depth are exact. The test of call outcomes needs a real module
 * thread, since Call blocks until another thread has run the handler; RunningModule supplies one.
 */
#include "platform/call_server.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <stdexcept>
#include <thread>

#include "platform/skeleton.h"
#include "testing/fake_agent.h"
#include "testing/thread_state.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

// A call server served by a running skeleton, as every module's is.
class RunningModule {
 public:
  explicit RunningModule(size_t capacity = 16) : skeleton_(timers_, capacity, capacity) {}
  CallServer& rpc() { return skeleton_.ChanRPC(); }
  // Handlers must be registered before this, because the module thread reads the handler map
  // without a lock.
  void Start() {
    thread_ = std::jthread([this](std::stop_token st) { skeleton_.Run(st); });
  }
  void Stop() {
    thread_.request_stop();
    thread_.join();
  }

 private:
  ManualTimerService timers_;
  Skeleton skeleton_;
  // Declared last so that it is destroyed first: a test that returns early still stops and joins
  // the thread while the skeleton it runs is alive.
  std::jthread thread_;
};

TEST(CallServerTest, PostsRunInTheOrderTheyWereQueued) {
  // Room for all 500 posts, since nothing is taken until the posting loop is over and a full queue
  // would block this thread for good.
  CallServer server(1000);
  std::vector<int> seen;
  server.Register("k", [&](const Args& a) { seen.push_back(std::any_cast<int>(a.at(0))); });
  for (int i = 0; i < 500; ++i) server.Post("k", Args{i});
  CallServer::Item item;
  while (server.TryTake(&item)) CallServer::Exec(item);
  ASSERT_EQ(seen.size(), 500u);
  for (int i = 0; i < 500; ++i) ASSERT_EQ(seen[i], i);
}

TEST(CallServerTest, CallReportsTheHandlersOutcome) {
  RunningModule m;
  m.rpc().Register("ok", [](const Args&) {});
  m.rpc().Register("boom", [](const Args&) { throw std::runtime_error("boom at step 3"); });
  m.Start();
  testing_support::LogCapture capture;

  EXPECT_TRUE(m.rpc().Call("ok", {}).ok());
  Status err = m.rpc().Call("boom", {});
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.error(), "boom at step 3");
  EXPECT_TRUE(capture.Contains("boom at step 3"));
  // The failure did not end the module thread.
  EXPECT_TRUE(m.rpc().Call("ok", {}).ok());

  err = m.rpc().Call("nobody", {});
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.error(), "function id nobody: function not registered");
  m.Stop();
}

TEST(CallServerTest, ClosedServerRefusesAndAnswersQueuedCalls) {
  CallServer server(4);
  std::atomic<int> runs{0};
  server.Register("k", [&](const Args&) { ++runs; });
  server.Post("k", {});
  // A caller waiting on a queue that nobody serves is answered by the close.
  std::promise<Status> waiting;
  // Call blocks, so it needs a thread of its own. Depth 2, the post above plus this call, shows
  // that it is queued before Close runs.
  std::jthread caller([&] { waiting.set_value(server.Call("k", {})); });
  while (server.Depth() < 2) std::this_thread::yield();
  server.Close();
  auto answer = waiting.get_future();
  ASSERT_EQ(answer.wait_for(10s), std::future_status::ready) << "a queued caller was left waiting";
  const Status queued = answer.get();
  ASSERT_FALSE(queued.ok());
  EXPECT_EQ(queued.error(), "server closed");
  const Status late = server.Call("k", {});
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error(), "server closed");
  server.Post("k", {});
  CallServer::Item item;
  EXPECT_FALSE(server.TryTake(&item));
  EXPECT_EQ(runs.load(), 0);
}

TEST(CallServerTest, FullQueueBlocksThePosterUntilOneIsTaken) {
  CallServer server(2);
  server.Register("k", [](const Args&) {});
  server.Post("k", {});
  server.Post("k", {});
  std::atomic<pid_t> posterTid{0};
  std::atomic<bool> posted{false};
  std::jthread poster([&] {
    posterTid = ::gettid();
    server.Post("k", {});
    posted = true;
  });
  // Asleep once it waits in Post, where a post into a full queue must stay; or it returned.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // Zero means the poster has not started yet. The deadline turns a poster that neither sleeps nor
  // returns into a failure instead of a hang.
  while (posterTid.load() == 0 || !(posted.load() || testing_support::Asleep(posterTid.load()))) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    std::this_thread::yield();
  }
  EXPECT_FALSE(posted.load()) << "a post into a full queue returned";
  CallServer::Item item;
  ASSERT_TRUE(server.TryTake(&item));
  poster.join();
  EXPECT_TRUE(posted.load());
  // Two queued, one taken, one added by the released poster.
  EXPECT_EQ(server.Depth(), 2u);
}

}  // namespace
}  // namespace platform
