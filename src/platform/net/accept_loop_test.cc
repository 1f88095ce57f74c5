/*
 * Tests address parsing, the back-off and the error choice as plain function calls, then runs a
 * real accept loop over loopback connections. In the fixture, listen starts a loop whose callback
 * records each socket's options and peer on the shard's side, and connect dials the loop's port
 * and waits for the record that belongs to its connection. The records pass between the threads
 * under mu_, with cv_ to wake the waiting test.
 */
#include "platform/net/accept_loop.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>

#include "platform/net/options.h"
#include "platform/shard.h"
#include "testing/net_test_support.h"

namespace platform::net {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

TEST(ResolveListenAddrTest, SplitsHostAndPortAndRefusesEveryOtherPort) {
  struct Case {
    const char* addr;
    const char* endpoint;  // As "address port"; null when the address is refused.
    const char* error;     // The start of the failure text.
  };
  // 65536 and 131072 would both wrap to 0 in 16 bits, and the twenty-digit number is too large
  // even for 64 bits, so a parser that truncates fails here. "0080" has to be read as decimal 80,
  // and signs, spaces and service names are refused.
  const Case cases[] = {
      {"127.0.0.1:3563", "127.0.0.1 3563", nullptr},
      {"127.0.0.1:65535", "127.0.0.1 65535", nullptr},
      {"127.0.0.1:0", "127.0.0.1 0", nullptr},
      {"127.0.0.1:0080", "127.0.0.1 80", nullptr},
      {":3563", ":: 3563", nullptr},
      {"[::1]:80", "::1 80", nullptr},
      {"127.0.0.1:65536", nullptr, "listen tcp 127.0.0.1:65536: invalid port"},
      {"127.0.0.1:99999", nullptr, "listen tcp 127.0.0.1:99999: invalid port"},
      {"127.0.0.1:131072", nullptr, "listen tcp 127.0.0.1:131072: invalid port"},
      {"127.0.0.1:99999999999999999999", nullptr, "listen tcp 127.0.0.1:99999999999999999999: invalid port"},
      {"127.0.0.1:-1", nullptr, "listen tcp 127.0.0.1:-1: invalid port"},
      {"127.0.0.1:", nullptr, "listen tcp 127.0.0.1:: invalid port"},
      {":", nullptr, "listen tcp :: invalid port"},
      {"127.0.0.1:abc", nullptr, "listen tcp 127.0.0.1:abc: invalid port"},
      {"127.0.0.1: 80", nullptr, "listen tcp 127.0.0.1: 80: invalid port"},
      {"127.0.0.1:80 ", nullptr, "listen tcp 127.0.0.1:80 : invalid port"},
      {"127.0.0.1:+80", nullptr, "listen tcp 127.0.0.1:+80: invalid port"},
      {"127.0.0.1:http", nullptr, "listen tcp 127.0.0.1:http: invalid port"},
      {"3563", nullptr, "listen tcp 3563: missing port in address"},
      {"no.such.host.invalid:80", nullptr, "listen tcp no.such.host.invalid:80: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.addr);
    const auto r = ResolveListenAddr(c.addr);
    // An ASSERT, since the branches below may use the endpoint or the error only when the outcome
    // is the expected one. A mismatch ends the test, so later rows do not run.
    ASSERT_EQ(r.ok(), c.endpoint != nullptr) << (r.ok() ? r->endpoint.address().to_string() : r.error());
    if (r.ok()) {
      EXPECT_EQ(r->endpoint.address().to_string() + " " + std::to_string(r->endpoint.port()), c.endpoint);
      EXPECT_EQ(r->bothFamilies, c.addr[0] == ':') << "only an empty host takes both families";
    } else {
      // Searching backwards from position 0 is a prefix test. The row with the unknown host needs
      // it, because its text goes on with the resolver's own message.
      EXPECT_EQ(r.error().rfind(c.error, 0), 0u) << r.error();
    }
  }
}

TEST(AcceptBackoffTest, StartsAtFiveMillisecondsDoublesToOneSecond) {
  using std::chrono::milliseconds;
  std::vector<std::string> waits;
  std::chrono::nanoseconds d{0};
  // Eight steps reach 640 ms, the ninth is cut from 1280 ms to 1 s, and the tenth shows that the
  // wait stays there.
  for (int i = 0; i < 10; ++i) {
    d = NextAcceptDelay(d);
    waits.push_back(FormatDuration(d));
  }
  EXPECT_EQ(waits, (std::vector<std::string>{"5ms", "10ms", "20ms", "40ms", "80ms", "160ms", "320ms", "640ms",
                                             "1s", "1s"}));
  // A success resets the wait.
  EXPECT_EQ(NextAcceptDelay(std::chrono::nanoseconds::zero()), milliseconds(5));
}

TEST(AcceptBackoffTest, OnlyShortagesAndAbortedHandshakesAreRetried) {
  using boost::system::error_code;
  using boost::system::system_category;
  EXPECT_TRUE(IsTemporaryAcceptError(error_code(EMFILE, system_category())));
  EXPECT_TRUE(IsTemporaryAcceptError(error_code(ECONNABORTED, system_category())));
  // A pending accept ends with this code when its acceptor is closed; retrying it would keep a
  // closed loop going.
  EXPECT_FALSE(IsTemporaryAcceptError(boost::asio::error::operation_aborted));
  // A bad descriptor does not recover by waiting.
  EXPECT_FALSE(IsTemporaryAcceptError(error_code(EBADF, system_category())));
}

// What the accept loop hands over: the options and the peer of each accepted socket.
struct Accepted {
  bool noDelay = false;
  int sendBuffer = 0;
  std::string peer;
};

// With a single shard, the loop's strand and the accepted sockets share one context.
class AcceptLoopTest : public ::testing::Test {
 protected:
  AcceptLoopTest() { pool_.Start(); }
  ~AcceptLoopTest() override {
    // Close needs the shard to be running still, so it comes before Join. It also guarantees that
    // no callback, which captures this fixture, runs once the members are destroyed. After a
    // failed Listen the loop was never started and Close returns without waiting.
    if (loop_) loop_->Close();
    pool_.Join();
  }

  Status listen(const std::string& addr) {
    loop_ = std::make_shared<AcceptLoop>(pool_, [this](tcp::socket socket, size_t) {
      // The values are copied out here because the socket closes when the callback returns.
      Accepted a;
      asio::ip::tcp::no_delay noDelay;
      asio::socket_base::send_buffer_size sendBuffer;
      socket.get_option(noDelay);
      socket.get_option(sendBuffer);
      a.noDelay = noDelay.value();
      a.sendBuffer = sendBuffer.value();
      a.peer = PeerText(socket);
      {
        std::lock_guard lock(mu_);
        accepted_.push_back(a);
      }
      cv_.notify_all();
    });
    Status listening = loop_->Listen(addr);
    if (listening.ok()) loop_->Start();
    return listening;
  }

  // Connects to the loop's port at `loopback` and returns what the loop saw of the accepted socket.
  std::optional<Accepted> connect(const asio::ip::address& loopback) {
    asio::io_context ioc;
    // Stays open until the function returns, so the callback can still ask for the peer while this
    // side waits.
    tcp::socket client(ioc);
    boost::system::error_code ec;
    // The kernel completes the connection from the listen backlog, possibly before the loop has
    // accepted it, hence the wait below.
    client.connect(tcp::endpoint(loopback, loop_->Port()), ec);
    if (ec) {
      ADD_FAILURE() << "connect " << loopback.to_string() << ": " << ec.message();
      return std::nullopt;
    }
    std::unique_lock lock(mu_);
    // The nth call takes the nth record: the first waits for a size above 0 and reads index 0, the
    // second for a size above 1 and reads index 1. This holds as long as connections are made one
    // after another.
    const size_t before = seen_++;
    // The time limit turns a socket that was never handed over into a test failure instead of a
    // hang.
    if (!cv_.wait_for(lock, testing::kWait, [&] { return accepted_.size() > before; })) return std::nullopt;
    return accepted_[before];
  }

  // Declared before loop_ and so destroyed after it: the loop's acceptor and timer use the pool's
  // context.
  ShardPool pool_{1};
  std::shared_ptr<AcceptLoop> loop_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Accepted> accepted_;  // Guarded by mu_.
  size_t seen_ = 0;                 // Guarded by mu_.
};

bool hasIpv6Loopback() {
  asio::io_context ioc;
  tcp::acceptor probe(ioc);
  boost::system::error_code ec;
  probe.open(tcp::v6(), ec);
  // Opening an IPv6 socket can succeed on a machine where ::1 is not assigned, so the probe binds
  // to it as well.
  if (!ec) probe.bind(tcp::endpoint(asio::ip::address_v6::loopback(), 0), ec);
  return !ec;
}

// Both listeners, with and without TLS, take their sockets from the accept loop.
TEST_F(AcceptLoopTest, AcceptedSocketsSendAtOnceFromACappedBuffer) {
  // Port 0 lets the system choose a free port, which connect reads from Port().
  ASSERT_TRUE(listen("127.0.0.1:0").ok());
  const auto a = connect(asio::ip::address_v4::loopback());
  ASSERT_TRUE(a.has_value());
  EXPECT_TRUE(a->noDelay);
  // Linux reports twice the value set (its bookkeeping share); an untouched socket starts at 16 KiB and
  // grows to megabytes.
  EXPECT_GE(a->sendBuffer, kConnSendBuffer);
  // The accepted range is 65536 to 131072 bytes, which fits a system that reports the plain value
  // as well as one that doubles it.
  EXPECT_LE(a->sendBuffer, 2 * kConnSendBuffer);
}

TEST_F(AcceptLoopTest, EmptyHostTakesBothFamilies) {
  ASSERT_TRUE(listen(":0").ok());
  const auto v4 = connect(asio::ip::address_v4::loopback());
  ASSERT_TRUE(v4.has_value());
  EXPECT_EQ(v4->peer.rfind("127.0.0.1:", 0), 0u) << "an IPv4 client keeps its IPv4 address: " << v4->peer;
  // Checked only after the IPv4 half, which therefore also runs on a machine without IPv6, where
  // the listener falls back to 0.0.0.0.
  if (!hasIpv6Loopback()) GTEST_SKIP() << "this machine has no IPv6 loopback address (::1)";
  const auto v6 = connect(asio::ip::address_v6::loopback());
  ASSERT_TRUE(v6.has_value());
  EXPECT_EQ(v6->peer.rfind("[::1]:", 0), 0u) << v6->peer;
  EXPECT_TRUE(v6->noDelay);
}

}  // namespace
}  // namespace platform::net
