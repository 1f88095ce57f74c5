/*
 * Drives real shard threads and checks where, when and in what order their timers run, and how a
 * pool hands out and joins its shards. The fixture starts two shards before each test body and
 * joins them after it. A test arms timers from its own thread or from a function posted to a
 * shard, and a callback reports back through a promise. Waiting on that promise's future also
 * makes the locals the callback wrote readable on the test's thread.
 */
#include "platform/shard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace platform {
namespace {

using namespace std::chrono_literals;

// Waits for a future with a generous bound, so that a fault fails the test instead of hanging it.
template <typename T>
T await(std::future<T>& f) {
  EXPECT_EQ(f.wait_for(20s), std::future_status::ready);
  return f.get();
}

class ShardTest : public ::testing::Test {
 protected:
  ShardTest() : pool_(2) { pool_.Start(); }
  ~ShardTest() override { pool_.Join(); }

  // Runs `fn` on shard `i` and waits for its result.
  template <typename F>
  auto onShard(size_t i, F fn) {
    std::promise<decltype(fn())> done;
    auto f = done.get_future();
    // The references stay valid because this frame waits for the result. `fn` must return a value,
    // and a call from shard `i`'s own thread would wait for work only that thread can run.
    pool_.At(i).Post([&] { done.set_value(fn()); });
    return await(f);
  }

  ShardPool pool_;
};

TEST_F(ShardTest, TimersFireOnTheShardInDueOrderThenArmingOrder) {
  Shard& shard = pool_.At(1);
  std::string order;
  std::promise<void> last;
  auto done = last.get_future();
  std::vector<bool> onThread;
  auto note = [&](const char* what) {
    order += what;
    onThread.push_back(shard.OnThread() && Shard::Current() == &shard);
  };
  // Arming on the shard's own thread means that no timer can fire until all six are queued.
  onShard(1, [&] {
    shard.Timers().Arm(30ms, [&] {
      note("c");
      last.set_value();
    });
    shard.Timers().Arm(10ms, [&] { note("a"); });
    // Zero and negative delays are due at once, after what is already queued.
    for (const char* name : {"b1", "b2", "b3"}) shard.Timers().Arm(0ms, [&, name] { note(name); });
    // Expected after b3, so a negative delay has to count as zero: a due time five seconds in the
    // past would sort b4 first.
    shard.Timers().Arm(-5s, [&] { note("b4"); });
    return true;
  });
  await(done);
  EXPECT_EQ(order, "b1b2b3b4ac");
  EXPECT_EQ(onThread, std::vector<bool>(6, true));
  EXPECT_EQ(shard.Timers().Pending(), 0u);
}

TEST_F(ShardTest, ATimerArmedUnderAReservedIdFiresOnTheShardAndIsCancelledByIt) {
  Shard& shard = pool_.At(1);
  const TimerService::TimerId first = shard.Timers().Reserve(2);
  std::promise<bool> fired;
  // The due time is absolute on the shard's clock, hence Now() plus the delay. The ids are used in
  // reverse order.
  shard.Timers().ArmReservedAt(first + 1, shard.Timers().Now() + 1h, [] {});
  shard.Timers().ArmReservedAt(first, shard.Timers().Now() + 10ms,
                               [&] { fired.set_value(shard.OnThread()); });
  auto f = fired.get_future();
  EXPECT_TRUE(await(f)) << "armed from another thread, it fires on the shard";
  EXPECT_EQ(shard.Timers().Pending(), 1u);
  EXPECT_TRUE(shard.Timers().Cancel(first + 1));
  EXPECT_EQ(shard.Timers().Pending(), 0u);
}

TEST_F(ShardTest, TimersArmedFromAnotherThreadAndCancelled) {
  Shard& shard = pool_.At(0);
  std::promise<bool> fired;
  auto f = fired.get_future();
  bool cancelledRan = false;
  const auto cancelled = shard.Timers().Arm(5ms, [&] { cancelledRan = true; });
  EXPECT_TRUE(shard.Timers().Cancel(cancelled));
  EXPECT_FALSE(shard.Timers().Cancel(cancelled));
  // An earlier timer armed from outside the shard still wakes it before a later one.
  shard.Timers().Arm(1h, [] {});
  shard.Timers().Arm(10ms, [&] { fired.set_value(shard.OnThread()); });
  EXPECT_TRUE(await(f));
  // Read on the shard, the only thread that could have written it. Its 5ms due time precedes the
  // 10ms one, so an uncancelled timer would have run by now.
  EXPECT_FALSE(onShard(0, [&] { return cancelledRan; }));
  EXPECT_EQ(shard.Timers().Pending(), 1u);
}

TEST_F(ShardTest, AThrowingTimerNeitherStopsTheShardNorStaysArmed) {
  Shard& shard = pool_.At(0);
  std::atomic<bool> threw{false};
  std::promise<bool> next;
  auto f = next.get_future();
  // fireDueOnThread has no handler of its own, so an exception that got past RunTimerCallback
  // would leave the thread's function and terminate the process.
  shard.Timers().Arm(0ms, [&] {
    threw = true;
    throw std::runtime_error("boom");
  });
  shard.Timers().Arm(1ms, [&] { next.set_value(threw.load() && shard.OnThread()); });
  EXPECT_TRUE(await(f)) << "the next timer fires on the shard, after the one that threw";
  EXPECT_EQ(shard.Timers().Pending(), 0u);
  EXPECT_TRUE(onShard(0, [] { return true; })) << "the shard still runs what is posted to it";
}

TEST_F(ShardTest, ABusyShardNeverHoldsBackAnotherShardsTimers) {
  // Shard 0 is kept busy until shard 1's timer has fired: were both on one thread, this would never end.
  std::promise<void> otherFired;
  auto fired = otherFired.get_future();
  std::promise<bool> busyDone;
  auto busy = busyDone.get_future();
  pool_.At(0).Timers().Arm(0ms,
                           [&] { busyDone.set_value(fired.wait_for(20s) == std::future_status::ready); });
  pool_.At(1).Timers().Arm(20ms, [&] { otherFired.set_value(); });
  EXPECT_TRUE(await(busy));
}

TEST(ShardPoolTest, HandsOutShardsInTurn) {
  ShardPool pool(3);
  std::vector<size_t> got;
  // Next only advances a counter modulo the pool's size, so the pool need not be started.
  for (int i = 0; i < 6; ++i) got.push_back(pool.Next().Index());
  EXPECT_EQ(got, (std::vector<size_t>{0, 1, 2, 0, 1, 2}));
  EXPECT_GE(ShardPool::DefaultShards(), 1u);
  EXPECT_EQ(ShardPool(0).Size(), 1u);
  EXPECT_EQ(Shard::Current(), nullptr);
}

TEST(ShardPoolTest, JoinDropsTimersThatHaveNotFired) {
  bool ran = false;
  {
    ShardPool pool(1);
    pool.Start();
    pool.At(0).Timers().Arm(1h, [&] { ran = true; });
    // The pool's destructor joins again, which is harmless once the thread is no longer joinable.
    pool.Join();
  }
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace platform
