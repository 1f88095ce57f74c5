// The fixture the listener tests share: a TCP or WebSocket server over a test catalogue, a game module
// stand-in, and a client for each transport with one interface (connect, send messages, receive messages,
// wait for the end), so that one suite runs over both. Included by tests only.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/tcp_server.h"
#include "platform/net/ws_server.h"
#include "platform/send_batch.h"
#include "platform/shard.h"
#include "testing/fake_agent.h"
#include "testing/net_test_support.h"

namespace platform::net::testing {

// A WebSocket client on a private io_context; every operation gives up after kWait.
template <typename NextLayer>
class WsClient {
 public:
  template <typename... Args>
  explicit WsClient(Args&&... args) : ws_(ioc_, std::forward<Args>(args)...) {}

  // `rcvbuf` > 0 shrinks the receive buffer (a client that barely reads).
  boost::system::error_code Connect(uint16_t port, int rcvbuf = 0) {
    namespace asio = boost::asio;
    boost::system::error_code ec, ignored;
    if (rcvbuf > 0) {
      boost::beast::get_lowest_layer(ws_).open(asio::ip::tcp::v4(), ec);
      if (ec) return ec;
      boost::beast::get_lowest_layer(ws_).set_option(asio::socket_base::receive_buffer_size(rcvbuf), ec);
      if (ec) return ec;
    }
    boost::beast::get_lowest_layer(ws_).connect(
        asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
    if (ec) return ec;
    // Without it a second message in a row waits for the server's delayed acknowledgement of the first.
    boost::beast::get_lowest_layer(ws_).set_option(asio::ip::tcp::no_delay(true), ignored);
    if constexpr (!std::is_same_v<NextLayer, asio::ip::tcp::socket>) {
      ec = run([&](auto done) { ws_.next_layer().async_handshake(asio::ssl::stream_base::client, done); });
      if (ec) return ec;
    }
    return run([&](auto done) { ws_.async_handshake("127.0.0.1", "/", done); });
  }
  boost::system::error_code Write(const std::string& data, bool text = false) {
    ws_.text(text);
    return run([&](auto done) { ws_.async_write(boost::asio::buffer(data), done); });
  }
  // One binary message sent as frames of at most `fragment` bytes each.
  boost::system::error_code WriteInFragments(const std::string& data, size_t fragment) {
    ws_.binary(true);
    for (size_t at = 0; at < data.size(); at += fragment) {
      const size_t n = std::min(fragment, data.size() - at);
      const bool fin = at + n == data.size();
      auto ec =
          run([&](auto done) { ws_.async_write_some(fin, boost::asio::buffer(data.data() + at, n), done); });
      if (ec) return ec;
    }
    return {};
  }
  // The next message (id and body), or the failure.
  boost::system::error_code Read(std::string* out) {
    buffer_.clear();
    auto ec = run([&](auto done) { ws_.async_read(buffer_, done); });
    *out = boost::beast::buffers_to_string(buffer_.data());
    return ec;
  }
  void CloseSocket() {
    boost::system::error_code ignored;
    boost::beast::get_lowest_layer(ws_).close(ignored);
  }
  [[nodiscard]] bool GotBinary() const { return ws_.got_binary(); }
  [[nodiscard]] boost::beast::websocket::close_reason Reason() const { return ws_.reason(); }
  boost::beast::websocket::stream<NextLayer>& Stream() { return ws_; }

 private:
  template <typename Start>
  boost::system::error_code run(Start start) {
    std::optional<boost::system::error_code> result;
    start([&](boost::system::error_code ec, auto&&...) { result = ec; });
    ioc_.restart();
    ioc_.run_for(kWait);
    if (!result) {
      CloseSocket();
      ioc_.restart();
      ioc_.run_for(kWait);
      return boost::asio::error::timed_out;
    }
    return *result;
  }

  boost::asio::io_context ioc_;
  boost::beast::websocket::stream<NextLayer> ws_;
  boost::beast::flat_buffer buffer_;
};

// Length-prefixed frames over a plain socket.
struct TcpTransport {
  using Server = TcpServer;
  // Admission follows the TCP connection at once: there is no request or upgrade before it.
  static constexpr bool kUpgrade = false;

  class Client {
   public:
    // `rcvbuf` > 0 shrinks the receive buffer (a client that barely reads).
    bool Connect(uint16_t port, int rcvbuf = 0) {
      raw_.emplace(port, rcvbuf);
      return raw_->Connected();
    }
    // All of them in one write, so that the server has to split the frames.
    bool Send(const std::vector<std::string>& messages) {
      std::string bytes;
      for (const std::string& m : messages) bytes += Framed(m);
      return raw_->Write(bytes);
    }
    bool Receive(std::string* message) { return raw_->ReadFrame(message); }
    // "eof", "reset", "timeout" or "data".
    std::string WaitEnd() { return raw_->WaitEnd(); }
    void Close() { raw_->Close(); }
    RawClient& Raw() { return *raw_; }

   private:
    std::optional<RawClient> raw_;
  };

  // The length prefix, then the message.
  static std::string Framed(const std::string& message) {
    return std::string{static_cast<char>(message.size() >> 8), static_cast<char>(message.size() & 0xff)} +
           message;
  }
};

// One binary WebSocket message per message, over plain TCP.
struct WsTransport {
  using Server = WsServer;
  // A socket counts toward its address from acceptance, but is admitted only once it has upgraded.
  static constexpr bool kUpgrade = true;

