// The TCP and WebSocket listeners: one suite over both transports for what they share (routing, undecodable
// messages, the connection limits, the stop), then what only one of them has.
#include <gtest/gtest.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/accept_loop.h"
#include "platform/net/server_test_support.h"

namespace platform::net {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace asio = boost::asio;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using testing::kWait;
using testing::RawClient;
using testing::TcpTransport;
using testing::WsTransport;
using namespace std::chrono_literals;

template <typename T>
class TransportServerTest : public testing::ServerTest<T> {};

struct TransportName {
  template <typename T>
  static std::string GetName(int) {
    return std::is_same_v<T, TcpTransport> ? "Tcp" : "Ws";
  }
};
using Transports = ::testing::Types<TcpTransport, WsTransport>;
TYPED_TEST_SUITE(TransportServerTest, Transports, TransportName);

TYPED_TEST(TransportServerTest, MessagesAreRoutedInOrderBetweenNewAgentAndCloseAgent) {
  this->start();
  typename TypeParam::Client c;
  ASSERT_TRUE(c.Connect(this->port()));
  Hello hello;
  hello.set_name("no route");
  ASSERT_TRUE(c.Send({this->beat("1"), this->encoded(hello), this->beat("2"), this->beat("3")}));
  EXPECT_EQ(this->readBeat(c), "1");
  EXPECT_EQ(this->readBeat(c), "2");
  EXPECT_EQ(this->readBeat(c), "3");
  EXPECT_EQ(this->server_->ConnectionCount(), 1u);
  c.Close();
  const std::string s = this->serialOf(0);
  ASSERT_TRUE(this->game_.WaitFor("close " + s));
  EXPECT_EQ(this->game_.Events(),
            (std::vector<std::string>{"new " + s, "beat " + s + " 1", "beat " + s + " 2", "beat " + s + " 3",
                                      "close " + s}));
  EXPECT_EQ(this->server_->ConnectionCount(), 0u);
}

// The messages one entry sends a client leave in one write, whole frames in the order sent (of every header
// size up to the largest message); outside a send batch the first leaves at once and the rest follow
// together.
TYPED_TEST(TransportServerTest, TheMessagesOfOneSendBatchLeaveInOneWrite) {
  this->start();
  typename TypeParam::Client c;
  ASSERT_TRUE(c.Connect(this->port()));
  auto agent = this->game_.WaitAgent(0);
  ASSERT_NE(agent, nullptr);
  const std::vector<std::string> texts = {"one", std::string(121, 'b'), std::string(122, 'c'),
                                          std::string(4000, 'd'), "five"};
  struct Case {
    const char* name;
    bool inBatch;
    uint64_t writes;
  };
  for (const Case& k : {Case{"in a batch", true, 1}, Case{"outside one", false, 2}}) {
    SCOPED_TRACE(k.name);
    const uint64_t before = this->writes();
    this->sendOnShard(agent, texts, k.inBatch);
    for (const std::string& want : texts) {
      std::string message;
      ASSERT_TRUE(c.Receive(&message));
      EXPECT_EQ(this->template textOf<ReqRoomTipsMessage>(message), want);
    }
    EXPECT_EQ(this->writes() - before, k.writes);
  }
  EXPECT_EQ(this->roundTrip(c, "after"), "after");
}

TYPED_TEST(TransportServerTest, UndecodableMessageEndsTheConnectionWithoutCloseFrame) {
  this->start();
  struct Case {
    std::string message;
    const char* error;
  };
  const Case cases[] = {
      {std::string("\x00", 1), "protobuf data too short"},
      {std::string("\x00\x04", 2), "message id 4 not registered"},
      {std::string("\x00\x02\x0a\x05", 4), "proto:"},
  };
  Hello hello;  // Registered, no route: decoded and dropped.
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].error);
    this->log_.Clear();
    typename TypeParam::Client c;
    ASSERT_TRUE(c.Connect(this->port()));
    ASSERT_TRUE(c.Send({this->encoded(hello), cases[i].message}));
    EXPECT_EQ(c.WaitEnd(), "eof");
    EXPECT_TRUE(this->game_.WaitFor("close " + this->serialOf(i)));
    EXPECT_TRUE(this->log_.Contains(std::string("[debug  ] unmarshal message error: ") + cases[i].error));
    EXPECT_EQ(this->log_.Count("unmarshal message error"), 1) << "Hello passes the decoder";
  }
}

