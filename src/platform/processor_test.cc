#include "platform/processor.h"

#include <google/protobuf/wrappers.pb.h>
#include <gtest/gtest.h>

#include <any>
#include <string>
#include <vector>

#include "testing/fake_agent.h"

namespace platform {
namespace {

using google::protobuf::StringValue;

// A processor routing StringValue to a call server whose handler records the values, and holds the agent
// again on "hold".
struct HoldTest : ::testing::Test {
  Processor processor;
  CallServer server{16};
  std::vector<std::string> handled;
  std::shared_ptr<testing_support::FakeAgent> agent = std::make_shared<testing_support::FakeAgent>();

  HoldTest() {
    (void)processor.Register(StringValue::default_instance());
    processor.SetRoute(StringValue::descriptor(), &server);
    server.Register(KeyOf<StringValue>(), [this](const Args& args) {
      const auto& m = std::any_cast<const std::shared_ptr<google::protobuf::Message>&>(args[0]);
      const std::string value = static_cast<const StringValue&>(*m).value();
      handled.push_back(value);
      if (value == "hold") processor.Hold(*agent);
    });
  }

  void route(const std::string& value) {
    auto m = std::make_shared<StringValue>();
    m->set_value(value);
    processor.Route(m, agent);
  }
};

TEST_F(HoldTest, HeldMessagesAreRoutedInArrivalOrderOnRelease) {
  route("a");
  processor.Hold(*agent);
  route("b");
  route("hold");
  route("c");
  EXPECT_EQ(handled, (std::vector<std::string>{"a"}));
  processor.Release(agent);
  // "hold" holds the agent again: "c" waits for the next release, and so does what arrives meanwhile.
  EXPECT_EQ(handled, (std::vector<std::string>{"a", "b", "hold"}));
  route("d");
  processor.Release(agent);
  route("e");
  EXPECT_EQ(handled, (std::vector<std::string>{"a", "b", "hold", "c", "d", "e"}));
}

TEST_F(HoldTest, AConnectionThatFloodsWhileHeldIsClosed) {
  processor.Hold(*agent);
  for (size_t i = 0; i < MaxHeldMessages; ++i) route(std::to_string(i));
  EXPECT_EQ(agent->CloseCount(), 0);
  route("one too many");
  EXPECT_EQ(agent->CloseCount(), 1);
  processor.Release(agent);
  ASSERT_EQ(handled.size(), MaxHeldMessages);
  EXPECT_EQ(handled.back(), std::to_string(MaxHeldMessages - 1));
}

}  // namespace
}  // namespace platform
