/*
 * Drives a game registry through connects, logins, closes and elapsed time, with fake agents as
 * the connections, and checks its counts, its answers and which agents it closes. A connection
 * starts pending in connect(), becomes authenticated in login(), and leaves through rpcCloseAgent
 * or the 30-second login check. The registry arms its timers on the fixture's manual clock, so a
 * check can fall due only when a test calls Advance. User records are looked up by user id and
 * agent together, so one user can have a separate record on each connection.
 */
#include "game/registry.h"

#include <gtest/gtest.h>

#include "common.pb.h"
#include "testing/fake_agent.h"
#include "user/user_data.h"

namespace {

using namespace std::chrono_literals;
using testing_support::FakeAgent;

// The registry on the test thread, its module timer on the manual clock.
class RegistryTest : public ::testing::Test {
 protected:
  // The lambda captures the fixture and reaches clock_ only when the registry arms a timer, so the
  // fixture must stay at one address.
  RegistryTest()
      : registry_([this](platform::Duration d, std::function<void()> cb) { clock_.Arm(d, std::move(cb)); }) {}

  // The caller shares ownership, so a test can still read what was sent, and whether the agent was
  // closed, after the registry has let go of it.
  std::shared_ptr<FakeAgent> connect() {
    auto agent = std::make_shared<FakeAgent>();
    registry_.rpcNewAgent(agent);
    return agent;
  }
  // Hands the handler an already decoded message and returns nothing: the outcome has to be read
  // from the agent, the registry's counts or the log.
  void login(const std::shared_ptr<FakeAgent>& agent, const std::string& userId, const std::string& nick) {
    ResLogin m;
    m.set_userid(userId);
    m.set_nikename(nick);
    registry_.handleAuth(m, agent);
  }

  // Declared before registry_ because members are destroyed in reverse order: the clock must still
  // exist while the registry that arms timers on it is torn down.
  platform::ManualTimerService clock_;
  game::Registry registry_;
};

TEST_F(RegistryTest, LoginBindsAFreshRecordAndAnswers) {
  const std::pair<std::string, std::string> logins[] = {{"u1", "Nick"}, {"", ""}, {"用户 7", "名字"}};
  for (const auto& [userId, nick] : logins) {
    auto agent = connect();
    testing_support::LogCapture log;
    login(agent, userId, nick);

    EXPECT_TRUE(log.Contains("[debug  ] handleAuth: nikeName=" + nick + ", userId=" + userId + "\n"));
    const auto answers = agent->SentOf<ReqLogin>();
    // A fatal check, since answers[0] below would read past the end of an empty list.
    ASSERT_EQ(answers.size(), 1u) << userId;
    EXPECT_EQ(answers[0].nikename(), nick);
    EXPECT_EQ(answers[0].userid(), userId);
    EXPECT_EQ(answers[0].gamestatus(), "online");
    EXPECT_EQ(answers[0].points(), 1000);
    EXPECT_FALSE(answers[0].has_error());

    const auto record = user::GetUserInfoById(userId, *agent);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->Id, userId);
    EXPECT_EQ(record->Nickname, nick);
    EXPECT_EQ(record->Room_id, "0");
    EXPECT_EQ(record->Points, 1000);
    EXPECT_EQ(record->Status, 0);
    EXPECT_EQ(record->Teen_Patti_Room, nullptr);
    EXPECT_TRUE(record->Head_Image.empty());
  }
  // The three user ids differ, so no login replaced another. Their agents left scope without a
  // reported close, so the sessions still count.
  EXPECT_EQ(registry_.PendingCount(), 0u);
  EXPECT_EQ(registry_.AuthedCount(), 3u);
}

TEST_F(RegistryTest, TimeoutClosesOnlyAConnectionStillPending) {
  auto silent = connect();
  auto lateLogin = connect();
  auto closedEarly = connect();
  clock_.Advance(10s);
  registry_.rpcCloseAgent(closedEarly);
  clock_.Advance(19s);
  login(lateLogin, "u1", "late");  // 29 s after connecting.
  // Only silent is left: lateLogin has just been authenticated and closedEarly was forgotten at 10
  // s.
  EXPECT_EQ(registry_.PendingCount(), 1u);

  // 10 s + 19 s + 999 ms is 29.999 s, one millisecond short of the limit; the next Advance reaches
  // exactly 30 s.
  clock_.Advance(999ms);
  EXPECT_EQ(silent->CloseCount(), 0) << "closed before 30 s";
  testing_support::LogCapture log;
  clock_.Advance(1ms);
  EXPECT_EQ(silent->CloseCount(), 1);
  EXPECT_EQ(silent->CloseReasonGiven(), platform::CloseReason::LoginTimeout);
  EXPECT_EQ(log.Count("[debug  ] Connection timeout without auth, closing..."), 1);
  EXPECT_EQ(lateLogin->CloseCount(), 0);
  EXPECT_EQ(closedEarly->CloseCount(), 0) << "the gate closed it; the check must leave it alone";
  EXPECT_EQ(registry_.PendingCount(), 0u);

  // The timed-out connection can no longer log in.
  login(silent, "u2", "too late");
  EXPECT_TRUE(silent->SentOf<ReqLogin>().empty());
  EXPECT_EQ(registry_.AuthedCount(), 1u);
  EXPECT_EQ(registry_.LoginCount(), 1u);
}