TYPED_TEST(TransportServerTest, ConnectionLimitRefusesUntilAMemberLeaves) {
  this->start(1);
  typename TypeParam::Client first;
  ASSERT_TRUE(first.Connect(this->port()));
  EXPECT_EQ(this->roundTrip(first, "first"), "first");

  typename TypeParam::Client second;
  // The limit is checked at admission, after a WebSocket upgrade: the upgrade itself succeeds.
  ASSERT_TRUE(second.Connect(this->port()));
  EXPECT_EQ(second.WaitEnd(), "eof") << "closed at once, without a close frame";
  EXPECT_EQ(this->waitClosed(CloseReason::TooMany, 1), 1u);
  EXPECT_EQ(this->server_->ConnectionCount(), 1u);
  EXPECT_EQ(this->roundTrip(first, "still first"), "still first");

  first.Close();
  ASSERT_TRUE(this->game_.WaitFor("close " + this->serialOf(0)));
  typename TypeParam::Client third;
  ASSERT_TRUE(third.Connect(this->port()));
  EXPECT_EQ(this->roundTrip(third, "third"), "third");
}

TYPED_TEST(TransportServerTest, ConnectionsPerAddressCountFromAcceptance) {
  ListenerOptions o = this->options();
  o.maxConnPerIP = 2;
  this->start(o);
  // Never sends a byte, so over WebSocket it never upgrades. The accept loop takes sockets in turn: it is
  // counted before the next client.
  auto silent = std::make_unique<RawClient>(this->port());
  ASSERT_TRUE(silent->Connected());
  typename TypeParam::Client admitted;
  ASSERT_TRUE(admitted.Connect(this->port()));
  EXPECT_EQ(this->roundTrip(admitted, "admitted"), "admitted");

  typename TypeParam::Client refused;
  if constexpr (TypeParam::kUpgrade) {
    EXPECT_FALSE(refused.Connect(this->port())) << "refused before its upgrade";
  } else {
    ASSERT_TRUE(refused.Connect(this->port()));
    EXPECT_EQ(refused.WaitEnd(), "eof");
  }
  EXPECT_TRUE(this->log_.Contains("[debug  ] too many connections from 127.0.0.1"));
  const size_t agents = TypeParam::kUpgrade ? 1 : 2;  // A silent TCP socket is admitted like any other.
  ASSERT_NE(this->game_.WaitAgent(agents - 1), nullptr);
  EXPECT_EQ(this->agentsAdmitted(), agents) << "the refused socket never becomes an agent";

  silent.reset();
  // The slot is free once the silent socket is gone on the server, which may be a moment after it closed.
  for (int attempt = 0;; ++attempt) {
    typename TypeParam::Client later;
    if (later.Connect(this->port()) && this->roundTrip(later, "later") == "later") break;
    ASSERT_LT(attempt, 100);
    std::this_thread::sleep_for(10ms);
  }
}

TYPED_TEST(TransportServerTest, StopEndsOpenConnectionsAndUnfinishedRequestsAfterTheirCloseAgent) {
  ListenerOptions o = this->options();
  o.httpTimeout = std::chrono::minutes(10);  // Longer than the test may take: stopping must not wait for it.
  this->start(o);
  // Never sends its request. Accepted before the next client, whose admission the test waits for.
  RawClient silent(this->port());
  ASSERT_TRUE(silent.Connected());
  typename TypeParam::Client open;
  ASSERT_TRUE(open.Connect(this->port()));
  const size_t agents = TypeParam::kUpgrade ? 1 : 2;
  ASSERT_NE(this->game_.WaitAgent(agents - 1), nullptr);

  this->server_->Close();
  const std::vector<std::string> events = this->game_.Events();
  for (size_t i = 0; i < agents; ++i) {
    const auto agent = this->game_.WaitAgent(i);
    EXPECT_TRUE(agent->IsClosed());
    EXPECT_NE(std::find(events.begin(), events.end(), "close " + std::to_string(agent->Serial())),
              events.end())
        << "Close waits for CloseAgent";
  }
  EXPECT_EQ(silent.WaitEnd(), "eof");
  EXPECT_EQ(open.WaitEnd(), "eof");
}

