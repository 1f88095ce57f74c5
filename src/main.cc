// teenpatti-server: the Teen Patti game server. Reads the deployment under --root (by default "../.." of the
// working directory, so that every path is the one the deployment layout names), starts the modules gate,
// login, game and hall, and runs until SIGINT.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "common.pb.h"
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
#include "platform/shard.h"
#include "platform/timer_service.h"
#include "store/store.h"
#include "store/store_setting.h"
#include "user/user_data.h"

#ifndef TP_VERSION
#define TP_VERSION "dev"
#endif

namespace {

constexpr const char* kUsage =
    "Usage: teenpatti-server [--root DIR] [--seed N]\n"
    "\n"
    "Runs the Teen Patti game server until it receives SIGINT.\n"
    "\n"
    "Options:\n"
    "  --root DIR   deployment root holding bin/conf/server.json, bin/gamedata/ and bin/client_msg/\n"
    "               (default: ../.. of the working directory)\n"
    "  --seed N     seed the game's random generators with N (a decimal number), so that a run with the "
    "same\n"
    "               clients repeats: the same decks, robot moves, names and seats (default: unpredictable)\n"
    "  --help       show this help and exit\n"
    "  --version    show the version and exit\n";

struct Options {
  std::string root = "../..";
  std::optional<uint64_t> seed;
};

// The value of "--name VALUE" or "--name=VALUE" at argv[*i], advancing *i past it; nullopt when the
// argument is another option, with *missing set when the value is absent.
std::optional<std::string> optionValue(int argc, char** argv, int* i, const std::string& name,
                                       bool* missing) {
  const std::string arg = argv[*i];
  if (arg == name) {
    if (*i + 1 >= argc) {
      *missing = true;
      return std::nullopt;
    }
    return std::string(argv[++*i]);
  }
  if (arg.rfind(name + "=", 0) == 0) return arg.substr(name.size() + 1);
  return std::nullopt;
}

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
    bool missing = false;
    if (auto root = optionValue(argc, argv, &i, "--root", &missing); root || missing) {
      if (!root || root->empty()) {
        std::fprintf(stderr, "teenpatti-server: --root needs a directory\n%s", missing ? kUsage : "");
        return 2;
      }
      opts->root = *root;
      continue;
    }
    if (auto seed = optionValue(argc, argv, &i, "--seed", &missing); seed || missing) {
      uint64_t value = 0;
      const char* end = seed ? seed->data() + seed->size() : nullptr;
      if (!seed || seed->empty() || std::from_chars(seed->data(), end, value).ptr != end) {
        std::fprintf(stderr, "teenpatti-server: --seed needs a decimal number from 0 to %llu\n",
                     static_cast<unsigned long long>(UINT64_MAX));
        return 2;
      }
      opts->seed = value;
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

  // The user store, when Store names one: opened below, before any listener, so that a database that cannot
  // be used stops the start-up.
  platform::Result<std::unique_ptr<store::Backend>> backend = store::BackendFor(server.Store, root);
  if (!backend.ok()) platform::log::Fatal("{}", backend.error());
  std::unique_ptr<store::Store> userStore;
  if (*backend != nullptr) {
    const size_t queueLimit =
        server.StoreQueueLen > 0 ? static_cast<size_t>(server.StoreQueueLen) : store::DefaultQueueLimit;
    userStore = std::make_unique<store::Store>(std::move(backend).value(), queueLimit);
  }

  platform::Processor& processor = msg::Processor();
  msg::ExportMsgIds(root);

  // The working threads: every connection, its user record, its tables and their timers live on one shard.
  auto shards = std::make_shared<platform::ShardPool>();
  platform::RealTimerService timers;  // The modules' own timers; the game's run on the shards.

  // The game events of every connection run on its shard; the table logic reads its data first.
  teen::Logic logic(root, *shards, opts.seed);
  for (size_t i = 0; i < shards->Size(); ++i) {
    logic.game(i).SetMaxTablesPerConn(static_cast<size_t>(std::max(server.MaxTablesPerConn, 0)));
  }
  hall::Module hallModule(timers, logic);
  user::userStorage();
  game::Module gameModule(timers, *shards, logic, userStore.get());
  if (userStore != nullptr) {
    if (platform::Status started = userStore->Start(); !started.ok())
      platform::log::Fatal("{}", started.error());
  }
  gameModule.SetOnAgentClosed([&logic](const platform::AgentPtr& agent) { logic.OnAgentClosed(agent); });
  if (server.ResumeSeconds > 0) {
    logic.EnableResume(std::chrono::seconds(server.ResumeSeconds));
    gameModule.SetResume(
        [&logic](const ResLogin& message, const platform::AgentPtr& agent,
                 const platform::AgentPtr& previous) { return logic.ResumeLogin(message, agent, previous); });
  }
  login::Module loginModule(timers, gameModule.ChanRPC(), server.LoginSecret);
  gate::Module gateModule(server, processor, gameModule.ChanRPC(), shards);
  gate::InstallRoutes(processor, loginModule.ChanRPC(), hallModule.ChanRPC(), gameModule.ChanRPC());

  platform::Console console(server.ProfilePath);
  console.AddStatus("connections", [&] { return std::to_string(gateModule.ConnectionCount()); });
  console.AddStatus("pending logins", [&] { return std::to_string(gameModule.PendingCount()); });
  console.AddStatus("logged-in users", [&] { return std::to_string(gameModule.AuthedCount()); });
  console.AddStatus("login queue", [&] { return std::to_string(loginModule.ChanRPC().Depth()); });
  console.AddStatus("game queue", [&] {
    return std::to_string(gameModule.ChanRPC().Depth()) + " calls, " +
           std::to_string(gameModule.skeleton().TimerQueueDepth()) + " timers";
  });
  console.AddStatus("hall queue", [&] { return std::to_string(hallModule.ChanRPC().Depth()); });
  console.AddStatus("timers armed", [&] {
    size_t armed = timers.Pending();
    for (size_t i = 0; i < shards->Size(); ++i) armed += shards->At(i).Timers().Pending();
    return std::to_string(armed);
  });
  console.AddStatus("shards", [&] { return std::to_string(shards->Size()); });
  console.AddStatus("tables", [&] { return logic.StatusText(); });
  if (userStore != nullptr) console.AddStatus("store", [&] { return userStore->StatusText(); });

  platform::FrameworkSettings settings;
  settings.logLevel = server.LogLevel;
  settings.logPath = server.LogPath;
  settings.consolePort = server.ConsolePort;
  settings.profilePath = server.ProfilePath;
  settings.logFlag = conf::LogFlag;
  const int status = platform::Run(settings, {&gateModule, &loginModule, &gameModule, &hallModule}, &console);
  // Every connection is closed: what the sessions wrote is stored before the process ends.
  if (userStore != nullptr) userStore->Stop();
  return status;
}
