/*
 * Drives platform::Run inside the test process with real signals and checks the order of module
 * calls, the log lines and the threads that hooks run on. A helper thread calls Run while the test
 * thread waits on a shared journal until the modules are running, and only then sends a signal.
 * Modules write their steps to that journal from several threads, so it is locked while a run is
 * in progress. Cases that must end the process run as death tests in a child.
 */
#include "platform/module.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/logger.h"
#include "testing/fake_agent.h"

namespace platform {
namespace {

using ::testing::ElementsAre;

// Shared by the modules and the test thread. `running` only grows, so each run needs a fresh
// journal. Once Run has returned and its caller is joined, the module threads are gone too and the
// events can be read without the lock.
struct Journal {
  std::mutex mu;
  std::vector<std::string> events;  // Guarded by mu.
  std::thread::id initThread;       // Guarded by mu.
  std::thread::id runCaller;        // Guarded by mu.
  int running = 0;                  // Guarded by mu.
  std::condition_variable allRunning;

  void Add(std::string e) {
    std::lock_guard lock(mu);
    events.push_back(std::move(e));
  }
};

class RecordingModule final : public Module {
 public:
  RecordingModule(std::string name, Journal& j, bool failDestroy = false)
      : name_(std::move(name)), j_(j), failDestroy_(failDestroy) {}
  void OnInit() override {
    std::lock_guard lock(j_.mu);
    j_.events.push_back("init " + name_);
    j_.initThread = std::this_thread::get_id();
  }
  // Counts itself in before parking, which is what lets the test thread go on. The predicate is
  // never true and nobody notifies `cv`, so only a stop request ends the wait. "stopped" is
  // recorded before the thread ends, and since Run joins the thread before OnDestroy, it comes
  // ahead of "destroy" for the same module.
  void Run(std::stop_token closeSig) override {
    {
      std::lock_guard lock(j_.mu);
      ++j_.running;
    }
    j_.allRunning.notify_all();
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    cv.wait(lock, closeSig, [] { return false; });
    j_.Add("stopped " + name_);
  }
  // The event is recorded before the throw, so a failing module still shows in the journal.
  void OnDestroy() override {
    j_.Add("destroy " + name_);
    if (failDestroy_) throw std::runtime_error("cleanup of " + name_ + " failed");
  }
  [[nodiscard]] std::string Name() const override { return name_; }

 private:
  const std::string name_;
  Journal& j_;
  const bool failDestroy_;
};

class RunTest : public ::testing::Test {
 protected:
  // Run may change the level of the process-wide logger, which would otherwise carry over into the
  // next test.
  void TearDown() override { log::ResetToStartup(); }

  // Runs the modules on a helper thread and sends SIGINT once every module's Run has begun (and
  // `beforeInterrupt` has returned).
  int runUntilInterrupted(const FrameworkSettings& settings, const std::vector<Module*>& modules,
                          const std::function<void()>& beforeInterrupt = {}) {
    int status = -1;
    std::thread runner([&] {
      {
        // Stored before Run is entered, so that OnInit and the hooks can be compared with this
        // thread.
        std::lock_guard lock(journal_.mu);
        journal_.runCaller = std::this_thread::get_id();
      }
      status = platform::Run(settings, modules, nullptr);
    });
    {
      // Run installs its signal handling before it starts any module, so once all are counted a
      // signal can no longer hit the default action and kill the test process. There is no
      // timeout: a module that never starts hangs the test here.
      std::unique_lock lock(journal_.mu);
      journal_.allRunning.wait(lock, [&] { return journal_.running == static_cast<int>(modules.size()); });
    }
    // The journal lock is released by now, so the callback may take it. SIGINT follows even when
    // an assertion in the callback fails, because ASSERT only returns from the callback; the
    // runner can therefore always be joined.
    if (beforeInterrupt) beforeInterrupt();
    ::kill(::getpid(), SIGINT);
    runner.join();
    return status;
  }

