/*
 * Runs one Redis server or sentinel as a child process for as long as the object lives. The
 * constructor writes a configuration file, forks, then polls the port until a PING is answered,
 * the child exits or the wait runs out. From then on pid_ tells whether there is still a child to
 * signal and reap, and running_ turns true only after an answer, so a failed start leaves it false
 * with the reason in problem_.
 */
#include "testing/redis_process.h"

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
#include <fstream>
#include <random>
#include <sstream>
#include <system_error>
#include <thread>

namespace testing_support {
namespace {

constexpr const char* kRedisServer = "/usr/bin/redis-server";
constexpr const char* kRedisSentinel = "/usr/bin/redis-sentinel";
// How long a starting process may take to answer; generous, as sanitizer runs share the machine.
constexpr std::chrono::seconds kReadyWait{20};
constexpr std::chrono::milliseconds kReadyPoll{20};

const char* programOf(RedisProcess::Kind kind) {
  return kind == RedisProcess::Kind::Server ? kRedisServer : kRedisSentinel;
}

sockaddr_in loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// True once the port answers PING with any reply ("+PONG", or "-NOAUTH" behind a password).
bool answersPing(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = loopback(port);
  bool answered = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    constexpr std::string_view kPing = "PING\r\n";
    std::array<char, 64> reply{};
    // The first byte decides: '+' and '-' open a simple reply and an error, so even a refusal
    // proves the process is serving.
    answered = ::write(fd, kPing.data(), kPing.size()) == static_cast<ssize_t>(kPing.size()) &&
               ::read(fd, reply.data(), reply.size()) > 0 && (reply[0] == '+' || reply[0] == '-');
  }
  ::close(fd);
  return answered;
}

}  // namespace

// Binding port 0 makes the kernel pick a free port, which getsockname then reads back. The socket
// is closed before returning, so another process can take the port before the caller uses it.
// Returns 0 when either call fails.
int FreeLoopbackPort() {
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

bool RedisProcess::Installed(Kind kind) { return ::access(programOf(kind), X_OK) == 0; }

RedisProcess::RedisProcess(Kind kind, const std::vector<std::string>& config)
    : dir_(std::filesystem::temp_directory_path() / ("tp_redis_" + std::to_string(std::random_device()()))) {
  const char* program = programOf(kind);
  if (!Installed(kind)) {
    problem_ = std::string(program) + " is not installed (./scripts/setup installs it)";
    return;
  }
  std::filesystem::create_directories(dir_);
  port_ = FreeLoopbackPort();
  // A sentinel rewrites its configuration file, so every process gets one rather than arguments.
  const std::string conf = (dir_ / "redis.conf").string();
  {
    // The enclosing block closes the stream, and so flushes the file, before the fork; the program
    // would otherwise read an incomplete configuration.
    std::ofstream out(conf);
    out << "port " << port_ << "\nbind 127.0.0.1\ndir " << dir_.string() << "\nlogfile "
        << (dir_ / "redis.log").string() << "\n";
    if (kind == Kind::Server) out << "save \"\"\nappendonly no\n";
    for (const std::string& line : config) out << line << "\n";
  }
  // Built before the fork because the child must not allocate. argv points into the strings of
  // args, so args must stay unchanged until exec.
  std::vector<std::string> args = {program, conf};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The death signal set in the child follows the thread that forks, not the whole test process:
  // constructed on a short-lived thread, the process would be killed when that thread ends.
  pid_ = ::fork();
  if (pid_ == 0) {
    // Only async-signal-safe calls until exec. The process ends with the test even when the test crashes,
    // and writes nothing to the test's output.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    const int null = ::open("/dev/null", O_RDWR);
    for (int fd = 0; fd <= 2; ++fd) ::dup2(null, fd);
    ::execv(program, argv.data());
    ::_exit(127);
  }
  if (pid_ < 0) {
    problem_ = std::string("cannot start ") + program;
    return;
  }
  const auto until = std::chrono::steady_clock::now() + kReadyWait;
  while (!answersPing(port_)) {
    int status = 0;
    // WNOHANG returns 0 while the child runs. Once it is reaped its pid may be reused, so pid_ is
    // cleared to keep the destructor from signalling a stranger.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      problem_ = std::string(program) + " exited at start on port " + std::to_string(port_) + ": " + Log();
      return;
    }
    // pid_ stays set here, so the destructor still stops the silent process.
    if (std::chrono::steady_clock::now() > until) {
      problem_ = std::string(program) + " did not answer PING";
      return;
    }
    std::this_thread::sleep_for(kReadyPoll);
  }
  running_ = true;
}

RedisProcess::~RedisProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  // Removed only after the wait above, when the process can no longer write there. The error_code
  // overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

void RedisProcess::Kill() {
  // A second call, or one after a failed start, does nothing. The directory stays until
  // destruction, so Log still works after a kill.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
  running_ = false;
}

std::string RedisProcess::Log() const {
  std::ifstream in(dir_ / "redis.log");
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace testing_support
