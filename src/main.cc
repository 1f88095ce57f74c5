// teenpatti-server: the Teen Patti game server. Reads the deployment under --root (by default "../.." of the
// working directory, so that every path is the one the deployment layout names), starts the modules gate,
// login, game and hall, and runs until SIGINT.
#include <cstdio>
#include <cstring>
#include <string>

#include "conf/conf.h"
#include "events/event.h"
#include "game/game_module.h"
#include "game/teen/join.h"
#include "game/teen/teen.h"
#include "gate/gate_module.h"
#include "gate/router.h"
#include "hall/hall_module.h"
#include "login/login_module.h"
#include "msg/msg.h"
#include "platform/console.h"
#include "platform/logger.h"
#include "platform/module.h"
#include "platform/timer_service.h"
#include "user/user_data.h"

#ifndef TP_VERSION
#define TP_VERSION "dev"
#endif

namespace {

constexpr const char* kUsage =
    "Usage: teenpatti-server [--root DIR]\n"
    "\n"
    "Runs the Teen Patti game server until it receives SIGINT.\n"
    "\n"
    "Options:\n"
    "  --root DIR   deployment root holding bin/conf/server.json, bin/gamedata/ and bin/client_msg/\n"
    "               (default: ../.. of the working directory)\n"
    "  --help       show this help and exit\n"
    "  --version    show the version and exit\n";

struct Options {
  std::string root = "../..";
};

// Returns -1 to go on, otherwise the exit status.
int parseArgs(int argc, char** argv, Options* opts) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--version") {
      std::printf("teenpatti-server %s\n", TP_VERSION);
      return 0;
    }
    if (arg == "--root" || arg.rfind("--root=", 0) == 0) {
      if (arg == "--root") {
        if (i + 1 >= argc) {
          std::fprintf(stderr, "teenpatti-server: --root needs a directory\n%s", kUsage);
          return 2;
        }
        opts->root = argv[++i];
      } else {
        opts->root = arg.substr(std::strlen("--root="));
      }
      if (opts->root.empty()) {
        std::fprintf(stderr, "teenpatti-server: --root needs a directory\n");
        return 2;
      }
      continue;
    }
    std::fprintf(stderr, "teenpatti-server: unknown option '%s'\n%s", arg.c_str(), kUsage);
    return 2;
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  Options opts;
  if (int status = parseArgs(argc, argv, &opts); status >= 0) return status;
  const std::string& root = opts.root;

  // Until the framework applies LogLevel, everything goes to standard output at level debug.
  const conf::Server server = conf::LoadServer(root + "/bin/conf/server.json");

  platform::Processor& processor = msg::Processor();
  msg::ExportMsgIds(root);

  events::EventChan eventChan(events::EventChanLen);
  platform::RealTimerService timers;

  hall::Module hallModule(timers, eventChan);
  user::userStorage();
  game::Module gameModule(timers, eventChan);
  teen::Logic logic(root, timers, gameModule.skeleton(), eventChan);
  gameModule.SetOnAgentClosed([&logic](const platform::AgentPtr& agent) {
    logic.game().Enter([&](teen::GameGuard& g) { teen::onAgentClosed(g, *agent); });
  });
  login::Module loginModule(timers, gameModule.ChanRPC());
  gate::Module gateModule(server, processor, gameModule.ChanRPC());
  gate::InstallRoutes(processor, loginModule.ChanRPC(), hallModule.ChanRPC(), gameModule.ChanRPC());

  platform::Console console(server.ProfilePath);
  console.AddStatus("connections", [&] { return std::to_string(gateModule.ConnectionCount()); });
  console.AddStatus("pending logins", [&] { return std::to_string(gameModule.PendingCount()); });
  console.AddStatus("logged-in users", [&] { return std::to_string(gameModule.AuthedCount()); });
  console.AddStatus("event queue", [&] { return std::to_string(eventChan.Depth()); });
  console.AddStatus("login queue", [&] { return std::to_string(loginModule.ChanRPC().Depth()); });
  console.AddStatus("game queue", [&] {
    return std::to_string(gameModule.ChanRPC().Depth()) + " calls, " +
           std::to_string(gameModule.skeleton().TimerQueueDepth()) + " timers";
  });
  console.AddStatus("hall queue", [&] { return std::to_string(hallModule.ChanRPC().Depth()); });
  console.AddStatus("timers armed", [&] { return std::to_string(timers.Pending()); });
  console.AddStatus("tables", [&] { return logic.StatusText(); });

  platform::FrameworkSettings settings;
  settings.logLevel = server.LogLevel;
  settings.logPath = server.LogPath;
  settings.consolePort = server.ConsolePort;
  settings.profilePath = server.ProfilePath;
  settings.logFlag = conf::LogFlag;
  return platform::Run(settings, {&gateModule, &loginModule, &gameModule, &hallModule}, &console);
}
