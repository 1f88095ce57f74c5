/*
 * Tests the console from outside, through real loopback sockets. The fixture starts it on a free
 * port with two fixed figures and one counting command, and a blocking client sends lines and
 * reads up to the next prompt. The prompt is what marks the end of a reply, so each test first
 * reads the greeting prompt; otherwise every answer would be off by one. Where the console ends
 * the session, the reply runs to the end of the stream and closed() tells that from a time-out.
 */
#include "platform/console.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "platform/logger.h"
#include "testing/fake_agent.h"

namespace platform {
namespace {

constexpr std::string_view kPrompt = "teenpatti> ";

// A blocking loopback client with a receive time-out, so that a silent console fails the test instead of
// hanging it.
class ConsoleClient {
 public:
  explicit ConsoleClient(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    timeval tv{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~ConsoleClient() { ::close(fd_); }
  [[nodiscard]] bool connected() const { return connected_; }

  void Send(std::string_view text) {
    ASSERT_EQ(::send(fd_, text.data(), text.size(), MSG_NOSIGNAL), ssize_t(text.size()));
  }
  // Everything up to and including the next prompt (without it), or up to end of stream.
  std::string ReadReply() {
    std::string out;
    char buf[512];
    // One recv may return part of a reply, so the text is gathered until its tail equals the
    // prompt.
    while (out.size() < kPrompt.size() ||
           out.compare(out.size() - kPrompt.size(), kPrompt.size(), kPrompt) != 0) {
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      // A time-out shows as EAGAIN and leaves closed_ false, so a console that merely falls silent
      // does not pass for one that closed.
      if (n <= 0) {
        // A reset counts as closed too: the console may close with the rest of an overlong line unread.
        closed_ = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
        return out;
      }
      out.append(buf, static_cast<size_t>(n));
    }
    return out.substr(0, out.size() - kPrompt.size());
  }
  std::string Ask(std::string_view line) {
    Send(std::string(line) + "\n");
    return ReadReply();
  }
  [[nodiscard]] bool closed() const { return closed_; }

 private:
  int fd_;
  bool connected_ = false;
  bool closed_ = false;
};

class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's
    // directories.
    dir_ = std::filesystem::path(::testing::TempDir()) / ("console_test_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::unique_ptr<Console> start(std::string profilePath) {
    auto c = std::make_unique<Console>(std::move(profilePath));
    c->AddStatus("connections", [] { return std::string("3"); });
    c->AddStatus("tables", [] { return std::string("room_1 4 players\nroom_2 5 players"); });
    c->AddCommand("drain", "let the players go, then stop",
                  [this] { return "draining " + std::to_string(++drains_) + "\n"; });
    // Port 0 lets the system choose a free port; the tests ask Port() for it.
    c->Start(0);
    return c;
  }
  std::filesystem::path dir_;
  // Changed on the console thread by "drain". The tests hold the console in a local variable, so
  // it is stopped before the fixture goes away.
  int drains_ = 0;
};

TEST_F(ConsoleTest, AnswersEachCommand) {
  auto console = start(dir_.string());
  ConsoleClient client(console->Port());
  ASSERT_TRUE(client.connected());
  EXPECT_EQ(client.ReadReply(), "");
  struct Case {
    const char* line;
    std::string reply;
  };
  // Run in order on one session: the two drain lines expect 1 and then 2, which shows that each
  // line runs the command once. The lines with a path or an extra word show that nothing after a
  // command name is taken as an argument.
  const Case cases[] = {
      {"status", "connections: 3\ntables: room_1 4 players\nroom_2 5 players\n"},
      {"  status \r", "connections: 3\ntables: room_1 4 players\nroom_2 5 players\n"},
      {"", ""},
      {"bogus", "unknown command: bogus (try help)\n"},
      {"profile ../../etc/passwd", "unknown command: profile ../../etc/passwd (try help)\n"},
      {" drain", "draining 1\n"},
      {"drain", "draining 2\n"},
      {"drain now", "unknown command: drain now (try help)\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(client.Ask(c.line), c.reply) << c.line;
  const std::string help = client.Ask("help");
  for (const char* cmd : {"help", "status", "profile", "quit", "drain    let the players go, then stop"})
    EXPECT_NE(help.find(cmd), std::string::npos) << cmd;
  EXPECT_EQ(console->StatusText(), cases[0].reply);

  // No prompt follows "bye", so this read ends only when the console closes the connection.
  EXPECT_EQ(client.Ask("quit"), "bye\n");
  EXPECT_TRUE(client.closed());
}

TEST_F(ConsoleTest, ProfileWritesTheStatusToAFreshFileUnderProfilePath) {
  auto console = start(dir_.string());
  ConsoleClient client(console->Port());
  client.ReadReply();
  const std::string first = client.Ask("profile");
  const std::string second = client.Ask("profile");
  // The answers contain the file names, which differ by their counter even within one second.
  EXPECT_NE(first, second);

  std::vector<std::filesystem::path> files(std::filesystem::directory_iterator(dir_), {});
  ASSERT_EQ(files.size(), 2u);
  for (const auto& f : files) {
    EXPECT_TRUE(std::regex_match(f.filename().string(), std::regex(R"(profile_\d+_\d+\.txt)"))) << f;
    // Directory order is unspecified, so a file may belong to either answer.
    EXPECT_TRUE(first.find(f.string()) != std::string::npos || second.find(f.string()) != std::string::npos)
        << f << " not named in the answers";
    std::stringstream text;
    text << std::ifstream(f).rdbuf();
    EXPECT_EQ(text.str(), console->StatusText());
  }
}

TEST_F(ConsoleTest, ProfileFailureIsAnErrorLine) {
  // Two ways to fail: an empty path is refused before any file is touched, while a missing
  // directory makes the open fail, as the console does not create it.
  for (const std::string& path : {std::string(), (dir_ / "missing").string()}) {
    SCOPED_TRACE(path);
    testing_support::LogCapture capture;
    auto console = start(path);
    ConsoleClient client(console->Port());
    client.ReadReply();
    // rfind with position 0 tests for a prefix; the two failures continue differently after it.
    EXPECT_EQ(client.Ask("profile").rfind("profile", 0), 0u);
    EXPECT_TRUE(capture.Contains("[error  ] console profile: ")) << ::testing::PrintToString(capture.Lines());
  }
}

TEST_F(ConsoleTest, OverlongLineEndsTheSession) {
  auto console = start(dir_.string());
  ConsoleClient client(console->Port());
  client.ReadReply();
  // Far over the limit of 256 and without a newline, so the console has to give up before any line
  // is complete.
  client.Send(std::string(1000, 'x'));
  EXPECT_EQ(client.ReadReply(), "line too long\n");
  EXPECT_TRUE(client.closed());
  // The console itself goes on serving.
  ConsoleClient next(console->Port());
  next.ReadReply();
  EXPECT_EQ(next.Ask("bogus"), "unknown command: bogus (try help)\n");
}

TEST_F(ConsoleTest, StopClosesOpenSessions) {
  auto console = start(dir_.string());
  ConsoleClient client(console->Port());
  client.ReadReply();
  console->Stop();
  // An empty reply here means end of stream: the client had already read its prompt and sent
  // nothing.
  EXPECT_EQ(client.ReadReply(), "");
  EXPECT_TRUE(client.closed());
  // Port() still returns the old number after Stop, so this tries the very port that was closed.
  ConsoleClient late(console->Port());
  EXPECT_FALSE(late.connected());
}

TEST(ConsoleDeathTest, PortOutOfRangeIsFatalInsteadOfWrapping) {
  // Cut to 16 bits, 65536 + 4464 would become 4464 and -1 would become 65535, both ports that
  // could be bound.
  for (int port : {-1, 65536 + 4464}) {
    EXPECT_EXIT(Console("").Start(port), ::testing::ExitedWithCode(1), "") << port;
  }
}

}  // namespace
}  // namespace platform
