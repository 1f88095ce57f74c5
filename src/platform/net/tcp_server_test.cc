/*
 * Runs a real TcpServer on a loopback port and drives it with raw clients, while a GameStub stands
 * in for the game module. The tests check from three sides: what the client reads and how its
 * stream ends, which events the game saw, and which lines were logged. An end of "eof" means an
 * orderly close after the queued answers, "reset" a connection destroyed with data pending. Since
 * the server works on other threads, tests wait for an event or an answer before they check state.
 */
#include "platform/net/tcp_server.h"

#include <gtest/gtest.h>

#include "platform/shard.h"
#include "testing/fake_agent.h"
#include "testing/net_test_support.h"

namespace platform::net {
namespace {

using testing::Frame;
using testing::GameStub;
using testing::RawClient;

// Gives the serialized body alone, to compare with a received payload once its two id bytes are
// cut off.
std::string tips(size_t n, char fill = 'x') {
  ReqRoomTipsMessage m;
  m.set_msg(std::string(n, fill));
  return m.SerializeAsString();
}

class TcpServerTest : public ::testing::Test {
 protected:
  static ListenerOptions options(int maxConnNum = 10) {
    ListenerOptions o;
    o.maxConnNum = maxConnNum;
    // Well above the 300, 200 and 80 messages that other tests queue, so only the test that sends
    // without end fills it.
    o.pendingWriteNum = 2000;
    o.maxMsgLen = 4096;
    return o;
  }
  void start(int maxConnNum = 10) { start(options(maxConnNum)); }
  void start(ListenerOptions o) {
    testing::RegisterTestTypes(&processor_);
    processor_.SetRoute(ResHeartBeat::descriptor(), &game_.Rpc());
    pool_ = std::make_shared<ShardPool>(2);
    pool_->Start();
    // Port 0 lets the system pick a free port, which the tests then ask the server for.
    o.addr = "127.0.0.1:0";
    server_ = std::make_unique<TcpServer>(pool_, o, processor_, game_.Rpc());
    const Status started = server_->Start();
    ASSERT_TRUE(started.ok()) << started.error();
  }
  // Close comes before Join because the connections it waits for finish on the pool's threads. The
  // null checks let a test call this itself and TearDown call it again.
  void stop() {
    if (server_) server_->Close();
    if (pool_) pool_->Join();
    server_.reset();
    pool_.reset();
  }
  void TearDown() override { stop(); }

  std::string beat(const std::string& text) {
    ResHeartBeat b;
    b.set_msg(text);
    return Frame(processor_, b);
  }
  // Reads one ReqHeartBeat answer and returns its text.
  std::string readBeat(RawClient& c) {
    std::string payload;
    // Failures come back as text in angle brackets, so a comparison prints what went wrong, and a
    // caller that expects refusals can simply try again.
    if (!c.ReadFrame(&payload)) return "<closed>";
    auto m = processor_.Decode(std::span(reinterpret_cast<const uint8_t*>(payload.data()), payload.size()));
    if (!m.ok()) return "<unexpected " + m.error() + ">";
    if ((*m)->GetDescriptor() != ReqHeartBeat::descriptor())
      return "<unexpected " + (*m)->GetTypeName() + ">";
    return static_cast<const ReqHeartBeat&>(**m).msg();
  }
  std::string serialOf(size_t i) { return std::to_string(game_.WaitAgent(i)->Serial()); }

