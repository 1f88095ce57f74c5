// The command line of teenpatti-audit, parsed once into a typed struct.
//
// Thread safety: pure functions; an Options is read-only once parsed.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "record_source.h"

namespace audit {

struct Options {
  std::string file;                  // FILE: the hand history; empty with --redis
  std::optional<RedisTarget> redis;  // --redis: the stream teenpatti:hands of that server instead of a file
  std::string sqlite;                // --sqlite: the server's SQLite store; empty: no store is checked
};

struct ParseResult {
  std::optional<Options> options;  // set when the command line is good and asks for an audit
  bool help = false;               // --help
  std::string error;               // set when it is bad
};

// `args` without the program name.
[[nodiscard]] ParseResult ParseArgs(const std::vector<std::string_view>& args);
[[nodiscard]] std::string HelpText();

}  // namespace audit
