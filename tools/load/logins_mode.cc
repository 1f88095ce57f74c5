// logins: C connections, opened at a bounded rate and in-flight limit, each logs in once and stays open until
// the last answer; the rate counts from the first connect to the last answer.
#include <fmt/format.h>

#include "common.pb.h"
#include "modes.h"

namespace load {
namespace {

// Times one login, from just before it is sent to its answer. `rtt` doubles as the success mark:
// the run counts a session as logged in exactly when it is set.
class LoginSession final : public Session {
 public:
  using Session::Session;

  // Read after the threads have stopped.
  std::optional<std::chrono::microseconds> rtt;
  // Set before the answer is checked, so it means something only together with `rtt`.
  TimePoint answeredAt{};

 private:
  void OnOpen() override {
    countOpen();
    // Stamped before sending, so the cost of sending is part of the round trip.
    sentAt_ = Clock::now();
    sendLogin();
  }

  void OnMessage(MsgId id, std::string_view body) override {
    countMessage();
    // Once a login has been accepted, further login answers are counted as messages but cannot
    // change the measured time or arrive a second time.
    if (id != MsgId::ReqLogin || rtt) return;
    // The clock is read before parsing, which keeps the parsing time out of the round trip.
    answeredAt = Clock::now();
    ReqLogin answer;
    if (!answer.ParseFromArray(body.data(), static_cast<int>(body.size())) || answer.userid() != userId_) {
      // Returns before `rtt` is set, so an answer for another user never counts as a login.
      return giveUp(fmt::format("login answer for '{}' does not name '{}'", answer.userid(), userId_));
    }
    rtt = std::chrono::duration_cast<std::chrono::microseconds>(answeredAt - sentAt_);
    arrive();
  }

  TimePoint sentAt_{};
};

}  // namespace

RunReport RunLogins(const Options& options, const Target& target) {
  Fleet fleet(options, target);
  RunState& run = fleet.run();
  const std::vector<LoginSession*> sessions = AddSessions<LoginSession>(
      fleet, options, options.connections, [&](auto& ioc, size_t thread, std::string id, size_t) {
        return std::make_unique<LoginSession>(run, target, ioc, thread, std::move(id));
      });
  ProgressLine progress(run, "logins", !options.quiet);

  const TimePoint first = Clock::now();
  const auto count = static_cast<size_t>(options.connections);
  // No deadline here: at a low rate the launch alone may take longer than the time-out, which then
  // applies to the wait after it.
  LaunchAndWait(fleet, options, std::nullopt);
  // Must come before the loop below, which reads the sessions' plain fields without any lock.
  fleet.Close();
  progress.Stop();

  Samples rtt;
  // Starting from `first` makes the span zero, not negative, when no session logged in.
  TimePoint last = first;
  uint64_t ok = 0;
  for (LoginSession* s : sessions) {
    if (!s->rtt) continue;
    ++ok;
    rtt.Add(*s->rtt);
    // Sessions may be answered out of order, so the latest answer is searched for: answers at 0.8
    // s, 2.5 s and 1.9 s give a span of 2.5 s.
    last = std::max(last, s->answeredAt);
  }
  const Summary summary = rtt.Summarize();
  const double perSecond = PerSecond(ok, last - first);
  const double span = std::chrono::duration<double>(last - first).count();

  RunReport report;
  report.json = {{"mode", "logins"},
                 {"target", TargetJson(options, fleet.threads().Size())},
                 {"connections", options.connections},
                 {"rate_limit", options.rate},
                 {"inflight_limit", options.inflight},
                 {"logins", ok},
                 {"span_s", span},
                 {"logins_per_s", perSecond},
                 {"login_rtt_ms", SummaryJson(summary)}};
  report.text = fmt::format(
      "logins: {} of {} logged in over {:.3f} s (first connect to last answer)\n"
      "  logins     {:.0f}/s\n"
      "  round trip {}\n",
      ok, options.connections, span, perSecond, SummaryText(summary));
  if (ok < count && run.Errors() == 0) {
    report.ok = false;
    report.error = fmt::format("{} of {} connections got no login answer within {} s", count - ok, count,
                               options.timeout);
  }
  ApplyErrors(run, &report);
  return report;
}

}  // namespace load
