/*
 * Drives the hall through its call server with a fake agent. The fixture posts a message under its
 * type's key and runs the queued call on the test's own thread, then the tests look at the event
 * queue, the log and what the agent was sent. The last test uses a queue of one place and a second
 * thread, because there the handler is meant to block.
 */
#include "hall/hall_module.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>

#include "common.pb.h"
#include "platform/timer_service.h"
#include "testing/fake_agent.h"
#include "testing/run_queued_calls.h"

namespace {

using namespace std::chrono_literals;
using MessagePtr = std::shared_ptr<google::protobuf::Message>;

// Returns the base pointer type, so that one table can hold makers for different message types
// that share a `gameid` field.
template <typename M>
MessagePtr withGameId(const std::string& gameId) {
  auto m = std::make_shared<M>();
  m->set_gameid(gameId);
  return m;
}

class HallTest : public ::testing::Test {
 protected:
  // The module keeps references to the clock and the queue; both are declared before it, so they
  // are built first and destroyed last.
  HallTest() : module_(clock_, events_) {}

  // Delivers the message as the gate does and runs the handler on this thread.
  void deliver(const MessagePtr& m) {
    module_.ChanRPC().Post(platform::KeyOf(*m), {m, platform::AgentPtr(agent_)});
    // Exactly one call must have run. An unregistered type would give another count, which would
    // otherwise look like a handler that does nothing.
    ASSERT_EQ(testing_support::RunQueuedCalls(module_.ChanRPC()), 1) << m->GetTypeName() << " has no handler";
  }
  // The serial differs from agent to agent, so the expected text is computed from the fixture's
  // agent.
  std::string agentText() const { return fmt::format("agent#{}(fake)", agent_->Serial()); }

  platform::ManualTimerService clock_;
  events::EventChan events_;
  hall::Module module_;
  std::shared_ptr<testing_support::FakeAgent> agent_ = std::make_shared<testing_support::FakeAgent>();
};

TEST_F(HallTest, OnlyTheExactGameIdMakesAnEvent) {
  struct Producer {
    std::function<MessagePtr(const std::string&)> make;
    events::EventType type;
  };
  const Producer producers[] = {
      {withGameId<ResGameInfo>, events::EventTeenPattiGameInfo},
      {withGameId<ResJoinRoom>, events::EventJoinTeenPattiRoom},
      {withGameId<ReqLeaveRoom>, events::EventLeaveTeenPattiRoom},
  };
  // One exact id and four near misses: other case, a trailing space, empty, a leading space. With
  // three producers that makes 15 deliveries, 3 of them queued.
  const std::pair<std::string, bool> gameIds[] = {
      {"teen_patti", true}, {"Teen_Patti", false},  {"teen_patti ", false},
      {"", false},          {" teen_patti", false},
  };
  for (const Producer& p : producers) {
    for (const auto& [gameId, queued] : gameIds) {
      const MessagePtr m = p.make(gameId);
      deliver(m);
      // The depth is absolute, not a difference: it works because a queued event is taken out
      // again before the next delivery.
      ASSERT_EQ(events_.Depth(), queued ? 1u : 0u) << m->GetTypeName() << " '" << gameId << "'";
      if (!queued) continue;
      const auto e = events_.Take();
      EXPECT_EQ(e->Type, p.type);
      EXPECT_EQ(e->Data, m) << "the event carries the delivered message itself";
      EXPECT_EQ(e->Agent, agent_);
    }
  }
  EXPECT_TRUE(agent_->Sent().empty()) << "the hall never answers by itself";
}

TEST_F(HallTest, TraceLines) {
  auto enter = std::make_shared<EnterHall>();
  enter->set_userid("u1");
  auto leave = std::make_shared<LeaveHall>();
  leave->set_userid("u2");
  const std::string a = agentText();
  // An empty expected line means that the handler must log nothing. The ids x, y and z match no
  // game, so these deliveries leave the queue empty.
  const std::pair<MessagePtr, std::string> cases[] = {
      {enter, "enterHallHandler, msg: userId: \"u1\", agent: " + a},
      {leave, "leaveHallHandler, msg: userId: \"u2\", agent: " + a},
      {std::make_shared<PlayList>(), "playListHandler"},
      {std::make_shared<Shop>(), "shopHandler"},
      {withGameId<ResGameInfo>("x"), "reqGameInfoHandler, msg: gameId: \"x\", agent: " + a},
      {withGameId<ResJoinRoom>("y"), "joinRoomHandler, msg: gameId: \"y\", agent: " + a},
      {withGameId<ReqLeaveRoom>("z"), ""},
  };
  for (const auto& [m, line] : cases) {
    testing_support::LogCapture log;
    deliver(m);
    const auto lines = log.Lines();
    if (line.empty()) {
      EXPECT_TRUE(lines.empty()) << m->GetTypeName();
    } else {
      ASSERT_EQ(lines.size(), 1u) << m->GetTypeName();
      // Skips the 20 characters in front of the level tag and compares the rest exactly, line end
      // included.
      EXPECT_EQ(lines[0].substr(20), "[debug  ] " + line + "\n");
    }
  }
  EXPECT_EQ(events_.Depth(), 0u);
  EXPECT_TRUE(agent_->Sent().empty());
}

// With the queue full the hall's thread waits in the put; the game-info line comes before it, the join line
// only once the queue has room.
TEST(HallQueueTest, FullQueueHoldsTheHandlerAndOrdersItsLine) {
  struct Case {
    MessagePtr message;
    std::string line;
    bool lineBeforePut;
  };
  const Case cases[] = {
      {withGameId<ResGameInfo>("teen_patti"), "reqGameInfoHandler", true},
      {withGameId<ResJoinRoom>("teen_patti"), "joinRoomHandler", false},
  };
  for (const Case& c : cases) {
    platform::ManualTimerService clock;
    // Room for one event, taken up by the placeholder put below, so that the handler's own put has
    // to wait.
    events::EventChan chan(1);
    hall::Module module(clock, chan);
    ASSERT_TRUE(chan.Put(events::Event{events::EventGetTeenPattiRoomId, nullptr, nullptr}));
    testing_support::LogCapture log;
    module.ChanRPC().Post(platform::KeyOf(*c.message),
                          {c.message, platform::AgentPtr(std::make_shared<testing_support::FakeAgent>())});
    // Runs on a second thread, since the blocked handler would otherwise stop this one from making
    // room.
    auto handled = std::async(std::launch::async,
                              [&module] { return testing_support::RunQueuedCalls(module.ChanRPC()); });

    // A time-out is the wanted result here: after 100 ms the handler must still be waiting.
    EXPECT_EQ(handled.wait_for(100ms), std::future_status::timeout) << c.line << " did not wait for room";
    if (c.lineBeforePut) {
      EXPECT_EQ(log.Count(c.line), 1);
    } else {
      EXPECT_EQ(log.Count(c.line), 0);
    }
    // Taking the placeholder frees the one place and lets the handler finish; the 30 s below are
    // just an upper bound.
    ASSERT_EQ(chan.Take()->Type, events::EventGetTeenPattiRoomId);
    ASSERT_EQ(handled.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(handled.get(), 1);
    EXPECT_EQ(log.Count(c.line), 1);
    EXPECT_EQ(chan.Take()->Data, c.message);
  }
}

}  // namespace
