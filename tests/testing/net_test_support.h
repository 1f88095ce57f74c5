// Test seams for the listeners: a game module stand-in that records the connection notices and the messages
// routed to it, a small local message catalogue, and a blocking loopback TCP client whose every wait is
// bounded. Included by tests only.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <any>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "net_test_messages.pb.h"
#include "platform/processor.h"
#include "platform/skeleton.h"
#include "platform/timer_service.h"

namespace platform::net::testing {

inline constexpr std::chrono::seconds kWait{10};

// A catalogue of four types: Hello (0, no route), ReqHeartBeat (1), ResHeartBeat (2, routed to the game),
// ReqRoomTipsMessage (3).
inline void RegisterTestTypes(Processor* p) {
  p->Register(Hello::default_instance());
  p->Register(ReqHeartBeat::default_instance());
  p->Register(ResHeartBeat::default_instance());
  p->Register(ReqRoomTipsMessage::default_instance());
}

// The game module as the gate sees it, on a thread of its own. Records "new <serial>", "close <serial>" and
// "beat <serial> <msg>"; a heartbeat is answered with a ReqHeartBeat carrying the same text.
class GameStub {
 public:
  GameStub() : skeleton_(timers_, 10000, 10000) {
    auto& rpc = skeleton_.ChanRPC();
    rpc.Register("NewAgent", [this](const Args& args) {
      auto agent = std::any_cast<AgentPtr>(args[0]);
      record("new " + std::to_string(agent->Serial()), agent);
    });
    rpc.Register("CloseAgent", [this](const Args& args) {
      auto agent = std::any_cast<AgentPtr>(args[0]);
      record("close " + std::to_string(agent->Serial()), agent);
    });
    rpc.Register(KeyOf<ResHeartBeat>(), [this](const Args& args) {
      auto beat = std::static_pointer_cast<ResHeartBeat>(
          std::any_cast<std::shared_ptr<google::protobuf::Message>>(args[0]));
      auto agent = std::any_cast<AgentPtr>(args[1]);
      ReqHeartBeat answer;
      answer.set_msg(beat->msg());
      agent->Send(answer);
      record("beat " + std::to_string(agent->Serial()) + " " + beat->msg(), agent);
    });
    thread_ = std::jthread([this](std::stop_token st) { skeleton_.Run(st); });
  }
  ~GameStub() { Stop(); }

  CallServer& Rpc() { return skeleton_.ChanRPC(); }
  // Ends the module: later calls fail with "server closed".
  void Stop() {
    if (thread_.joinable()) {
      thread_.request_stop();
      thread_.join();
    }
  }

  std::vector<std::string> Events() {
    std::lock_guard lock(mu_);
    return events_;
  }
  // The agent of the i-th "NewAgent", waiting for it (bounded).
  AgentPtr WaitAgent(size_t i) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, kWait, [&] { return agents_.size() > i; });
    return agents_.size() > i ? agents_[i] : nullptr;
  }
  // Waits (bounded) for an event equal to `event`.
  bool WaitFor(const std::string& event) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, kWait,
                        [&] { return std::find(events_.begin(), events_.end(), event) != events_.end(); });
  }

 private:
  void record(std::string event, const AgentPtr& agent) {
    {
      std::lock_guard lock(mu_);
      if (event.rfind("new ", 0) == 0) agents_.push_back(agent);
      events_.push_back(std::move(event));
    }
    cv_.notify_all();
  }

  RealTimerService timers_;
  Skeleton skeleton_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> events_;  // Guarded by mu_.
  std::vector<AgentPtr> agents_;     // Guarded by mu_.
  std::jthread thread_;
};

// A blocking loopback client; reads give up after kWait.
class RawClient {
 public:
  // `rcvbuf` > 0 shrinks the receive buffer before connecting (a client that barely reads).
  explicit RawClient(uint16_t port, int rcvbuf = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (rcvbuf > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    timeval tv{static_cast<time_t>(kWait.count()), 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~RawClient() { Close(); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  [[nodiscard]] bool Connected() const { return connected_; }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  bool Write(const std::string& bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  // Reads exactly n bytes; false on end of stream, reset or time-out.
  bool ReadExact(size_t n, std::string* out) {
    out->resize(n);
    size_t got = 0;
    while (got < n) {
      const ssize_t r = ::recv(fd_, out->data() + got, n - got, 0);
      if (r <= 0) return false;
      got += static_cast<size_t>(r);
    }
    return true;
  }
  // One frame's content (id and body).
  bool ReadFrame(std::string* payload) {
    std::string prefix;
    if (!ReadExact(2, &prefix)) return false;
    const size_t len = (size_t{static_cast<uint8_t>(prefix[0])} << 8) | static_cast<uint8_t>(prefix[1]);
    return ReadExact(len, payload);
  }
  // Reads and discards until the stream ends: "eof", "reset" or "timeout".
  std::string Drain() {
    std::vector<char> buf(1 << 16);
    for (;;) {
      const ssize_t r = ::recv(fd_, buf.data(), buf.size(), 0);
      if (r > 0) continue;
      if (r == 0) return "eof";
      return errno == ECONNRESET ? "reset" : "timeout";
    }
  }
  // Waits for the server to end the stream: "eof", "reset", "timeout" or "data" (bytes arrived instead).
  std::string WaitEnd() {
    char c;
    const ssize_t r = ::recv(fd_, &c, 1, 0);
    if (r == 0) return "eof";
    if (r > 0) return "data";
    if (errno == ECONNRESET) return "reset";
    return "timeout";
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

// Waits (bounded) until a captured line contains `text`.
template <typename Capture>
bool WaitLog(const Capture& log, const std::string& text) {
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (!log.Contains(text)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The frame of a message: length prefix, id, body.
inline std::string Frame(const Processor& p, const google::protobuf::Message& m) {
  std::string item(2, '\0');
  EXPECT_TRUE(p.Encode(m, &item).ok());
  const size_t n = item.size() - 2;
  item[0] = static_cast<char>(n >> 8);
  item[1] = static_cast<char>(n & 0xff);
  return item;
}

}  // namespace platform::net::testing
