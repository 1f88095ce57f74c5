/*
 * Checks the skeleton's run loop on a real second thread while its timers run in virtual time.
 * Each test registers any handlers, calls start(), then queues calls or moves the manual clock
 * from the test thread; promises carry results back between the threads.
 */
#include "platform/skeleton.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include "testing/fake_agent.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

// Generous: only a broken loop waits this long.
constexpr auto kWait = 10s;

class SkeletonTest : public ::testing::Test {
 protected:
  SkeletonTest() : skeleton_(clock_, 16, 16) {}
  // Returns once the new thread has reported its id, so loopThread_ is set before a test compares
  // against it. Good for one call per test, since a promise gives out its future only once.
  void start() {
    thread_ = std::jthread([this](std::stop_token st) {
      runThread_.set_value(std::this_thread::get_id());
      skeleton_.Run(st);
    });
    loopThread_ = runThread_.get_future().get();
  }

  ManualTimerService clock_;
  Skeleton skeleton_;
  std::promise<std::thread::id> runThread_;
  std::thread::id loopThread_;
  // Declared last so that it is destroyed first: its destructor requests a stop and joins while
  // the skeleton and clock used by the loop still exist.
  std::jthread thread_;
};

TEST_F(SkeletonTest, TimerCallbackRunsOnTheModuleThreadWhenDue) {
  start();
  std::promise<std::pair<std::thread::id, bool>> ran;
  skeleton_.After(3s, [&] { ran.set_value({std::this_thread::get_id(), skeleton_.OnModuleThread()}); });
  auto result = ran.get_future();
  clock_.Advance(2s);
  EXPECT_EQ(skeleton_.TimerQueueDepth(), 0u);
  EXPECT_EQ(result.wait_for(0s), std::future_status::timeout) << "fired before its delay";
  // 2s + 1s reaches the due time of 3s exactly, which already counts as due.
  clock_.Advance(1s);
  ASSERT_EQ(result.wait_for(kWait), std::future_status::ready);
  auto [thread, onModule] = result.get();
  EXPECT_EQ(thread, loopThread_);
  EXPECT_TRUE(onModule);
  EXPECT_FALSE(skeleton_.OnModuleThread());
}

TEST_F(SkeletonTest, ThrowingTimerCallbackIsLoggedAndTheLoopGoesOn) {
  testing_support::LogCapture capture;
  skeleton_.ChanRPC().Register("ping", [](const Args&) {});
  start();
  skeleton_.After(0s, [] { throw std::runtime_error("timer broke"); });
  clock_.RunDue();
  // The call is queued after the timer fired, but either order proves the loop survived.
  EXPECT_TRUE(skeleton_.ChanRPC().Call("ping", {}).ok());
  // The loop may answer the call before it runs the timer callback, so the log is polled for up to
  // kWait instead of being read once.
  for (auto deadline = std::chrono::steady_clock::now() + kWait;
       !capture.Contains("timer broke") && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(capture.Contains("[error  ] "));
  EXPECT_TRUE(capture.Contains("timer broke"));
  EXPECT_TRUE(skeleton_.ChanRPC().Call("ping", {}).ok());
}

TEST_F(SkeletonTest, StopClosesTheCallServer) {
  int runs = 0;
  skeleton_.ChanRPC().Register("k", [&](const Args&) { ++runs; });
  start();
  ASSERT_TRUE(skeleton_.ChanRPC().Call("k", {}).ok());
  thread_.request_stop();
  // After the join Run has returned, so the call server is closed and the plain int `runs` can be
  // read without a race.
  thread_.join();
  std::promise<Status> answer;
  skeleton_.ChanRPC().CallAsync("k", {}, [&](Status status) { answer.set_value(std::move(status)); });
  auto result = answer.get_future();
  ASSERT_EQ(result.wait_for(kWait), std::future_status::ready)
      << "a call to a stopped module was left waiting";
  const Status closed = result.get();
  ASSERT_FALSE(closed.ok());
  EXPECT_EQ(closed.error(), "server closed");
  skeleton_.ChanRPC().Post("k", {});
  EXPECT_EQ(skeleton_.ChanRPC().Depth(), 0u);
  EXPECT_EQ(runs, 1);
  // A module timer that fires after the stop is dropped rather than blocking the timer thread.
  bool late = false;
  skeleton_.After(0s, [&] { late = true; });
  clock_.RunDue();
  EXPECT_EQ(skeleton_.TimerQueueDepth(), 0u);
  EXPECT_FALSE(late);
}

}  // namespace
}  // namespace platform
