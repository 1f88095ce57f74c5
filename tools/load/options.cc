#include "options.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <map>
#include <optional>
#include <utility>

namespace load {
namespace {

// The seats of a table.
constexpr int kMaxPeoplePerTable = 5;

// Printed as it stands, so the defaults and limits in it are not tied to the code: a change to the
// option tables, or to the 10 and 30 seconds in EffectiveDuration, has to be made here too.
constexpr std::string_view kHelp = R"(teenpatti-load MODE --port PORT [options]

Drives a Teen Patti server over the network and reports what it measured.

Modes:
  heartbeat   C connections (logged in first unless --no-login), P heartbeats in flight each, for D seconds
              after a warm-up: answers per second and round trip p50 / p99 / max
  logins      C connections opened at a bounded rate and in-flight limit, each logs in once: logins per
              second from the first connect to the last answer, login round trip p50 / p99
  idle        C logged-in connections held for D seconds; with --pid, the server's resident memory before
              and after and the bytes per connection
  tables      C connections, each joins T tables of --conf and plays them: on its turn it acts after
              --delay ms; lateness of deal notices, turn notices, first turns and next rounds against the
              promised schedule (n, p50, p99, max in ms). With --people-per-table P above 1 the connections
              sit P to a table of a shared configuration, and every connection counts the notices it
              receives (a notice of a table of P people counts up to P times); action_to_others is the time
              from one person's send of an action to the arrival of its announcement at each other person
  churn       N cycles of connect, log in, join, then leave or disconnect (alternating), at a bounded rate;
              with --console, the rooms the server still holds after settling (expected 0)
  moves       C users over the servers of a --port list that share one store: each logs in on one, joins a
              table of --conf and plays it as tables does (at a standard table a blind bet at the stake), and
              after --move-min to --move-max seconds logs in on another, leaving the old connection for the
              old server to close; at the end each leaves its table. Login round trip p50 / p99 / max, logins
              not answered within --timeout, users whose old connection still answered a heartbeat once the
              new login was answered (two live sessions), old connections not closed within 15 s, and the
              points each user saw last

Target:
  --host HOST           server address (default 127.0.0.1)
  --port PORT           server port (required); moves: a comma-separated list of two or more (P1,P2,P3)
  --tcp                 plain TCP with the 2-byte length framing instead of WebSocket
  --wss                 WebSocket over TLS; the server's certificate is NOT verified
  --path PATH           WebSocket request target (default /)

Load:
  -c, --connections C   connections (default 1)
  -t, --threads N       client I/O threads, one io_context each (default half the hardware threads, >= 1)
  -d, --duration S      seconds of measuring (heartbeat, idle: 10; tables, moves: 30)
  --warmup S            heartbeat: seconds not counted once all connections are up (default 1)
  --count-after S       tables: count the lateness only of steps that begin S seconds or more after every
                        connection has joined its tables, so that the joins' own load is left out (default:
                        every step)
  -p, --pipeline P      heartbeat: heartbeats in flight per connection (default 1)
  --no-login            heartbeat: send heartbeats without logging in
  --rate R              new connections (churn: cycles) per second, 0 for no limit (default 0)
  --inflight L          connections (churn: cycles) being opened at once (default 100)
  --pid PID             idle: the server's process id, to read its resident memory
  --tables-per-conn T   tables: tables each connection joins (default 1)
  --people-per-table P  tables: connections per table, 1 to 5 (default 1: a table of one's own). Above 1
                        --conf must be shared and C a multiple of P: connections i*P to i*P+P-1 form a group;
                        its first joins, then the others (before the deal, so they take robots' seats).
                        Groups join one after another, as the server seats a join at the fullest open
                        table: below 5, later groups fill the seats left at the tables of earlier ones
  --private             tables: with P of 2 or more, the first of each group opens a private table
                        (ResCreateTable) and the others join it by its code; groups join at once
  --conf ID             tables, churn, moves: table configuration (confId) to join (default 1)
  --delay MS            tables, moves: milliseconds between our turn notice and our action (default 200)
  --bet N               tables: chaal amount (default 10)
  --strategy S          tables, moves: chaal (always chaal), pack (always pack), mixed (chaal on the first
                        turn of a round, pack on the second) (default chaal); moves bets blind for chaal
  -n, --cycles N        churn: cycles (default 100)
  --console PORT        churn: the server's operator console port (loopback), read for the rooms left
  --settle S            churn: seconds to wait for the server to settle (default 10)
  --move-min S          moves: shortest stay on one server before the next move (default 1)
  --move-max S          moves: longest stay; each is drawn uniformly from [min, max] (default 5)
  --timeout S           seconds a phase that waits on the server may take: connecting, logins (default 30)
  --user-prefix P       user ids are P followed by the connection's number (default lt<pid>_)

Output:
  --json                one JSON object on standard output instead of the summary
  --quiet               no progress line on standard error
  --help                this text

Every run ends by itself: its duration plus the time-outs above. A connection that cannot be made, or that
the server closes, is reported on standard error and makes the exit status 1; a bad command line exits 2.
)";

// Accepts a number only if it is the whole text and lies in lo..hi, both included: "12x", an empty
// text and "+5" all fail, as does a number too large for long long. On failure `*out` is left
// alone.
bool parseInt(std::string_view text, long long lo, long long hi, long long* out) {
  long long v = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || ptr != text.data() + text.size() || v < lo || v > hi) return false;
  *out = v;
  return true;
}

// Each name table serves both directions, so the command line and the reports cannot disagree on a name.
template <typename E>
using Names = std::pair<E, std::string_view>;
constexpr Names<Mode> kModeNames[] = {{Mode::Heartbeat, "heartbeat"}, {Mode::Logins, "logins"},
                                      {Mode::Idle, "idle"},           {Mode::Tables, "tables"},
                                      {Mode::Churn, "churn"},         {Mode::Moves, "moves"}};
constexpr Names<Transport> kTransportNames[] = {
    {Transport::Ws, "ws"}, {Transport::Wss, "wss"}, {Transport::Tcp, "tcp"}};
constexpr Names<Strategy> kStrategyNames[] = {
    {Strategy::Chaal, "chaal"}, {Strategy::Pack, "pack"}, {Strategy::Mixed, "mixed"}};

// The array size is deduced, so a new row in a table needs no other change here. A value without a
// row gives "unknown".
template <typename E, size_t N>
std::string_view nameOf(const Names<E> (&names)[N], E value) {
  for (const auto& [e, name] : names)
    if (e == value) return name;
  return "unknown";
}

// The match is exact, including case: "Idle" is not a mode. The caller has to handle the empty
// result.
template <typename E, size_t N>
std::optional<E> valueOf(const Names<E> (&names)[N], std::string_view name) {
  for (const auto& [e, n] : names)
    if (n == name) return e;
  return std::nullopt;
}

// "heartbeat, logins, idle, tables, churn, moves", for the errors that ask for a mode.
std::string modeList() {
  std::vector<std::string_view> names;
  for (const auto& entry : kModeNames) names.push_back(entry.second);
  return fmt::format("{}", fmt::join(names, ", "));
}

// Like parseInt, needs the whole text to be a number, but has a lower bound only.
bool parseDouble(std::string_view text, double lo, double* out) {
  // from_chars for double is in libstdc++ 11 and later.
  double v = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // from_chars also reads "inf" and "nan", hence the isfinite test; a NaN would slip through `v <
  // lo`, since comparing with it is always false.
  if (ec != std::errc() || ptr != text.data() + text.size() || !std::isfinite(v) || v < lo) return false;
  *out = v;
  return true;
}

}  // namespace

