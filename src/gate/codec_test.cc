// The catalogue on the wire: decoding limits, the round trip of every registered type, explicit presence, and
// the routing table.
#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "common.pb.h"
#include "gate/router.h"
#include "msg/msg.h"
#include "testing/fake_agent.h"

namespace gate {
namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;

// Appends byte by byte, so 0x00 is kept as data; a string made from a C literal would end at the
// first zero.
std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s.push_back(static_cast<char>(v));
  return s;
}

// The span only views `data`, which therefore has to outlive the call.
platform::Result<std::shared_ptr<Message>> decode(const std::string& data) {
  return msg::Processor().Decode(std::span(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
}

TEST(CodecTest, DecodeLimits) {
  struct Case {
    std::string data;
    const char* type;   // Decoded type, or null when decoding fails.
    const char* error;  // The start of the failure text.
  };
  // The first two bytes are the message id, high byte first, and the rest is the protobuf body; an
  // empty body is valid. Id 27 is the first one past the registered 0 to 26. In the bodies, 0x0a
  // opens field 1 with a length: 5 is promised but one byte follows. 0xc3 begins a two-byte UTF-8
  // character that 0x28 cannot finish. 0x78 is 15 * 8 + 0, field 15 as a varint.
  const Case cases[] = {
      {"", nullptr, "protobuf data too short"},
      {bytes({0x00}), nullptr, "protobuf data too short"},
      {bytes({0x00, 26}), "SiteShowRequest", ""},
      {bytes({0x00, 27}), nullptr, "message id 27 not registered"},
      {bytes({0xff, 0xff}), nullptr, "message id 65535 not registered"},
      {bytes({0x00, 22, 0x0a, 0x05, 'a'}), nullptr, "proto:"},               // Body cut short.
      {bytes({0x00, 22, 0x0a, 0x02, 0xc3, 0x28}), nullptr, "proto:"},        // String field not UTF-8.
      {bytes({0x00, 22, 0x78, 0x01, 0x0a, 0x01, 'p'}), "ResHeartBeat", ""},  // Unknown field 15 ignored.
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.data));
    auto m = decode(c.data);
    if (c.type == nullptr) {
      ASSERT_FALSE(m.ok());
      // rfind from position 0 matches only at the start, so the decoder's wording after the prefix
      // is left open.
      EXPECT_EQ(m.error().rfind(c.error, 0), 0u) << m.error();
    } else {
      ASSERT_TRUE(m.ok()) << m.error();
      EXPECT_EQ((*m)->GetTypeName(), c.type);
    }
  }
}

// Gives every top-level field of `m` a non-default value derived from `seed`.
void fill(Message* m, int seed) {
  const auto* d = m->GetDescriptor();
  const auto* r = m->GetReflection();
  for (int i = 0; i < d->field_count(); ++i) {
    const FieldDescriptor* f = d->field(i);
    // The + 1 keeps the value from being 0 for seed 0 and the first field; a zero could be lost on
    // the wire unnoticed.
    const int v = seed + i + 1;
    if (f->is_repeated()) {
      // A repeated message field gets one filled element, while repeated scalars stay empty. The
      // recursion has no depth limit, so a message type that contains itself would never finish.
      if (f->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) fill(r->AddMessage(m, f), v);
      continue;
    }
    switch (f->cpp_type()) {
      case FieldDescriptor::CPPTYPE_INT32:
        r->SetInt32(m, f, -v);
        break;
      case FieldDescriptor::CPPTYPE_INT64:
        // Shifted past 32 bits, so a cut to 32 bits would show: v = 1 gives 8589934592.
        r->SetInt64(m, f, int64_t{v} << 33);
        break;
      case FieldDescriptor::CPPTYPE_BOOL:
        r->SetBool(m, f, true);
        break;
      case FieldDescriptor::CPPTYPE_STRING:
        // The letter ä takes two bytes in UTF-8, so lengths counted in characters would fail.
        r->SetString(m, f, "väl" + std::to_string(v));
        break;
      case FieldDescriptor::CPPTYPE_ENUM:
        r->SetEnumValue(m, f, 1);
        break;
      case FieldDescriptor::CPPTYPE_MESSAGE:
        fill(r->MutableMessage(m, f), v);
        break;
      default:
        // A field of a new kind must fail here; left unset, it would pass the round trip without
        // being tested.
        FAIL() << "field type not covered: " << f->full_name();
    }
  }
}

