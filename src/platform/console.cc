/*
 * Serves short text commands to loopback connections from a single thread. Start binds the port on
 * the caller's thread, queues the first accept and then hands the io_context to the console
 * thread. From there each session goes round one loop: write the prompt, read a line, run it,
 * write the answer with the next prompt. Accepting, sessions and commands share that thread, so
 * their state needs no lock, but a slow command holds up every session. Stop posts the closing to
 * the same thread and joins it.
 */
#include "platform/console.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio.hpp>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/logger.h"
#include "platform/port.h"
#include "platform/random.h"

namespace platform {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Creates the file, which must not exist yet, and writes the text with one write.
Status writeNewFile(const std::string& path, const std::string& text) {
  // O_EXCL makes an existing name an error, so an earlier file is never overwritten.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return Fail(fmt::format("open {}: {}", path, std::strerror(errno)));
  const ssize_t n = ::write(fd, text.data(), text.size());
  Status status;
  // A short write sets no errno, hence the fixed text for it. The message is built before close,
  // which could change errno.
  if (n < 0 || static_cast<size_t>(n) != text.size())
    status = Fail(fmt::format("write {}: {}", path, n < 0 ? std::strerror(errno) : "short write"));
  ::close(fd);
  return status;
}

// A longer line is refused and ends the session: the console is for short typed commands.
constexpr size_t kMaxLineLength = 256;
// Sessions open at once; a further connection is told so and closed.
constexpr size_t kMaxSessions = 8;

constexpr std::string_view kPrompt = "teenpatti> ";
constexpr std::string_view kHelp =
    "help     this list\n"
    "status   the server's figures\n"
    "profile  write the figures to a file under ProfilePath\n"
    "quit     close this session\n";

}  // namespace

struct Console::Impl {
  class Session;

  explicit Impl(std::string path) : profilePath(std::move(path)) {}

  std::string statusText() const;
  std::string runCommand(std::string_view line, bool* quit);
  std::string writeProfile();
  void doAccept();
  void onAccept(const boost::system::error_code& ec, tcp::socket socket);

  // Constant after construction.
  const std::string profilePath;
  // Added before Start, read on the console thread.
  std::vector<std::pair<std::string, std::function<std::string()>>> status;
  struct Command {
    std::string name;
    std::string help;
    std::function<std::string()> run;
  };
  std::vector<Command> commands;

  // Declared before the acceptor, which refers to it and so has to be destroyed first.
  asio::io_context ioc;
  std::optional<tcp::acceptor> acceptor;         // Owned by the console thread once it runs.
  // Weak, because a session is kept alive by the handler of its pending read or write and ends
  // when no handler holds it.
  std::vector<std::weak_ptr<Session>> sessions;  // Owned by the console thread.
  std::atomic<int> port{0};
  std::atomic<uint64_t> profileCount{0};
  std::thread thread;
};

// One operator connection: read a line, answer it, prompt again. Confined to the console thread.
class Console::Impl::Session : public std::enable_shared_from_this<Session> {
 public:
  Session(Impl& console, tcp::socket socket)
      : console_(console), socket_(std::move(socket)), input_(kMaxLineLength) {}

  // Only writes the prompt; onWrite then starts the first read.
  void Start() { doWrite(std::string(kPrompt), false); }
  // Closing makes the pending operation complete with an error. Its handler returns without
  // starting another, which releases the last reference to the session.
  void Close() {
    boost::system::error_code ignored;
    socket_.close(ignored);
  }

 private:
  void doRead() {
    asio::async_read_until(
        socket_, input_, '\n',
        [self = shared_from_this()](const boost::system::error_code& ec, size_t n) { self->onRead(ec, n); });
  }