TYPED_TEST(TransportServerTest, StopAfterTheGameModuleAndAgentsOutliveTheGate) {
  this->start();
  typename TypeParam::Client a, b;
  ASSERT_TRUE(a.Connect(this->port()));
  ASSERT_TRUE(b.Connect(this->port()));
  auto agentA = this->game_.WaitAgent(0);
  auto agentB = this->game_.WaitAgent(1);
  ASSERT_NE(agentB, nullptr);
  // The game module has already stopped when the gate stops last: "CloseAgent" fails, but a connection the
  // stop itself closes is no error.
  this->game_.Stop();
  this->stop();
  EXPECT_EQ(a.WaitEnd(), "eof");
  EXPECT_EQ(b.WaitEnd(), "eof");
  EXPECT_EQ(this->log_.Count("call CloseAgent error"), 0);

  // The pool and the server are gone; the agents still answer and drop what they are given.
  ReqRoomTipsMessage m;
  m.set_msg("after stop");
  for (const auto& agent : {agentA, agentB}) {
    EXPECT_TRUE(agent->IsClosed());
    agent->Send(m);
    agent->Close();
    agent->Destroy();
    agent->SetUserData(std::make_shared<AgentData>());
    EXPECT_NE(agent->UserData(), nullptr);
  }
}

// TCP only: framing, the outgoing queue and its protections.

class TcpServerTest : public testing::ServerTest<TcpTransport> {
 protected:
  static std::string tips(size_t n, char fill) {
    ReqRoomTipsMessage m;
    m.set_msg(std::string(n, fill));
    return m.SerializeAsString();
  }
};

TEST_F(TcpServerTest, BadFramesEndTheConnection) {
  start();
  struct Case {
    std::string bytes;
    const char* line;
  };
  const Case cases[] = {
      {std::string("\x00\x00", 2), "[debug  ] read message: message too short"},
      {std::string("\x10\x01", 2), "[debug  ] read message: message too long"},
  };
  size_t i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    RawClient client(port());
    ASSERT_TRUE(client.Write(c.bytes));
    EXPECT_EQ(client.WaitEnd(), "eof");
    EXPECT_TRUE(game_.WaitFor("close " + serialOf(i++)));
    EXPECT_TRUE(log_.Contains(c.line));
  }
}

TEST_F(TcpServerTest, SendLimitsKeepTheConnection) {
  start();
  Client c;
  ASSERT_TRUE(c.Connect(port()));
  auto agent = game_.WaitAgent(0);
  ASSERT_NE(agent, nullptr);

  ReqRoomTipsMessage largest;  // 2-byte id + 4094 bytes of body: exactly the limit.
  largest.set_msg(std::string(4091, 'a'));
  ReqRoomTipsMessage tooLong;  // One byte more.
  tooLong.set_msg(std::string(4092, 'b'));
  agent->Send(tooLong);
  agent->Send(PlayerOpt());
  agent->Send(largest);
  EXPECT_TRUE(log_.Contains("[error  ] write message ReqRoomTipsMessage error: message too long"));
  EXPECT_TRUE(log_.Contains("[error  ] marshal message PlayerOpt error: message PlayerOpt not registered"));

  std::string payload;
  ASSERT_TRUE(c.Receive(&payload));
  EXPECT_EQ(payload.size(), 4096u);
  EXPECT_EQ(payload.substr(2), tips(4091, 'a'));
  EXPECT_EQ(roundTrip(c, "still open"), "still open");
  EXPECT_FALSE(agent->IsClosed());
}

TEST_F(TcpServerTest, CloseWritesWhatWasQueuedAndDropsLaterSends) {
  start();
  Client c;
  ASSERT_TRUE(c.Connect(port()));
  auto agent = game_.WaitAgent(0);
  ASSERT_NE(agent, nullptr);
  constexpr int kQueued = 300;
  for (int i = 0; i < kQueued; ++i) {
    ReqRoomTipsMessage m;
    m.set_msg(std::to_string(i));
    agent->Send(m);
  }
  agent->Close();
  EXPECT_TRUE(agent->IsClosed());
  ReqRoomTipsMessage late;
  late.set_msg("late");
  agent->Send(late);

  for (int i = 0; i < kQueued; ++i) {
    std::string payload;
    ASSERT_TRUE(c.Receive(&payload)) << i;
    ReqRoomTipsMessage got;
    ASSERT_TRUE(got.ParseFromString(payload.substr(2)));
    ASSERT_EQ(got.msg(), std::to_string(i));
  }
  EXPECT_EQ(c.WaitEnd(), "eof") << "the late message must not follow";
  EXPECT_TRUE(game_.WaitFor("close " + std::to_string(agent->Serial())));
}

