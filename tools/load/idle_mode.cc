// idle: C logged-in connections held open for D seconds; with --pid, the server's resident memory before the
// first connect and at the end of the hold, and the difference per connection.
#include <fmt/format.h>

#include "common.pb.h"
#include "modes.h"
#include "proc_memory.h"

namespace load {
namespace {

// Sends its login as soon as the connection opens and after that just counts what arrives. Its
// results go into the shared run counters, so the run has no need of the session pointers that
// AddSessions returns.
class IdleSession final : public Session {
 public:
  using Session::Session;

 private:
  void OnOpen() override {
    countOpen();
    sendLogin();
  }

  void OnMessage(MsgId id, std::string_view) override {
    countMessage();
    // Goes by the message id alone: the body is not parsed, so any login answer counts as an
    // arrival.
    if (id == MsgId::ReqLogin) arrive();
  }
};

// A missing value becomes JSON null, so the report has the same keys whether or not memory was
// measured.
nlohmann::json optionalJson(const std::optional<int64_t>& v) {
  return v ? nlohmann::json(*v) : nlohmann::json(nullptr);
}

}  // namespace

RunReport RunIdle(const Options& options, const Target& target) {
  const double duration = EffectiveDuration(options);
  RunReport report;
  std::optional<int64_t> before;
  if (options.pid > 0) {
    // Read before the fleet exists, so that none of this run's connections is in the baseline. If
    // the reading fails, the run ends here, before it connects to anything.
    before = ReadResidentBytes(options.pid);
    if (!before) {
      report.ok = false;
      report.error = fmt::format("cannot read the resident memory of process {} (/proc/{}/status)",
                                 options.pid, options.pid);
      report.json = {{"mode", "idle"}, {"error", report.error}};
      return report;
    }
  }
  Fleet fleet(options, target);
  RunState& run = fleet.run();
  AddSessions<IdleSession>(fleet, options, options.connections,
                           [&](auto& ioc, size_t thread, std::string id, size_t) {
                             return std::make_unique<IdleSession>(run, target, ioc, thread, std::move(id));
                           });
  ProgressLine progress(run, "idle", !options.quiet);

  const auto count = static_cast<size_t>(options.connections);
  // Launch and wait share this one deadline, so a slow launch leaves less time for the last
  // logins.
  LaunchAndWait(fleet, options, Clock::now() + Seconds(options.timeout));
  const int64_t held = run.arrived.load();
  const TimePoint holdStart = Clock::now();
  // The hold ends early once no connection is up, and is skipped when nobody logged in.
  if (held > 0) WaitUntil([&] { return run.up.load() == 0; }, holdStart + Seconds(duration));
  // Taken before fleet.Close(), as is the second memory reading below: closing first would end the
  // very connections being measured.
  const int64_t stillUp = run.up.load();
  std::optional<int64_t> after;
  if (options.pid > 0) after = ReadResidentBytes(options.pid);
  const double holdSeconds = std::chrono::duration<double>(Clock::now() - holdStart).count();
  fleet.Close();
  progress.Stop();

  std::optional<int64_t> perConn;
  // Integer division, guarded against zero logins: 100,000,000 bytes before and 150,000,000 after
  // with 1000 logins give 50,000. The result is negative if the server's memory shrank.
  if (before && after && held > 0) perConn = (*after - *before) / held;
  report.json = {{"mode", "idle"},
                 {"target", TargetJson(options, fleet.threads().Size())},
                 {"connections", options.connections},
                 {"logged_in", held},
                 {"up_at_end", stillUp},
                 {"held_s", holdSeconds},
                 {"pid", options.pid > 0 ? nlohmann::json(options.pid) : nlohmann::json(nullptr)},
                 {"rss_before_bytes", optionalJson(before)},
                 {"rss_after_bytes", optionalJson(after)},
                 {"bytes_per_connection", optionalJson(perConn)}};
  report.text = fmt::format("idle: {} of {} connections logged in, held {:.1f} s, {} still up at the end\n",
                            held, options.connections, holdSeconds, stillUp);
  if (perConn) {
    report.text += fmt::format("  server resident memory {:.1f} MiB -> {:.1f} MiB: {} bytes per connection\n",
                               static_cast<double>(*before) / 1048576.0,
                               static_cast<double>(*after) / 1048576.0, *perConn);
  } else if (options.pid > 0) {
    report.text += "  server resident memory: not read at the end\n";
  }
  // With 1000 connections asked for and 990 logged in, this reports 10 of 1000. When the run has
  // recorded errors, the report is left to ApplyErrors.
  if (held < static_cast<int64_t>(count) && run.Errors() == 0) {
    report.ok = false;
    report.error = fmt::format("{} of {} connections did not log in within {} s",
                               static_cast<int64_t>(count) - held, count, options.timeout);
  }
  ApplyErrors(run, &report);
  return report;
}

}  // namespace load
