// teenpatti-server: the Teen Patti game server. Reads the deployment under --root (by default "../.." of the
// working directory, so that every path is the one the deployment layout names), starts the modules gate,
// login, game and hall, and runs until SIGINT.
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common.pb.h"
#include "conf/conf.h"
#include "events/event.h"
#include "game/game_module.h"
#include "game/teen/game_config.h"
#include "game/teen/join.h"
#include "game/teen/teen.h"
#include "gate/gate_module.h"
#include "gate/router.h"
#include "hall/hall_module.h"
#include "login/login_module.h"
#include "msg/msg.h"
#include "platform/console.h"
#include "platform/logger.h"
#include "platform/metrics.h"
#include "platform/module.h"
#include "platform/net/http_server.h"
#include "platform/net/listener.h"
#include "platform/shard.h"
#include "platform/timer_service.h"
#include "store/code_directory.h"
#include "store/hand_log.h"
#include "store/refill.h"
#include "store/store.h"
#include "store/store_setting.h"
#include "user/user_data.h"

#ifndef TP_VERSION
// Used when the build defines no TP_VERSION; --version prints it.
#define TP_VERSION "dev"
#endif

namespace {

// Goes to standard output for --help and to standard error after a wrong command line.
constexpr const char* kUsage =
    "Usage: teenpatti-server [--root DIR] [--seed N] [--write-msg-ts DIR]\n"
    "\n"
    "Runs the Teen Patti game server until it receives SIGINT.\n"
    "\n"
    "Options:\n"
    "  --root DIR   deployment root holding bin/conf/server.json, bin/gamedata/ and bin/client_msg/\n"
    "               (default: ../.. of the working directory)\n"
    "  --seed N     seed the game's random generators with N (a decimal number), so that a run with the "
    "same\n"
    "               clients repeats: the same decks, robot moves, names and seats (default: unpredictable)\n"
    "  --write-msg-ts DIR\n"
    "               write msg.ts (the message ids, as written to bin/client_msg/ at every start) into DIR\n"
    "               and exit without starting anything\n"
    "  --help       show this help and exit\n"
    "  --version    show the version and exit\n";

struct Options {
  std::string root = "../..";
  // Empty means unpredictable random generators. Zero is a seed like any other, so absence needs
  // its own state.
  std::optional<uint64_t> seed;
  std::optional<std::string> msgTsDir;  // --write-msg-ts: write msg.ts there and exit.
};

// The value of "--name VALUE" or "--name=VALUE" at argv[*i], advancing *i past it; nullopt when the
// argument is another option, with *missing set when the value is absent.
std::optional<std::string> optionValue(int argc, char** argv, int* i, const std::string& name,
                                       bool* missing) {
  const std::string arg = argv[*i];
  if (arg == name) {
    // Tells "option without a value" from "another option": both return nullopt, but here *missing
    // is set as well.
    if (*i + 1 >= argc) {
      *missing = true;
      return std::nullopt;
    }
    // Takes the next argument whatever it looks like: in "--root --seed" the directory is
    // "--seed". The caller's loop then goes on behind the value.
    return std::string(argv[++*i]);
  }
  // Matches the name with its equals sign at the very start: "--root=/srv" gives "/srv", "--root="
  // gives an empty string, and "--rootdir" does not match.
  if (arg.rfind(name + "=", 0) == 0) return arg.substr(name.size() + 1);
  return std::nullopt;
}

// Returns -1 to go on, otherwise the exit status.
int parseArgs(int argc, char** argv, Options* opts) {
  // Arguments are handled from left to right and the first one that ends the program wins: "--help
  // --bogus" prints the help and returns 0, "--bogus --help" returns 2. A repeated option
  // overwrites the earlier value.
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
    // Entered when the option is present, with or without its value; an empty value also counts as
    // present and is refused inside.
    if (auto root = optionValue(argc, argv, &i, "--root", &missing); root || missing) {
      if (!root || root->empty()) {
        // The usage text follows only when the value is absent; for an empty one, as in "--root=",
        // the single line is enough.
        std::fprintf(stderr, "teenpatti-server: --root needs a directory\n%s", missing ? kUsage : "");
        return 2;
      }
      opts->root = *root;
      continue;
    }
    if (auto dir = optionValue(argc, argv, &i, "--write-msg-ts", &missing); dir || missing) {
      if (!dir || dir->empty()) {
        std::fprintf(stderr, "teenpatti-server: --write-msg-ts needs a directory\n%s", missing ? kUsage : "");
        return 2;
      }
      opts->msgTsDir = *dir;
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
  // Cannot be mistaken for an exit status, since the returns above give 0 or 2.
  return -1;
}

using platform::metrics::Sample;

// The user store's figures: its queue, its outages and the logins it refused.
void addStoreMetrics(platform::metrics::Registry& r, const store::Store& userStore) {
  r.AddGauge("teenpatti_store_queued_writes", "Writes of points waiting for the store.", [&userStore] {
    return std::vector<Sample>{{{}, static_cast<double>(userStore.QueuedWrites())}};
  });
  r.AddCounter("teenpatti_store_outages_total", "Times the store became unreachable.", [&userStore] {
    return std::vector<Sample>{{{}, static_cast<double>(userStore.Outages())}};
  });
  r.AddGauge("teenpatti_store_unreachable", "1 while the store is unreachable.", [&userStore] {
    return std::vector<Sample>{{{}, userStore.Unreachable() ? 1.0 : 0.0}};
  });
  r.AddHistogram("teenpatti_store_commit_seconds", "How long each commit of queued changes took.",
                 userStore.CommitTimes());
  if (const platform::metrics::Histogram* waits = userStore.HandOverWaits()) {
    r.AddHistogram("teenpatti_store_hand_over_wait_seconds",
                   "How long each login waited for another server to release the user's session.", *waits);
  }
  r.AddCounter("teenpatti_store_data_losses_total", "Times the store found that Redis had lost its data.",
               [&userStore] {
                 return std::vector<Sample>{{{}, static_cast<double>(userStore.DataLosses())}};
               });
  r.AddGauge("teenpatti_store_leases_held", "Sessions this server holds as leases in the shared store.",
             [&userStore] {
               return std::vector<Sample>{{{}, static_cast<double>(userStore.LeasesHeld())}};
             });
  r.AddCounter("teenpatti_store_stale_changes_refused_total",
               "Changes of points refused because this server no longer held the user's session.",
               [&userStore] {
                 return std::vector<Sample>{{{}, static_cast<double>(userStore.StaleChangesRefused())}};
               });
  r.AddHistogram("teenpatti_store_login_read_seconds",
                 "How long each login's read took, the wait for another server's hand-over included.",
                 userStore.LoginReadTimes());
  r.AddCounter("teenpatti_store_refused_logins_total", "Logins refused because the store's queue was full.",
               [&userStore] {
                 return std::vector<Sample>{{{}, static_cast<double>(userStore.RefusedLogins())}};
               });
}

// The operator's figures of the running server. Every reader is safe to call from any thread, also after the
// modules have stopped.
void addHandLogMetrics(platform::metrics::Registry& r, const store::HandLog& hands) {
  r.AddCounter("teenpatti_hand_records_written_total", "Rounds written to the hand history.", [&hands] {
    return std::vector<Sample>{{{}, static_cast<double>(hands.Written())}};
  });
  r.AddCounter("teenpatti_hand_records_dropped_total",
               "Rounds the hand history dropped (a full queue, or a target that failed).", [&hands] {
                 return std::vector<Sample>{{{}, static_cast<double>(hands.Dropped())}};
               });
  r.AddGauge("teenpatti_hand_records_queued", "Rounds waiting to be written to the hand history.", [&hands] {
    return std::vector<Sample>{{{}, static_cast<double>(hands.Queued())}};
  });
}

// The drain before a restart (console "drain", SIGUSR1): /healthz answers 503 at once, the tables go as their
// rounds end (teen/drain.h), and the run stops as at SIGINT once none is left, or when the time is up.
class Drain {
 public:
  static constexpr std::chrono::milliseconds kPoll{200};

  Drain(teen::Logic& logic, platform::RunState& state, std::chrono::seconds limit)
      : logic_(logic), state_(state), limit_(limit) {}

  // Begins the drain, once; what the drain says of itself.
  std::string Start() {
    bool begins = false;
    {
      std::lock_guard lock(mu_);
      if (!started_) {
        since_ = std::chrono::steady_clock::now();
        started_ = begins = true;
      }
    }
    if (begins) {
      state_.Set(platform::RunState::Phase::Draining);
      platform::log::Release("draining: joins are refused, {} tables finish their rounds (at most {} s)",
                             logic_.Figures().rooms, limit_.count());
      logic_.Drain();
      watcher_ = std::jthread([this](std::stop_token stop) { watch(stop); });
    }
    return StatusText();
  }
  [[nodiscard]] bool Active() const {
    std::lock_guard lock(mu_);
    return started_;
  }
  [[nodiscard]] std::string StatusText() const {
    std::chrono::steady_clock::time_point since;
    {
      std::lock_guard lock(mu_);
      if (!started_) return "no";
      since = since_;
    }
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - since);
    return fmt::format("yes, {} tables left after {} s of at most {} s", logic_.Figures().rooms,
                       elapsed.count(), limit_.count());
  }

 private:
  void watch(const std::stop_token& stop) {
    while (!stop.stop_requested()) {
      std::this_thread::sleep_for(kPoll);
      const size_t left = logic_.Figures().rooms;
      std::chrono::steady_clock::time_point since;
      {
        std::lock_guard lock(mu_);
        since = since_;
      }
      if (left == 0 || std::chrono::steady_clock::now() - since >= limit_) {
        platform::log::Release("drained: {} tables left, stopping", left);
        platform::RequestStop();
        return;
      }
    }
  }

  teen::Logic& logic_;
  platform::RunState& state_;
  const std::chrono::seconds limit_;
  mutable std::mutex mu_;
  bool started_ = false;                         // Guarded by mu_.
  std::chrono::steady_clock::time_point since_;  // Guarded by mu_; the watcher reads it once started.
  std::jthread watcher_;                         // Last: stops first.
};

// How the hand history names this server: its host and the address it listens on.
std::string serverName(const conf::Server& server) {
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
  return std::string(host) + "/" + (server.WSAddr.empty() ? server.TCPAddr : server.WSAddr);
}

void addMetrics(platform::metrics::Registry& r, const gate::Module& gate, game::Module& game,
                login::Module& login, hall::Module& hall, teen::Logic& logic,
                const platform::ShardPool& shards, const platform::Processor& processor) {
  using platform::net::ListenerStats;
  // One sample per listener from one of its counters.
  auto perListener = [&gate](auto value) {
    return [&gate, value] {
      std::vector<Sample> out;
      for (const auto& v : gate.Listeners()) out.push_back({{{"listener", v.name}}, value(*v.listener)});
      return out;
    };
  };
  auto perMessage = [&gate, &processor](platform::metrics::Counters ListenerStats::*counters) {
    return [&gate, &processor, counters] {
      std::vector<Sample> out;
      for (const auto& v : gate.Listeners()) {
        const auto stats = v.listener->Stats();
        for (size_t id = 0; id < processor.Count(); ++id) {
          out.push_back(
              {{{"listener", v.name}, {"message", processor.TypeAt(static_cast<uint16_t>(id))->name()}},
               static_cast<double>(((*stats).*counters).Value(id))});
        }
      }
      return out;
    };
  };
  r.AddGauge(
      "teenpatti_connections_open", "Connections admitted and not yet closed, per listener.",
      perListener([](const platform::net::Listener& l) { return static_cast<double>(l.ConnectionCount()); }));
  r.AddCounter("teenpatti_connections_accepted_total", "Connections accepted, per listener.",
               perListener([](const platform::net::Listener& l) {
                 return static_cast<double>(l.Stats()->accepted.Value(0));
               }));
  r.AddCounter("teenpatti_connections_closed_total", "Connections closed, per listener and reason.", [&gate] {
    std::vector<Sample> out;
    for (const auto& v : gate.Listeners()) {
      for (size_t i = 0; i < platform::kCloseReasonCount; ++i) {
        out.push_back({{{"listener", v.name},
                        {"reason", platform::CloseReasonName(static_cast<platform::CloseReason>(i))}},
                       static_cast<double>(v.listener->Stats()->closed.Value(i))});
      }
    }
    return out;
  });
  r.AddCounter("teenpatti_logins_total", "Logins answered.", [&game] {
    return std::vector<Sample>{{{}, static_cast<double>(game.LoginCount())}};
  });
  r.AddGauge("teenpatti_users_logged_in", "Users logged in.", [&game] {
    return std::vector<Sample>{{{}, static_cast<double>(game.AuthedCount())}};
  });
  r.AddGauge("teenpatti_pending_logins", "Connections that have not logged in yet.", [&game] {
    return std::vector<Sample>{{{}, static_cast<double>(game.PendingCount())}};
  });
  r.AddGauge("teenpatti_rooms", "Tables by status.", [&logic] {
    const teen::TableFigures f = logic.Figures();
    return std::vector<Sample>{
        {{{"status", "waiting"}}, static_cast<double>(f.byStatus[room::RoomStatusWaiting])},
        {{{"status", "dealing"}}, static_cast<double>(f.byStatus[room::RoomStatusDealing])},
        {{{"status", "playing"}}, static_cast<double>(f.byStatus[room::RoomStatusPlaying])},
        {{{"status", "ended"}}, static_cast<double>(f.byStatus[room::RoomStatusEnd])},
    };
  });
  r.AddGauge("teenpatti_seats_kept_users", "Users whose seats are kept for their next login.", [&logic] {
    return std::vector<Sample>{{{}, static_cast<double>(logic.Figures().keptUsers)}};
  });
  r.AddCounter("teenpatti_seats_resumed_total", "Kept seats handed back at a login.", [&logic] {
    return std::vector<Sample>{{{}, static_cast<double>(logic.Figures().resumedSeats)}};
  });
  r.AddGauge("teenpatti_action_timers_armed", "Turn time-outs armed at the tables.", [&logic] {
    return std::vector<Sample>{{{}, static_cast<double>(logic.Figures().actionTimers)}};
  });
  r.AddGauge("teenpatti_events_queued", "Calls waiting in each module's queue.", [&login, &hall, &game] {
    return std::vector<Sample>{
        {{{"queue", "login"}}, static_cast<double>(login.ChanRPC().Depth())},
        {{{"queue", "game"}}, static_cast<double>(game.ChanRPC().Depth())},
        {{{"queue", "hall"}}, static_cast<double>(hall.ChanRPC().Depth())},
    };
  });
  r.AddCounter("teenpatti_messages_received_total", "Messages received, per listener and message.",
               perMessage(&ListenerStats::messagesIn));
  r.AddCounter("teenpatti_messages_sent_total", "Messages queued to clients, per listener and message.",
               perMessage(&ListenerStats::messagesOut));
  r.AddCounter("teenpatti_received_bytes_total",
               "Bytes of the messages received (id and body), per listener.",
               perListener([](const platform::net::Listener& l) {
                 return static_cast<double>(l.Stats()->bytesIn.Value(0));
               }));
  r.AddCounter("teenpatti_sent_bytes_total", "Bytes of the messages sent (id and body), per listener.",
               perListener([](const platform::net::Listener& l) {
                 return static_cast<double>(l.Stats()->bytesOut.Value(0));
               }));
  r.AddCounter("teenpatti_socket_writes_total",
               "Socket writes that sent the messages (several messages may leave in one), per listener.",
               perListener([](const platform::net::Listener& l) {
                 return static_cast<double>(l.Stats()->writes.Value(0));
               }));
  r.AddHistogram("teenpatti_timer_lateness_seconds",
                 "How late the tables' delayed steps and time-outs ran after their due time.",
                 shards.TimerLateness());
}

// The HTTP port: the web client's files, /config.json, /metrics and /healthz.
void addHttpRoutes(platform::net::HttpServer& http, const conf::Server& server,
                   const platform::metrics::Registry& metrics, const platform::RunState& state,
                   const store::Store* userStore) {
  const std::string config = nlohmann::json{{"wsUrl", conf::PublicWSURL(server)}}.dump();
  http.Handle("/config.json", [config] {
    return platform::net::HttpResponse{200, "application/json", config};
  });
  http.Handle("/metrics", [&metrics] {
    return platform::net::HttpResponse{200, platform::metrics::kExpositionContentType, metrics.Exposition()};
  });
  http.Handle("/healthz", [&state, userStore] {
    switch (state.Get()) {
      case platform::RunState::Phase::Running:
        // A server started while its store was out of reach answers no login until it has opened it.
        if (userStore != nullptr && !userStore->Opened())
          return platform::net::HttpResponse{503, "text/plain; charset=utf-8", "store unreachable"};
        return platform::net::HttpResponse{200, "text/plain; charset=utf-8", "ok"};
      case platform::RunState::Phase::Starting:
        return platform::net::HttpResponse{503, "text/plain; charset=utf-8", "starting"};
      case platform::RunState::Phase::Draining:
        return platform::net::HttpResponse{503, "text/plain; charset=utf-8", "draining"};
      case platform::RunState::Phase::Stopping:
        break;
    }
    return platform::net::HttpResponse{503, "text/plain; charset=utf-8", "stopping"};
  });
}

// The smallest minimum buy-in of the standard tables; none without a standard table.
std::optional<int64_t> smallestStandardMinBuyin(const teen::GameConfig& config) {
  std::optional<int64_t> smallest;
  for (const teen::TeenPattiRoom& room : config.RoomList) {
    if (room.Rules != teen::RuleSet::Standard) continue;
    // The value the join compares with, also for a text that is not a number.
    const int64_t minBuyin = room.MinBuyin.Value();
    if (!smallest || minBuyin < *smallest) smallest = minBuyin;
  }
  return smallest;
}

// Classic tables take any amount, out of turn, and never charge it: beside a store that outlives the process
// their wins would become points spent at standard tables. Such a configuration stops the start-up (and is
// refused by a reload) unless the operator allows it.
platform::Status checkClassicBesideStore(const conf::Server& server, const teen::GameConfig& config,
                                         const store::Store* userStore) {
  if (userStore == nullptr || server.AllowClassicWithStore) return {};
  for (const teen::TeenPattiRoom& room : config.RoomList) {
    if (room.Rules == teen::RuleSet::Standard) continue;
    return platform::Fail(fmt::format(
        "table configuration {} has classic rules, whose wins would be kept by the store {}: give it "
        "\"rules\": "
        "\"standard\" or set AllowClassicWithStore",
        room.ConfId, userStore->Name()));
  }
  return {};
}

// SIGHUP and the console's "reload": the tables file is read again (the robot lists are re-read whenever
// they change anyway). Returns the line written.
std::string reloadTables(teen::Logic& logic, const conf::Server& server, const store::Store* userStore) {
  const platform::Result<size_t> reloaded = logic.ReloadTables(
      [&](const teen::GameConfig& config) { return checkClassicBesideStore(server, config, userStore); });
  const std::string line =
      reloaded.ok() ? fmt::format("reload: the tables file was read again, {} configurations", *reloaded)
                    : fmt::format("reload refused, the tables stay as they were: {}", reloaded.error());
  platform::log::Release("{}", line);
  return line;
}

// RefillHours: the store's login reads refill from now on, on the clock of `timers`. Set before the store
// starts.
void enableRefills(const conf::Server& server, const teen::GameConfig& config,
                   const platform::TimerService& timers, store::Store* userStore) {
  const store::RefillRule rule = store::RefillRuleFor(server.RefillHours, smallestStandardMinBuyin(config));
  if (userStore == nullptr) {
    platform::log::Release("RefillHours: no Store, every login starts with {} points", store::InitialPoints);
    return;
  }
  if (rule.every.count() == 0) {
    platform::log::Release("RefillHours: no standard table, no refills");
    return;
  }
  userStore->SetRefill(store::Refill(rule, store::UnixClock::FromSystemClock(timers)));
  platform::log::Release("refills: points below {} back to {} at a login, at most every {} hours", rule.below,
                         store::InitialPoints, server.RefillHours);
}

}  // namespace

