// What every mode of the load tool shares: the client threads (one io_context each), the run's counters and
// first error, the progress line, the pacing of new connections, and the base of a per-connection session.
//
// Thread safety: IoThreads and Fleet are driven by the main thread; RunState is safe to use from any thread;
// a Session is confined to the thread of its io_context.
#pragma once

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "connection.h"
#include "lateness.h"
#include "options.h"
#include "stats.h"

namespace load {

// The result of one run: the JSON object for --json, the human summary, and whether it went well.
struct RunReport {
  nlohmann::json json;
  std::string text;
  bool ok = true;
  std::string error;  // the error line when !ok
};

// The game every session plays; the server files tables under it.
inline constexpr std::string_view kGameId = "teen_patti";

// Set by SIGINT or SIGTERM: the run ends early and reports what it has.
void InstallStopSignals();
[[nodiscard]] bool StopRequested();

class IoThreads {
 public:
  explicit IoThreads(size_t count);
  ~IoThreads();  // Stop
  IoThreads(const IoThreads&) = delete;
  IoThreads& operator=(const IoThreads&) = delete;

  [[nodiscard]] size_t Size() const { return contexts_.size(); }
  boost::asio::io_context& Context(size_t i) { return *contexts_[i]; }
  // Runs `fn` on every thread and waits (at most `timeout`) until all have run it.
  void RunOnEach(const std::function<void(size_t)>& fn, std::chrono::milliseconds timeout);
  // Stops every io_context and joins the threads; handlers not yet run are dropped. Idempotent.
  void Stop();

 private:
  using Guard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;
  std::vector<std::unique_ptr<boost::asio::io_context>> contexts_;
  std::vector<Guard> guards_;
  std::vector<std::thread> threads_;
};

class RunState {
 public:
  // One per client thread, on its own cache line: the thread adds, the progress line reads.
  struct alignas(64) Counters {
    std::atomic<uint64_t> received{0};
  };

  explicit RunState(size_t threads) : counters_(threads) {}

  Counters& ForThread(size_t i) { return counters_[i]; }
  [[nodiscard]] uint64_t Received() const;

  // A connection failed or was closed by the server. Safe to call from any thread.
  void ReportError(const std::string& what);
  [[nodiscard]] uint64_t Errors() const { return errors_.load(std::memory_order_relaxed); }
  [[nodiscard]] std::string FirstError() const;

  std::atomic<bool> stopping{false};  // set when the run winds down: closes are no longer errors
  std::atomic<int64_t> up{0};         // connections open
  std::atomic<int64_t> inflight{0};   // connections launched and not yet arrived (logged in, cycle done...)
  std::atomic<int64_t> arrived{0};    // connections that reached the mode's goal
  std::atomic<int64_t> dead{0};       // connections that failed before or after arriving
  // tables: the start of the counted steps (steady_clock ticks; 0 until set), see --count-after.
  std::atomic<Clock::rep> countFrom{0};

 private:
  std::vector<Counters> counters_;
  std::atomic<uint64_t> errors_{0};
  mutable std::mutex mu_;
  std::string firstError_;  // Guarded by mu_.
};

// Prints "[   5s] heartbeat: 100 connections up, 12345 msg/s, 0 errors" on standard error once a second,
// from the third second on, until stopped.
class ProgressLine {
 public:
  ProgressLine(const RunState& run, std::string_view mode, bool enabled);
  ~ProgressLine();  // Stop
  void Stop();

 private:
  void loop(std::string mode);
  const RunState& run_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;  // Guarded by mu_.
  std::thread thread_;
};

// Waits until `done` holds, the deadline passes or a stop is requested; true when `done` held.
bool WaitUntil(const std::function<bool()>& done, TimePoint deadline);

// Calls start(i) for i in [0, count) at no more than `rate` per second (0: no limit) and with no more than
// `limit` of them in flight (run.inflight, which the sessions lower as they arrive or die). Stops early at
// the deadline, when no slot has come free for `stall`, when everything started so far has failed, or on a
// stop request; returns how many were started.
size_t Launch(RunState& run, size_t count, double rate, int limit, TimePoint deadline, Clock::duration stall,
              const std::function<void(size_t)>& start);

// The base of a mode's per-connection logic: owns the connection, counts messages and reports failures.
class Session : public ConnectionHandler {
 public:
  Session(RunState& run, const Target& target, boost::asio::io_context& ioc, size_t thread,
          std::string userId);
  ~Session() override;
  // Posts the connection's start to its thread. A mode whose session holds several connections at once
  // opens them itself.
  virtual void Start();
  // Closes the connection without an error. On the session's thread.
  virtual void CloseNow();
  [[nodiscard]] bool Lost() const { return lost_; }
  [[nodiscard]] bool Arrived() const { return arrived_; }

 protected:
  void OnClosed(const std::string& what) override;
  // Counts the session as arrived (once) and lets the next connection be launched.
  void arrive();
  // Counts a failure that ended the session before it arrived without a connection error (e.g. a refusal).
  void giveUp(const std::string& what);
  bool send(MsgId id, const google::protobuf::MessageLite& msg) { return conn_ && conn_->Send(id, msg); }
  // Logs in as userId_, which also serves as the nickname.
  bool sendLogin();
  // Asks to join a table of configuration `conf`.
  bool sendJoin(const std::string& conf);
  void countOpen();
  void countMessage() { counters_.received.fetch_add(1, std::memory_order_relaxed); }

  RunState& run_;
  const Target& target_;
  boost::asio::io_context& ioc_;
  RunState::Counters& counters_;
  const std::string userId_;
  std::shared_ptr<Connection> conn_;

 private:
  void finish();
  bool counted_open_ = false;
  bool arrived_ = false;
  bool lost_ = false;
  bool finished_ = false;
};

// The sessions of a run spread over the client threads, stopped in order at the end.
class Fleet {
 public:
  Fleet(const Options& options, const Target& target);
  ~Fleet();  // Close, then the threads stop before the sessions go

  RunState& run() { return run_; }
  IoThreads& threads() { return threads_; }
  const Target& target() const { return target_; }
  // The next session's io_context and thread index, round robin.
  std::pair<boost::asio::io_context*, size_t> NextThread();
  void Add(std::unique_ptr<Session> session) { sessions_.push_back(std::move(session)); }
  [[nodiscard]] size_t Size() const { return sessions_.size(); }
  Session& At(size_t i) { return *sessions_[i]; }
  // Marks the run as stopping, closes every connection on its thread and stops the threads.
  void Close();

 private:
  const Target& target_;
  RunState run_;
  IoThreads threads_;
  std::vector<std::unique_ptr<Session>> sessions_;  // destroyed after threads_ has stopped
  size_t next_ = 0;
  bool closed_ = false;
};

// The user id of connection `index`.
[[nodiscard]] std::string UserId(const Options& options, size_t index);

// Report helpers.
[[nodiscard]] nlohmann::json SummaryJson(const Summary& s);
[[nodiscard]] std::string SummaryText(const Summary& s);
[[nodiscard]] nlohmann::json TargetJson(const Options& options, size_t threads);
// Fills report.ok / report.error from the run's errors.
void ApplyErrors(const RunState& run, RunReport* report);

}  // namespace load
