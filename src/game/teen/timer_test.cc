/*
 * Drives the keyed timers on a virtual clock, so due times are exact and no test sleeps through a
 * delay. Arming and removing go through a game entry, which supplies the guard those calls
 * require, and callbacks append to a shared list that the tests compare with the expected ids and
 * times. One test adds a real thread to make an expiry compete with the entry for the game lock.
 */
#include "game/teen/timer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "testing/teen_fixture.h"

namespace teen {
namespace {

using namespace std::chrono_literals;
using testing_support::TeenFixture;

class TimerManagerTest : public TeenFixture {
 protected:
  // Arms `id` in an entry of its own; each run of the callback records the virtual time it ran at.
  void arm(const std::string& id, platform::Duration delay) {
    enter([&](GameGuard& g) {
      g.game().Timers().AddEvent(g, id, delay,
                                 [this, id](GameGuard&) { runs.emplace_back(id, clock.Now()); });
    });
  }
  void remove(const std::string& id) {
    enter([&](GameGuard& g) { g.game().Timers().RemoveEvent(g, id); });
  }

  std::vector<std::pair<std::string, platform::Duration>> runs;
};

TEST_F(TimerManagerTest, ReArmingReplacesTheEarlierTimer) {
  arm("A", 10s);
  Advance(4s);
  arm("A", 10s);
  // The clock now reads 13 s, past the first arming's due time of 10 s but short of the second's,
  // 4 + 10 = 14 s.
  Advance(9s);
  EXPECT_TRUE(runs.empty()) << "the first arming fired although it was replaced";
  Advance(1s);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].second, 14s);
  Advance(30s);
  EXPECT_EQ(runs.size(), 1u);
  EXPECT_EQ(game->Timers().Armed(), 0u);
}

TEST_F(TimerManagerTest, RemovedAndUnknownIds) {
  arm("A", 10s);
  arm("B", 10s);
  remove("A");
  remove("never-armed");
  EXPECT_EQ(game->Timers().Armed(), 1u);
  Advance(20s);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].first, "B");
  remove("B");  // Already run: nothing left to remove.
  EXPECT_EQ(game->Timers().Armed(), 0u);
}

TEST_F(TimerManagerTest, ZeroDelayRunsRightAfterTheArmingEntry) {
  enter([&](GameGuard& g) {
    g.game().Timers().AddEvent(g, "A", 0s, [this](GameGuard&) { runs.emplace_back("A", clock.Now()); });
    EXPECT_TRUE(runs.empty()) << "ran inside the entry that armed it";
  });
  clock.RunDue();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].second, 0s);
}

TEST_F(TimerManagerTest, IdsDifferingOnlyInTheSeatAreDifferentTimers) {
  arm("player_u1_opt_3_room_1", 5s);
  arm("player_u1_opt_4_room_1", 5s);
  remove("player_u1_opt_4_room_1");
  Advance(5s);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].first, "player_u1_opt_3_room_1");
}

// The expiry has fired and waits for the game lock while an entry removes or replaces its timer: the fired
// callback must not run.
TEST_F(TimerManagerTest, FiredExpiryWaitingForTheLockSeesTheRemoval) {
  for (bool replace : {false, true}) {
    SCOPED_TRACE(replace ? "replaced" : "removed");
    runs.clear();
    // Both passes share one clock: the second starts at 2 s, so its replacement runs at 3 s and
    // only the difference is 1 s.
    const platform::Duration start = clock.Now();
    std::thread fire;
    enter([&](GameGuard& g) {
      g.game().Timers().AddEvent(g, "A", 0s, [this](GameGuard&) { runs.emplace_back("old", clock.Now()); });
      // The expiry needs the game lock this entry holds, so it fires on another thread, which is
      // joined only after the entry ends; joining inside would deadlock.
      fire = std::thread([this] { clock.RunDue(); });
      const auto deadline = std::chrono::steady_clock::now() + 30s;
      while (clock.Pending() != 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
      // A failure returns from the lambda only, so the thread is still joined.
      ASSERT_EQ(clock.Pending(), 0u) << "the expiry never fired";
      if (replace) {
        g.game().Timers().AddEvent(g, "A", 1s, [this](GameGuard&) { runs.emplace_back("new", clock.Now()); });
      } else {
        g.game().Timers().RemoveEvent(g, "A");
      }
    });
    fire.join();
    Advance(2s);
    if (replace) {
      ASSERT_EQ(runs.size(), 1u);
      EXPECT_EQ(runs[0].first, "new");
      // A lookup by id alone would find the new entry and run it at once, giving 0 s; the
      // generation check prevents that.
      EXPECT_EQ(runs[0].second - start, 1s) << "the fired expiry ran its successor's callback";
    } else {
      EXPECT_TRUE(runs.empty());
    }
  }
}

TEST_F(TimerManagerTest, DestroyedManagerRunsNothing) {
  int ran = 0;
  {
    TimerManager local(*game, clock);
    enter([&](GameGuard& g) { local.AddEvent(g, "A", 1s, [&](GameGuard&) { ++ran; }); });
  }
  Advance(2s);
  EXPECT_EQ(ran, 0);
}

}  // namespace
}  // namespace teen
