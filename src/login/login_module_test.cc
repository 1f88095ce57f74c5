#include "login/login_module.h"

#include <gtest/gtest.h>

#include "common.pb.h"
#include "platform/timer_service.h"
#include "testing/fake_agent.h"
#include "testing/run_queued_calls.h"

namespace {

TEST(LoginModuleTest, PassesTheLoginOnAsHandleAuth) {
  platform::ManualTimerService clock;
  platform::CallServer gameRpc(8);
  std::vector<platform::Args> auths;
  gameRpc.Register("handleAuth", [&auths](const platform::Args& args) { auths.push_back(args); });
  login::Module module(clock, gameRpc);

  auto message = std::make_shared<ResLogin>();
  message->set_userid("u1");
  message->set_nikename("Nick");
  auto agent = std::make_shared<testing_support::FakeAgent>();
  testing_support::LogCapture log;
  module.ChanRPC().Post(platform::KeyOf<ResLogin>(),
                        {std::shared_ptr<google::protobuf::Message>(message), platform::AgentPtr(agent)});
  ASSERT_EQ(testing_support::RunQueuedCalls(module.ChanRPC()), 1);
  // handleAuth ran at once, on the thread of the login, without a second queue.
  EXPECT_EQ(gameRpc.Depth(), 0u);

  ASSERT_EQ(auths.size(), 1u);
  ASSERT_EQ(auths[0].size(), 2u);
  // The same message object and agent travel on: nothing is copied or checked on the way.
  EXPECT_EQ(std::any_cast<std::shared_ptr<google::protobuf::Message>>(auths[0][0]), message);
  EXPECT_EQ(std::any_cast<platform::AgentPtr>(auths[0][1]), agent);
  EXPECT_TRUE(agent->Sent().empty());
  ASSERT_EQ(log.Count("[debug  ] loginHandler: "), 1);
  EXPECT_TRUE(log.Contains("userId: \"u1\" nikeName: \"Nick\""));
  EXPECT_TRUE(log.Contains(fmt::format("agent#{}(fake)", agent->Serial())));
}

// With a login secret only a login carrying a valid token for its user goes on; any other is answered with
// the error and closed. No token reaches the log.
TEST(LoginModuleTest, WithASecretOnlyAValidTokenLogsIn) {
  // python3 -c "import hmac,hashlib; print(hmac.new(b's3cret', b'u1.4102444800',
  // hashlib.sha256).hexdigest())"
  const std::string valid = "4102444800.1d30d6914d1dbe6e17c55247df70914d82b7ee4cf84e9ff534b21db1010f03cb";
  // The same for "u1.1700000000", long expired.
  const std::string expired = "1700000000.0e0d9c946a1a37ff661c63bd219c13cc23916f5a42000dc4d1a503f5103b9fa5";
  const struct {
    const char* name;
    std::string userId, token;
    std::string error;  // "" for a login that goes on.
  } cases[] = {
      {"valid", "u1", valid, ""},
      {"no token", "u1", "", "invalid login token"},
      {"another user's token", "u2", valid, "invalid login token"},
      {"expired", "u1", expired, "login token expired"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::ManualTimerService clock;
    platform::CallServer gameRpc(8);
    int auths = 0;
    gameRpc.Register("handleAuth", [&auths](const platform::Args&) { ++auths; });
    login::Module module(clock, gameRpc, "s3cret");
    auto message = std::make_shared<ResLogin>();
    message->set_userid(c.userId);
    message->set_token(c.token);
    auto agent = std::make_shared<testing_support::FakeAgent>();
    testing_support::LogCapture log;
    module.ChanRPC().Post(platform::KeyOf<ResLogin>(),
                          {std::shared_ptr<google::protobuf::Message>(message), platform::AgentPtr(agent)});
    ASSERT_EQ(testing_support::RunQueuedCalls(module.ChanRPC()), 1);
    for (const std::string& line : log.Lines()) {
      EXPECT_EQ(line.find("4102444800"), std::string::npos) << line;
      EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
    }
    if (c.error.empty()) {
      EXPECT_EQ(auths, 1);
      EXPECT_TRUE(agent->Sent().empty());
      EXPECT_FALSE(agent->IsClosed());
      continue;
    }
    EXPECT_EQ(auths, 0);
    const auto answers = agent->SentOf<ReqLogin>();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].error().error_msg(), c.error);
    EXPECT_EQ(answers[0].error().error_code(), login::LoginRefusedCode);
    EXPECT_TRUE(answers[0].userid().empty());
    EXPECT_TRUE(agent->IsClosed());
  }
}

}  // namespace
