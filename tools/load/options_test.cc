#include "options.h"

#include <gtest/gtest.h>

#include <sstream>

namespace load {
namespace {

// The returned views point into *storage, so they hold only while that vector is neither changed
// nor destroyed. They are made after the last push_back, because a reallocation during the loop
// would leave earlier views dangling. Runs of spaces collapse, and an empty line gives no words at
// all.
std::vector<std::string_view> split(const std::string& line, std::vector<std::string>* storage) {
  std::istringstream in(line);
  std::string word;
  while (in >> word) storage->push_back(word);
  return {storage->begin(), storage->end()};
}

ParseResult parse(const std::string& line) {
  // Static, so the words outlive the split call that the views come from. Each call clears them,
  // but an earlier ParseResult stays usable because it owns its strings. The shared vector makes
  // this helper unfit for concurrent calls.
  static std::vector<std::string> storage;
  storage.clear();
  storage.reserve(64);
  return ParseArgs(split(line, &storage));
}

TEST(ParseArgsTest, ReadsEveryModeAndItsOptions) {
  ParseResult r = parse("heartbeat --port 3653 -c 100 -p 4 -d 5 --warmup 0.5 --no-login -t 3 --json");
  // ASSERT rather than EXPECT: the lines below dereference the optional, so the test has to end
  // here if parsing failed.
  ASSERT_TRUE(r.options) << r.error;
  EXPECT_EQ(r.options->mode, Mode::Heartbeat);
  EXPECT_EQ(r.options->port, 3653);
  EXPECT_EQ(r.options->connections, 100);
  EXPECT_EQ(r.options->pipeline, 4);
  EXPECT_DOUBLE_EQ(r.options->duration, 5);
  EXPECT_DOUBLE_EQ(r.options->warmup, 0.5);
  EXPECT_FALSE(r.options->login);
  EXPECT_EQ(r.options->threads, 3);
  EXPECT_TRUE(r.options->json);
  EXPECT_EQ(r.options->transport, Transport::Ws);
  EXPECT_EQ(r.options->host, "127.0.0.1");

  // Here the port is joined to its option with an equals sign while the other values follow as
  // separate words, so both spellings are covered.
  r = parse(
      "tables --host 10.0.0.2 --port=3563 --tcp --tables-per-conn 10 --conf 3 --delay 50 --bet 20 "
      "--strategy mixed");
  ASSERT_TRUE(r.options) << r.error;
  EXPECT_EQ(r.options->mode, Mode::Tables);
  EXPECT_EQ(r.options->host, "10.0.0.2");
  EXPECT_EQ(r.options->port, 3563);
  EXPECT_EQ(r.options->transport, Transport::Tcp);
  EXPECT_EQ(r.options->tablesPerConn, 10);
  EXPECT_EQ(r.options->conf, "3");
  EXPECT_EQ(r.options->delayMs, 50);
  EXPECT_EQ(r.options->bet, 20);
  EXPECT_EQ(r.options->strategy, Strategy::Mixed);

  // For churn, -n sets the number of cycles.
  r = parse("churn --port 1 --wss -n 40 --rate 20 --inflight 5 --console 9000 --settle 3");
  ASSERT_TRUE(r.options) << r.error;
  EXPECT_EQ(r.options->mode, Mode::Churn);
  EXPECT_EQ(r.options->transport, Transport::Wss);
  EXPECT_EQ(r.options->cycles, 40);
  EXPECT_DOUBLE_EQ(r.options->rate, 20);
  EXPECT_EQ(r.options->inflight, 5);
  EXPECT_EQ(r.options->consolePort, 9000);
  EXPECT_DOUBLE_EQ(r.options->settle, 3);

  r = parse("idle --pid 4242 --port 2");
  ASSERT_TRUE(r.options) << r.error;
  EXPECT_EQ(r.options->mode, Mode::Idle);
  EXPECT_EQ(r.options->pid, 4242);
  EXPECT_TRUE(parse("logins --port 2 -c 5000 --rate 1000").options);
}

TEST(ParseArgsTest, RefusesBadCommandLinesWithAReason) {
  struct Case {
    std::string line;
    std::string want;  // part of the error text
  };
  const Case cases[] = {
      {"", "no mode"},
      {"--port 3653", "no mode"},
      {"heartbeat", "no --port"},
      {"flood --port 3653", "unknown mode 'flood'"},
      {"heartbeat --port 3653 --turbo", "unknown option --turbo"},
      {"heartbeat --port 3653 -x", "unknown option -x"},
      {"heartbeat --port", "--port needs a value"},
      {"heartbeat --port 0", "bad value for --port"},
      {"heartbeat --port 70000", "bad value for --port"},
      {"heartbeat --port 12ab", "bad value for --port"},
      {"heartbeat --port 1 -c 0", "bad value for -c"},
      {"heartbeat --port 1 -d -3", "bad value for -d"},
      {"tables --port 1 --strategy bluff", "bad value for --strategy"},
      {"heartbeat --port 1 --tcp --wss", "exclude each other"},
      {"heartbeat --port 1 --json=yes", "takes no value"},
      {"heartbeat tables --port 1", "unexpected argument 'tables'"},
      {"heartbeat --port 1 --path ws", "must start with /"},
      {"tables --port 1,2", "--port takes one port in tables mode"},
      {"--port 1,2 churn", "--port takes one port in churn mode"},
      {"moves --port 1", "two or more servers"},
      {"moves --port 7,8,7", "--port names 7 twice"},
      {"moves --port 1,,2", "bad value for --port"},
      {"moves --port 1,2,", "bad value for --port"},
      {"moves --port 1,70000", "bad value for --port"},
      {"moves --port 1,2 --move-min 6", "--move-min 6 is above --move-max 5"},
      {"tables --port 1 --people-per-table 6", "bad value for --people-per-table"},
      {"tables --port 1 --people-per-table 0", "bad value for --people-per-table"},
      {"tables --port 1 -c 10 --private", "--private needs --people-per-table of 2 or more"},
      {"tables --port 1 -c 12 --people-per-table 5", "-c 12 is not a multiple of --people-per-table 5"},
      {"tables --port 1 -c 10 --people-per-table 5 --inflight 4", "--inflight 4 is below"},
  };
  for (const Case& c : cases) {
    const ParseResult r = parse(c.line);
    EXPECT_FALSE(r.options) << c.line;
    EXPECT_NE(r.error.find(c.want), std::string::npos) << "'" << c.line << "' gave: " << r.error;
  }
}

TEST(ParseArgsTest, TablesSeatsPeopleTogether) {
  ParseResult r = parse("tables --port 1 -c 15000 --people-per-table 5 --conf 201");
  ASSERT_TRUE(r.options) << r.error;
  EXPECT_EQ(r.options->peoplePerTable, 5);
  EXPECT_FALSE(r.options->privateTables);
  r = parse("tables --port 1 -c 4 --people-per-table 2 --private");
  ASSERT_TRUE(r.options) << r.error;
  EXPECT_TRUE(r.options->privateTables);
  r = parse("tables --port 1 -c 7");
  ASSERT_TRUE(r.options) << r.error;
  EXPECT_EQ(r.options->peoplePerTable, 1);
}

TEST(ParseArgsTest, MovesTakesAListOfPorts) {
  ParseResult r = parse("moves --port 3653,3654,3655 -c 300 -d 120 --conf 101 --move-min 1.5 --move-max 4");
  ASSERT_TRUE(r.options) << r.error;
  EXPECT_EQ(r.options->mode, Mode::Moves);
  EXPECT_EQ(r.options->ports, (std::vector<uint16_t>{3653, 3654, 3655}));
  EXPECT_EQ(r.options->port, 3653);
  EXPECT_EQ(r.options->connections, 300);
  EXPECT_EQ(r.options->conf, "101");
  EXPECT_DOUBLE_EQ(r.options->moveMin, 1.5);
  EXPECT_DOUBLE_EQ(r.options->moveMax, 4);

  r = parse("moves --port=9,8");
  ASSERT_TRUE(r.options) << r.error;
  EXPECT_EQ(r.options->ports, (std::vector<uint16_t>{9, 8}));
  EXPECT_DOUBLE_EQ(r.options->moveMin, 1);
  EXPECT_DOUBLE_EQ(r.options->moveMax, 5);
  EXPECT_DOUBLE_EQ(EffectiveDuration(*r.options), 30);

  // The last --port wins whole, as any repeated option does.
  r = parse("tables --port 1,2 --port 5");
  ASSERT_TRUE(r.options) << r.error;
  EXPECT_EQ(r.options->ports, std::vector<uint16_t>{5});
  EXPECT_EQ(r.options->port, 5);
}

TEST(ParseArgsTest, NamesReadBackAsTheyPrint) {
  const std::pair<Mode, std::string> modes[] = {{Mode::Heartbeat, "heartbeat"}, {Mode::Logins, "logins"},
                                                {Mode::Idle, "idle"},           {Mode::Tables, "tables"},
                                                {Mode::Churn, "churn"},         {Mode::Moves, "moves"}};
  for (const auto& [mode, name] : modes) {
    const ParseResult r = parse(name + (mode == Mode::Moves ? " --port 1,2" : " --port 1"));
    ASSERT_TRUE(r.options) << name << ": " << r.error;
    EXPECT_EQ(r.options->mode, mode) << name;
    EXPECT_EQ(ModeName(mode), name);
  }
  const std::pair<Strategy, std::string> strategies[] = {
      {Strategy::Chaal, "chaal"}, {Strategy::Pack, "pack"}, {Strategy::Mixed, "mixed"}};
  for (const auto& [strategy, name] : strategies) {
    const ParseResult r = parse("tables --port 1 --strategy " + name);
    ASSERT_TRUE(r.options) << name << ": " << r.error;
    EXPECT_EQ(r.options->strategy, strategy) << name;
    EXPECT_EQ(StrategyName(strategy), name);
  }
  const std::pair<std::string, std::string> transports[] = {{"", "ws"}, {"--wss", "wss"}, {"--tcp", "tcp"}};
  for (const auto& [flag, name] : transports) {
    const ParseResult r = parse("idle --port 1 " + flag);
    ASSERT_TRUE(r.options) << flag << ": " << r.error;
    EXPECT_EQ(TransportName(r.options->transport), name) << flag;
  }
  EXPECT_EQ(parse("--port 1").error, "no mode given (heartbeat, logins, idle, tables, churn, moves)");
  EXPECT_EQ(parse("flood --port 1").error,
            "unknown mode 'flood' (heartbeat, logins, idle, tables, churn, moves)");
}

TEST(ParseArgsTest, HelpListsTheModesAndTheUnverifiedCertificate) {
  const ParseResult r = parse("tables --help");
  EXPECT_TRUE(r.help);
  EXPECT_FALSE(r.options);
  const std::string help = HelpText();
  for (const char* word : {"heartbeat", "logins", "idle", "tables", "churn", "moves", "--move-min", "--wss",
                           "--tcp", "--json"}) {
    EXPECT_NE(help.find(word), std::string::npos) << word;
  }
  EXPECT_NE(help.find("NOT verified"), std::string::npos);
}

TEST(ParseArgsTest, DefaultsDependOnTheModeAndTheMachine) {
  Options o;
  o.mode = Mode::Tables;
  EXPECT_DOUBLE_EQ(EffectiveDuration(o), 30);
  o.mode = Mode::Heartbeat;
  EXPECT_DOUBLE_EQ(EffectiveDuration(o), 10);
  o.duration = 2.5;
  EXPECT_DOUBLE_EQ(EffectiveDuration(o), 2.5);
  // Half the hardware threads, rounded down: 15 gives 7. For 1 the half is 0 and is raised to 1,
  // as is 0, which hardware_concurrency may return when the count is unknown.
  EXPECT_EQ(EffectiveThreads(o, 16), 8);
  EXPECT_EQ(EffectiveThreads(o, 15), 7);
  EXPECT_EQ(EffectiveThreads(o, 1), 1);
  EXPECT_EQ(EffectiveThreads(o, 0), 1);
  o.threads = 3;
  EXPECT_EQ(EffectiveThreads(o, 16), 3);
}

}  // namespace
}  // namespace load