TEST_F(TcpServerTest, StalledClientIsDestroyedWhenItsQueueIsFull) {
  const ListenerOptions o = options();
  start(o);
  struct Case {
    const char* name;
    size_t body;     // Characters of each message's text.
    bool itemBound;  // The queue fills with PendingWriteNum items before it holds kMaxPendingWriteBytes.
  };
  const Case cases[] = {{"small messages", 10, true}, {"large messages", 4000, false}};
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    Client c;
    ASSERT_TRUE(c.Connect(port(), 4096));
    auto agent = game_.WaitAgent(i);
    ASSERT_NE(agent, nullptr);
    ReqRoomTipsMessage m;
    m.set_msg(std::string(cases[i].body, 'q'));
    const size_t frame = 2 + 2 + m.ByteSizeLong();
    size_t accepted = 0;
    // Kernel buffers take some messages before the queue starts to fill; the loop is bounded all the same.
    while (!agent->IsClosed() && accepted < 1000000) {
      agent->Send(m);
      ++accepted;
    }
    ASSERT_TRUE(agent->IsClosed());
    if (cases[i].itemBound) {
      EXPECT_GT(accepted, static_cast<size_t>(o.pendingWriteNum));
    } else {
      EXPECT_LT(accepted, static_cast<size_t>(o.pendingWriteNum));
      EXPECT_GT(accepted * frame, kMaxPendingWriteBytes);
    }
    EXPECT_EQ(log_.Count("[debug  ] close conn: channel full"), static_cast<int>(i + 1));
    EXPECT_TRUE(game_.WaitFor("close " + std::to_string(agent->Serial())));
    EXPECT_EQ(c.Raw().Drain(), "reset");
    EXPECT_EQ(waitClosed(CloseReason::QueueFull, i + 1), i + 1);
  }
}

TEST_F(TcpServerTest, WriteThatMakesNoProgressDestroysTheConnection) {
  ListenerOptions o = options();
  o.writeStallTimeout = 200ms;
  start(o);
  Client c;
  ASSERT_TRUE(c.Connect(port(), 4096));  // Never reads.
  auto agent = game_.WaitAgent(0);
  ASSERT_NE(agent, nullptr);
  ReqRoomTipsMessage m;
  m.set_msg(std::string(4000, 's'));
  constexpr size_t kMessages = 60;
  const size_t frame = 2 + 2 + m.ByteSizeLong();
  // More than the socket buffers on both sides hold (Linux doubles the sizes it is given), fewer bytes than
  // the queue does.
  ASSERT_GT(kMessages * frame, static_cast<size_t>(2 * (kConnSendBuffer + 4096)));
  ASSERT_LT(kMessages * frame, kMaxPendingWriteBytes);
  for (size_t i = 0; i < kMessages; ++i) agent->Send(m);
  ASSERT_TRUE(game_.WaitFor("close " + std::to_string(agent->Serial())));
  EXPECT_TRUE(agent->IsClosed());
  EXPECT_EQ(log_.Count("[release] close conn: write stalled"), 1);
  EXPECT_EQ(log_.Count("close conn: channel full"), 0);
  EXPECT_EQ(c.Raw().Drain(), "reset");
  EXPECT_EQ(waitClosed(CloseReason::WriteStalled, 1), 1u);
  EXPECT_EQ(server_->Stats()->closed.Value(static_cast<size_t>(CloseReason::Normal)), 0u);
}

