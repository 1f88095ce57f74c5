/*
 * Runs a real WsServer on a loopback port chosen by the system and checks what clients, the game
 * stub and the log observe. The fixture starts the shard pool and server, and routes heartbeats to
 * the stub, which records agent events in order. Three kinds of client are used: a Beast WebSocket
 * client for normal traffic, a single HTTP exchange for requests that are not upgrades, and raw
 * sockets where exact bytes or silence matter. Because the server works on other threads, tests
 * wait for an event or log line whenever nothing received by the client proves that it has
 * happened.
 */
#include "platform/net/ws_server.h"

#include <gtest/gtest.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <cstdio>
#include <filesystem>
#include <optional>

#include "platform/shard.h"
#include "testing/fake_agent.h"
#include "testing/net_test_support.h"

namespace platform::net {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace asio = boost::asio;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using testing::GameStub;
using testing::kWait;

// A WebSocket client on a private io_context; every operation gives up after kWait.
template <typename NextLayer>
class WsClient {
 public:
  // Extra arguments go to the layer below the WebSocket after the io_context: none for a plain
  // socket, the ssl::context for TLS.
  template <typename... Args>
  explicit WsClient(Args&&... args) : ws_(ioc_, std::forward<Args>(args)...) {}

  // Goes up layer by layer, TCP, then TLS if the type has it, then the upgrade of "/", and returns
  // the first failure. A success therefore means that the server has answered the upgrade, not
  // that it has admitted the connection.
  error_code Connect(uint16_t port) {
    error_code ec;
    beast::get_lowest_layer(ws_).connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
    if (ec) return ec;
    if constexpr (!std::is_same_v<NextLayer, tcp::socket>) {
      ec = run([&](auto done) { ws_.next_layer().async_handshake(ssl::stream_base::client, done); });
      if (ec) return ec;
    }
    return run([&](auto done) { ws_.async_handshake("127.0.0.1", "/", done); });
  }
  error_code Write(const std::string& data, bool text = false) {
    ws_.text(text);
    return run([&](auto done) { ws_.async_write(asio::buffer(data), done); });
  }
  // The next message (id and body), or the failure.
  error_code Read(std::string* out) {
    // async_read appends to the buffer, so an earlier message would otherwise be returned again in
    // front of the new one.
    buffer_.clear();
    auto ec = run([&](auto done) { ws_.async_read(buffer_, done); });
    *out = beast::buffers_to_string(buffer_.data());
    return ec;
  }
  [[nodiscard]] bool GotBinary() const { return ws_.got_binary(); }
  [[nodiscard]] websocket::close_reason Reason() const { return ws_.reason(); }
  websocket::stream<NextLayer>& Stream() { return ws_; }

 private:
  // Makes one asynchronous operation blocking: start receives a completion handler that stores the
  // error, and the context runs until that handler has been called or kWait has passed. The
  // restart is needed because an io_context that has run out of work stays stopped.
  template <typename Start>
  error_code run(Start start) {
    std::optional<error_code> result;
    start([&](error_code ec, auto&&...) { result = ec; });
    ioc_.restart();
    ioc_.run_for(kWait);
    // Closing the socket makes the pending operation complete with an error, and the second run
    // lets its handler finish. The handler refers to the local result, so it must not be left to
    // run after this function returns.
    if (!result) {
      beast::get_lowest_layer(ws_).close();
      ioc_.restart();
      ioc_.run_for(kWait);
      return asio::error::timed_out;
    }
    return *result;
  }

  // Declared before ws_, which is built on it and must be destroyed first.
  asio::io_context ioc_;
  websocket::stream<NextLayer> ws_;
  beast::flat_buffer buffer_;
};

// A self-signed certificate and key written to two PEM files.
class TestCertificate {
 public:
  // The process id in the directory name keeps test processes running at the same time apart. The
  // certificate is valid for 3600 seconds from now.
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
    // Issuer and subject are the same name, which together with signing by its own key makes it
    // self-signed. Signing comes last because the signature covers all fields set before it.
    X509_set_issuer_name(cert, name);
    X509_sign(cert, key, EVP_sha256());
    FILE* f = std::fopen(CertFile().c_str(), "w");
    PEM_write_X509(f, cert);
    std::fclose(f);
    f = std::fopen(KeyFile().c_str(), "w");
    // With no cipher the key is written unencrypted, so the server can load it without a pass
    // phrase.
    PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(f);
    // X509_set_pubkey took its own reference to the key, so both objects are released here.
    X509_free(cert);
    EVP_PKEY_free(key);
  }
  ~TestCertificate() { std::filesystem::remove_all(dir_); }
  [[nodiscard]] std::string CertFile() const { return (dir_ / "cert.pem").string(); }
  [[nodiscard]] std::string KeyFile() const { return (dir_ / "key.pem").string(); }

