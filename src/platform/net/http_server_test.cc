// The HTTP port's defences against clients who hold connections without finishing requests: the header
// time-out, the eviction of waiting connections when the slots are full, and the limit per remote address.
// Clients come from several loopback addresses (all of 127.0.0.0/8 reaches lo on Linux), so that one test
// can be more than one host.
#include "platform/net/http_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "testing/fake_agent.h"
#include "testing/net_test_support.h"

namespace platform::net {
namespace {

using namespace std::chrono_literals;
using testing::kWait;

// A blocking client from one loopback address; every wait is bounded.
class Client {
 public:
  Client(const char* from, uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &addr.sin_addr);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~Client() { ::close(fd_); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  [[nodiscard]] bool Connected() const { return connected_; }
  bool Send(std::string_view bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  // GET of `target` on this connection: the status, or 0 when the connection ended without one. Kept alive
  // unless `close`, in which case the server ends its session as it answers.
  int Get(std::string_view target, bool close = false) {
    const std::string request = "GET " + std::string(target) + " HTTP/1.1\r\nHost: test\r\n" +
                                (close ? "Connection: close\r\n" : "") + "\r\n";
    return Send(request) ? ReadResponse() : 0;
  }
  // The next response's status, or 0 when the connection ended without one.
  int ReadResponse() {
    std::string in;
    size_t end;
    while ((end = in.find("\r\n\r\n")) == std::string::npos) {
      if (!readSome(kWait, &in)) return 0;
    }
    const size_t length = in.find("Content-Length: ");
    if (length == std::string::npos || in.compare(0, 9, "HTTP/1.1 ") != 0) return 0;
    const size_t body = std::stoul(in.substr(length + 16));
    while (in.size() < end + 4 + body) {
      if (!readSome(kWait, &in)) return 0;
    }
    return std::stoi(in.substr(9, 3));
  }
  // What the server has done within `wait`: "eof", "reset", "data", or "open" when nothing arrived.
  std::string WaitEnd(std::chrono::milliseconds wait) {
    std::string in;
    if (readSome(wait, &in)) return "data";
    if (in == "eof" || in == "reset") return in;
    return "open";
  }

 private:
  // Appends what arrives within `wait`; false with "eof", "reset" or "" (nothing) in `in` otherwise.
  bool readSome(std::chrono::milliseconds wait, std::string* in) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) != 1) {
      in->clear();
      return false;
    }
    char buf[4096];
    const ssize_t r = ::recv(fd_, buf, sizeof buf, 0);
    if (r > 0) {
      in->append(buf, static_cast<size_t>(r));
      return true;
    }
    *in = r == 0 ? "eof" : (errno == ECONNRESET ? "reset" : "");
    return false;
  }

  int fd_ = -1;
  bool connected_ = false;
};

// A request line and the start of a header that never ends: what a slow client sends before its trickle.
constexpr std::string_view kUnfinished = "GET /healthz HTTP/1.1\r\nX-Slow: ";
// The pause between two trickled bytes.
constexpr std::chrono::milliseconds kTrickle{20};

class HttpServerTest : public ::testing::Test {
 protected:
  void start(HttpOptions options) {
    options.addr = "127.0.0.1:0";
    server_.emplace(std::move(options));
    server_->Handle("/healthz", [] { return HttpResponse{200, "text/plain; charset=utf-8", "ok"}; });
    ASSERT_TRUE(server_->Start().ok());
  }
  uint16_t port() const { return server_->Port(); }