TEST_F(TcpServerTest, SlowReaderThatKeepsReadingIsNotStalled) {
  ListenerOptions o = options();
  o.writeStallTimeout = 300ms;
  start(o);
  constexpr int kRcvbuf = 4096;
  Client c;
  ASSERT_TRUE(c.Connect(port(), kRcvbuf));
  auto agent = game_.WaitAgent(0);
  ASSERT_NE(agent, nullptr);
  ReqRoomTipsMessage m;
  m.set_msg(std::string(4000, 'r'));
  constexpr int kOutstanding = 60;
  const size_t frame = 2 + 2 + m.ByteSizeLong();
  // Linux doubles both buffer sizes it is given; nothing else holds what the server has written. More than
  // that is outstanding all along, so a write is in flight all along; less than the queue holds.
  const size_t buffered = 2 * (kConnSendBuffer + kRcvbuf);
  ASSERT_GT(kOutstanding * frame, buffered);
  ASSERT_LT(kOutstanding * frame, kMaxPendingWriteBytes);
  const auto queuedAt = std::chrono::steady_clock::now();
  for (int i = 0; i < kOutstanding; ++i) agent->Send(m);
  // About 4 KB every 20 ms, each message read replaced by another: one write of a batch takes far longer than
  // the stall time, while its steps are never that far apart. The slow reading lasts twice the stall time;
  // then what is left is read at once.
  int sent = kOutstanding;
  int read = 0;
  for (; std::chrono::steady_clock::now() - queuedAt < 2 * o.writeStallTimeout; ++read) {
    std::string payload;
    ASSERT_TRUE(c.Receive(&payload)) << read;
    agent->Send(m);
    ++sent;
    std::this_thread::sleep_for(20ms);
  }
  for (; read < sent; ++read) {
    std::string payload;
    ASSERT_TRUE(c.Receive(&payload)) << read;
  }
  EXPECT_EQ(roundTrip(c, "after the slow read"), "after the slow read");
  EXPECT_FALSE(agent->IsClosed());
  EXPECT_EQ(log_.Count("close conn: write stalled"), 0);
}

