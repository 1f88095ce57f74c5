/*
 * Drives the module through keyed calls to its call server and checks the counts, sent messages,
 * log lines and queued events that result. The fixture owns a manual clock, an event queue and the
 * module; a test sets its hooks first and then starts the thread that runs the module. A call
 * returns once its handler has run, so results can be read straight after it, while timer work has
 * to be polled for. The last test leaves the thread unstarted to get its call refused.
 */
#include "game/game_module.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "common.pb.h"
#include "game/registry.h"
#include "testing/fake_agent.h"
#include "testing/run_queued_calls.h"

namespace {

using namespace std::chrono_literals;
using MessagePtr = std::shared_ptr<google::protobuf::Message>;
using testing_support::FakeAgent;

// Polls `done` for up to 20 s of real time (the module's thread runs at its own pace).
template <typename F>
bool eventually(F done) {
  // 2000 sleeps of 10 ms make the 20 s. The condition is evaluated once more after the loop, so it
  // must stay true once reached.
  for (int i = 0; i < 2000 && !done(); ++i) std::this_thread::sleep_for(10ms);
  return done();
}

class GameModuleTest : public ::testing::Test {
 protected:
  GameModuleTest() : module_(clock_, events_) {}
  ~GameModuleTest() override {
    // A test that never called start leaves an empty jthread, and joining that would throw.
    if (!thread_.joinable()) return;
    thread_.request_stop();
    thread_.join();
  }
  void start() {
    thread_ = std::jthread([this](std::stop_token st) { module_.Run(st); });
  }
  // Waits until the handler has run on the module's thread.
  void call(const std::string& key, platform::Args args) {
    const platform::Status called = module_.ChanRPC().Call(key, std::move(args));
    // A failed assertion returns from this helper only; the test body goes on.
    ASSERT_TRUE(called.ok()) << key << ": " << called.error();
  }
  static MessagePtr loginMessage(const std::string& userId) {
    auto m = std::make_shared<ResLogin>();
    m->set_userid(userId);
    return m;
  }

  // The clock and the event queue are declared before the module built on them, so that they are
  // destroyed after it.
  platform::ManualTimerService clock_;
  events::EventChan events_;
  game::Module module_;
  std::jthread thread_;
};

TEST_F(GameModuleTest, ConnectionLifecycleThroughTheCallServer) {
  std::vector<platform::AgentPtr> closed;
  // The hook refers to the local vector, so no close may be handled once the test body has ended.
  module_.SetOnAgentClosed([&closed](const platform::AgentPtr& a) { closed.push_back(a); });
  start();
  auto agent = std::make_shared<FakeAgent>();
  call("NewAgent", {platform::AgentPtr(agent)});
  EXPECT_EQ(module_.PendingCount(), 1u);
  call("handleAuth", {loginMessage("u1"), platform::AgentPtr(agent)});
  EXPECT_EQ(module_.PendingCount(), 0u);
  EXPECT_EQ(module_.AuthedCount(), 1u);
  EXPECT_EQ(agent->SentOf<ReqLogin>().size(), 1u);
  call("CloseAgent", {platform::AgentPtr(agent)});
  EXPECT_EQ(module_.AuthedCount(), 0u);
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed[0], agent);
}

TEST_F(GameModuleTest, LoginTimeoutRunsOnTheModuleTimer) {
  start();
  auto agent = std::make_shared<FakeAgent>();
  call("NewAgent", {platform::AgentPtr(agent)});
  // The exact instant is the registry's; here the check must reach the module's thread and close.
  clock_.Advance(game::LoginTimeout);
  EXPECT_TRUE(eventually([&] { return agent->IsClosed(); }));
  // The time-out closes the agent before it lowers the count, so a closed agent may still be
  // counted for a moment; hence the second poll.
  EXPECT_TRUE(eventually([&] { return module_.PendingCount() == 0u; }));
}

TEST_F(GameModuleTest, HeartbeatIsAnsweredBeforeLogin) {
  start();
  auto agent = std::make_shared<FakeAgent>();
  for (const std::string text : {"ping", "", "anything at all"}) {
    auto m = std::make_shared<ResHeartBeat>();
    m->set_msg(text);
    testing_support::LogCapture log;
    call(platform::KeyOf<ResHeartBeat>(), {MessagePtr(m), platform::AgentPtr(agent)});
    EXPECT_EQ(log.Count("[debug  ] handleHeartBeat: " + text + "\n"), 1);
  }
  const auto answers = agent->SentOf<ReqHeartBeat>();
  ASSERT_EQ(answers.size(), 3u);
  for (const auto& a : answers) EXPECT_EQ(a.msg(), "pong");
}

TEST_F(GameModuleTest, PlayerActionBecomesEventFourOnlyForTeenPatti) {
  start();
  auto agent = std::make_shared<FakeAgent>();
  const std::pair<std::string, bool> cases[] = {
      {"teen_patti", true}, {"Teen_Patti", false}, {"teen_patti ", false}, {"", false}};
  for (const auto& [gameId, queued] : cases) {
    auto m = std::make_shared<ResPlayerOptAction>();
    m->set_gameid(gameId);
    testing_support::LogCapture log;
    call(platform::KeyOf<ResPlayerOptAction>(), {MessagePtr(m), platform::AgentPtr(agent)});
    EXPECT_TRUE(log.Lines().empty()) << "the action handler writes no line";
    ASSERT_EQ(events_.Depth(), queued ? 1u : 0u) << "'" << gameId << "'";
    if (!queued) continue;
    // Taking the event empties the queue again, so the next case starts from depth 0.
    const auto e = events_.Take();
    EXPECT_EQ(e->Type, events::EventTeenPattiPlayerOptAction);
    // Compares pointers: the event shares the message it was given.
    EXPECT_EQ(e->Data, m);
    EXPECT_EQ(e->Agent, agent);
  }
  EXPECT_TRUE(agent->Sent().empty());
}

TEST_F(GameModuleTest, CallsOffTheModuleThreadAreRefused) {
  // The module's thread is not running: the call is taken and run here, on the wrong thread.
  auto agent = std::make_shared<FakeAgent>();
  std::optional<platform::Status> result;
  module_.ChanRPC().CallAsync("NewAgent", {platform::AgentPtr(agent)},
                              [&result](platform::Status status) { result = std::move(status); });
  ASSERT_EQ(testing_support::RunQueuedCalls(module_.ChanRPC()), 1);
  ASSERT_TRUE(result.has_value());
  ASSERT_FALSE(result->ok());
  EXPECT_EQ(result->error(), "NewAgent called off the game module's thread");
  // The refusal comes before the registry is touched, so the agent was not added.
  EXPECT_EQ(module_.PendingCount(), 0u);
}

}  // namespace