TEST_F(RegistryTest, SecondLoginOnOneConnectionIsIgnored) {
  auto agent = connect();
  login(agent, "u1", "first");
  // Kept so that the pointer comparison below can tell the same record from a new one with equal
  // contents.
  const auto record = user::GetUserInfoById("u1", *agent);
  testing_support::LogCapture log;
  login(agent, "u9", "second");

  // The handler logs the message before ignoring it, so the log alone does not show that a login
  // succeeded.
  EXPECT_EQ(log.Count("handleAuth: nikeName=second, userId=u9"), 1);
  EXPECT_EQ(agent->SentOf<ReqLogin>().size(), 1u);
  EXPECT_EQ(user::GetUserInfoById("u1", *agent), record);
  EXPECT_EQ(record->Nickname, "first");
  EXPECT_EQ(registry_.AuthedCount(), 1u);
  EXPECT_EQ(agent->CloseCount(), 0);
}

TEST_F(RegistryTest, SameUserElsewhereReplacesTheOlderConnection) {
  auto x = connect();
  auto y = connect();
  login(x, "u1", "on x");
  login(y, "u1", "on y");
  EXPECT_EQ(x->CloseCount(), 1);
  EXPECT_EQ(y->CloseCount(), 0);
  ASSERT_EQ(y->SentOf<ReqLogin>().size(), 1u);
  EXPECT_EQ(y->SentOf<ReqLogin>()[0].points(), 1000);
  EXPECT_NE(user::GetUserInfoById("u1", *x), user::GetUserInfoById("u1", *y)) << "nothing is carried over";

  // X's close arrives afterwards: Y's entry stays, so a third login of u1 still finds and closes Y.
  registry_.rpcCloseAgent(x);
  // Closing by user id alone would remove Y's entry here and leave 0.
  EXPECT_EQ(registry_.AuthedCount(), 1u);
  auto z = connect();
  login(z, "u1", "on z");
  EXPECT_EQ(y->CloseCount(), 1);
  registry_.rpcCloseAgent(z);
  // Y's close was never reported, yet nothing remains: each later login took over u1's single
  // entry instead of adding one.
  EXPECT_EQ(registry_.AuthedCount(), 0u);
}

TEST_F(RegistryTest, CloseForgetsTheConnectionAndTellsTheHook) {
  std::vector<platform::AgentPtr> closed;
  registry_.SetOnAgentClosed([&closed](const platform::AgentPtr& a) { closed.push_back(a); });
  auto pending = connect();
  auto authed = connect();
  login(authed, "u1", "n");
  registry_.rpcCloseAgent(pending);
  registry_.rpcCloseAgent(authed);

  EXPECT_EQ(registry_.PendingCount(), 0u);
  EXPECT_EQ(registry_.AuthedCount(), 0u);
  ASSERT_EQ(closed.size(), 2u);
  EXPECT_EQ(closed[0], pending);
  EXPECT_EQ(closed[1], authed);
  // The record stays bound to the agent for the table logic.
  EXPECT_NE(user::GetUserInfoById("u1", *authed), nullptr);
  // A login still on its way after the close is ignored.
  login(pending, "u2", "late");
  EXPECT_TRUE(pending->SentOf<ReqLogin>().empty());
}

TEST_F(RegistryTest, TheTableLogicHearsOfACloseWhileTheSessionStillNamesTheConnection) {
  // A login of the same user that arrives while the close is handled takes the closing connection's seats
  // over as its previous connection's.
  platform::AgentPtr previousOfLogin;
  // Returning false declines to resume, so the login continues normally and next receives its one
  // ReqLogin.
  registry_.SetResume([&](const ResLogin&, const platform::AgentPtr&, const platform::AgentPtr& previous) {
    previousOfLogin = previous;
    return false;
  });
  auto closing = connect();
  auto next = connect();
  login(closing, "u1", "first");
  // The hook logs in from inside rpcCloseAgent, so the registry must tolerate being re-entered
  // while it is still handling a close.
  registry_.SetOnAgentClosed([&](const platform::AgentPtr&) { login(next, "u1", "again"); });
  registry_.rpcCloseAgent(closing);
  EXPECT_EQ(previousOfLogin, closing);
  // The close unbinds only its own session: the new one stays.
  EXPECT_EQ(registry_.AuthedCount(), 1u);
  ASSERT_EQ(next->SentOf<ReqLogin>().size(), 1u);
}

TEST_F(RegistryTest, TimerDoesNotKeepAClosedConnectionAlive) {
  std::weak_ptr<FakeAgent> weak;
  {
    auto agent = connect();
    weak = agent;
    registry_.rpcCloseAgent(agent);
  }
  // The test's own reference ended with the block, so expiry proves that neither the registry nor
  // an armed timer callback still owns the agent.
  EXPECT_TRUE(weak.expired());
  clock_.Advance(30s);  // The check of a connection that is gone does nothing.
  EXPECT_EQ(registry_.PendingCount(), 0u);
}

}  // namespace