TEST_F(TcpServerTest, MessageRateAboveTheLimitEndsTheConnection) {
  ListenerOptions o = options();
  o.maxMsgPerSec = 3;
  start(o);
  Client c;
  ASSERT_TRUE(c.Connect(port()));
  ASSERT_TRUE(c.Send({beat("1"), beat("2"), beat("3"), beat("4"), beat("5")}));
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

// WebSocket only: text messages, the message limit's close frame, the HTTP request before the upgrade, TLS.

// A self-signed certificate and key written to two PEM files.
class TestCertificate {
 public:
  TestCertificate() {
    dir_ = std::filesystem::temp_directory_path() / ("ws_cert_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"),
                               -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509_sign(cert, key, EVP_sha256());
    FILE* f = std::fopen(CertFile().c_str(), "w");
    PEM_write_X509(f, cert);
    std::fclose(f);
    f = std::fopen(KeyFile().c_str(), "w");
    PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(f);
    X509_free(cert);
    EVP_PKEY_free(key);
  }
  ~TestCertificate() { std::filesystem::remove_all(dir_); }
  [[nodiscard]] std::string CertFile() const { return (dir_ / "cert.pem").string(); }
  [[nodiscard]] std::string KeyFile() const { return (dir_ / "key.pem").string(); }

 private:
  std::filesystem::path dir_;
};

class WsServerTest : public testing::ServerTest<WsTransport> {
 protected:
  // Sends one raw HTTP request and returns the answer (status 0 when there was none).
  http::response<http::string_body> request(http::verb method, bool upgradeHeaders) {
    asio::io_context ioc;
    beast::tcp_stream stream(ioc);
    stream.expires_after(kWait);
    http::response<http::string_body> res;
    error_code ec;
    stream.socket().connect(tcp::endpoint(asio::ip::address_v4::loopback(), port()), ec);
    if (ec) return res;
    http::request<http::string_body> req{method, "/", 11};
    req.set(http::field::host, "127.0.0.1");
    if (upgradeHeaders) {
      req.set(http::field::connection, "Upgrade");
      req.set(http::field::upgrade, "websocket");
    }
    req.body() = method == http::verb::post ? "x=1" : "";
    req.prepare_payload();
    http::async_write(stream, req, [&](error_code e, size_t) { ec = e; });
    ioc.run();
    if (ec) return res;
    ioc.restart();
    beast::flat_buffer buf;
    http::async_read(stream, buf, res, [&](error_code e, size_t) { ec = e; });
    ioc.run();
    return res;
  }
};

TEST_F(WsServerTest, TextAndBinaryMessagesAreHandledAlikeAndAnsweredInBinary) {
  start();
  testing::WsClient<tcp::socket> c;
  ASSERT_FALSE(c.Connect(port()));
  for (bool text : {false, true}) {
    SCOPED_TRACE(text);
    const std::string word = text ? "text" : "binary";
    ASSERT_FALSE(c.Write(beat(word), text));
    std::string answer;
    ASSERT_FALSE(c.Read(&answer));
    EXPECT_EQ(answerOf(answer), word);
    EXPECT_TRUE(c.GotBinary());
  }
  EXPECT_EQ(server_->ConnectionCount(), 1u);
  error_code ignored;
  c.Stream().close(websocket::close_code::normal, ignored);
  const std::string s = serialOf(0);
  ASSERT_TRUE(game_.WaitFor("close " + s));
  EXPECT_EQ(game_.Events(), (std::vector<std::string>{"new " + s, "beat " + s + " binary",
                                                      "beat " + s + " text", "close " + s}));
  EXPECT_TRUE(log_.Contains("[debug  ] read message: "));
}

TEST_F(WsServerTest, MessageOfTheLimitPassesOneByteMoreGetsCloseFrame1009) {
  start();
  testing::WsClient<tcp::socket> c;
  ASSERT_FALSE(c.Connect(port()));
  const std::string largest = beat(std::string(4091, 'w'));
  ASSERT_EQ(largest.size(), 4096u);
  ASSERT_FALSE(c.Write(largest));
  std::string answer;
  ASSERT_FALSE(c.Read(&answer));
  EXPECT_EQ(answer.size(), 4096u);

  ASSERT_FALSE(c.Write(beat(std::string(4092, 'w'))));
  EXPECT_EQ(c.Read(&answer), websocket::error::closed);
  EXPECT_EQ(c.Reason().code, 1009);
  EXPECT_TRUE(game_.WaitFor("close " + serialOf(0)));
}

// A message is read into a small buffer in the connection first and goes on into a buffer of its own only
// when it is longer: around that size, and in frames of any size, every message arrives whole.
TEST_F(WsServerTest, MessagesArriveWholeWhateverTheirLengthAndFrames) {
  start();
  testing::WsClient<tcp::socket> c;
  ASSERT_FALSE(c.Connect(port()));
  // The heartbeat's text that makes the message (id and body) `length` bytes long.
  const auto textFor = [&](size_t length) {
    std::string text;
    while (beat(text).size() < length) text += 'w';
    EXPECT_EQ(beat(text).size(), length);
    return text;
  };
  for (size_t length :
       {size_t{2}, kWsMessageHead - 1, kWsMessageHead, kWsMessageHead + 1, size_t{1000}, size_t{4096}}) {
    for (size_t fragment : {length, size_t{3}, size_t{100}}) {
      SCOPED_TRACE(fmt::format("{} bytes in frames of {}", length, fragment));
      const std::string text = textFor(length);
      ASSERT_FALSE(c.WriteInFragments(beat(text), fragment));
      std::string answer;
      ASSERT_FALSE(c.Read(&answer));
      EXPECT_EQ(answerOf(answer), text);
    }
  }
  ASSERT_FALSE(c.WriteInFragments(beat(textFor(4097)), 100));
  std::string answer;
  EXPECT_EQ(c.Read(&answer), websocket::error::closed);
  EXPECT_EQ(c.Reason().code, 1009);
}

TEST_F(WsServerTest, PingsAndPongsCountTowardTheMessageRate) {
  ListenerOptions o = options();
  o.maxMsgPerSec = 3;
  start(o);
  struct Case {
    const char* name;
    bool ping;
  };
  const Case cases[] = {{"pings", true}, {"pongs", false}};
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    testing::WsClient<tcp::socket> c;
    ASSERT_FALSE(c.Connect(port()));
    // Under the limit with the message that follows: the connection stays open.
    for (int k = 0; k < 2; ++k) {
      error_code ec;
      cases[i].ping ? c.Stream().ping({}, ec) : c.Stream().pong({}, ec);
      ASSERT_FALSE(ec);
    }
    ASSERT_FALSE(c.Write(beat("within")));
    std::string answer;
    ASSERT_FALSE(c.Read(&answer));
    EXPECT_EQ(answerOf(answer), "within");
    // Ten times the limit, sent in far less time than the bucket takes to gain that many tokens.
    error_code ec;
    for (int k = 0; k < 10 * o.maxMsgPerSec && !ec; ++k) {
      cases[i].ping ? c.Stream().ping({}, ec) : c.Stream().pong({}, ec);
    }
    const error_code end = c.Read(&answer);
    EXPECT_TRUE(end && end != asio::error::timed_out) << "the connection must end: " << end.message();
    EXPECT_TRUE(game_.WaitFor("close " + serialOf(i)));
    EXPECT_EQ(log_.Count("[debug  ] close conn: too many messages"), static_cast<int>(i + 1));
  }
}

