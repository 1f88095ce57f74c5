#include "platform/module.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <exception>
#include <functional>
#include <thread>

#include "platform/console.h"
#include "platform/logger.h"

namespace platform {
namespace {

// How SIGINT, and SIGHUP for a caller with a hang-up hook, reach the main thread. The thread that runs the
// framework, and so every module, connection and console thread started from it, blocks them; a signal that
// stays pending for the process is read from a signalfd. Threads made before the framework runs (timers, the
// game dispatcher) may still receive one: for them the handler writes the signal's number, as a byte, to a
// pipe. Either way the main thread wakes in poll(), and no handler ever runs on a thread blocked in a call
// that a sanitizer cannot interrupt.
struct SignalWatch {
  int pipeRead = -1;
  int pipeWrite = -1;
  int signalFd = -1;
};

// The byte RequestStop writes: no signal has number 0.
constexpr char kStopRequested = 0;

// The signals the signalfd reads: SIGINT always, SIGHUP and SIGUSR1 when they are handled.
sigset_t watchedSet(const FrameworkSettings* settings) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  if (settings != nullptr && settings->onHangup) sigaddset(&set, SIGHUP);
  if (settings != nullptr && settings->onDrain) sigaddset(&set, SIGUSR1);
  return set;
}

SignalWatch& signalWatch() {
  static SignalWatch* w = [] {
    auto* sw =
        new SignalWatch;  // Never destroyed: a late signal may still write to it while the process exits.
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) log::Fatal("stop pipe: {}", std::strerror(errno));
    sw->pipeRead = fds[0];
    sw->pipeWrite = fds[1];
    const sigset_t set = watchedSet(nullptr);
    sw->signalFd = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    if (sw->signalFd < 0) log::Fatal("signalfd: {}", std::strerror(errno));
    return sw;
  }();
  return *w;
}

void onSignal(int signo) {
  const int saved = errno;
  const char byte = static_cast<char>(signo);
  // The pipe never blocks the handler. It fills only when the main thread stopped reading, and then it has
  // signals enough to read already.
  [[maybe_unused]] ssize_t n = ::write(signalWatch().pipeWrite, &byte, 1);
  errno = saved;
}

// Only SIGINT starts the orderly shutdown, and SIGHUP and SIGUSR1 are caught only for their hooks; every
// other signal keeps its default action.
void watchSignals(const FrameworkSettings& settings) {
  SignalWatch& w = signalWatch();  // Made before the handler can run, so that the handler never allocates.
  const sigset_t set = watchedSet(&settings);
  if (::signalfd(w.signalFd, &set, SFD_CLOEXEC | SFD_NONBLOCK) < 0) {
    log::Fatal("signalfd: {}", std::strerror(errno));
  }
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (const int signo : {SIGINT, SIGHUP, SIGUSR1}) {
    if (!sigismember(&set, signo)) continue;
    if (::sigaction(signo, &sa, nullptr) != 0) log::Fatal("sigaction: {}", std::strerror(errno));
  }
  if (int err = ::pthread_sigmask(SIG_BLOCK, &set, nullptr); err != 0) {
    log::Fatal("pthread_sigmask: {}", std::strerror(err));
  }
}

void runHook(const char* what, const std::function<void()>& hook) {
  if (!hook) return;
  try {
    hook();
  } catch (const std::exception& e) {
    log::Error("{} hook failed: {}", what, e.what());
  }
}

// Returns at SIGINT (true) or at a RequestStop (false); runs the hooks for each SIGHUP and SIGUSR1 before.
bool waitForStop(const FrameworkSettings& settings) {
  SignalWatch& w = signalWatch();
  pollfd fds[] = {{w.pipeRead, POLLIN, 0}, {w.signalFd, POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      log::Fatal("poll: {}", std::strerror(errno));
    }
    bool interrupted = false;
    bool stopRequested = false;
    int hangups = 0;
    int drains = 0;
    const auto take = [&](int signo) {
      if (signo == SIGINT) interrupted = true;
      if (signo == kStopRequested) stopRequested = true;
      if (signo == SIGHUP) ++hangups;
      if (signo == SIGUSR1) ++drains;
    };
    char bytes[16];
    for (ssize_t n; (n = ::read(w.pipeRead, bytes, sizeof bytes)) > 0;) {
      for (ssize_t i = 0; i < n; ++i) take(bytes[i]);
    }
    signalfd_siginfo info;
    while (::read(w.signalFd, &info, sizeof info) == sizeof info) take(static_cast<int>(info.ssi_signo));
    for (; hangups > 0; --hangups) runHook("hang-up", settings.onHangup);
    for (; drains > 0; --drains) runHook("drain", settings.onDrain);
    if (interrupted) return true;
    if (stopRequested) return false;
  }
}

std::string moduleNames(const std::vector<Module*>& modules) {
  std::string names;
  for (const Module* m : modules) {
    if (!names.empty()) names += ", ";
    names += m->Name();
  }
  return names;
}

void applyLogSettings(const FrameworkSettings& settings) {
  if (settings.logLevel.empty()) return;
  std::optional<log::Level> level = log::ParseLevel(settings.logLevel);
  if (!level) log::Fatal("unknown level: {}", settings.logLevel);
  if (Status reset = log::Reset(*level, settings.logPath); !reset.ok()) log::Fatal("{}", reset.error());
}

}  // namespace

void RequestStop() {
  const char byte = kStopRequested;
  [[maybe_unused]] ssize_t n = ::write(signalWatch().pipeWrite, &byte, 1);
}

int Run(const FrameworkSettings& settings, const std::vector<Module*>& modules, Console* console,
        RunState* state) {
  watchSignals(settings);
  applyLogSettings(settings);
  log::Release("server starting (modules: {})", moduleNames(modules));

  for (Module* m : modules) m->OnInit();
  std::vector<std::jthread> threads;
  threads.reserve(modules.size());
  for (Module* m : modules) {
    threads.emplace_back([m](std::stop_token closeSig) {
      try {
        m->Run(closeSig);
      } catch (const std::exception& e) {
        log::Error("module {} run failed: {}", m->Name(), e.what());
      }
    });
  }
  if (settings.consolePort != 0 && console != nullptr) console->Start(settings.consolePort);
  if (state != nullptr) state->Set(RunState::Phase::Running);

  const bool interrupted = waitForStop(settings);
  if (state != nullptr) state->Set(RunState::Phase::Stopping);
  if (interrupted) {
    log::Release("closing down (signal: interrupt)");
  } else {
    log::Release("closing down (drained)");
  }

  if (console != nullptr) console->Stop();
  for (size_t i = modules.size(); i-- > 0;) {
    Module* m = modules[i];
    threads[i].request_stop();
    threads[i].join();
    try {
      m->OnDestroy();
    } catch (const std::exception& e) {
      log::Error("module {} destroy failed: {}", m->Name(), e.what());
    }
    log::Debug("module {} destroyed", m->Name());
  }
  log::CloseFile();
  return 0;
}

}  // namespace platform