std::string_view ModeName(Mode mode) { return nameOf(kModeNames, mode); }

std::string_view TransportName(Transport transport) { return nameOf(kTransportNames, transport); }

std::string_view StrategyName(Strategy strategy) { return nameOf(kStrategyNames, strategy); }

std::string HelpText() { return std::string(kHelp); }

ParseResult ParseArgs(const std::vector<std::string_view>& args) {
  ParseResult result;
  Options o;
  bool haveMode = false;
  bool havePort = false;
  bool tcp = false;
  bool wss = false;

  auto fail = [&result](std::string message) {
    result.error = std::move(message);
    return result;
  };

  using Setter = std::function<bool(std::string_view)>;
  auto intOpt = [](int* field, long long lo, long long hi) {
    return [field, lo, hi](std::string_view v) {
      long long x = 0;
      if (!parseInt(v, lo, hi, &x)) return false;
      *field = static_cast<int>(x);
      return true;
    };
  };
  auto doubleOpt = [](double* field, double lo) {
    return [field, lo](std::string_view v) { return parseDouble(v, lo, field); };
  };
  auto textOpt = [](std::string* field) {
    return [field](std::string_view v) {
      if (v.empty()) return false;
      *field = std::string(v);
      return true;
    };
  };
  const std::map<std::string_view, Setter> withValue = {
      {"--host", textOpt(&o.host)},
      {"--port",
       [&](std::string_view v) {
         o.ports.clear();
         for (size_t start = 0;;) {
           const size_t comma = v.find(',', start);
           long long x = 0;
           if (!parseInt(v.substr(start, comma - start), 1, 65535, &x)) return false;
           o.ports.push_back(static_cast<uint16_t>(x));
           if (comma == std::string_view::npos) break;
           start = comma + 1;
         }
         o.port = o.ports.front();
         havePort = true;
         return true;
       }},
      {"--path", textOpt(&o.path)},
      {"-c", intOpt(&o.connections, 1, 1000000)},
      {"--connections", intOpt(&o.connections, 1, 1000000)},
      {"-t", intOpt(&o.threads, 1, 1024)},
      {"--threads", intOpt(&o.threads, 1, 1024)},
      {"-d", doubleOpt(&o.duration, 0)},
      {"--duration", doubleOpt(&o.duration, 0)},
      {"--warmup", doubleOpt(&o.warmup, 0)},
      {"--count-after", doubleOpt(&o.countAfter, 0)},
      {"-p", intOpt(&o.pipeline, 1, 10000)},
      {"--pipeline", intOpt(&o.pipeline, 1, 10000)},
      {"--rate", doubleOpt(&o.rate, 0)},
      {"--inflight", intOpt(&o.inflight, 1, 1000000)},
      {"--pid", intOpt(&o.pid, 1, 1 << 30)},
      {"--tables-per-conn", intOpt(&o.tablesPerConn, 1, 10000)},
      {"--people-per-table", intOpt(&o.peoplePerTable, 1, kMaxPeoplePerTable)},
      {"--conf", textOpt(&o.conf)},
      {"--delay", intOpt(&o.delayMs, 0, 3600000)},
      {"--bet", intOpt(&o.bet, 0, 2147483647)},
      {"--strategy",
       [&](std::string_view v) {
         const std::optional<Strategy> strategy = valueOf(kStrategyNames, v);
         if (strategy) o.strategy = *strategy;
         return strategy.has_value();
       }},
      {"-n", intOpt(&o.cycles, 1, 100000000)},
      {"--cycles", intOpt(&o.cycles, 1, 100000000)},
      {"--console", intOpt(&o.consolePort, 1, 65535)},
      {"--timeout", doubleOpt(&o.timeout, 0.1)},
      {"--settle", doubleOpt(&o.settle, 0)},
      {"--move-min", doubleOpt(&o.moveMin, 0)},
      {"--move-max", doubleOpt(&o.moveMax, 0)},
      {"--user-prefix", textOpt(&o.userPrefix)},
  };
  const std::map<std::string_view, std::function<void()>> flags = {
      {"--tcp", [&] { tcp = true; }},           {"--wss", [&] { wss = true; }},
      {"--no-login", [&] { o.login = false; }}, {"--json", [&] { o.json = true; }},
      {"--quiet", [&] { o.quiet = true; }},     {"--private", [&] { o.privateTables = true; }},
  };

  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (arg == "--help" || arg == "-h") {
      result.help = true;
      return result;
    }
    std::string_view value;
    bool inlineValue = false;
    if (arg.starts_with("--")) {
      if (size_t eq = arg.find('='); eq != std::string_view::npos) {
        value = arg.substr(eq + 1);
        arg = arg.substr(0, eq);
        inlineValue = true;
      }
    }
    if (auto f = flags.find(arg); f != flags.end()) {
      if (inlineValue) return fail(fmt::format("option {} takes no value", arg));
      f->second();
      continue;
    }
    if (auto s = withValue.find(arg); s != withValue.end()) {
      if (!inlineValue) {
        if (i + 1 >= args.size()) return fail(fmt::format("option {} needs a value", arg));
        value = args[++i];
      }
      if (!s->second(value)) return fail(fmt::format("bad value for {}: '{}'", arg, value));
      continue;
    }
    if (arg.starts_with("-")) return fail(fmt::format("unknown option {}", arg));
    if (haveMode)
      return fail(fmt::format("unexpected argument '{}' (the mode is {})", arg, ModeName(o.mode)));
    const std::optional<Mode> mode = valueOf(kModeNames, arg);
    if (!mode) return fail(fmt::format("unknown mode '{}' ({})", arg, modeList()));
    o.mode = *mode;
    haveMode = true;
  }
  if (!haveMode) return fail(fmt::format("no mode given ({})", modeList()));
  if (!havePort) return fail("no --port given");
  if (o.mode != Mode::Moves && o.ports.size() > 1)
    return fail(fmt::format("--port takes one port in {} mode (a list is for moves)", ModeName(o.mode)));
  if (o.mode == Mode::Moves && o.ports.size() < 2)
    return fail("moves needs two or more servers to move between: --port P1,P2[,...]");
  std::vector<uint16_t> sorted = o.ports;
  std::sort(sorted.begin(), sorted.end());
  if (auto twice = std::adjacent_find(sorted.begin(), sorted.end()); twice != sorted.end())
    return fail(fmt::format("--port names {} twice", *twice));
  if (o.moveMin > o.moveMax)
    return fail(fmt::format("--move-min {} is above --move-max {}", o.moveMin, o.moveMax));
  if (o.privateTables && o.peoplePerTable < 2)
    return fail("--private needs --people-per-table of 2 or more (a private table deals once two sit)");
  if (o.connections % o.peoplePerTable != 0) {
    return fail(
        fmt::format("-c {} is not a multiple of --people-per-table {}", o.connections, o.peoplePerTable));
  }
  // A group joins once all of it is connected: fewer slots than people would never fill one.
  if (o.inflight < o.peoplePerTable)
    return fail(fmt::format("--inflight {} is below --people-per-table {}", o.inflight, o.peoplePerTable));
  if (tcp && wss) return fail("--tcp and --wss exclude each other");
  o.transport = tcp ? Transport::Tcp : wss ? Transport::Wss : Transport::Ws;
  if (!o.path.starts_with("/"))
    return fail(fmt::format("bad value for --path: '{}' (must start with /)", o.path));
  result.options = std::move(o);
  return result;
}

double EffectiveDuration(const Options& options) {
  if (options.duration >= 0) return options.duration;
  return options.mode == Mode::Tables || options.mode == Mode::Moves ? 30 : 10;
}

int EffectiveThreads(const Options& options, unsigned hardwareThreads) {
  if (options.threads > 0) return options.threads;
  // Halving rounds down, so max() is needed for small counts: 7 hardware threads give 3, while 1,
  // or 0 when the count is not known, gives 1.
  return std::max(1, static_cast<int>(hardwareThreads / 2));
}

}  // namespace load