TEST_F(WsServerTest, HttpRequestsThatAreNotUpgrades) {
  start();
  auto post = request(http::verb::post, false);
  EXPECT_EQ(post.result_int(), 405u);
  EXPECT_EQ(post.body(), "Method not allowed");

  auto plainGet = request(http::verb::get, false);
  EXPECT_EQ(plainGet.result_int(), 400u);
  EXPECT_TRUE(testing::WaitLog(log_, "[debug  ] upgrade error: "));
  EXPECT_TRUE(game_.Events().empty()) << "no agent for a refused request";
}

// An upgrade request whose header block (request line to the closing empty line) is exactly `size` bytes,
// padded with `fields` fields of even length, or one field when `fields` is 1. As lines, to be written apart.
std::vector<std::string> upgradeRequest(size_t size, size_t fields) {
  std::vector<std::string> lines = {"GET / HTTP/1.1\r\n",
                                    "Host: 127.0.0.1\r\n",
                                    "Upgrade: websocket\r\n",
                                    "Connection: Upgrade\r\n",
                                    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n",
                                    "Sec-WebSocket-Version: 13\r\n"};
  size_t used = 2;  // The closing empty line.
  for (const auto& l : lines) used += l.size();
  // Each padding field is "X-Pn: v...v\r\n"; the last one takes what is left.
  size_t left = size - used;
  for (size_t i = 0; i < fields; ++i) {
    const std::string name = "X-P" + std::to_string(i) + ": ";
    const size_t share = i + 1 == fields ? left : left / (fields - i);
    lines.push_back(name + std::string(share - name.size() - 2, 'v') + "\r\n");
    left -= share;
  }
  lines.push_back("\r\n");
  return lines;
}

TEST_F(WsServerTest, HeaderLimitCountsTheWholeBlockHoweverItArrives) {
  start();
  struct Case {
    size_t size;
    size_t fields;
    bool split;  // Written line by line rather than at once.
  };
  const Case cases[] = {
      {kHttpHeaderLimit, 60, false},    {kHttpHeaderLimit + 1, 60, false}, {kHttpHeaderLimit, 60, true},
      {kHttpHeaderLimit + 1, 60, true}, {kHttpHeaderLimit, 1, false},      {kHttpHeaderLimit + 1, 1, false},
      {kHttpHeaderLimit, 1, true},      {kHttpHeaderLimit + 1, 1, true},   {2000, 100, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.size << " bytes in " << c.fields << " fields" << (c.split ? ", line by line" : ""));
    const std::vector<std::string> lines = upgradeRequest(c.size, c.fields);
    std::string whole;
    for (const auto& l : lines) whole += l;
    ASSERT_EQ(whole.size(), c.size);
    RawClient client(port());
    if (c.split) {
      for (const auto& l : lines) client.Write(l);  // The server may close before the last line.
    } else {
      ASSERT_TRUE(client.Write(whole));
    }
    std::string status;
    if (c.size <= kHttpHeaderLimit) {
      ASSERT_TRUE(client.ReadExact(12, &status));
      EXPECT_EQ(status, "HTTP/1.1 101");
    } else {
      const std::string end = client.WaitEnd();
      EXPECT_TRUE(end == "eof" || end == "reset") << end;
    }
  }
}

TEST_F(WsServerTest, UnfinishedRequestEndsAtTheTimeout) {
  ListenerOptions o;
  o.httpTimeout = 100ms;
  start(o);
  RawClient silent(port());
  EXPECT_EQ(silent.WaitEnd(), "eof");
}

