// heartbeat: C connections keep P heartbeats in flight each; answers are counted and timed inside a window
// that opens a warm-up after every connection is up.
#include <fmt/format.h>

#include <deque>

#include "common.pb.h"
#include "modes.h"

namespace load {
namespace {

// The measuring window, as steady-clock ticks; set by the main thread once the connections are up.
struct Window {
  // Until the main thread stores real times, both limits lie out of reach: sessions keep beating
  // but count nothing.
  std::atomic<int64_t> start{std::numeric_limits<int64_t>::max()};
  std::atomic<int64_t> end{std::numeric_limits<int64_t>::max()};
};

// A closed loop: each answer inside the time limit sends the next heartbeat, so the number in
// flight stays at the pipeline depth and the server's speed sets the rate.
class HeartbeatSession final : public Session {
 public:
  HeartbeatSession(RunState& run, const Target& target, boost::asio::io_context& ioc, size_t thread,
                   std::string userId, const Options& options, const Window& window)
      : Session(run, target, ioc, thread, std::move(userId)), options_(options), window_(window) {
    ping_.set_msg("ping");
  }

  // Read after the threads have stopped.
  Samples rtt;
  uint64_t answers = 0;

 private:
  void OnOpen() override {
    countOpen();
    if (!options_.login) return startBeats();
    sendLogin();
  }

  void OnMessage(MsgId id, std::string_view) override {
    countMessage();
    // Only the first login reply starts the beats; another would put a second pipeline on the same
    // connection.
    if (id == MsgId::ReqLogin && !beating_) return startBeats();
    if (id == MsgId::ReqHeartBeat) onAnswer();
  }

  void startBeats() {
    beating_ = true;
    arrive();
    for (int i = 0; i < options_.pipeline; ++i) beat();
  }

  void beat() {
    inFlight_.push_back(Clock::now());
    send(MsgId::ResHeartBeat, ping_);
  }

  // Answers carry no link to their heartbeat, so each is matched to the oldest one in flight,
  // which relies on the server answering in order. Sent at 0 and 2 ms, a first answer at 5 ms
  // measures 5 ms and leaves the second waiting.
  void onAnswer() {
    // An answer with no heartbeat outstanding is ignored and triggers no new one.
    if (inFlight_.empty()) return;
    const TimePoint sent = inFlight_.front();
    inFlight_.pop_front();
    const TimePoint now = Clock::now();
    const int64_t ticks = now.time_since_epoch().count();
    if (ticks >= window_.end.load(std::memory_order_relaxed)) return;  // the window has closed: stop beating
    // The arrival time decides what counts: a heartbeat sent during the warm-up but answered
    // inside the window is counted with its full round trip.
    if (ticks >= window_.start.load(std::memory_order_relaxed)) {
      ++answers;
      rtt.Add(std::chrono::duration_cast<std::chrono::microseconds>(now - sent));
    }
    beat();
  }

  const Options& options_;
  const Window& window_;
  ResHeartBeat ping_;
  bool beating_ = false;
  std::deque<TimePoint> inFlight_;
};

}  // namespace

RunReport RunHeartbeat(const Options& options, const Target& target) {
  const double duration = EffectiveDuration(options);
  Fleet fleet(options, target);
  RunState& run = fleet.run();
  Window window;
  const std::vector<HeartbeatSession*> sessions = AddSessions<HeartbeatSession>(
      fleet, options, options.connections, [&](auto& ioc, size_t thread, std::string id, size_t) {
        return std::make_unique<HeartbeatSession>(run, target, ioc, thread, std::move(id), options, window);
      });
  ProgressLine progress(run, "heartbeat", options.warmup + duration > 3 && !options.quiet);

  LaunchAndWait(fleet, options, Clock::now() + Seconds(options.timeout));

  // The window is placed only after the wait for the connections, so slow connecting does not eat
  // into the warm-up or the measured time.
  const TimePoint start = Clock::now() + Seconds(options.warmup);
  const TimePoint end = start + Seconds(duration);
  window.start.store(start.time_since_epoch().count());
  window.end.store(end.time_since_epoch().count());
  // With nothing arrived there is nothing to measure, so the wait is skipped. Otherwise it ends
  // early once run.up falls to zero.
  if (run.arrived.load() > 0) WaitUntil([&] { return run.up.load() == 0; }, end);
  // The measured time ends at an early stop and never runs past the window. If the window is 2 s
  // to 12 s and the wait ends at 7 s, 1000 answers are divided by 5 s, giving 200/s.
  const TimePoint stopped = std::min(Clock::now(), end);
  fleet.Close();
  progress.Stop();

  Samples rtt;
  uint64_t answers = 0;
  // Each session gathers its own samples without locking, so they are merged only after
  // fleet.Close().
  for (HeartbeatSession* s : sessions) {
    rtt.Merge(s->rtt);
    answers += s->answers;
  }
  // A stop during the warm-up would give a negative length, so it is clamped to zero.
  const auto window_len = stopped > start ? stopped - start : Clock::duration::zero();
  const Summary summary = rtt.Summarize();
  const double perSecond = PerSecond(answers, window_len);

  RunReport report;
  report.json = {{"mode", "heartbeat"},
                 {"target", TargetJson(options, fleet.threads().Size())},
                 {"connections", options.connections},
                 {"connected", run.arrived.load()},
                 {"pipeline", options.pipeline},
                 {"login", options.login},
                 {"warmup_s", options.warmup},
                 {"duration_s", std::chrono::duration<double>(window_len).count()},
                 {"answers", answers},
                 {"answers_per_s", perSecond},
                 {"rtt_ms", SummaryJson(summary)}};
  report.text = fmt::format(
      "heartbeat: {} of {} connections, {} in flight each, {:.1f} s measured\n"
      "  answers    {} ({:.0f}/s)\n"
      "  round trip {}\n",
      run.arrived.load(), options.connections, options.pipeline,
      std::chrono::duration<double>(window_len).count(), answers, perSecond, SummaryText(summary));
  // The shortfall is reported here only when no error was recorded; otherwise the outcome is left
  // to ApplyErrors below.
  if (run.arrived.load() < options.connections && run.Errors() == 0) {
    report.ok = false;
    report.error = fmt::format("{} of {} connections were not ready (connected{}) within {} s",
                               options.connections - run.arrived.load(), options.connections,
                               options.login ? " and logged in" : "", options.timeout);
  }
  ApplyErrors(run, &report);
  return report;
}

}  // namespace load
