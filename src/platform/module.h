// The module interface and the framework's entry: modules start in list order and stop in reverse order on
// SIGINT; SIGHUP, when the caller asks for it, runs a hook of the caller's and nothing else.
//
// Thread safety: OnInit and OnDestroy run on the main thread; Run runs on the module's own thread.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

namespace platform {

class Module {
 public:
  virtual ~Module() = default;
  virtual void OnInit() = 0;
  // The module's run loop; returns soon after a stop is requested on `closeSig`.
  virtual void Run(std::stop_token closeSig) = 0;
  virtual void OnDestroy() = 0;
  // Used in the framework's own lines.
  [[nodiscard]] virtual std::string Name() const = 0;
};

struct FrameworkSettings {
  std::string logLevel;  // Empty keeps the start-up logger.
  std::string logPath;
  int consolePort = 0;
  std::string profilePath;
  // The line prefix the caller asks for (conf's LogFlag, date and time); the logger writes that one prefix
  // whatever the flag says, so nothing reads it.
  int logFlag = 0;
  // When set, every SIGHUP (logrotate's "reopen your files") runs it on the thread that called Run, and the
  // run goes on. Unset, SIGHUP keeps its default action and ends the process. The framework writes no line
  // of its own for it: what was reopened is the hook's to tell.
  std::function<void()> onHangup;
  // When set, every SIGUSR1 (a drain before a restart) runs it on the thread that called Run, and the run
  // goes on until the hook's side asks it to stop (RequestStop). Unset, SIGUSR1 keeps its default action.
  std::function<void()> onDrain;
};

class Console;

// How far the framework's run has come, for health checks: Running once every module runs, Stopping from the
// moment SIGINT is received. Safe to call from any thread.
class RunState {
 public:
  // Draining: running, but letting its players go before a stop (set by the caller, not by Run).
  enum class Phase { Starting, Running, Draining, Stopping };
  [[nodiscard]] Phase Get() const { return phase_.load(std::memory_order_acquire); }
  void Set(Phase phase) { phase_.store(phase, std::memory_order_release); }

 private:
  std::atomic<Phase> phase_{Phase::Starting};
};

// Runs the modules until SIGINT: applies the log settings, runs OnInit of each module in order on this
// thread, then Run of each on a thread of its own, and starts the console when consolePort is non-zero. On
// SIGINT it closes the console and destroys the modules in reverse order (stop, join, OnDestroy), closes the
// log file and returns the exit status (0). Ends the process on an unknown level or an unusable log path.
// `console` and `state` may be null. SIGINT (and SIGHUP with onHangup) is handled from the moment Run
// starts, and stays handled after it returns, so that a late signal cannot end a process that is still
// writing out its queues; other signals keep their default action.
int Run(const FrameworkSettings& settings, const std::vector<Module*>& modules, Console* console,
        RunState* state = nullptr);
// Ends a Run in progress as SIGINT does ("closing down (drained)"). Safe to call from any thread.
void RequestStop();

}  // namespace platform
