// The command line of teenpatti-load, parsed once into a typed struct whose fields document their defaults.
//
// Thread safety: pure functions; an Options is read-only once parsed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace load {

enum class Mode { Heartbeat, Logins, Idle, Tables, Churn, Moves };
enum class Transport { Ws, Wss, Tcp };
enum class Strategy { Chaal, Pack, Mixed };

[[nodiscard]] std::string_view ModeName(Mode mode);
[[nodiscard]] std::string_view TransportName(Transport transport);
[[nodiscard]] std::string_view StrategyName(Strategy strategy);

struct Options {
  Mode mode = Mode::Heartbeat;
  std::string host = "127.0.0.1";
  uint16_t port = 0;            // required; with a list (moves), its first port
  std::vector<uint16_t> ports;  // every port of --port: moves takes two or more, the other modes one
  Transport transport = Transport::Ws;
  std::string path = "/";  // WebSocket request target
  int connections = 1;     // -c
  int threads = 0;         // -t; 0: half the hardware threads, at least 1
  double duration = -1;    // -d seconds; below 0: the mode's default (heartbeat, idle 10; tables, moves 30)
  double warmup = 1;       // heartbeat: seconds of answers not counted once every connection is up
  double countAfter =
      -1;              // tables: lateness of steps that begin this many seconds after the last join; < 0: all
  int pipeline = 1;    // heartbeat: heartbeats in flight per connection
  bool login = true;   // heartbeat: log in before the first heartbeat
  double rate = 0;     // new connections (churn: cycles) per second; 0: no limit
  int inflight = 100;  // connections (churn: cycles) being opened at once
  int pid = 0;         // idle: the server process whose resident memory is read
  int tablesPerConn = 1;       // tables: tables each connection joins
  int peoplePerTable = 1;      // tables: connections that sit together; above 1 needs a shared configuration
  bool privateTables = false;  // tables: each group opens private tables and joins them by code
  std::string conf = "1";      // tables, churn, moves: the table configuration (confId) to join
  int delayMs = 200;           // tables, moves: pause between our turn notice and our action
  int bet = 10;                // tables: the chaal amount
  Strategy strategy = Strategy::Chaal;
  int cycles = 100;        // churn: connect-login-join-leave cycles
  int consolePort = 0;     // churn: the server's operator console, read at the end
  double timeout = 30;     // seconds any phase that waits for the server may take (connecting, logins)
  double settle = 10;      // churn: seconds to wait for the server to retire the tables
  double moveMin = 1;      // moves: the shortest stay on one server, in seconds
  double moveMax = 5;      // moves: the longest stay; each stay is drawn uniformly between the two
  bool json = false;       // one JSON object on standard output instead of the summary
  bool quiet = false;      // no progress line
  std::string userPrefix;  // user ids are prefix + index; empty: "lt<pid>_"
};

struct ParseResult {
  std::optional<Options> options;  // set when the command line is good and asks for a run
  bool help = false;               // --help
  std::string error;               // set when it is bad
};

// `args` without the program name.
[[nodiscard]] ParseResult ParseArgs(const std::vector<std::string_view>& args);
[[nodiscard]] std::string HelpText();

// The run's duration in seconds after the mode's default has been applied.
[[nodiscard]] double EffectiveDuration(const Options& options);
// The number of client threads after the default has been applied.
[[nodiscard]] int EffectiveThreads(const Options& options, unsigned hardwareThreads);

}  // namespace load
