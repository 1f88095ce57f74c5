// teenpatti-load: a load generator that speaks the client protocol of the Teen Patti server. See HelpText.
#include <fmt/format.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdio>
#include <exception>

#include "modes.h"
#include "options.h"

namespace {

constexpr int kExitOk = 0;
// Covers a host that does not resolve, a report that is not ok, and an exception that reaches
// main.
constexpr int kExitRunFailed = 1;
constexpr int kExitUsage = 2;

// Prints the error line, which names the tool so that it stands out in a script's output, and gives back
// the exit status that goes with it.
int fail(int status, std::string_view message) {
  fmt::print(stderr, "teenpatti-load: {}\n", message);
  return status;
}

int run(const load::Options& options) {
  namespace asio = boost::asio;
  load::Target first;
  first.host = options.host;
  first.transport = options.transport;
  first.path = options.path;
  {
    asio::io_context ioc;
    asio::ip::tcp::resolver resolver(ioc);
    boost::system::error_code ec;
    auto results = resolver.resolve(options.host, std::to_string(options.port), ec);
    if (ec || results.empty()) {
      return fail(kExitRunFailed,
                  fmt::format("cannot resolve {}: {}", options.host, ec ? ec.message() : "no address"));
    }
    first.endpoint = results.begin()->endpoint();
  }
  if (options.transport == load::Transport::Wss) first.tls = load::MakeUnverifiedTlsContext();
  // Every port of a list is a server on the same host.
  std::vector<load::Target> targets;
  for (const uint16_t port : options.ports) {
    targets.push_back(first);
    targets.back().endpoint.port(port);
  }
  const load::Target& target = targets.front();

  load::InstallStopSignals();
  load::RunReport report;
  switch (options.mode) {
    case load::Mode::Heartbeat:
      report = load::RunHeartbeat(options, target);
      break;
    case load::Mode::Logins:
      report = load::RunLogins(options, target);
      break;
    case load::Mode::Idle:
      report = load::RunIdle(options, target);
      break;
    case load::Mode::Tables:
      report = load::RunTables(options, target);
      break;
    case load::Mode::Churn:
      report = load::RunChurn(options, target);
      break;
    case load::Mode::Moves:
      report = load::RunMoves(options, targets);
      break;
  }
  report.json["ok"] = report.ok;
  if (!report.ok) report.json["error"] = report.error;
  if (options.json) {
    fmt::print("{}\n", report.json.dump());
  } else {
    fmt::print("{}", report.text);
  }
  std::fflush(stdout);
  return report.ok ? kExitOk : fail(kExitRunFailed, fmt::format("error: {}", report.error));
}

}  // namespace

int main(int argc, char** argv) {
  // The views point into argv, which lives as long as the program, so nothing is copied.
  std::vector<std::string_view> args(argv + 1, argv + argc);
  const load::ParseResult parsed = load::ParseArgs(args);
  // Has to be tested before the options: a request for help also comes back without options, but
  // is no error.
  if (parsed.help) {
    fmt::print("{}", load::HelpText());
    return kExitOk;
  }
  if (!parsed.options) {
    return fail(kExitUsage, fmt::format("{}\nTry 'teenpatti-load --help'.", parsed.error));
  }
  // Turns an exception from the run into an error line and exit status 1 instead of a call to
  // std::terminate.
  try {
    return run(*parsed.options);
  } catch (const std::exception& e) {
    return fail(kExitRunFailed, fmt::format("error: {}", e.what()));
  }
}