TEST_F(WsServerTest, TlsListenerNegotiatesHttp11) {
  TestCertificate cert;
  ListenerOptions o;
  o.certFile = cert.CertFile();
  o.keyFile = cert.KeyFile();
  start(o);

  ssl::context ctx(ssl::context::tls_client);
  const unsigned char offer[] = "\x02h2\x08http/1.1";
  SSL_CTX_set_alpn_protos(ctx.native_handle(), offer, sizeof offer - 1);
  testing::WsClient<beast::ssl_stream<tcp::socket>> c(ctx);
  ASSERT_FALSE(c.Connect(port()));
  const unsigned char* chosen = nullptr;
  unsigned len = 0;
  SSL_get0_alpn_selected(c.Stream().next_layer().native_handle(), &chosen, &len);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(chosen), len), "http/1.1");
  ASSERT_FALSE(c.Write(beat("over tls")));
  std::string answer;
  ASSERT_FALSE(c.Read(&answer));
  EXPECT_EQ(answerOf(answer), "over tls");
}

TEST_F(WsServerTest, TheMessagesOfOneSendBatchLeaveInOneWriteOverTls) {
  TestCertificate cert;
  ListenerOptions o = options();
  o.certFile = cert.CertFile();
  o.keyFile = cert.KeyFile();
  start(o);
  ssl::context ctx(ssl::context::tls_client);
  testing::WsClient<beast::ssl_stream<tcp::socket>> c(ctx);
  ASSERT_FALSE(c.Connect(port()));
  auto agent = game_.WaitAgent(0);
  ASSERT_NE(agent, nullptr);
  const std::vector<std::string> texts = {"one", std::string(300, 'b'), std::string(4000, 'c'), "four"};
  const uint64_t before = writes();
  sendOnShard(agent, texts, true);
  for (const std::string& want : texts) {
    std::string message;
    ASSERT_FALSE(c.Read(&message));
    EXPECT_EQ(textOf<ReqRoomTipsMessage>(message), want);
    EXPECT_TRUE(c.GotBinary());
  }
  EXPECT_EQ(writes() - before, 1u);
  // The WebSocket layer's own frames share the socket with the messages' writes: a ping is answered.
  error_code ec;
  c.Stream().ping({}, ec);
  ASSERT_FALSE(ec);
  ASSERT_FALSE(c.Write(beat("after the ping")));
  std::string answer;
  ASSERT_FALSE(c.Read(&answer));
  EXPECT_EQ(answerOf(answer), "after the ping");
}

// As over TCP: a client that stops reading holds the server's buffers only for the stall time.
TEST_F(WsServerTest, WriteThatMakesNoProgressDestroysTheConnection) {
  ListenerOptions o = options();
  o.writeStallTimeout = 200ms;
  start(o);
  testing::WsClient<tcp::socket> c;
  ASSERT_FALSE(c.Connect(port(), 4096));  // Never reads after the upgrade.
  auto agent = game_.WaitAgent(0);
  ASSERT_NE(agent, nullptr);
  ReqRoomTipsMessage m;
  m.set_msg(std::string(4000, 's'));
  constexpr size_t kMessages = 60;
  ASSERT_GT(kMessages * m.ByteSizeLong(), static_cast<size_t>(2 * (kConnSendBuffer + 4096)));
  ASSERT_LT(kMessages * (m.ByteSizeLong() + 6), kMaxPendingWriteBytes);
  for (size_t i = 0; i < kMessages; ++i) agent->Send(m);
  ASSERT_TRUE(game_.WaitFor("close " + std::to_string(agent->Serial())));
  EXPECT_EQ(log_.Count("[release] close conn: write stalled"), 1);
  EXPECT_EQ(log_.Count("close conn: channel full"), 0);
  EXPECT_EQ(waitClosed(CloseReason::WriteStalled, 1), 1u);
}

TEST_F(WsServerTest, UnreadableCertificateFailsTheStart) {
  ListenerOptions o;
  o.certFile = "/nonexistent/cert.pem";
  o.keyFile = "/nonexistent/key.pem";
  const Status started = tryStart(o);
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error().rfind("tls: load certificate /nonexistent/cert.pem: ", 0), 0u) << started.error();
}

}  // namespace
}  // namespace platform::net
