/*
 * Turns the command line into options, a request for help or an error message, and holds the help
 * text. ParseArgs goes through the arguments from left to right and stops at the first fault or
 * help option. That there is exactly one input is checked after the loop, and the options enter
 * the result only when everything has passed.
 */
#include "options.h"

#include <fmt/format.h>

#include <utility>

namespace audit {
namespace {

constexpr std::string_view kHelp = R"(teenpatti-audit [--redis HOST:PORT[/DB] | FILE] [--sqlite DB]

Checks the hand history of Teen Patti servers (docs/hand-history.schema.json), every round against itself
and, with --sqlite, against the points and ledger of the server's store.

Input, one of:
  FILE                    the hand history: one JSON record a line
  --redis HOST:PORT[/DB]  the Redis stream teenpatti:hands (each entry's field "record" holds one record),
                          in database DB (default 0); an IPv6 host in brackets

Store:
  --sqlite DB             the server's SQLite file, opened read-only: every user's points must be 1000 plus
                          the sum of the user's ledger, and the changes of each person's rounds the sum of
                          the ledger's round entries (boot, blind, chaal, show, side show, win) of the same
                          time, give or take a few seconds

  --help                  this text

Every round is checked for: the format itself; a provable deal's commitment and hands against its seeds;
the winners against the hands by the table's rules; the pot against the accepted actions; each person's
paid, won and change against the bets and the pot's split. Each mismatch is one line on standard output,
naming the record (line or stream entry, server, room, deal) and what disagrees; a summary follows.

Exit status: 0 no mismatch, 1 one or more, 2 a bad command line or an input that cannot be read (a missing
file, an unreachable Redis, an SQLite file that cannot be opened as the server's store).
)";

}  // namespace

std::string HelpText() { return std::string(kHelp); }

ParseResult ParseArgs(const std::vector<std::string_view>& args) {
  ParseResult result;
  Options o;
  // Returns a copy of result with the message set and options still empty, which is how a caller
  // tells failure from success.
  auto fail = [&result](std::string message) {
    result.error = std::move(message);
    return result;
  };
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    // Arguments after the help option are not looked at, while a fault before it has already been
    // returned.
    if (arg == "--help" || arg == "-h") {
      result.help = true;
      return result;
    }
    std::string_view value;
    bool inlineValue = false;
    // Splits "--name=value" at the first "=", so the value may hold more of them. A FILE with "="
    // in its name stays whole, as long as it does not start with two dashes.
    if (arg.starts_with("--")) {
      if (const size_t eq = arg.find('='); eq != std::string_view::npos) {
        value = arg.substr(eq + 1);
        arg = arg.substr(0, eq);
        inlineValue = true;
      }
    }
    if (arg == "--redis" || arg == "--sqlite") {
      if (!inlineValue) {
        if (i + 1 >= args.size()) return fail(fmt::format("option {} needs a value", arg));
        // Moves i past the value so that the loop does not take it for a FILE. The next argument
        // counts as the value whatever it looks like.
        value = args[++i];
      }
      if (arg == "--sqlite") {
        if (value.empty()) return fail("bad value for --sqlite: ''");
        o.sqlite = std::string(value);
        continue;
      }
      if (o.redis) return fail("--redis given twice");
      o.redis = ParseRedisTarget(value);
      if (!o.redis)
        return fail(fmt::format("bad value for --redis: '{}' (HOST:PORT or HOST:PORT/DB)", value));
      continue;
    }
    if (arg.starts_with("-")) return fail(fmt::format("unknown option {}", arg));
    if (!o.file.empty()) return fail(fmt::format("unexpected argument '{}' (the file is {})", arg, o.file));
    o.file = std::string(arg);
  }
  // Checked only now because FILE and --redis may come in either order.
  if (o.redis && !o.file.empty()) return fail("give a FILE or --redis, not both");
  if (!o.redis && o.file.empty()) return fail("no input: give a FILE or --redis HOST:PORT");
  result.options = std::move(o);
  return result;
}

}  // namespace audit
