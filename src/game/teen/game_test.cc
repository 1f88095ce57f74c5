#include "game/teen/game.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "store/sqlite_backend.h"
#include "store/store.h"
#include "testing/teen_fixture.h"
#include "user/user_data.h"

namespace teen {
namespace {

using namespace std::chrono_literals;
using room::TimerPhase;
using testing_support::TeenFixture;

// The steps a table arms, filed by phase on the game's scheduler (the fixture's manual clock).
class GameTimersTest : public TeenFixture {
 protected:
  // The members below are initialized before this body runs, so the table and both agents exist by
  // now. Later tests count on u1 at seat 3 and u2 at seat 4.
  GameTimersTest() {
    enter([&](GameGuard&) {
      Seat(*room, 3, agent);
      Seat(*room, 4, other);
    });
  }

  // Arms a step of `phase` in an entry of its own; each run records its name and virtual time.
  void arm(const std::string& name, platform::Duration delay, TimerPhase phase) {
    enter([&](GameGuard& g) { g.game().After(g, delay, room, record(name), phase); });
  }
  // Arms the turn time-out of the player at `seat`.
  void armTurn(const std::string& name, platform::Duration delay, int32_t seat) {
    enter([&](GameGuard& g) {
      // The seat must be taken, because the player found there is dereferenced.
      g.game().AfterTurn(g, delay, room, *room->GetPlayerBySitPos(seat), record(name));
    });
  }
  RoomStep record(const std::string& name) {
    // `name` is captured by value, since the step runs long after the caller's string may be gone.
    return [this, name](GameGuard&, room::Room&) { runs.emplace_back(name, clock.Now()); };
  }
  std::vector<std::string> ranNames() const {
    std::vector<std::string> names;
    for (const auto& [name, at] : runs) names.push_back(name);
    return names;
  }

