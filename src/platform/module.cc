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
#include <thread>

#include "platform/console.h"
#include "platform/logger.h"

namespace platform {
namespace {

// How SIGINT reaches the main thread. The thread that runs the framework, and so every module, connection
// and console thread started from it, blocks SIGINT; a SIGINT that stays pending for the process is read from
// a signalfd. Threads made before the framework runs (timers, the game dispatcher) may still receive it: for
// them the handler writes a byte to a pipe. Either way the main thread wakes in poll(), and no handler ever
// runs on a thread blocked in a call that a sanitizer cannot interrupt.
struct InterruptWatch {
  int pipeRead = -1;
  int pipeWrite = -1;
  int signalFd = -1;
};

InterruptWatch& interruptWatch() {
  static InterruptWatch* w = [] {
    auto* iw =
        new InterruptWatch;  // Never destroyed: a late SIGINT may still write to it while the process exits.
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) log::Fatal("stop pipe: {}", std::strerror(errno));
    iw->pipeRead = fds[0];
    iw->pipeWrite = fds[1];
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    iw->signalFd = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    if (iw->signalFd < 0) log::Fatal("signalfd: {}", std::strerror(errno));
    return iw;
  }();
  return *w;
}

void onInterrupt(int) {
  const int saved = errno;
  const char byte = 1;
  // The pipe never blocks the handler: when it is full, a stop is already waiting.
  [[maybe_unused]] ssize_t n = ::write(interruptWatch().pipeWrite, &byte, 1);
  errno = saved;
}

// Only SIGINT starts the orderly shutdown; every other signal keeps its default action.
void watchInterrupt() {
  interruptWatch();  // Made before the handler can run, so that the handler never allocates.
  struct sigaction sa {};
  sa.sa_handler = onInterrupt;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  if (::sigaction(SIGINT, &sa, nullptr) != 0) log::Fatal("sigaction: {}", std::strerror(errno));
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  if (int err = ::pthread_sigmask(SIG_BLOCK, &set, nullptr); err != 0) {
    log::Fatal("pthread_sigmask: {}", std::strerror(err));
  }
}

void waitForInterrupt() {
  InterruptWatch& w = interruptWatch();
  pollfd fds[] = {{w.pipeRead, POLLIN, 0}, {w.signalFd, POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      log::Fatal("poll: {}", std::strerror(errno));
    }
    char byte;
    signalfd_siginfo info;
    if (::read(w.pipeRead, &byte, 1) == 1 || ::read(w.signalFd, &info, sizeof info) == sizeof info) return;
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

int Run(const FrameworkSettings& settings, const std::vector<Module*>& modules, Console* console,
        RunState* state) {
  watchInterrupt();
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

  waitForInterrupt();
  if (state != nullptr) state->Set(RunState::Phase::Stopping);
  log::Release("closing down (signal: interrupt)");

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