  void onRead(const boost::system::error_code& ec, size_t n) {
    // The buffer reached kMaxLineLength without a newline in it.
    if (ec == asio::error::not_found) {
      doWrite("line too long\n", true);
      return;
    }
    if (ec) return;  // Peer gone, or the console is stopping.
    std::string line(asio::buffers_begin(input_.data()),
                     asio::buffers_begin(input_.data()) + static_cast<long>(n));
    // The read may have fetched more than one line. Only the n bytes up to and including the
    // newline are removed, so commands sent together are answered one after another.
    input_.consume(n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    bool quit = false;
    std::string answer = console_.runCommand(line, &quit);
    // Answer and prompt go out in one write. After quit there is no prompt, and onWrite closes the
    // socket once the answer is sent.
    if (!quit) answer += kPrompt;
    doWrite(std::move(answer), quit);
  }

  void doWrite(std::string text, bool thenClose) {
    output_ = std::move(text);
    asio::async_write(socket_, asio::buffer(output_),
                      [self = shared_from_this(), thenClose](const boost::system::error_code& ec, size_t) {
                        self->onWrite(ec, thenClose);
                      });
  }

  void onWrite(const boost::system::error_code& ec, bool thenClose) {
    if (ec) return;
    if (thenClose) {
      Close();
      return;
    }
    doRead();
  }

  Impl& console_;
  tcp::socket socket_;
  asio::streambuf input_;
  std::string output_;  // Kept alive until its write completes; one write at a time.
};

std::string Console::Impl::statusText() const {
  std::string text;
  // A provider's text may span lines and only its first gets the name: "tables: room_1 4 players",
  // then "room_2 5 players".
  for (const auto& [name, provider] : status) text += name + ": " + provider() + "\n";
  return text;
}

std::string Console::Impl::runCommand(std::string_view line, bool* quit) {
  const auto first = line.find_first_not_of(" \t");
  // A blank line gets an empty answer, so the operator just sees the prompt again.
  if (first == std::string_view::npos) return "";
  line.remove_prefix(first);
  line = line.substr(0, line.find_last_not_of(" \t") + 1);
  if (line == "help") {
    std::string text(kHelp);
    for (const Command& c : commands) text += fmt::format("{:<8} {}\n", c.name, c.help);
    return text;
  }
  // Added commands come before status, profile and quit, so one with such a name replaces the
  // built-in; help is matched earlier and cannot be replaced. The whole trimmed line is compared,
  // so a command takes no arguments: "drain now" does not match "drain".
  for (const Command& c : commands) {
    if (line == c.name) return c.run();
  }
  if (line == "status") return statusText();
  if (line == "profile") return writeProfile();
  if (line == "quit") {
    *quit = true;
    return "bye\n";
  }
  return fmt::format("unknown command: {} (try help)\n", line);
}

// The name is made here, never taken from the console line, so the file always lands in profilePath.
std::string Console::Impl::writeProfile() {
  if (profilePath.empty()) {
    log::Error("console profile: ProfilePath is not set");
    return "profile: ProfilePath is not set\n";
  }
  // The counter keeps two profiles written within the same second apart: the first ends in _1, the
  // next in _2.
  const std::string name = fmt::format("profile_{}_{}.txt", UnixSeconds(), profileCount.fetch_add(1) + 1);
  const std::string path = (std::filesystem::path(profilePath) / name).string();
  const std::string text = statusText();
  if (Status written = writeNewFile(path, text); !written.ok()) {
    log::Error("console profile: {}", written.error());
    return "profile failed: " + written.error() + "\n";
  }
  return "profile written to " + path + "\n";
}

void Console::Impl::doAccept() {
  acceptor->async_accept(
      [this](const boost::system::error_code& ec, tcp::socket socket) { onAccept(ec, std::move(socket)); });
}

void Console::Impl::onAccept(const boost::system::error_code& ec, tcp::socket socket) {
  // Returning without a new accept is what lets run() end. The is_open test covers a connection
  // accepted just before Stop closed the acceptor, whose handler arrives without an error.
  if (ec == asio::error::operation_aborted || !acceptor->is_open()) return;
  if (!ec) {
    // Ended sessions are swept out before counting, so the limit applies to live ones: with eight
    // open, the ninth connection is turned away.
    std::erase_if(sessions, [](const std::weak_ptr<Session>& w) { return w.expired(); });
    if (sessions.size() >= kMaxSessions) {
      boost::system::error_code ignored;
      asio::write(socket, asio::buffer(std::string_view("too many console sessions\n")), ignored);
      socket.close(ignored);
    } else {
      auto session = std::make_shared<Session>(*this, std::move(socket));
      sessions.push_back(session);
      // Must run while the local shared_ptr still holds the session; the write it starts then
      // takes over keeping it alive.
      session->Start();
    }
  } else {
    log::Error("console accept: {}", ec.message());
  }
  // Accepts again after a refusal or an error too, so neither ends the service.
  doAccept();
}

Console::Console(std::string profilePath) : impl_(std::make_unique<Impl>(std::move(profilePath))) {}

Console::~Console() { Stop(); }

void Console::AddStatus(std::string name, std::function<std::string()> provider) {
  impl_->status.emplace_back(std::move(name), std::move(provider));
}

void Console::AddCommand(std::string name, std::string help, std::function<std::string()> run) {
  impl_->commands.push_back({std::move(name), std::move(help), std::move(run)});
}

void Console::Start(int port) {
  Impl& im = *impl_;
  const Result<uint16_t> checked = CheckPort(port);
  if (!checked.ok()) log::Fatal("console: listen on 127.0.0.1:{}: {}", port, checked.error());
  boost::system::error_code ec;
  tcp::endpoint endpoint(asio::ip::address_v4::loopback(), *checked);
  im.acceptor.emplace(im.ioc);
  im.acceptor->open(endpoint.protocol(), ec);
  // Each step runs only if those before it succeeded, so ec keeps the first failure. The option
  // has to be set before bind to have an effect there.
  if (!ec) im.acceptor->set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) im.acceptor->bind(endpoint, ec);
  if (!ec) im.acceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) log::Fatal("console: listen on 127.0.0.1:{}: {}", port, ec.message());
  // With port 0 the system picks the port, so the bound one is read back for Port().
  im.port = im.acceptor->local_endpoint().port();
  log::Release("console listening on 127.0.0.1:{}", im.port.load());
  // Has to precede the thread: run() returns at once when the io_context has no work.
  im.doAccept();
  im.thread = std::thread([&im] { im.ioc.run(); });
}

void Console::Stop() {
  Impl& im = *impl_;
  // Never started or already stopped. This lets the destructor call Stop again after an explicit
  // one.
  if (!im.thread.joinable()) return;
  // Closing the acceptor and every session leaves the io_context without work, so run() returns.
  asio::post(im.ioc, [&im] {
    boost::system::error_code ignored;
    im.acceptor->close(ignored);
    for (auto& w : im.sessions) {
      if (auto s = w.lock()) s->Close();
    }
  });
  // Waits for a command in progress to finish. Stop must therefore not be called from a command or
  // a provider running on the console thread, which would be joining itself.
  im.thread.join();
}

int Console::Port() const { return impl_->port.load(); }

// Runs the providers on the caller's thread, possibly while a "status" command runs them on the
// console thread.
std::string Console::StatusText() const { return impl_->statusText(); }

}  // namespace platform
