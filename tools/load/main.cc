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
constexpr int kExitRunFailed = 1;
constexpr int kExitUsage = 2;

int run(const load::Options& options) {
  namespace asio = boost::asio;
  load::Target target;
  target.host = options.host;
  target.transport = options.transport;
  target.path = options.path;
  {
    asio::io_context ioc;
    asio::ip::tcp::resolver resolver(ioc);
    boost::system::error_code ec;
    auto results = resolver.resolve(options.host, std::to_string(options.port), ec);
    if (ec || results.empty()) {
      fmt::print(stderr, "teenpatti-load: cannot resolve {}: {}\n", options.host,
                 ec ? ec.message() : "no address");
      return kExitRunFailed;
    }
    target.endpoint = results.begin()->endpoint();
  }
  if (options.transport == load::Transport::Wss) target.tls = load::MakeUnverifiedTlsContext();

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
  }
  report.json["ok"] = report.ok;
  if (!report.ok) report.json["error"] = report.error;
  if (options.json) {
    fmt::print("{}\n", report.json.dump());
  } else {
    fmt::print("{}", report.text);
  }
  std::fflush(stdout);
  if (!report.ok) {
    fmt::print(stderr, "teenpatti-load: error: {}\n", report.error);
    return kExitRunFailed;
  }
  return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  const load::ParseResult parsed = load::ParseArgs(args);
  if (parsed.help) {
    fmt::print("{}", load::HelpText());
    return kExitOk;
  }
  if (!parsed.options) {
    fmt::print(stderr, "teenpatti-load: {}\nTry 'teenpatti-load --help'.\n", parsed.error);
    return kExitUsage;
  }
  try {
    return run(*parsed.options);
  } catch (const std::exception& e) {
    fmt::print(stderr, "teenpatti-load: error: {}\n", e.what());
    return kExitRunFailed;
  }
}