  testing_support::LogCapture log_;
  std::optional<HttpServer> server_;
};

TEST_F(HttpServerTest, HeaderTimeOutIsNotRenewedByTrickledBytes) {
  HttpOptions o;
  o.headerTimeout = 300ms;
  o.writeTimeout = kWait;  // Never the one that ends the connection here.
  start(o);
  // The time-out runs from acceptance, and again from the end of each response.
  for (const bool afterResponse : {false, true}) {
    SCOPED_TRACE(afterResponse ? "kept alive after a response" : "fresh connection");
    Client c("127.0.0.1", port());
    ASSERT_TRUE(c.Connected());
    if (afterResponse) {
      ASSERT_EQ(c.Get("/healthz"), 200);
    }
    ASSERT_TRUE(c.Send(kUnfinished));
    // A byte every kTrickle for up to ten time-outs: a timer renewed by each read would never fire.
    std::string end = "open";
    for (int sent = 0; end == "open" && sent * kTrickle < 10 * o.headerTimeout; ++sent) {
      c.Send("a");
      end = c.WaitEnd(kTrickle);
    }
    EXPECT_EQ(end, "eof");
  }
}

TEST_F(HttpServerTest, TricklingClientsFromAFewAddressesLeaveRoomForOthersUntilTheirTimeOut) {
  HttpOptions o;
  o.maxConnections = 8;
  o.maxConnPerAddress = 2;  // Three slow hosts hold 6 of the 8 slots at most.
  o.headerTimeout = 500ms;
  start(o);
  std::vector<std::unique_ptr<Client>> slow;
  for (const char* from : {"127.0.0.2", "127.0.0.3", "127.0.0.4"}) {
    for (int i = 0; i < 4; ++i) {
      slow.push_back(std::make_unique<Client>(from, port()));
      ASSERT_TRUE(slow.back()->Connected());
      slow.back()->Send(kUnfinished);
    }
  }
  std::vector<bool> ended(slow.size(), false);
  size_t open = slow.size();
  int polls = 0;
  for (; open > 0 && polls * kTrickle < kWait; ++polls) {
    for (size_t i = 0; i < slow.size(); ++i) {
      if (ended[i]) continue;
      slow[i]->Send("a");
      if (slow[i]->WaitEnd(0ms) != "open") {
        ended[i] = true;
        --open;
      }
    }
    Client poll("127.0.0.1", port());
    ASSERT_EQ(poll.Get("/healthz", true), 200)
        << "poll " << polls << " with " << open << " slow clients open";
    std::this_thread::sleep_for(kTrickle);
  }
  EXPECT_EQ(open, 0u) << "the time-out ends the slow clients that were let in";
}

TEST_F(HttpServerTest, OneAddressOverItsLimitIsClosedAtOnceAndTakesNoSlot) {
  HttpOptions o;
  o.maxConnections = 3;
  o.maxConnPerAddress = 2;
  o.headerTimeout = std::chrono::minutes(10);  // Longer than the test: only the limits close a connection.
  start(o);
  std::vector<std::unique_ptr<Client>> held;
  for (int i = 0; i < 2; ++i) {
    held.push_back(std::make_unique<Client>("127.0.0.2", port()));
    ASSERT_TRUE(held.back()->Connected());
  }
  for (int i = 0; i < 3; ++i) {
    Client extra("127.0.0.2", port());
    ASSERT_TRUE(extra.Connected());
    ASSERT_EQ(extra.WaitEnd(kWait), "eof") << "extra " << i << " closed before it sends anything";
  }
  EXPECT_EQ(log_.Count("http: too many connections from 127.0.0.2"), 3);
  // The last slot: had the extras taken one, it would have evicted a waiting connection of 127.0.0.2.
  Client other("127.0.0.3", port());
  EXPECT_EQ(other.Get("/healthz"), 200);
  for (const auto& c : held) EXPECT_EQ(c->Get("/healthz"), 200);

  // The address may connect again once one of its connections is gone on the server, which may be a moment
  // after it closed.
  held.pop_back();
  for (int attempt = 0;; ++attempt) {
    Client later("127.0.0.2", port());
    if (later.Get("/healthz") == 200) break;
    ASSERT_LT(attempt, 100);
    std::this_thread::sleep_for(10ms);
  }
}

// The slots are full of connections in the states below, made in this order; then one more client comes.
TEST_F(HttpServerTest, FullSlotsCloseTheLongestWaitingConnectionForANewcomer) {
  enum class Kind {
    Answered,  // Kept alive after one response: waiting for its next request.
    Silent,    // Has sent nothing: waiting for its first request.
    Partial,   // Part of a request arrived: not waiting, never evicted.
    Late,      // Answered once every slot is taken: waiting from acceptance, then again from its response.
  };
  struct Case {
    const char* name;
    std::vector<Kind> slots;
    int evicted;  // The index of the connection closed for the newcomer; -1: the newcomer is closed instead.
  };
  const Case cases[] = {
      {"all answered", {Kind::Answered, Kind::Answered, Kind::Answered}, 0},
      {"the oldest is busy", {Kind::Partial, Kind::Answered, Kind::Answered}, 1},
      {"silent before answered", {Kind::Partial, Kind::Silent, Kind::Answered}, 1},
      {"answered before silent", {Kind::Answered, Kind::Partial, Kind::Silent}, 0},
      {"waiting counts from the last response", {Kind::Late, Kind::Answered, Kind::Answered}, 1},
      {"none waiting", {Kind::Partial, Kind::Partial, Kind::Partial}, -1},
  };
  HttpOptions o;
  o.maxConnections = 3;
  o.maxConnPerAddress = 3;
  o.headerTimeout = std::chrono::minutes(10);  // Longer than the test: only eviction closes a connection.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start(o);  // A fresh server: the last case's sessions may not have ended yet.
    std::vector<std::unique_ptr<Client>> slots;
    for (const Kind kind : c.slots) {
      slots.push_back(std::make_unique<Client>("127.0.0.1", port()));
      ASSERT_TRUE(slots.back()->Connected());
      if (kind == Kind::Answered) {
        ASSERT_EQ(slots.back()->Get("/healthz"), 200);
      } else if (kind == Kind::Partial) {
        ASSERT_TRUE(slots.back()->Send(kUnfinished));
      }
    }
    for (size_t i = 0; i < slots.size(); ++i) {
      if (c.slots[i] == Kind::Late) {
        ASSERT_EQ(slots[i]->Get("/healthz"), 200);
      }
    }
    // Refused by its address's limit, so it takes no slot and evicts nothing; and since the server closes it
    // only after handling what the others sent before it connected, it is also a barrier for that.
    Client sameAddress("127.0.0.1", port());
    ASSERT_EQ(sameAddress.WaitEnd(kWait), "eof");

    Client newcomer("127.0.0.2", port());
    ASSERT_TRUE(newcomer.Connected());
    ASSERT_EQ(newcomer.Get("/healthz"), c.evicted >= 0 ? 200 : 0);
    // The others first: one closed by mistake fails at once, where the one left open would wait for kWait.
    for (size_t i = 0; i < slots.size(); ++i) {
      SCOPED_TRACE(i);
      if (static_cast<int>(i) == c.evicted) continue;
      if (c.slots[i] == Kind::Partial) {
        ASSERT_TRUE(slots[i]->Send("a\r\nHost: test\r\n\r\n"));
        ASSERT_EQ(slots[i]->ReadResponse(), 200);
      } else {
        ASSERT_EQ(slots[i]->Get("/healthz"), 200);
      }
    }
    if (c.evicted >= 0) {
      EXPECT_EQ(slots[static_cast<size_t>(c.evicted)]->WaitEnd(kWait), "eof");
    }
  }
}

}  // namespace
}  // namespace platform::net
