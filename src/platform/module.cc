#include "platform/module.h"

#include <fcntl.h>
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

// The stop request travels through a pipe, so that a SIGINT delivered to any thread of the process wakes the
// main thread, and the handler does nothing but an async-signal-safe write.
struct StopPipe {
  int readFd = -1;
  int writeFd = -1;
};

StopPipe& stopPipe() {
  static StopPipe* p = [] {
    auto* sp = new StopPipe;  // Never destroyed: a late SIGINT may still write to it while the process exits.
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) log::Fatal("stop pipe: {}", std::strerror(errno));
    // A full pipe must never block the signal handler; one byte already waiting is enough to stop.
    ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
    sp->readFd = fds[0];
    sp->writeFd = fds[1];
    return sp;
  }();
  return *p;
}

void onInterrupt(int) {
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] ssize_t n = ::write(stopPipe().writeFd, &byte, 1);
  errno = saved;
}

// Only SIGINT starts the orderly shutdown; every other signal keeps its default action.
void installInterruptHandler() {
  stopPipe();  // Made before the handler can run, so that the handler never allocates.
  struct sigaction sa {};
  sa.sa_handler = onInterrupt;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  if (::sigaction(SIGINT, &sa, nullptr) != 0) log::Fatal("sigaction: {}", std::strerror(errno));
}

void waitForStop() {
  char byte = 0;
  for (;;) {
    ssize_t n = ::read(stopPipe().readFd, &byte, 1);
    if (n == 1) return;
    if (n < 0 && errno == EINTR) continue;
    log::Fatal("stop pipe: {}", n == 0 ? "closed" : std::strerror(errno));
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
  if (auto err = log::Reset(*level, settings.logPath)) log::Fatal("{}", *err);
}

}  // namespace

int Run(const FrameworkSettings& settings, const std::vector<Module*>& modules, Console* console) {
  installInterruptHandler();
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

  waitForStop();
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
