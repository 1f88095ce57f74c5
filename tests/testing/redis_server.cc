/*
 * Launches a redis-server configured entirely by command-line arguments and waits until it is
 * ready for commands. The constructor picks a port, forks and polls with PING; each way of failing
 * returns early with a reason in problem_ and running_ not set. The destructor stops and reaps
 * whatever child is left before it deletes the directory.
 */
#include "testing/redis_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <random>
#include <system_error>
#include <thread>
#include <vector>

namespace testing_support {
namespace {

constexpr const char* kRedisServer = "/usr/bin/redis-server";
// How long a starting server may take to answer; generous, as sanitizer runs share the machine.
constexpr std::chrono::seconds kReadyWait{20};
constexpr std::chrono::milliseconds kReadyPoll{20};

sockaddr_in loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// A loopback port that was free a moment ago.
int freePort() {
  // Port 0 asks the kernel for a free port, and getsockname reads back which one it chose; the
  // result is 0 if either call fails. Closing the socket frees the port for the server, but also
  // for anyone else.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = loopback(0);
  socklen_t len = sizeof a;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  ::close(fd);
  return port;
}

bool answersPing(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = loopback(port);
  bool pong = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    constexpr std::string_view kPing = "PING\r\n";
    std::array<char, 16> reply{};
    // Needs all five bytes of "+PONG" in a single read. An error reply such as "-LOADING" counts
    // as not ready, so the caller keeps polling.
    pong = ::write(fd, kPing.data(), kPing.size()) == static_cast<ssize_t>(kPing.size()) &&
           ::read(fd, reply.data(), reply.size()) >= 5 && std::string_view(reply.data(), 5) == "+PONG";
  }
  ::close(fd);
  return pong;
}

}  // namespace

RedisServer::RedisServer()
    : dir_(std::filesystem::temp_directory_path() / ("tp_redis_" + std::to_string(std::random_device()()))) {
  if (::access(kRedisServer, X_OK) != 0) {
    problem_ = std::string(kRedisServer) + " is not installed";
    return;
  }
  std::filesystem::create_directories(dir_);
  port_ = freePort();
  const std::string port = std::to_string(port_);
  const std::string dir = dir_.string();
  // The strings must outlive argv, which holds pointers into them, and both are made before the
  // fork since the child may not allocate.
  std::vector<std::string> args = {kRedisServer, "--port", port, "--bind",       "127.0.0.1", "--dir",
                                   dir,          "--save", "",   "--appendonly", "no"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ == 0) {
    // Only async-signal-safe calls until exec. The server ends with the test even when the test crashes,
    // and writes nothing to the test's output.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    const int null = ::open("/dev/null", O_RDWR);
    for (int fd = 0; fd <= 2; ++fd) ::dup2(null, fd);
    ::execv(kRedisServer, argv.data());
    ::_exit(127);
  }
  if (pid_ < 0) {
    problem_ = "cannot start redis-server";
    return;
  }
  const auto until = std::chrono::steady_clock::now() + kReadyWait;
  while (!answersPing(port_)) {
    int status = 0;
    // A zero result means the child is still running. When it has exited, this call reaps it, and
    // clearing pid_ stops the destructor from signalling a pid that may belong to another process
    // by then.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      problem_ = "redis-server exited at start on port " + port;
      return;
    }
    // Checked after a failed PING, so at least one attempt is made. The child is left running here
    // with pid_ set, for the destructor to end.
    if (std::chrono::steady_clock::now() > until) {
      problem_ = "redis-server did not answer PING";
      return;
    }
    std::this_thread::sleep_for(kReadyPoll);
  }
  running_ = true;
}

RedisServer::~RedisServer() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  // Errors are dropped because a destructor must not throw; leftover files do not fail the test.
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

std::string RedisServer::Url() const { return "redis://127.0.0.1:" + std::to_string(port_); }

}  // namespace testing_support