 private:
  std::filesystem::path dir_;
};

// Holds one server with everything it depends on. A test calls one of the start overloads first;
// the other helpers use the processor or the running server.
class WsServerTest : public ::testing::Test {
 protected:
  // Returns the status rather than asserting, so that a failing start can be tested too. The
  // address in o is overwritten: port 0 lets the system choose a free port, which the tests then
  // read through Port().
  Status start(ListenerOptions o) {
    testing::RegisterTestTypes(&processor_);
    processor_.SetRoute(ResHeartBeat::descriptor(), &game_.Rpc());
    pool_ = std::make_shared<ShardPool>(2);
    pool_->Start();
    o.addr = "127.0.0.1:0";
    server_ = std::make_unique<WsServer>(pool_, o, processor_, game_.Rpc());
    return server_->Start();
  }
  void start(int maxConnNum = 10) {
    ListenerOptions o;
    o.maxConnNum = maxConnNum;
    o.pendingWriteNum = 2000;
    ASSERT_TRUE(start(o).ok());
  }
  // The server is closed before its pool is joined, since its connections run on the pool's
  // shards. Either pointer is still null in a test that never got as far as creating it.
  void TearDown() override {
    if (server_) server_->Close();
    if (pool_) pool_->Join();
  }

  // The client's side of the exchange: it sends a ResHeartBeat, and the stub answers with a
  // ReqHeartBeat carrying the same text, which answerOf unpacks.
  std::string beat(const std::string& text) {
    ResHeartBeat b;
    b.set_msg(text);
    std::string out;
    EXPECT_TRUE(processor_.Encode(b, &out).ok());
    return out;
  }
  // A message that cannot be decoded or has another type becomes an "<unexpected ...>" text, so
  // the caller's comparison fails with the cause in its output. The descriptor check is what makes
  // the final cast valid.
  std::string answerOf(const std::string& payload) {
    auto m = processor_.Decode(std::span(reinterpret_cast<const uint8_t*>(payload.data()), payload.size()));
    if (!m.ok()) return "<unexpected " + m.error() + ">";
    if ((*m)->GetDescriptor() != ReqHeartBeat::descriptor())
      return "<unexpected " + (*m)->GetTypeName() + ">";
    return static_cast<const ReqHeartBeat&>(**m).msg();
  }
  // Sends one raw HTTP request and returns the answer (status 0 when there was none).
  http::response<http::string_body> request(http::verb method, bool upgradeHeaders) {
    asio::io_context ioc;
    beast::tcp_stream stream(ioc);
    stream.expires_after(kWait);
    http::response<http::string_body> res;
    error_code ec;
    stream.socket().connect(tcp::endpoint(asio::ip::address_v4::loopback(), server_->Port()), ec);
    if (ec) return res;
    // The 11 is Beast's notation for HTTP/1.1.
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
    // The first run ended when the write was done, which leaves the context stopped; without the
    // restart the read would never be carried out.
    ioc.restart();
    beast::flat_buffer buf;
    http::async_read(stream, buf, res, [&](error_code e, size_t) { ec = e; });
    ioc.run();
    return res;
  }

  // Members are destroyed in reverse order, so the server goes before the pool, stub and processor
  // it was given.
  testing_support::LogCapture log_;
  Processor processor_;
  GameStub game_;
  std::shared_ptr<ShardPool> pool_;
  std::unique_ptr<WsServer> server_;
};

// Both kinds of frame go over one connection, so the expected event list also proves that a single
// agent handled both, in the order sent.
TEST_F(WsServerTest, TextAndBinaryMessagesAreHandledAlikeAndAnsweredInBinary) {
  start();
  WsClient<tcp::socket> c;
  ASSERT_FALSE(c.Connect(server_->Port()));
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
  // The closing handshake ends the server's pending read with an error, which produces the "read
  // message" log line checked at the end.
  c.Stream().close(websocket::close_code::normal, ignored);
  const std::string s = std::to_string(game_.WaitAgent(0)->Serial());
  ASSERT_TRUE(game_.WaitFor("close " + s));
  EXPECT_EQ(game_.Events(), (std::vector<std::string>{"new " + s, "beat " + s + " binary",
                                                      "beat " + s + " text", "close " + s}));
  EXPECT_TRUE(log_.Contains("[debug  ] read message: "));
}

