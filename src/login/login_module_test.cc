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

}  // namespace