  testing_support::LogCapture log_;
  Processor processor_;
  GameStub game_;
  std::shared_ptr<ShardPool> pool_;
  std::unique_ptr<TcpServer> server_;
};

TEST_F(TcpServerTest, MessagesAreRoutedInOrderBetweenNewAgentAndCloseAgent) {
  start();
  RawClient c(server_->Port());
  ASSERT_TRUE(c.Connected());
  Hello hello;
  hello.set_name("no route");
  // One write carrying several frames, one of them without a route.
  ASSERT_TRUE(c.Write(beat("1") + Frame(processor_, hello) + beat("2") + beat("3")));
  // The answers to 2 and 3 show that the unrouted message between them and 1 was skipped without
  // ending the connection.
  EXPECT_EQ(readBeat(c), "1");
  EXPECT_EQ(readBeat(c), "2");
  EXPECT_EQ(readBeat(c), "3");
  EXPECT_EQ(server_->ConnectionCount(), 1u);
  c.Close();
  const std::string s = serialOf(0);
  ASSERT_TRUE(game_.WaitFor("close " + s));
  EXPECT_EQ(game_.Events(), (std::vector<std::string>{"new " + s, "beat " + s + " 1", "beat " + s + " 2",
                                                      "beat " + s + " 3", "close " + s}));
  // Checked without waiting: the connection is expected to have left the set by the time its close
  // event is seen.
  EXPECT_EQ(server_->ConnectionCount(), 0u);
}

TEST_F(TcpServerTest, BadFramesAndUndecodableMessagesEndTheConnection) {
  start();
  struct Case {
    std::string bytes;
    const char* line;
  };
  // The explicit lengths are needed because a plain literal would end at its first zero byte. The
  // second case announces 0x1001 = 4097 bytes, one above the limit of 4096, and is refused on the
  // length alone, with no body sent.
  const Case cases[] = {
      {std::string("\x00\x00", 2), "[debug  ] read message: message too short"},
      {std::string("\x10\x01", 2), "[debug  ] read message: message too long"},
      {std::string("\x00\x01\x00", 3), "[debug  ] unmarshal message error: protobuf data too short"},
      {std::string("\x00\x02\x00\x04", 4), "[debug  ] unmarshal message error: message id 4 not registered"},
      {std::string("\x00\x04\x00\x02\x0a\x05", 6), "[debug  ] unmarshal message error: proto:"},
  };
  size_t i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    RawClient client(server_->Port());
    ASSERT_TRUE(client.Write(c.bytes));
    EXPECT_EQ(client.WaitEnd(), "eof");
    // Every case opens one connection, so the running index finds the agent that belongs to it.
    EXPECT_TRUE(game_.WaitFor("close " + serialOf(i++)));
    EXPECT_TRUE(log_.Contains(c.line));
  }
}

TEST_F(TcpServerTest, SendLimitsKeepTheConnection) {
  start();
  RawClient c(server_->Port());
  auto agent = game_.WaitAgent(0);
  ASSERT_NE(agent, nullptr);

  ReqRoomTipsMessage largest;  // 2-byte id + 4094 bytes of body: exactly the limit.
  // The text takes three bytes of field header, one for the tag and two for the length, so 4091 +
  // 3 + 2 for the id gives 4096.
  largest.set_msg(std::string(4091, 'a'));
  ReqRoomTipsMessage tooLong;  // One byte more.
  tooLong.set_msg(std::string(4092, 'b'));
  // Both refused messages go first: when the first frame read is the largest one, nothing of the
  // other two was written.
  agent->Send(tooLong);
  agent->Send(PlayerOpt());
  agent->Send(largest);
  EXPECT_TRUE(log_.Contains("[error  ] write message ReqRoomTipsMessage error: message too long"));
  EXPECT_TRUE(log_.Contains("[error  ] marshal message PlayerOpt error: message PlayerOpt not registered"));

  std::string payload;
  ASSERT_TRUE(c.ReadFrame(&payload));
  EXPECT_EQ(payload.size(), 4096u);
  EXPECT_EQ(payload.substr(2), tips(4091, 'a'));
  // A round trip shows that failed sends cost only their message, not the connection.
  ASSERT_TRUE(c.Write(beat("still open")));
  EXPECT_EQ(readBeat(c), "still open");
  EXPECT_FALSE(agent->IsClosed());
}

TEST_F(TcpServerTest, CloseWritesWhatWasQueuedAndDropsLaterSends) {
  start();
  RawClient c(server_->Port());
  auto agent = game_.WaitAgent(0);
  ASSERT_NE(agent, nullptr);
  // A write gathers at most 64 messages, so these need at least five; closing must go on through
  // all of them, not just the batch under way.
  constexpr int kQueued = 300;
  for (int i = 0; i < kQueued; ++i) {
    ReqRoomTipsMessage m;
    m.set_msg(std::to_string(i));
    agent->Send(m);
  }
  agent->Close();
  // The agent counts as closed at once, though its queue may still be on its way out; that is why
  // the later send is dropped.
  EXPECT_TRUE(agent->IsClosed());
  ReqRoomTipsMessage late;
  late.set_msg("late");
  agent->Send(late);

  for (int i = 0; i < kQueued; ++i) {
    std::string payload;
    ASSERT_TRUE(c.ReadFrame(&payload)) << i;
    ReqRoomTipsMessage got;
    ASSERT_TRUE(got.ParseFromString(payload.substr(2)));
    ASSERT_EQ(got.msg(), std::to_string(i));
  }
  EXPECT_EQ(c.WaitEnd(), "eof") << "the late message must not follow";
  EXPECT_TRUE(game_.WaitFor("close " + std::to_string(agent->Serial())));
}

TEST_F(TcpServerTest, StalledClientIsDestroyedWhenItsQueueIsFull) {
  start();
  RawClient c(server_->Port(), 4096);
  auto agent = game_.WaitAgent(0);
  ASSERT_NE(agent, nullptr);
  ReqRoomTipsMessage m;
  m.set_msg(std::string(4000, 'q'));
  int accepted = 0;
  // Kernel buffers take some messages before the queue starts to fill; the loop is bounded all the same.
  while (!agent->IsClosed() && accepted < 1000000) {
    agent->Send(m);
    ++accepted;
  }
  ASSERT_TRUE(agent->IsClosed());
  // The queue alone takes 2000 messages, so fewer sends than that must not be able to overflow it.
  EXPECT_GT(accepted, 2000);
  // Sends may go on for a moment after the overflow, yet the closing is logged once.
  EXPECT_EQ(log_.Count("[debug  ] close conn: channel full"), 1);
  EXPECT_TRUE(game_.WaitFor("close " + std::to_string(agent->Serial())));
  // Unlike Close, an overflow throws the queue away, and the client sees a reset instead of the
  // remaining messages.
  EXPECT_EQ(c.Drain(), "reset");
}

TEST_F(TcpServerTest, WriteThatMakesNoProgressDestroysTheConnection) {
  ListenerOptions o = options();
  // Shortened from the default of 60 seconds to keep the test quick.
  o.writeStallTimeout = std::chrono::milliseconds(200);
  start(o);
  RawClient c(server_->Port(), 4096);  // Never reads.
  auto agent = game_.WaitAgent(0);
  ASSERT_NE(agent, nullptr);
  ReqRoomTipsMessage m;
  m.set_msg(std::string(4000, 's'));
  // Far more than the socket buffers on both sides hold, far fewer than the queue does.
  for (int i = 0; i < 200; ++i) agent->Send(m);
  ASSERT_TRUE(game_.WaitFor("close " + std::to_string(agent->Serial())));
  EXPECT_TRUE(agent->IsClosed());
  EXPECT_EQ(log_.Count("[debug  ] close conn: write stalled"), 1);
  // With 200 messages in a queue for 2000, the stall is the only reason left for the closing.
  EXPECT_EQ(log_.Count("close conn: channel full"), 0);
  EXPECT_EQ(c.Drain(), "reset");
}

TEST_F(TcpServerTest, SlowReaderThatKeepsReadingIsNotStalled) {
  ListenerOptions o = options();
  o.writeStallTimeout = std::chrono::milliseconds(300);
  start(o);
  RawClient c(server_->Port(), 4096);
  auto agent = game_.WaitAgent(0);
  ASSERT_NE(agent, nullptr);
  ReqRoomTipsMessage m;
  m.set_msg(std::string(4000, 'r'));
  // Reading 80 messages at 20 ms each takes at least 1.6 seconds, over five times the stall time,
  // so a limit on the whole write instead of on its progress would end the connection here.
  constexpr int kMessages = 80;
  for (int i = 0; i < kMessages; ++i) agent->Send(m);
  // About 4 KB every 20 ms: one write of a whole batch (64 messages, 256 KB) takes far longer than the stall
  // time, while its steps are never that far apart.
  for (int i = 0; i < kMessages; ++i) {
    std::string payload;
    ASSERT_TRUE(c.ReadFrame(&payload)) << i;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_FALSE(agent->IsClosed());
  EXPECT_EQ(log_.Count("close conn: write stalled"), 0);
}

TEST_F(TcpServerTest, MessageRateAboveTheLimitEndsTheConnection) {
  ListenerOptions o = options();
  o.maxMsgPerSec = 3;
  start(o);
  RawClient c(server_->Port());
  // Sent in one write so that all five fall into one window: three are admitted, the fourth closes
  // the connection and the fifth never reaches the game.
  ASSERT_TRUE(c.Write(beat("1") + beat("2") + beat("3") + beat("4") + beat("5")));
  EXPECT_EQ(readBeat(c), "1");
  EXPECT_EQ(readBeat(c), "2");
  EXPECT_EQ(readBeat(c), "3");
  EXPECT_EQ(c.WaitEnd(), "eof") << "the answers already queued are written, then the socket closes";
  const std::string s = serialOf(0);
  ASSERT_TRUE(game_.WaitFor("close " + s));
  EXPECT_EQ(game_.Events(), (std::vector<std::string>{"new " + s, "beat " + s + " 1", "beat " + s + " 2",
                                                      "beat " + s + " 3", "close " + s}));
  EXPECT_EQ(log_.Count("[debug  ] close conn: too many messages"), 1);
}

TEST_F(TcpServerTest, ConnectionsPerAddressCountFromAcceptance) {
  ListenerOptions o = options();
  o.maxConnPerIP = 2;
  start(o);
  RawClient first(server_->Port());
  RawClient second(server_->Port());
  ASSERT_TRUE(first.Write(beat("first")));
  // Waiting for each answer makes sure both connections are counted before the third one arrives.
  EXPECT_EQ(readBeat(first), "first");
  ASSERT_TRUE(second.Write(beat("second")));
  EXPECT_EQ(readBeat(second), "second");

  RawClient third(server_->Port());
  EXPECT_EQ(third.WaitEnd(), "eof");
  EXPECT_TRUE(log_.Contains("[debug  ] too many connections from 127.0.0.1"));
  // Four events are a "new" and a "beat" for each of the two admitted clients.
  EXPECT_EQ(game_.Events().size(), 4u) << "the refused socket never becomes an agent";

  first.Close();
  ASSERT_TRUE(game_.WaitFor("close " + serialOf(0)));
  // The slot is free once the first socket is gone, which may be a moment after its CloseAgent.
  for (int attempt = 0;; ++attempt) {
    RawClient fourth(server_->Port());
    // The result is not checked, since a refused socket may already be closed; readBeat then gives
    // a text other than "fourth" and the loop tries again, for about a second in all.
    fourth.Write(beat("fourth"));
    if (readBeat(fourth) == "fourth") break;
    ASSERT_LT(attempt, 100);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

TEST_F(TcpServerTest, ConnectionLimitRefusesUntilAMemberLeaves) {
  start(1);
  RawClient first(server_->Port());
  ASSERT_TRUE(first.Write(beat("first")));
  // The answer proves the only place is taken before the second client connects.
  EXPECT_EQ(readBeat(first), "first");

  RawClient second(server_->Port());
  EXPECT_EQ(second.WaitEnd(), "eof");
  EXPECT_TRUE(log_.Contains("[debug  ] too many connections"));
  EXPECT_EQ(server_->ConnectionCount(), 1u);

  first.Close();
  ASSERT_TRUE(game_.WaitFor("close " + serialOf(0)));
  // No retry is needed here, unlike with the limit per address: a member leaves the set before its
  // close event is seen.
  RawClient third(server_->Port());
  ASSERT_TRUE(third.Write(beat("third")));
  EXPECT_EQ(readBeat(third), "third");
}

TEST_F(TcpServerTest, StopClosesConnectionsAndAgentsOutliveTheGate) {
  start();
  RawClient a(server_->Port());
  RawClient b(server_->Port());
  auto agentA = game_.WaitAgent(0);
  auto agentB = game_.WaitAgent(1);
  ASSERT_NE(agentB, nullptr);
  // The game module has already stopped when the gate stops last: "CloseAgent" fails, but a connection the
  // stop itself closes is no error.
  game_.Stop();
  // Drops the test's own references to server and pool as well, so from here on the agents depend
  // only on what they hold themselves.
  stop();
  EXPECT_EQ(a.WaitEnd(), "eof");
  EXPECT_EQ(b.WaitEnd(), "eof");
  EXPECT_EQ(log_.Count("call CloseAgent error"), 0);

  // The pool and the server are gone; the agents still answer and drop what they are given.
  ReqRoomTipsMessage m;
  m.set_msg("after stop");
  // Each call must return without the server's help, and user data set after the stop must still
  // be kept.
  for (const auto& agent : {agentA, agentB}) {
    EXPECT_TRUE(agent->IsClosed());
    agent->Send(m);
    agent->Close();
    agent->Destroy();
    agent->SetUserData(std::make_shared<AgentData>());
    EXPECT_NE(agent->UserData(), nullptr);
  }
}

}  // namespace
}  // namespace platform::net