// The limit applies to the whole message, id included. A text of 4091 bytes gains 5: the 2-byte
// id, a 1-byte field tag and a 2-byte length, which makes 4096. One more byte of text gives 4097
// and is refused.
TEST_F(WsServerTest, MessageOfTheLimitPassesOneByteMoreGetsCloseFrame1009) {
  start();
  WsClient<tcp::socket> c;
  ASSERT_FALSE(c.Connect(server_->Port()));
  const std::string largest = beat(std::string(4091, 'w'));
  ASSERT_EQ(largest.size(), 4096u);
  ASSERT_FALSE(c.Write(largest));
  std::string answer;
  ASSERT_FALSE(c.Read(&answer));
  EXPECT_EQ(answer.size(), 4096u);

  ASSERT_FALSE(c.Write(beat(std::string(4092, 'w'))));
  // The error closed means that a close frame was received, so Reason() holds the server's code.
  EXPECT_EQ(c.Read(&answer), websocket::error::closed);
  EXPECT_EQ(c.Reason().code, 1009);
  EXPECT_TRUE(game_.WaitFor("close " + std::to_string(game_.WaitAgent(0)->Serial())));
}

TEST_F(WsServerTest, UndecodableMessageEndsTheConnectionWithoutCloseFrame) {
  start();
  WsClient<tcp::socket> c;
  ASSERT_FALSE(c.Connect(server_->Port()));
  Hello hello;  // Registered, no route: ignored.
  std::string wire;
  ASSERT_TRUE(processor_.Encode(hello, &wire).ok());
  ASSERT_FALSE(c.Write(wire));
  // The explicit length is needed because the first byte is NUL, which would end a plain C string
  // at once. The two bytes are an id of 4 with no body, and no type is registered under it.
  ASSERT_FALSE(c.Write(std::string("\x00\x04", 2)));
  std::string answer;
  const error_code ec = c.Read(&answer);
  EXPECT_TRUE(ec);
  EXPECT_NE(ec, websocket::error::closed) << "no close frame is sent";
  EXPECT_TRUE(log_.Contains("[debug  ] unmarshal message error: message id 4 not registered"));
  EXPECT_EQ(log_.Count("unmarshal message error"), 1) << "Hello passes the decoder";
}

// The two refusals come from different places: the server's own method check answers the POST with
// 405, while the GET passes that check and Beast's upgrade step answers 400 because the upgrade
// fields are absent.
TEST_F(WsServerTest, HttpRequestsThatAreNotUpgrades) {
  start();
  auto post = request(http::verb::post, false);
  EXPECT_EQ(post.result_int(), 405u);
  EXPECT_EQ(post.body(), "Method not allowed");

  auto plainGet = request(http::verb::get, false);
  EXPECT_EQ(plainGet.result_int(), 400u);
  // The client may have the answer before the server's handler has written its log line, hence the
  // wait.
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
    // An equal part of what is left, while the last field takes the remainder, so the total is
    // exact. For 1024 bytes the fixed lines and the closing line take 148, leaving 876 for 60
    // fields: the first share is 876 / 60 = 14, which is "X-P0: ", six 'v' and the line end. A
    // share must be at least name.size() + 2, since the subtraction is unsigned.
    const size_t share = i + 1 == fields ? left : left / (fields - i);
    lines.push_back(name + std::string(share - name.size() - 2, 'v') + "\r\n");
    left -= share;
  }
  lines.push_back("\r\n");
  return lines;
}

// Sizes on both sides of the limit are combined with many short fields or one long one, and with
// one write or many, to show that only the total number of bytes decides.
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
    testing::RawClient client(server_->Port());
    if (c.split) {
      for (const auto& l : lines) client.Write(l);  // The server may close before the last line.
    } else {
      ASSERT_TRUE(client.Write(whole));
    }
    std::string status;
    if (c.size <= kHttpHeaderLimit) {
      // 12 is the length of "HTTP/1.1 101", enough to tell that the upgrade was accepted.
      ASSERT_TRUE(client.ReadExact(12, &status));
      EXPECT_EQ(status, "HTTP/1.1 101");
    } else {
      const std::string end = client.WaitEnd();
      // Both endings are possible: a socket closed while received bytes are still unread sends a
      // reset instead of an orderly end.
      EXPECT_TRUE(end == "eof" || end == "reset") << end;
    }
  }
}

// The client sends nothing, so the read of the header block runs into the 100 ms deadline and the
// server closes without an answer.
TEST_F(WsServerTest, UnfinishedRequestEndsAtTheTimeout) {
  ListenerOptions o;
  o.httpTimeout = std::chrono::milliseconds(100);
  ASSERT_TRUE(start(o).ok());
  testing::RawClient silent(server_->Port());
  EXPECT_EQ(silent.WaitEnd(), "eof");
}