  class Client {
   public:
    // True once the upgrade is done.
    bool Connect(uint16_t port) { return !ws_.Connect(port); }
    bool Send(const std::vector<std::string>& messages) {
      for (const std::string& m : messages) {
        if (ws_.Write(m)) return false;
      }
      return true;
    }
    bool Receive(std::string* message) { return !ws_.Read(message); }
    // As the TCP client says it: "eof", "reset", "timeout" or "data"; "close frame" when the server sent one.
    std::string WaitEnd() {
      namespace asio = boost::asio;
      std::string message;
      const boost::system::error_code ec = ws_.Read(&message);
      if (!ec) return "data";
      if (ec == boost::beast::websocket::error::closed) return "close frame";
      if (ec == asio::error::eof || ec == boost::beast::http::error::end_of_stream) return "eof";
      if (ec == asio::error::connection_reset) return "reset";
      if (ec == asio::error::timed_out) return "timeout";
      return ec.message();
    }
    void Close() { ws_.CloseSocket(); }

   private:
    WsClient<boost::asio::ip::tcp::socket> ws_;
  };
};

// A started listener of transport T on a loopback port, the game stub it notifies and the catalogue it
// decodes with.
template <typename T>
class ServerTest : public ::testing::Test {
 protected:
  using Client = typename T::Client;

  static ListenerOptions options(int maxConnNum = 10) {
    ListenerOptions o;
    o.maxConnNum = maxConnNum;
    o.pendingWriteNum = 2000;
    o.maxMsgLen = 4096;
    return o;
  }
  Status tryStart(ListenerOptions o) {
    RegisterTestTypes(&processor_);
    processor_.SetRoute(ResHeartBeat::descriptor(), &game_.Rpc());
    pool_ = std::make_shared<ShardPool>(2);
    pool_->Start();
    o.addr = "127.0.0.1:0";
    server_ = std::make_unique<typename T::Server>(pool_, o, processor_, game_.Rpc());
    return server_->Start();
  }
  void start(ListenerOptions o) {
    const Status started = tryStart(std::move(o));
    ASSERT_TRUE(started.ok()) << started.error();
  }
  void start(int maxConnNum = 10) { start(options(maxConnNum)); }
  void stop() {
    if (server_) server_->Close();
    if (pool_) pool_->Join();
    server_.reset();
    pool_.reset();
  }
  void TearDown() override { stop(); }

  uint16_t port() const { return server_->Port(); }

  // A message as the processor encodes it: id and body.
  std::string encoded(const google::protobuf::Message& m) {
    std::string out;
    EXPECT_TRUE(processor_.Encode(m, &out).ok());
    return out;
  }
  std::string beat(const std::string& text) {
    ResHeartBeat b;
    b.set_msg(text);
    return encoded(b);
  }
  // The text (field msg) of a message of type M, or what came instead.
  template <typename M>
  std::string textOf(const std::string& message) {
    auto m = processor_.Decode(std::span(reinterpret_cast<const uint8_t*>(message.data()), message.size()));
    if (!m.ok()) return "<unexpected " + m.error() + ">";
    if ((*m)->GetDescriptor() != M::descriptor()) return "<unexpected " + (*m)->GetTypeName() + ">";
    return static_cast<const M&>(**m).msg();
  }
  // The text of a ReqHeartBeat answer, or what came instead.
  std::string answerOf(const std::string& message) { return textOf<ReqHeartBeat>(message); }
  // Sends each text to the agent as a ReqRoomTipsMessage from its shard's thread, within one send batch or
  // not, and waits until the sends are done.
  void sendOnShard(const AgentPtr& agent, const std::vector<std::string>& texts, bool inBatch) {
    std::promise<void> done;
    pool_->At(agent->Shard()).Post([&] {
      std::optional<SendBatch> batch;
      if (inBatch) batch.emplace();
      for (const std::string& text : texts) {
        ReqRoomTipsMessage m;
        m.set_msg(text);
        agent->Send(m);
      }
      batch.reset();
      done.set_value();
    });
    done.get_future().wait();
  }
  uint64_t writes() const { return server_->Stats()->writes.Value(0); }
  std::string readBeat(Client& c) {
    std::string message;
    if (!c.Receive(&message)) return "<closed>";
    return answerOf(message);
  }
  // Sends a heartbeat and returns the answer's text: proof that the connection is open and that everything
  // the server had queued for it before has been written.
  std::string roundTrip(Client& c, const std::string& text) {
    if (!c.Send({beat(text)})) return "<send failed>";
    return readBeat(c);
  }
  std::string serialOf(size_t i) { return std::to_string(game_.WaitAgent(i)->Serial()); }
  // Waits (bounded) until `n` retired connections closed for `reason`; their figure is bumped on the
  // connection's shard once its socket is gone, a moment after the client sees the end.
  uint64_t waitClosed(CloseReason reason, uint64_t n) {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    const auto& closed = server_->Stats()->closed;
    while (closed.Value(static_cast<size_t>(reason)) < n && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return closed.Value(static_cast<size_t>(reason));
  }
  // The "NewAgent" notices so far.
  size_t agentsAdmitted() {
    const auto events = game_.Events();
    return static_cast<size_t>(std::count_if(events.begin(), events.end(),
                                             [](const std::string& e) { return e.rfind("new ", 0) == 0; }));
  }

  testing_support::LogCapture log_;
  Processor processor_;
  GameStub game_;
  std::shared_ptr<ShardPool> pool_;
  std::unique_ptr<typename T::Server> server_;
};

}  // namespace platform::net::testing