TEST(CodecTest, EveryRegisteredTypeSurvivesTheRoundTrip) {
  const auto& p = msg::Processor();
  // Registering another message means raising this figure. The loop relies on ids running from 0
  // without gaps.
  ASSERT_EQ(p.Count(), 27u);
  for (uint16_t id = 0; id < p.Count(); ++id) {
    const Message* prototype =
        google::protobuf::MessageFactory::generated_factory()->GetPrototype(p.TypeAt(id));
    std::unique_ptr<Message> original(prototype->New());
    fill(original.get(), id);
    SCOPED_TRACE(original->ShortDebugString());
    std::string wire;
    ASSERT_TRUE(p.Encode(*original, &wire).ok());
    ASSERT_GE(wire.size(), 2u);
    // Checks the id by hand, high byte first, as an encoder and decoder that both swapped the
    // bytes would still agree with each other.
    EXPECT_EQ((static_cast<uint8_t>(wire[0]) << 8) | static_cast<uint8_t>(wire[1]), id);
    auto back = decode(wire);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(*original, **back));
  }
}

TEST(CodecTest, ExplicitPresenceEncodesSetZeros) {
  ReqDealCard card;
  card.set_sitpos(0);
  card.set_index(0);
  ReqPlayerAction action;
  action.set_sitpos(0);
  std::string wire;
  ASSERT_TRUE(msg::Processor().Encode(card, &wire).ok());
  // Both zeros are written because the fields track presence: 0x08 0x00 is field 1 and 0x10 0x00
  // is field 2, after id 13.
  EXPECT_EQ(wire, bytes({0x00, 13, 0x08, 0x00, 0x10, 0x00}));
  auto decoded = decode(wire);
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  auto back = std::static_pointer_cast<ReqDealCard>(*decoded);
  EXPECT_TRUE(back->has_sitpos());
  EXPECT_TRUE(back->has_index());

  wire.clear();
  ASSERT_TRUE(msg::Processor().Encode(action, &wire).ok());
  // This sitpos has no explicit presence, so a zero is left out and only id 14 remains; the
  // receiver reads the missing field as 0.
  EXPECT_EQ(wire, bytes({0x00, 14}));
}

TEST(RouterTest, EachClientMessageReachesItsModule) {
  // A copy of the catalogue, so the routes point at servers that live only in this test.
  platform::Processor p;
  // Registering in the catalogue's order gives each type the same id in the copy.
  for (uint16_t id = 0; id < msg::Processor().Count(); ++id) {
    p.Register(
        *google::protobuf::MessageFactory::generated_factory()->GetPrototype(msg::Processor().TypeAt(id)));
  }
  platform::CallServer login(100), hall(100), game(100);
  const std::map<std::string, platform::CallServer*> servers{
      {"login", &login}, {"hall", &hall}, {"game", &game}};
  // Every module would take every type; the routes pick one, and it runs at once on the caller's thread.
  std::vector<std::pair<std::string, std::string>> reached;  // (module, key)
  auto agent = std::make_shared<testing_support::FakeAgent>();
  for (auto& [name, server] : servers) {
    for (uint16_t id = 0; id < p.Count(); ++id) {
      const std::string key = p.TypeAt(id)->full_name();
      // The module name and key are copied into the handler because both loop variables are gone
      // by the time a message is routed.
      server->Register(key, [&reached, &agent, module = name, key](const platform::Args& args) {
        EXPECT_EQ(std::any_cast<platform::AgentPtr>(args[1]), agent);
        reached.emplace_back(module, key);
      });
    }
  }
  InstallRoutes(p, login, hall, game);

  // Types absent from this map must reach no module, so a new route needs an entry here.
  const std::map<std::string, std::string> expected{
      {"ResLogin", "login"},    {"ResGameInfo", "hall"},  {"ResJoinRoom", "hall"},
      {"EnterHall", "hall"},    {"LeaveHall", "hall"},    {"PlayList", "hall"},
      {"Shop", "hall"},         {"ReqLeaveRoom", "hall"}, {"ResPlayerOptAction", "game"},
      {"ResHeartBeat", "game"},
  };
  for (uint16_t id = 0; id < p.Count(); ++id) {
    const std::string name = p.TypeAt(id)->name();
    SCOPED_TRACE(name);
    const Message* prototype =
        google::protobuf::MessageFactory::generated_factory()->GetPrototype(p.TypeAt(id));
    reached.clear();
    p.Route(std::shared_ptr<Message>(prototype->New()), agent);
    auto it = expected.find(name);
    if (it == expected.end()) {
      EXPECT_TRUE(reached.empty());
    } else {
      // Compares the whole list, so a message delivered twice or to a second module fails as well.
      EXPECT_EQ(reached,
                (std::vector<std::pair<std::string, std::string>>{{it->second, p.TypeAt(id)->full_name()}}));
    }
    // Nothing may be left queued, or a handler could run late and be counted for another type.
    for (auto& [module, server] : servers) EXPECT_EQ(server->Depth(), 0u) << module;
  }
}

}  // namespace
}  // namespace gate