// The second client's handshake succeeds although the server is full, because admission follows
// the upgrade; the refusal shows only in its next read. Waiting for the first agent makes sure
// that the single place is taken before the second client connects.
TEST_F(WsServerTest, LimitIsCheckedAfterTheUpgrade) {
  start(1);
  WsClient<tcp::socket> first, second;
  ASSERT_FALSE(first.Connect(server_->Port()));
  ASSERT_NE(game_.WaitAgent(0), nullptr);
  ASSERT_FALSE(second.Connect(server_->Port()));
  std::string answer;
  const error_code ec = second.Read(&answer);
  EXPECT_TRUE(ec);
  EXPECT_NE(ec, websocket::error::closed) << "closed at once, without a close frame";
  EXPECT_TRUE(log_.Contains("[debug  ] too many connections"));
  ASSERT_FALSE(first.Write(beat("first")));
  ASSERT_FALSE(first.Read(&answer));
  EXPECT_EQ(answerOf(answer), "first");
}

// Unlike the total limit, the limit per address applies as soon as a socket is accepted, so here
// the second client fails already in Connect.
TEST_F(WsServerTest, SilentSocketsCountTowardTheConnectionsOfTheirAddress) {
  ListenerOptions o;
  o.maxConnPerIP = 1;
  ASSERT_TRUE(start(o).ok());
  // Never sends its request; accepted before the next client, as the accept loop takes them in turn.
  auto silent = std::make_unique<testing::RawClient>(server_->Port());
  ASSERT_TRUE(silent->Connected());
  WsClient<tcp::socket> refused;
  EXPECT_TRUE(refused.Connect(server_->Port()));
  EXPECT_TRUE(log_.Contains("[debug  ] too many connections from 127.0.0.1"));
  silent.reset();
  // The address is free once the silent socket is gone, which may be a moment after it closed.
  for (int attempt = 0;; ++attempt) {
    // A new client for each attempt, as a refused one has lost its socket. The loop gives up after
    // about 100 attempts with pauses of 10 ms.
    WsClient<tcp::socket> admitted;
    if (!admitted.Connect(server_->Port())) break;
    ASSERT_LT(attempt, 100);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_NE(game_.WaitAgent(0), nullptr);
}

// Covers both states a session can be in when the server stops: admitted with an agent, and still
// waiting for its request.
TEST_F(WsServerTest, StopEndsOpenConnectionsAndUnfinishedRequests) {
  ListenerOptions o;
  o.httpTimeout = std::chrono::minutes(10);  // Longer than the test may take: stopping must not wait for it.
  ASSERT_TRUE(start(o).ok());
  // Connected, never sends its request. Accepted before the next client, whose upgrade the test waits for.
  testing::RawClient silent(server_->Port());
  ASSERT_TRUE(silent.Connected());
  WsClient<tcp::socket> open;
  ASSERT_FALSE(open.Connect(server_->Port()));
  auto agent = game_.WaitAgent(0);
  ASSERT_NE(agent, nullptr);

  server_->Close();
  // Checked without waiting, because Close must not return before the agent has been closed and
  // the game has been told.
  EXPECT_TRUE(agent->IsClosed());
  EXPECT_EQ(game_.Events().back(), "close " + std::to_string(agent->Serial()))
      << "Close waits for CloseAgent";
  EXPECT_EQ(silent.WaitEnd(), "eof");
  std::string answer;
  EXPECT_TRUE(open.Read(&answer));
}

// The client offers "h2" first and "http/1.1" second, so the expected result shows that the server
// looks through the list rather than taking the first entry.
TEST_F(WsServerTest, TlsListenerNegotiatesHttp11) {
  TestCertificate cert;
  ListenerOptions o;
  o.certFile = cert.CertFile();
  o.keyFile = cert.KeyFile();
  ASSERT_TRUE(start(o).ok());

  ssl::context ctx(ssl::context::tls_client);
  const unsigned char offer[] = "\x02h2\x08http/1.1";
  // The size is reduced by one to leave out the NUL that ends the string literal.
  SSL_CTX_set_alpn_protos(ctx.native_handle(), offer, sizeof offer - 1);
  WsClient<beast::ssl_stream<tcp::socket>> c(ctx);
  ASSERT_FALSE(c.Connect(server_->Port()));
  const unsigned char* chosen = nullptr;
  unsigned len = 0;
  SSL_get0_alpn_selected(c.Stream().next_layer().native_handle(), &chosen, &len);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(chosen), len), "http/1.1");
  ASSERT_FALSE(c.Write(beat("over tls")));
  std::string answer;
  ASSERT_FALSE(c.Read(&answer));
  EXPECT_EQ(answerOf(answer), "over tls");
}

// The certificate is loaded before the key, so its path is the one in the error. Only the start of
// the text is compared, as rfind with position 0 does, because the rest is the library's own
// message.
TEST_F(WsServerTest, UnreadableCertificateFailsTheStart) {
  ListenerOptions o;
  o.certFile = "/nonexistent/cert.pem";
  o.keyFile = "/nonexistent/key.pem";
  const Status started = start(o);
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error().rfind("tls: load certificate /nonexistent/cert.pem: ", 0), 0u) << started.error();
}

}  // namespace
}  // namespace platform::net