  std::shared_ptr<testing_support::FakeAgent> agent = LoggedIn("u1");
  std::shared_ptr<testing_support::FakeAgent> other = LoggedIn("u2");
  RoomPtr room = NewRoom();
  std::vector<std::pair<std::string, platform::Duration>> runs;
};

TEST_F(GameTimersTest, EndingAPhaseCancelsItsStepsAndNoOthers) {
  enum class End { Nothing, RoundDecided, NextRound, TurnOfSeat4, TurnOfSeat4ForAnotherPlayer, Retired };
  const struct {
    const char* name;
    End end;
    std::vector<std::string> ran;
  } cases[] = {
      {"nothing ends", End::Nothing, {"table", "round", "turn3", "turn4"}},
      {"the round is decided", End::RoundDecided, {"table", "turn3", "turn4"}},
      {"the next round begins", End::NextRound, {"table", "turn3", "turn4"}},
      {"the player at seat 4 acts", End::TurnOfSeat4, {"table", "round", "turn3"}},
      {"another player id at seat 4", End::TurnOfSeat4ForAnotherPlayer, {"table", "round", "turn3", "turn4"}},
      {"the table is retired", End::Retired, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    room = NewRoom();
    enter([&](GameGuard&) {
      Seat(*room, 3, agent);
      Seat(*room, 4, other);
    });
    runs.clear();
    const size_t before = clock.Pending();
    arm("table", 1s, TimerPhase::Table);
    arm("round", 2s, TimerPhase::Round);
    armTurn("turn3", 3s, 3);
    armTurn("turn4", 4s, 4);
    ASSERT_EQ(clock.Pending(), before + 4);
    enter([&](GameGuard& g) {
      switch (c.end) {
        case End::Nothing:
          break;
        case End::RoundDecided:
          g.game().CloseRound(g, *room);
          break;
        case End::NextRound:
          g.game().OpenRound(g, *room);
          break;
        case End::TurnOfSeat4:
          g.game().CancelTurn(g, *room, "u2", 4);
          break;
        case End::TurnOfSeat4ForAnotherPlayer:
          g.game().CancelTurn(g, *room, "u1", 4);
          break;
        case End::Retired:
          g.game().RetireRoom(g, room);
          break;
      }
    });
    // A cancelled step leaves the clock at once rather than firing into nothing.
    EXPECT_EQ(clock.Pending(), before + c.ran.size());
    EXPECT_EQ(room->timers().Armed(), c.ran.size());
    Advance(5s);
    EXPECT_EQ(ranNames(), c.ran);
    EXPECT_EQ(room->timers().Armed(), 0u);
    EXPECT_EQ(clock.Pending(), before);
  }
}

TEST_F(GameTimersTest, ADecidedRoundArmsNoRoundStepUntilTheNextRound) {
  enter([&](GameGuard& g) { g.game().CloseRound(g, *room); });
  // This step is dropped at arming. Only the table and turn steps reach the clock, hence the count
  // of 2 below.
  arm("decided", 1s, TimerPhase::Round);
  arm("table", 1s, TimerPhase::Table);
  armTurn("turn", 1s, 4);
  EXPECT_EQ(clock.Pending(), 2u) << "a round step was armed after the round was decided";
  enter([&](GameGuard& g) { g.game().OpenRound(g, *room); });
  // Due at the same moment as the two steps before it but armed last, so it runs last.
  arm("next", 1s, TimerPhase::Round);
  Advance(1s);
  EXPECT_EQ(ranNames(), (std::vector<std::string>{"table", "turn", "next"}));
}

TEST_F(GameTimersTest, ARetiredTableArmsNothing) {
  enter([&](GameGuard& g) { g.game().RetireRoom(g, room); });
  // Opening a round must not bring a retired table back to life.
  enter([&](GameGuard& g) { g.game().OpenRound(g, *room); });
  for (TimerPhase phase : {TimerPhase::Table, TimerPhase::Round}) arm("late", 0s, phase);
  armTurn("late turn", 0s, 4);
  EXPECT_EQ(clock.Pending(), 0u);
  Advance(1s);
  EXPECT_TRUE(runs.empty());
}

TEST_F(GameTimersTest, ReArmingATurnTimeOutReplacesTheEarlierOne) {
  armTurn("first", 10s, 4);
  // "first" is due at 10s. Re-arming at 4s makes "second" due at 14s, so the next 9 seconds end at
  // 13s, past the old due time but short of the new one.
  Advance(4s);
  armTurn("second", 10s, 4);
  EXPECT_EQ(ArmedTimeouts(), 1u);
  Advance(9s);
  EXPECT_TRUE(runs.empty()) << "the first arming fired although it was replaced";
  Advance(1s);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0], (std::pair<std::string, platform::Duration>{"second", 14s}));
  EXPECT_EQ(ArmedTimeouts(), 0u);
  EXPECT_EQ(clock.Pending(), 0u);
}

TEST_F(GameTimersTest, EqualDueTimesRunInArmingOrderAcrossPhases) {
  arm("round", 1s, TimerPhase::Round);
  armTurn("turn", 1s, 4);
  arm("table", 1s, TimerPhase::Table);
  // Armed fourth yet runs first: due time decides, and arming order only breaks ties.
  arm("now", 0s, TimerPhase::Table);
  enter([&](GameGuard& g) {
    // Even a delay of zero goes through the clock, so the step waits for this entry to end.
    g.game().After(g, 0s, room, record("zero"), TimerPhase::Round);
    EXPECT_TRUE(runs.empty()) << "ran inside the entry that armed it";
  });
  Advance(1s);
  EXPECT_EQ(runs, (std::vector<std::pair<std::string, platform::Duration>>{
                      {"now", 0s}, {"zero", 0s}, {"round", 1s}, {"turn", 1s}, {"table", 1s}}));
}

// The step has left the clock and waits for the game lock while an entry cancels or replaces it: it must
// not run.
TEST_F(GameTimersTest, AStepOnItsWayWhenCancelledDoesNothing) {
  enum class Then { CancelTurn, ReplaceTurn, DecideRound, Retire };
  // One table serves all passes. Retire has to come last, since a retired table would arm nothing
  // for a later pass.
  for (Then then : {Then::CancelTurn, Then::ReplaceTurn, Then::DecideRound, Then::Retire}) {
    SCOPED_TRACE(static_cast<int>(then));
    runs.clear();
    // Virtual time carries over from pass to pass, so the run time is checked relative to this
    // start.
    const platform::Duration start = clock.Now();
    std::thread fire;
    enter([&](GameGuard& g) {
      // Closing the round cancels round steps and not turn steps, so this case has to arm a round
      // step.
      if (then == Then::DecideRound) {
        g.game().After(g, 0s, room, record("old"), TimerPhase::Round);
      } else {
        g.game().AfterTurn(g, 0s, room, *room->GetPlayerBySitPos(4), record("old"));
      }
      // The thread takes the step off the clock and then blocks on the game lock, which this entry
      // holds. The cancellation below therefore falls between the two.
      fire = std::thread([this] { clock.RunDue(); });
      // A real-time limit, so that a step stuck on the clock fails the test instead of hanging it.
      const auto deadline = std::chrono::steady_clock::now() + 30s;
      while (clock.Pending() != 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
      // Inside the lambda, ASSERT leaves only the lambda, so the thread is still joined below.
      ASSERT_EQ(clock.Pending(), 0u) << "the step never left the clock";
      switch (then) {
        case Then::CancelTurn:
          g.game().CancelTurn(g, *room, "u2", 4);
          break;
        case Then::ReplaceTurn:
          g.game().AfterTurn(g, 1s, room, *room->GetPlayerBySitPos(4), record("new"));
          break;
        case Then::DecideRound:
          g.game().CloseRound(g, *room);
          break;
        case Then::Retire:
          g.game().RetireRoom(g, room);
          break;
      }
    });
    // Joined only after the entry has ended: the thread needs the lock, and waiting for it inside
    // would deadlock.
    fire.join();
    Advance(2s);
    if (then == Then::ReplaceTurn) {
      ASSERT_EQ(runs.size(), 1u);
      EXPECT_EQ(runs[0].first, "new");
      // The new step has to run at its own due time, one second after the start; a difference of
      // 0s would mean the old firing had picked it up.
      EXPECT_EQ(runs[0].second - start, 1s) << "the step on its way ran its successor's step";
    } else {
      EXPECT_TRUE(runs.empty());
    }
    // Opens the round again after the pass that decided it.
    enter([&](GameGuard& g) { g.game().OpenRound(g, *room); });
  }
}

TEST_F(GameTimersTest, ARoomFreedWithoutRetirementRunsNothing) {
  int ran = 0;
  {
    RoomPtr local = std::make_shared<room::Room>("room_local", "1", false);
    enter([&](GameGuard& g) { g.game().After(g, 1s, local, [&](GameGuard&, room::Room&) { ++ran; }); });
  }
  Advance(2s);
  EXPECT_EQ(ran, 0);
}

TEST_F(GameTimersTest, AnEntryArmsAndCancelsOnTheSchedulerWhenItEnds) {
  enter([&](GameGuard& g) {
    g.game().After(g, 1s, room, record("kept"), TimerPhase::Table);
    g.game().After(g, 2s, room, record("closed before the entry ended"), TimerPhase::Round);
    EXPECT_EQ(clock.Pending(), 0u) << "nothing reaches the scheduler inside the entry";
    EXPECT_EQ(room->timers().Armed(TimerPhase::Round), 1u) << "but the table files it at once";
    g.game().CloseRound(g, *room);
  });
  EXPECT_EQ(clock.Pending(), 1u) << "a step cancelled by the entry that armed it is never armed";
  armTurn("turn", 3s, 4);
  enter([&](GameGuard& g) {
    g.game().CancelTurn(g, *room, "u2", 4);
    EXPECT_EQ(clock.Pending(), 2u) << "a cancel waits for the entry's end too";
  });
  EXPECT_EQ(clock.Pending(), 1u);
  Advance(5s);
  EXPECT_EQ(ranNames(), std::vector<std::string>{"kept"});
}

// A clock that moves on while an entry runs, by a different amount at each read, as it does for a thread
// that is preempted between two reads.
class PreemptedScheduler final : public Scheduler {
 public:
  StepId Reserve(size_t n) override { return clock.Reserve(n); }
  void AtReserved(StepId id, platform::Duration due, std::function<void()> step) override {
    clock.ArmReservedAt(id, due, std::move(step));
  }
  void Cancel(StepId id) override { clock.Cancel(id); }
  [[nodiscard]] platform::Duration Now() const override {
    static constexpr platform::Duration kPauses[] = {3ms, 0ms, 1ms, 7ms, 0ms, 2ms};
    clock.Advance(kPauses[reads++ % std::size(kPauses)]);
    return clock.Now();
  }

  mutable platform::ManualTimerService clock;
  mutable size_t reads = 0;
};

// A table's boots are armed one per seat for the same instant: they must reach the players in dealing order
// however far the clock moves while the entry runs.
TEST(GameSchedulingTest, StepsArmedForOneInstantRunInArmingOrderWhenTheClockMovesOnDuringTheEntry) {
  PreemptedScheduler scheduler;
  Game game(testing_support::TestGameConfig(),
            std::make_unique<RobotData>(RobotData::FromLists({"Robo1"}, {"avatar_01"})),
            std::make_unique<platform::Random>(1), scheduler);
  const RoomPtr room = std::make_shared<room::Room>("room_local", "1", false);
  std::vector<int> ran;
  game.Inspect([&](GameGuard& g) {
    for (int seat : {4, 0, 1, 2, 3})
      g.game().After(g, 2300ms, room, [&ran, seat](GameGuard&, room::Room&) { ran.push_back(seat); });
    g.game().AfterEach(g, 2300ms, 0ms, 3, room,
                       [&ran](GameGuard&, room::Room&, int i) { ran.push_back(10 + i); });
  });
  scheduler.clock.Advance(3s);
  EXPECT_EQ(ran, (std::vector<int>{4, 0, 1, 2, 3, 10, 11, 12}));
}

// An entry's messages and hand-overs to other shards, carried out when the entry ends.
using GameOutcomeTest = TeenFixture;

TEST_F(GameOutcomeTest, AnEntrysMessagesGoOutWhenItEndsInOrderBeforeItsHandOvers) {
  auto a = LoggedIn("a");
  auto b = LoggedIn("b");
  std::vector<size_t> sentWhenHandedOver;
  // Stands in for the real hand-over and notes how many messages both agents had received by then.
  game->SetForward([&](size_t, std::function<void(GameGuard&)>) {
    sentWhenHandedOver.push_back(a->Sent().size() + b->Sent().size());
    return true;
  });
  enter([&](GameGuard& g) {
    ReqBet bet;
    bet.set_betamount(5);
    g.Send(a, bet);
    g.game().Forward(g, 1, [](GameGuard&) {});
    // A send to no one is not recorded, so three messages are counted below although Send is
    // called four times.
    g.Send(nullptr, ReqResult{});
    g.Send(b, ReqResult{});
    g.Send(a, ReqDealCard{});
    EXPECT_TRUE(a->Sent().empty());
    EXPECT_TRUE(sentWhenHandedOver.empty());
    ASSERT_EQ(g.outcome().Messages().size(), 3u);
    EXPECT_EQ(g.outcome().Messages()[1].to, b);
  });
  EXPECT_EQ(a->SentTypes(), (std::vector<std::string>{"ReqBet", "ReqDealCard"}));
  EXPECT_EQ(a->SentOf<ReqBet>().at(0).betamount(), 5);
  EXPECT_EQ(b->SentTypes(), std::vector<std::string>{"ReqResult"});
  // The hand-over was requested after the first send, yet it sees all three messages already
  // delivered.
  EXPECT_EQ(sentWhenHandedOver, std::vector<size_t>{3});
  // The next entry starts with an empty outcome, so nothing is sent twice.
  enter([&](GameGuard& g) { EXPECT_TRUE(g.outcome().Messages().empty()); });
  EXPECT_EQ(a->Sent().size(), 2u);
}

TEST_F(GameOutcomeTest, AnEntryThatFailsStillSendsWhatItRecorded) {
  auto a = LoggedIn("a");
  // Enter passes the exception on to its caller, but the message recorded before the throw still
  // goes out.
  EXPECT_THROW(game->Enter([&](GameGuard& g) {
    g.Send(a, ReqBet{});
    throw std::runtime_error("failed");
  }),
               std::runtime_error);
  EXPECT_EQ(a->SentTypes(), std::vector<std::string>{"ReqBet"});
}

TEST_F(GameOutcomeTest, AnEntrysChangesOfPointsGoToTheStoreWhenItEnds) {
  // A store that never starts keeps what is queued, so the test reads the queue as the entry left it.
  store::Store unstarted(std::make_unique<store::SqliteBackend>("unused.db"));
  auto a = LoggedIn("a");
  auto record = user::GetUserInfoById("a", *a);
  record->Store = &unstarted;
  enter([&](GameGuard& g) {
    g.Store(user::AddUserPoint(-50, store::PointsReason::Boot, "a", *a));
    g.Store(std::nullopt);
    g.Send(a, ReqBet{});
    EXPECT_EQ(record->Points, 950) << "the record changes at once";
    ASSERT_EQ(g.outcome().Changes().size(), 1u);
    EXPECT_EQ(g.outcome().Changes()[0].change.delta, -50);
    EXPECT_EQ(unstarted.QueuedWrites(), 0u);
  });
  EXPECT_EQ(unstarted.QueuedWrites(), 1u);
  EXPECT_EQ(a->SentTypes(), std::vector<std::string>{"ReqBet"});
  enter([&](GameGuard& g) { EXPECT_TRUE(g.outcome().Changes().empty()); });
  EXPECT_EQ(unstarted.QueuedWrites(), 1u);
}

// A series' steps run at their times, one on the scheduler at a time, each in the place among steps due at
// the same instant that it would have had if all had been armed with the first.
TEST_F(GameTimersTest, ASeriesRunsItsStepsInThePlacesOfStepsArmedWithTheFirst) {
  arm("before", 2s, TimerPhase::Table);
  const size_t before = clock.Pending();
  enter([&](GameGuard& g) {
    g.game().AfterEach(g, 1s, 500ms, 4, room, [this](GameGuard&, room::Room&, int i) {
      runs.emplace_back("series " + std::to_string(i), clock.Now());
    });
    g.game().After(g, 2s, room, record("after"), TimerPhase::Table);
  });
  EXPECT_EQ(clock.Pending(), before + 2) << "the series holds one place on the scheduler at a time";
  Advance(1s);
  EXPECT_EQ(clock.Pending(), before + 2);
  arm("later", 1s, TimerPhase::Table);  // Due at 2 s as well, armed after the series began.
  Advance(2s);
  EXPECT_EQ(runs, (std::vector<std::pair<std::string, platform::Duration>>{{"series 0", 1s},
                                                                           {"series 1", 1500ms},
                                                                           {"before", 2s},
                                                                           {"series 2", 2s},
                                                                           {"after", 2s},
                                                                           {"later", 2s},
                                                                           {"series 3", 2500ms}}));
  EXPECT_EQ(clock.Pending(), 0u);
  EXPECT_EQ(room->timers().Armed(), 0u);
}

// A series of zero gap runs its steps one after another within the same instant, before a step armed after
// it; a step may end the series' phase, and the steps after it never run.
TEST_F(GameTimersTest, ASeriesEndsWithItsPhase) {
  enter([&](GameGuard& g) {
    g.game().AfterEach(
        g, 1s, 0s, 5, room,
        [this](GameGuard& g2, room::Room& r, int i) {
          runs.emplace_back("series " + std::to_string(i), clock.Now());
          if (i == 2) g2.game().CloseRound(g2, r);
        },
        TimerPhase::Round);
    g.game().After(g, 1s, room, record("after"), TimerPhase::Table);
  });
  Advance(2s);
  EXPECT_EQ(runs, (std::vector<std::pair<std::string, platform::Duration>>{
                      {"series 0", 1s}, {"series 1", 1s}, {"series 2", 1s}, {"after", 1s}}));
  enter([&](GameGuard& g) { g.game().OpenRound(g, *room); });
  runs.clear();
  enter([&](GameGuard& g) {
    g.game().AfterEach(g, 1s, 1s, 3, room, [this](GameGuard&, room::Room&, int i) {
      runs.emplace_back("table " + std::to_string(i), clock.Now());
    });
  });
  Advance(1500ms);
  enter([&](GameGuard& g) { g.game().RetireRoom(g, room); });
  EXPECT_EQ(clock.Pending(), 0u) << "the retired table's step left the clock";
  Advance(5s);
  EXPECT_EQ(ranNames(), std::vector<std::string>{"table 0"});
}

using GameGuardDeathTest = TeenFixture;

TEST_F(GameGuardDeathTest, AnEntryBegunInsideAnotherIsReportedNotADeadlock) {
  // The fatal line goes to the log (standard output here), which a death test cannot read: that the process
  // ends at all, instead of waiting on its own lock for ever, is the point.
  EXPECT_DEATH(enter([&](GameGuard&) { enter([](GameGuard&) {}); }), "");
}

}  // namespace
}  // namespace teen
