/*
 * Spreads sessions over client threads that each run one io_context, and tracks them in shared
 * atomic counters. Launch paces the starts and takes an inflight slot for each session, which the
 * session gives back once, through arrive or finish. Failures go to RunState, whose first text
 * reaches the report through ApplyErrors. Waits poll their condition along with a stop flag set by
 * signals. Fleet::Close first marks the run as stopping, then has the threads close their
 * sessions, then joins them.
 */
#include "run.h"

#include <fmt/format.h>
#include <unistd.h>

#include <boost/asio/post.hpp>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <latch>

#include "common.pb.h"

namespace load {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// How often the waits look at their condition.
constexpr auto kPollInterval = 5ms;
// The progress line starts once a run has lasted this long: short runs print only their summary.
constexpr int kFirstProgressSecond = 3;
// How long closing every connection on its thread may take at the end of a run.
constexpr auto kCloseTimeout = std::chrono::milliseconds(10000);

std::atomic<bool> gStop{false};

extern "C" void onStopSignal(int) { gStop.store(true); }

}  // namespace

void InstallStopSignals() {
  struct sigaction sa {};
  sa.sa_handler = onStopSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  // A peer that resets while we write must not end the process.
  std::signal(SIGPIPE, SIG_IGN);
}

bool StopRequested() { return gStop.load(); }

IoThreads::IoThreads(size_t count) {
  for (size_t i = 0; i < count; ++i) {
    // One thread runs each io_context: a hint that lets Asio drop its locking.
    contexts_.push_back(std::make_unique<asio::io_context>(1));
    // Without a guard, run() would return at once on a context that has no work yet, and its
    // thread would end.
    guards_.push_back(asio::make_work_guard(*contexts_.back()));
  }
  for (size_t i = 0; i < count; ++i) threads_.emplace_back([ctx = contexts_[i].get()] { ctx->run(); });
}

IoThreads::~IoThreads() { Stop(); }

void IoThreads::RunOnEach(const std::function<void(size_t)>& fn, std::chrono::milliseconds timeout) {
  // Shared with the handlers, since one may still run after the wait below has timed out and this
  // call has returned.
  auto left = std::make_shared<std::atomic<size_t>>(contexts_.size());
  for (size_t i = 0; i < contexts_.size(); ++i) {
    asio::post(*contexts_[i], [fn, i, left] {
      fn(i);
      left->fetch_sub(1);
    });
  }
  const TimePoint deadline = Clock::now() + timeout;
  while (left->load() > 0 && Clock::now() < deadline) std::this_thread::sleep_for(kPollInterval);
}

void IoThreads::Stop() {
  guards_.clear();
  for (auto& ctx : contexts_) ctx->stop();
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
  threads_.clear();
}

uint64_t RunState::Received() const {
  uint64_t sum = 0;
  for (const Counters& c : counters_) sum += c.received.load(std::memory_order_relaxed);
  return sum;
}

void RunState::ReportError(const std::string& what) {
  // Only the caller that moves the count from 0 stores its text; later failures just count and
  // skip the lock.
  if (errors_.fetch_add(1) == 0) {
    std::lock_guard lock(mu_);
    firstError_ = what;
  }
}

std::string RunState::FirstError() const {
  std::lock_guard lock(mu_);
  return firstError_;
}

ProgressLine::ProgressLine(const RunState& run, std::string_view mode, bool enabled) : run_(run) {
  if (enabled) thread_ = std::thread([this, m = std::string(mode)] { loop(m); });
}

ProgressLine::~ProgressLine() { Stop(); }

void ProgressLine::Stop() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void ProgressLine::loop(std::string mode) {
  const TimePoint start = Clock::now();
  uint64_t lastReceived = run_.Received();
  TimePoint last = start;
  std::unique_lock lock(mu_);
  for (int tick = 1;; ++tick) {
    // Waiting for start + tick, not for one second from now, keeps printing time from adding up as
    // drift. Stop wakes the wait at once.
    if (cv_.wait_until(lock, start + std::chrono::seconds(tick), [this] { return stop_; })) return;
    const TimePoint now = Clock::now();
    const uint64_t received = run_.Received();
    const double rate = PerSecond(received - lastReceived, now - last);
    lastReceived = received;
    last = now;
    // The skipped ticks have already updated lastReceived and last, so the first printed rate
    // covers about one second, not the whole start.
    if (tick < kFirstProgressSecond) continue;
    fmt::print(stderr, "[{:4}s] {}: {} connections up, {:.0f} msg/s, {} errors\n", tick, mode, run_.up.load(),
               rate, run_.Errors());
    std::fflush(stderr);
  }
}

bool WaitUntil(const std::function<bool()>& done, TimePoint deadline) {
  for (;;) {
    if (done()) return true;
    if (StopRequested() || Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPollInterval);
  }
}

size_t Launch(RunState& run, size_t count, double rate, int limit, TimePoint deadline, Clock::duration stall,
              const std::function<void(size_t)>& start) {
  const TimePoint begin = Clock::now();
  for (size_t i = 0; i < count; ++i) {
    if (rate > 0) {
      // Start times are fixed from the beginning: at a rate of 10, session 20 is due 2 s after
      // begin. A start held up by a full limit is therefore caught up later.
      const auto due = begin + std::chrono::duration_cast<Clock::duration>(
                                   std::chrono::duration<double>(static_cast<double>(i) / rate));
      if (due > deadline) return i;
      std::this_thread::sleep_until(due);
    }
    // Everything launched so far failed: more of the same tells nothing new.
    if (run.dead.load() >= static_cast<int64_t>(i) && i > 0 && run.arrived.load() == 0 && run.Errors() > 0) {
      return i;
    }
    if (!WaitUntil([&] { return run.inflight.load() < limit; }, std::min(deadline, Clock::now() + stall)))
      return i;
    // Taken before start(i), because the session may give the slot back on its own thread right
    // away.
    run.inflight.fetch_add(1);
    start(i);
  }
  return count;
}