int main(int argc, char** argv) {
  Options opts;
  if (int status = parseArgs(argc, argv, &opts); status >= 0) return status;
  const std::string& root = opts.root;
  if (opts.msgTsDir) {
    // The client's build: every message it may use.
    msg::AddProvableDealMessages();
    if (platform::Status written = msg::WriteMsgTs(*opts.msgTsDir); !written.ok()) {
      std::fprintf(stderr, "teenpatti-server: %s\n", written.error().c_str());
      return 1;
    }
    return 0;
  }

  // Until the framework applies LogLevel, everything goes to standard output at level debug.
  const conf::Server server = conf::LoadServer(root + "/bin/conf/server.json");

  platform::RealTimerService timers;  // The modules' own timers; the game's run on the shards.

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

  // The hand history, when HandHistory names one: opened before any table plays, and closed after the last
  // one has gone.
  std::optional<store::RedisEndpoint> redisStore;
  if (platform::Result<store::RedisEndpoint> redis = store::ParseRedisEndpoint(server.Store); redis.ok())
    redisStore = *redis;
  platform::Result<std::unique_ptr<store::HandLog>> handLog = store::HandLog::Open(
      server.HandHistory, root, redisStore,
      server.HandHistoryMaxLen > 0 ? server.HandHistoryMaxLen : store::HandLog::kDefaultStreamMaxLen);
  if (!handLog.ok()) platform::log::Fatal("HandHistory: {}", handLog.error());

  platform::Processor& processor = msg::Processor();
  const bool sharesTables = teen::SharesTables(root + "/bin/gamedata/teen_patti_conf.json");
  if (sharesTables) msg::AddSharedTableMessages();
  if (teen::ProvesDeals(root + "/bin/gamedata/teen_patti_conf.json")) msg::AddProvableDealMessages();
  msg::ExportMsgIds(root);
  // On Redis the private tables' codes are known to every server on it; made before the logic that uses it,
  // so that it goes after.
  std::unique_ptr<store::CodeDirectory> tableCodes;
  if (sharesTables && redisStore) {
    tableCodes = std::make_unique<store::CodeDirectory>(*redisStore, conf::PublicWSURL(server));
  }

  // The working threads: every connection, its user record, its tables and their timers live on one shard.
  auto shards = std::make_shared<platform::ShardPool>();

  // The game events of every connection run on its shard; the table logic reads its data first.
  teen::Logic logic(root, *shards, opts.seed);
  if (tableCodes) logic.ShareCodes(tableCodes.get());
  if (store::HandLog* hands = handLog->get()) {
    logic.RecordHands([hands](std::string line) { hands->Append(std::move(line)); }, serverName(server));
  }
  for (size_t i = 0; i < shards->Size(); ++i) {
    logic.game(i).SetMaxTablesPerConn(static_cast<size_t>(std::max(server.MaxTablesPerConn, 0)));
  }
  if (platform::Status s = checkClassicBesideStore(server, logic.game(0).Config(), userStore.get()); !s.ok())
    platform::log::Fatal("{}", s.error());
  if (server.RefillHours > 0) enableRefills(server, logic.game(0).Config(), timers, userStore.get());
  hall::Module hallModule(timers, logic);
  game::Module gameModule(timers, *shards, logic, userStore.get());
  gameModule.SetOnAgentClosed([&logic](const platform::AgentPtr& agent) { logic.OnAgentClosed(agent); });
  if (server.ResumeSeconds > 0) {
    logic.EnableResume(std::chrono::seconds(server.ResumeSeconds));
    gameModule.SetResume(
        [&logic](const ResLogin& message, const platform::AgentPtr& agent,
                 const platform::AgentPtr& previous) { return logic.ResumeLogin(message, agent, previous); });
    gameModule.SetOnRemoteLogin([&logic](const std::string& userId, std::function<void()> release) {
      return logic.EndKeptSeats(userId, std::move(release));
    });
  }
  if (userStore != nullptr) {
    userStore->SetInUse([&gameModule, &logic](const std::string& userId) {
      return gameModule.HasSession(userId) || logic.KeepsSeatsFor(userId);
    });
    if (platform::Status started = userStore->Start(); !started.ok())
      platform::log::Fatal("{}", started.error());
  }
  login::Module loginModule(timers, gameModule.ChanRPC(), server.LoginSecret);
  gate::Module gateModule(server, processor, gameModule.ChanRPC(), shards);
  gate::InstallRoutes(processor, loginModule.ChanRPC(), hallModule.ChanRPC(), gameModule.ChanRPC());

  // The HTTP port opens before the modules start and closes after they have stopped, so that /healthz tells
  // a load balancer of the stop before the players are cut.
  platform::RunState state;
  Drain drain(
      logic, state,
      std::chrono::seconds(server.DrainSeconds > 0 ? server.DrainSeconds : conf::DefaultDrainSeconds));

  platform::Console console(server.ProfilePath);
  console.AddCommand("drain", "let every table finish its round, then stop",
                     [&drain] { return "draining: " + drain.Start() + "\n"; });
  console.AddCommand("reload", "read the tables file again",
                     [&] { return reloadTables(logic, server, userStore.get()) + "\n"; });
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
  console.AddStatus("draining", [&drain] { return drain.StatusText(); });

  platform::FrameworkSettings settings;
  settings.logLevel = server.LogLevel;
  settings.logPath = server.LogPath;
  settings.consolePort = server.ConsolePort;
  settings.profilePath = server.ProfilePath;
  settings.logFlag = conf::LogFlag;
  settings.onDrain = [&drain] { drain.Start(); };
  settings.onHangup = [&, hands = handLog->get()] {
    if (hands != nullptr) {
      platform::log::Release("hand history: reopening on SIGHUP");
      hands->Reopen();
    }
    reloadTables(logic, server, userStore.get());
  };

  platform::metrics::Registry metrics;
  std::optional<platform::net::HttpServer> http;
  if (!server.HTTPAddr.empty()) {
    addMetrics(metrics, gateModule, gameModule, loginModule, hallModule, logic, *shards, processor);
    if (userStore != nullptr) addStoreMetrics(metrics, *userStore);
    if (*handLog != nullptr) addHandLogMetrics(metrics, **handLog);
    metrics.AddGauge("teenpatti_draining", "1 while the server drains before a restart.", [&drain] {
      return std::vector<Sample>{{{}, drain.Active() ? 1.0 : 0.0}};
    });
    http.emplace(platform::net::HttpOptions{server.HTTPAddr, root + "/bin/web", conf::HTTPTimeout});
    addHttpRoutes(*http, server, metrics, state, userStore.get());
    if (platform::Status started = http->Start(); !started.ok()) platform::log::Fatal("{}", started.error());
  }
  const int status =
      platform::Run(settings, {&gateModule, &loginModule, &gameModule, &hallModule}, &console, &state);
  // Every connection is closed: what the sessions wrote is stored before the process ends.
  if (userStore != nullptr) userStore->Stop();
  if (http) http->Close();
  return status;
}