  Journal journal_;
};

TEST_F(RunTest, StartsInOrderAndStopsInReverseOnInterrupt) {
  // "game" throws from OnDestroy to show that login and gate, which come after it in reverse
  // order, are still destroyed.
  RecordingModule gate("gate", journal_), login("login", journal_), game("game", journal_, true),
      hall("hall", journal_);
  testing_support::LogCapture capture;

  EXPECT_EQ(runUntilInterrupted({}, {&gate, &login, &game, &hall}), 0);

  EXPECT_THAT(journal_.events, ElementsAre("init gate", "init login", "init game", "init hall",
                                           "stopped hall", "destroy hall", "stopped game", "destroy game",
                                           "stopped login", "destroy login", "stopped gate", "destroy gate"));
  EXPECT_EQ(journal_.initThread, journal_.runCaller) << "OnInit ran off the thread that called Run";
  std::vector<std::string> framework;
  // Reduces the captured lines to the known texts, in log order. The failure line reads "module
  // game destroy failed: ...", which does not contain "module game destroyed", so it counts only
  // as "cleanup of game failed".
  for (const std::string& line : capture.Lines()) {
    for (const char* text : {"server starting", "closing down (signal: interrupt)", "module hall destroyed",
                             "module game destroyed", "module login destroyed", "module gate destroyed",
                             "cleanup of game failed"}) {
      if (line.find(text) != std::string::npos) framework.push_back(text);
    }
  }
  EXPECT_THAT(framework,
              ElementsAre("server starting", "closing down (signal: interrupt)", "module hall destroyed",
                          "cleanup of game failed", "module game destroyed", "module login destroyed",
                          "module gate destroyed"));
  EXPECT_TRUE(capture.Contains("[error  ] module game destroy failed: cleanup of game failed"));
}

TEST_F(RunTest, ConfiguredLevelAppliesBeforeTheModulesStart) {
  RecordingModule only("only", journal_, true);
  testing_support::LogCapture capture;
  FrameworkSettings settings;
  // Upper case also exercises the case-blind parse. At this level the release line "server
  // starting" is dropped, provided the level is set before it is written; the failing destroy
  // supplies the one line that remains.
  settings.logLevel = "ERROR";
  EXPECT_EQ(runUntilInterrupted(settings, {&only}), 0);
  auto lines = capture.Lines();
  ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
  EXPECT_NE(lines[0].find("[error  ] module only destroy failed"), std::string::npos);
}

TEST_F(RunTest, EveryHangupRunsTheHookOnTheCallersThreadAndTheRunGoesOn) {
  RecordingModule only("only", journal_);
  std::mutex mu;
  std::condition_variable called;
  std::vector<std::thread::id> hookThreads;  // Guarded by mu.
  FrameworkSettings settings;
  // Run calls this on the runner thread while the test thread waits, hence the lock around the
  // list.
  settings.onHangup = [&] {
    {
      std::lock_guard lock(mu);
      hookThreads.push_back(std::this_thread::get_id());
    }
    called.notify_all();
  };
  testing_support::LogCapture capture;

  EXPECT_EQ(runUntilInterrupted(settings, {&only},
                                [&] {
                                  // One at a time: two SIGHUPs pending together are one signal.
                                  for (size_t want = 1; want <= 2; ++want) {
                                    ::kill(::getpid(), SIGHUP);
                                    std::unique_lock lock(mu);
                                    // The wait is bounded so that a lost hang-up fails with a
                                    // message instead of hanging.
                                    ASSERT_TRUE(called.wait_for(lock, std::chrono::seconds(10),
                                                                [&] { return hookThreads.size() == want; }))
                                        << "hang-up " << want << " did not reach the hook";
                                  }
                                  std::lock_guard lock(journal_.mu);
                                  EXPECT_THAT(journal_.events, ElementsAre("init only"))
                                      << "a hang-up stopped the run";
                                }),
            0);

  EXPECT_THAT(journal_.events, ElementsAre("init only", "stopped only", "destroy only"));
  std::lock_guard lock(mu);
  // Both calls must have come from the thread that called Run, not from the test thread that sent
  // the signals.
  EXPECT_EQ(hookThreads, std::vector<std::thread::id>(2, journal_.runCaller));
  EXPECT_EQ(capture.Count("closing down (signal: interrupt)"), 1);
}

// Prints to stderr because that is the output a death test matches; a child that got as far as
// OnInit gives itself away by this text.
class PrintingModule final : public Module {
 public:
  void OnInit() override { std::fputs("module initialised\n", stderr); }
  void Run(std::stop_token) override {}
  void OnDestroy() override {}
  [[nodiscard]] std::string Name() const override { return "printing"; }
};

TEST(RunDeathTest, UnknownLevelEndsStartUpBeforeAnyModule) {
  // The threadsafe style runs the test binary anew for the child instead of relying on a bare
  // fork, which matters in a process that has used threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  PrintingModule m;
  FrameworkSettings settings;
  // Not a level name, so the fatal line ends the child with status 1 before OnInit.
  settings.logLevel = "verbose";
  EXPECT_EXIT(platform::Run(settings, {&m}, nullptr), ::testing::ExitedWithCode(1),
              ::testing::Not(::testing::HasSubstr("initialised")));
  settings.logLevel = "debug";
  // The level is valid this time; the log file cannot be created in a directory that does not
  // exist, which is fatal at the same point.
  settings.logPath = "/nonexistent-log-dir/below";
  EXPECT_EXIT(platform::Run(settings, {&m}, nullptr), ::testing::ExitedWithCode(1),
              ::testing::Not(::testing::HasSubstr("initialised")));
}

// Servers without a hang-up hook are ended by SIGHUP as before the framework knew of it.
TEST(RunDeathTest, WithoutAHookHangupKeepsItsDefaultAction) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Journal journal;
        RecordingModule only("only", journal);
        std::thread sender([&journal] {
          {
            // Waiting for the module means Run has already set up its signals, so death by SIGHUP
            // shows that Run left it alone, not that the signal came too early.
            std::unique_lock lock(journal.mu);
            journal.allRunning.wait(lock, [&] { return journal.running == 1; });
          }
          ::kill(::getpid(), SIGHUP);
          // Reached only when SIGHUP was caught: the run then ends, and the exit below fails the test.
          std::this_thread::sleep_for(std::chrono::seconds(5));
          ::kill(::getpid(), SIGINT);
        });
        (void)platform::Run({}, {&only}, nullptr);
        sender.join();
        std::exit(0);
      },
      ::testing::KilledBySignal(SIGHUP), "");
}

}  // namespace
}  // namespace platform