Session::Session(RunState& run, const Target& target, asio::io_context& ioc, size_t thread,
                 std::string userId)
    : run_(run), target_(target), ioc_(ioc), counters_(run.ForThread(thread)), userId_(std::move(userId)) {}

Session::~Session() = default;

void Session::Start() {
  asio::post(ioc_, [this] {
    // The run may have begun to stop while this handler was queued; finish then returns the slot
    // without opening a connection.
    if (run_.stopping.load()) return finish();
    conn_ = Connection::Make(ioc_, target_, this);
    conn_->Start();
  });
}

void Session::CloseNow() {
  if (conn_) conn_->Close();
  // Clearing the flag here and in OnClosed lowers up once per opening, whichever of the two comes
  // first.
  if (counted_open_) {
    counted_open_ = false;
    run_.up.fetch_sub(1);
  }
  finish();
}

void Session::countOpen() {
  if (counted_open_) return;
  counted_open_ = true;
  run_.up.fetch_add(1);
}

bool Session::sendLogin() {
  ResLogin login;
  login.set_userid(userId_);
  login.set_nikename(userId_);
  return send(MsgId::ResLogin, login);
}

bool Session::sendJoin(const std::string& conf) {
  ResJoinRoom join;
  join.set_userid(userId_);
  join.set_confid(conf);
  join.set_gameid(std::string(kGameId));
  return send(MsgId::ResJoinRoom, join);
}

void Session::OnClosed(const std::string& what) {
  if (counted_open_) {
    counted_open_ = false;
    run_.up.fetch_sub(1);
  }
  // Once the run is stopping, a close is expected and counts neither as an error nor as dead.
  if (run_.stopping.load()) return finish();
  lost_ = true;
  run_.ReportError(what);
  run_.dead.fetch_add(1);
  finish();
}

void Session::giveUp(const std::string& what) {
  run_.ReportError(what);
  run_.dead.fetch_add(1);
  CloseNow();
}

void Session::arrive() {
  if (arrived_ || finished_) return;
  arrived_ = true;
  run_.arrived.fetch_add(1);
  run_.inflight.fetch_sub(1);
}

// Releases the slot only if arrive has not done so; together the two flags keep inflight from
// being lowered twice for one session.
void Session::finish() {
  if (finished_) return;
  finished_ = true;
  if (!arrived_) run_.inflight.fetch_sub(1);
}

Fleet::Fleet(const Options& options, const Target& target)
    : target_(target),
      run_(static_cast<size_t>(EffectiveThreads(options, std::thread::hardware_concurrency()))),
      threads_(static_cast<size_t>(EffectiveThreads(options, std::thread::hardware_concurrency()))) {}

// sessions_ is declared after threads_ and so destroyed before it; closing here joins the threads
// first, so that no handler runs on a destroyed session.
Fleet::~Fleet() { Close(); }

std::pair<asio::io_context*, size_t> Fleet::NextThread() {
  const size_t i = next_++ % threads_.Size();
  return {&threads_.Context(i), i};
}

void Fleet::Close() {
  if (closed_) return;
  closed_ = true;
  run_.stopping.store(true);
  // Every session on its own thread; sessions are looked up by thread so no two threads touch one.
  const size_t n = threads_.Size();
  threads_.RunOnEach(
      [this, n](size_t thread) {
        // With 3 threads and 8 sessions, thread 1 closes 1, 4 and 7. This matches the round robin
        // of NextThread only if each call to it is followed by one Add, in the same order.
        for (size_t i = thread; i < sessions_.size(); i += n) sessions_[i]->CloseNow();
      },
      kCloseTimeout);
  threads_.Stop();
}

std::string UserId(const Options& options, size_t index) {
  const std::string prefix =
      options.userPrefix.empty() ? fmt::format("lt{}_", ::getpid()) : options.userPrefix;
  return fmt::format("{}{}", prefix, index);
}

nlohmann::json SummaryJson(const Summary& s) {
  return {{"n", s.n}, {"p50", s.p50}, {"p99", s.p99}, {"max", s.max}, {"mean", s.mean}};
}

std::string SummaryText(const Summary& s) {
  if (s.n == 0) return "n 0";
  return fmt::format("n {}, p50 {:.3f} ms, p99 {:.3f} ms, max {:.3f} ms", s.n, s.p50, s.p99, s.max);
}

nlohmann::json TargetJson(const Options& options, size_t threads) {
  return {{"host", options.host},
          {"port", options.port},
          {"transport", std::string(TransportName(options.transport))},
          {"threads", threads}};
}

void ApplyErrors(const RunState& run, RunReport* report) {
  report->json["errors"] = run.Errors();
  report->json["first_error"] = run.Errors() > 0 ? nlohmann::json(run.FirstError()) : nlohmann::json(nullptr);
  if (run.Errors() == 0) return;
  report->ok = false;
  // An error text the mode has already set is kept. Otherwise three failures starting with "reset"
  // give "reset (3 connection errors in all)".
  if (report->error.empty()) {
    report->error = run.Errors() == 1
                        ? run.FirstError()
                        : fmt::format("{} ({} connection errors in all)", run.FirstError(), run.Errors());
  }
}

}  // namespace load
