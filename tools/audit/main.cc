// teenpatti-audit: checks a hand history, and optionally the server's SQLite store against it. See HelpText.
#include <fmt/format.h>

#include <cstdio>
#include <exception>
#include <memory>

#include "auditor.h"
#include "options.h"
#include "record_source.h"
#include "store_check.h"

namespace {

constexpr int kExitClean = 0;
constexpr int kExitMismatches = 1;
constexpr int kExitUsage = 2;
// An input that cannot be read leaves the audit undecided, which a script must not take for either verdict.
constexpr int kExitUnreadable = 2;

// Prints the error line, which names the tool so that it stands out in a script's output, and gives back
// the exit status that goes with it.
int fail(int status, std::string_view message) {
  fmt::print(stderr, "teenpatti-audit: {}\n", message);
  return status;
}

int run(const audit::Options& options) {
  platform::Result<std::unique_ptr<audit::RecordSource>> source =
      options.redis ? audit::ConnectRedisSource(*options.redis) : audit::OpenFileSource(options.file);
  if (!source.ok()) return fail(kExitUnreadable, source.error());
  // Opened before the first record is read, so that a wrong path fails at once rather than after the
  // whole history.
  std::unique_ptr<audit::StoreFile> store;
  if (!options.sqlite.empty()) {
    platform::Result<std::unique_ptr<audit::StoreFile>> opened = audit::StoreFile::Open(options.sqlite);
    if (!opened.ok()) return fail(kExitUnreadable, opened.error());
    store = std::move(*opened);
  }

  audit::Auditor auditor([](const std::string& line) { fmt::print("{}\n", line); });
  if (platform::Status read = (*source)->ReadAll([&auditor](const audit::SourceEntry& e) { auditor.Add(e); });
      !read.ok())
    return fail(kExitUnreadable, read.error());
  if (store) {
    if (platform::Status checked = auditor.CheckStore(*store); !checked.ok())
      return fail(kExitUnreadable, checked.error());
  }
  const audit::Summary summary = auditor.summary();
  fmt::print("{}", audit::SummaryText(summary));
  std::fflush(stdout);
  return summary.mismatches == 0 ? kExitClean : kExitMismatches;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  const audit::ParseResult parsed = audit::ParseArgs(args);
  if (parsed.help) {
    fmt::print("{}", audit::HelpText());
    return kExitClean;
  }
  if (!parsed.options) {
    fmt::print(stderr, "teenpatti-audit: {}\n\n{}", parsed.error, audit::HelpText());
    return kExitUsage;
  }
  try {
    return run(*parsed.options);
  } catch (const std::exception& e) {
    return fail(kExitUnreadable, fmt::format("error: {}", e.what()));
  }
}
