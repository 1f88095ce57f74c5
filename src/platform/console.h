// The operator console: a line-oriented text console on the loopback interface (help, status, profile,
// quit). Subsystems add the figures that "status" prints, and commands of their own.
//
// Thread safety: AddStatus and AddCommand run before Start; the console serves sessions on its own thread,
// and the status providers are called from it, so they must be safe to call from any thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace platform {

class Console {
 public:
  // `profilePath`: the directory in which "profile" writes its file (a name the console makes).
  explicit Console(std::string profilePath);
  ~Console();

  // A named figure (or block of lines) for "status".
  void AddStatus(std::string name, std::function<std::string()> provider);
  // A command of the subsystem's own: the line `name` runs `run` on the console thread and prints what it
  // returns (ending in a newline); "help" lists it with `help`. Added before Start.
  void AddCommand(std::string name, std::string help, std::function<std::string()> run);
  // Listens on 127.0.0.1:port; a failure is a fatal line.
  void Start(int port);
  void Stop();
  // The port actually bound (for port 0 in tests).
  [[nodiscard]] int Port() const;
  // The text "status" prints.
  [[nodiscard]] std::string StatusText() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
