// moves: C users over the servers of a --port list that share one store. Each user logs in on one server,
// joins a table of --conf and plays it; after a stay drawn from [--move-min, --move-max] seconds it logs in
// on another server over a new connection and leaves the old one open: the old server is the one to close
// it, as the session moves. Right when the new login is answered, a heartbeat goes out on every old
// connection still open here; an answer to it means the old server still served the user while the new one
// did, two live sessions at once. At the end each user leaves its table, so that every change of its points
// has been told before its connection closes.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <random>

#include "common.pb.h"
#include "modes.h"
#include "table_tracker.h"

namespace load {
namespace {

using namespace std::chrono_literals;

// How long an old connection may stay open after the new login was answered before it counts as lingering.
constexpr auto kLingerLimit = 15s;
// A login slower than this is listed with where it came from and when, to find it in the servers' logs.
constexpr auto kSlowLogin = 1s;
constexpr size_t kSlowLoginsListed = 20;

struct SlowLogin {
  std::string user;
  std::optional<size_t> from;  // the server of the connection before, for a move
  size_t to = 0;
  TimePoint sentAt{};
  std::chrono::microseconds rtt{};
};

template <typename M>
bool parse(std::string_view body, M* msg) {
  return msg->ParseFromArray(body.data(), static_cast<int>(body.size()));
}

// What the sessions tell the main thread while they run.
struct Progress {
  std::atomic<int64_t> started{0};  // sessions that opened their first connection
  std::atomic<int64_t> settled{0};  // of those, the ones wound down or lost
  std::atomic<int64_t> watched{0};  // old connections whose linger clock runs
};

class MovesSession;

// One connection of a user: the current one, or an old one left for its server to close. Its handler calls
// go to the session, which tells them apart by the leg.
class Leg final : public ConnectionHandler {
 public:
  Leg(MovesSession& session, size_t serverIndex, boost::asio::io_context& ioc)
      : server(serverIndex), lingerTimer(ioc), session_(session) {}

  void OnOpen() override;
  void OnMessage(MsgId id, std::string_view body) override;
  void OnClosed(const std::string& what) override;

  const size_t server;               // index into the targets
  std::shared_ptr<Connection> conn;  // null once an old connection has closed
  TimePoint loginSentAt{};
  bool loginSent = false;
  bool answered = false;
  bool probed = false;  // a heartbeat went out on it once a later login was answered
  bool answeredProbe = false;
  bool watched = false;  // its linger clock runs
  boost::asio::steady_timer lingerTimer;

 private:
  MovesSession& session_;
};

class MovesSession final : public Session {
 public:
  MovesSession(RunState& run, const std::vector<Target>& targets, boost::asio::io_context& ioc, size_t thread,
               std::string userId, const Options& options, Progress& progress)
      : Session(run, targets.front(), ioc, thread, std::move(userId)),
        targets_(targets),
        options_(options),
        progress_(progress),
        moveTimer_(ioc),
        rng_(std::random_device{}()) {}

  void Start() override {
    boost::asio::post(ioc_, [this] { begin(); });
  }

  // Posts the end of the run to the session's thread: no more moves or actions; the table is left once the
  // login or join under way is answered.
  void End() {
    boost::asio::post(ioc_, [this] { windDown(); });
  }

  void CloseNow() override {
    moveTimer_.cancel();
    for (const auto& leg : legs_) {
      leg->lingerTimer.cancel();
      if (leg->conn) leg->conn->Close();
    }
    closing_ = true;
    settle();
    Session::CloseNow();
  }

  [[nodiscard]] const std::string& user() const { return userId_; }
  [[nodiscard]] uint64_t UnansweredLogins() const {
    uint64_t n = 0;
    for (const auto& leg : legs_) n += leg->loginSent && !leg->answered ? 1 : 0;
    return n;
  }

  // Read after the threads have stopped.
  Samples loginRtt;
  uint64_t logins = 0;
  uint64_t lateLogins = 0;  // answered after --timeout
  uint64_t moves = 0;
  uint64_t probes = 0;
  uint64_t doubles = 0;  // old connections that answered a probe
  uint64_t lingering = 0;
  uint64_t joined = 0;
  uint64_t refused = 0;
  uint64_t actions = 0;
  std::optional<int64_t> points;  // as the current connection told them last
  std::vector<SlowLogin> slowLogins;
  bool started = false;
  bool settled = false;

  // Every connection of the session reports to its leg, never here.
  void OnOpen() override {}
  void OnMessage(MsgId, std::string_view) override {}

  void onOpen(Leg& leg) {
    if (&leg != &current()) return;
    countOpen();
    leg.loginSentAt = Clock::now();
    leg.loginSent = true;
    sendLogin();
  }

  void onMessage(Leg& leg, MsgId id, std::string_view body) {
    countMessage();
    if (&leg != &current()) {
      // Nothing but a probe asks an old connection for a heartbeat.
      if (id == MsgId::ReqHeartBeat && leg.probed && !leg.answeredProbe) {
        leg.answeredProbe = true;
        ++doubles;
      }
      return;
    }
    switch (id) {
      case MsgId::ReqLogin:
        onLogin(leg, body);
        break;
      case MsgId::ReqJoinRoom:
        onSnapshot(body);
        break;
      case MsgId::ReqLeaveRoom:
        onLeave(body);
        break;
      case MsgId::ReqRound: {
        ReqRound msg;
        if (parse(body, &msg) && msg.resbet().minblindbet() > 0) stake_ = msg.resbet().minblindbet();
        break;
      }
      case MsgId::ReqPlayerAction: {
        ReqPlayerAction msg;
        if (parse(body, &msg) && msg.sitpos() == kSelfSitPos && !roomId_.empty()) scheduleAction(leg);
        break;
      }
      case MsgId::ReqUserInfo: {
        ReqUserInfo msg;
        if (parse(body, &msg) && msg.userid() == userId_) points = msg.points();
        break;
      }
      default:
        break;
    }
  }

  void onClosed(Leg& leg, const std::string& what) {
    if (&leg == &current()) {
      moveTimer_.cancel();
      settle();
      return Session::OnClosed(what);
    }
    // The old server closed it, as it should. A long run makes many: only their outcome is kept.
    unwatch(leg);
    leg.conn.reset();
  }

 private:
  Leg& current() { return *legs_.back(); }

  void begin() {
    if (run_.stopping.load()) return Session::CloseNow();
    started = true;
    progress_.started.fetch_add(1);
    open(std::uniform_int_distribution<size_t>(0, targets_.size() - 1)(rng_));
  }

  // A new connection to `server`, which becomes the current one.
  void open(size_t server) {
    auto leg = std::make_unique<Leg>(*this, server, ioc_);
    leg->conn = Connection::Make(ioc_, targets_[server], leg.get());
    conn_ = leg->conn;
    legs_.push_back(std::move(leg));
    conn_->Start();
  }

  void onLogin(Leg& leg, std::string_view body) {
    if (leg.answered) return;
    ReqLogin answer;
    if (!parse(body, &answer) || answer.userid() != userId_) {
      return giveUp(fmt::format("login answer for '{}' does not name '{}'", answer.userid(), userId_));
    }
    if (answer.error().error_code() != 0) {
      return giveUp(fmt::format("login of '{}' refused: {}", userId_, answer.error().error_msg()));
    }
    leg.answered = true;
    const auto rtt = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - leg.loginSentAt);
    loginRtt.Add(rtt);
    ++logins;
    if (rtt > Seconds(options_.timeout)) ++lateLogins;
    if (rtt > kSlowLogin) {
      const std::optional<size_t> from =
          legs_.size() > 1 ? std::optional<size_t>(legs_[legs_.size() - 2]->server) : std::nullopt;
      slowLogins.push_back({userId_, from, leg.server, leg.loginSentAt, rtt});
    }
    points = answer.points();
    for (const auto& old : legs_) {
      if (old.get() != &leg && old->conn && old->conn->IsOpen()) probe(*old);
    }
    if (ending_) return settle();
    joinPending_ = true;
    sendJoin(options_.conf);
  }

  void probe(Leg& old) {
    ResHeartBeat ping;
    ping.set_msg("ping");
    if (!old.conn->Send(MsgId::ResHeartBeat, ping)) return;
    old.probed = true;
    ++probes;
    if (old.watched) return;
    old.watched = true;
    progress_.watched.fetch_add(1);
    old.lingerTimer.expires_after(kLingerLimit);
    old.lingerTimer.async_wait([this, &old](const boost::system::error_code& ec) {
      if (ec || !old.watched) return;
      ++lingering;
      unwatch(old);
      old.conn->Close();
    });
  }

  void unwatch(Leg& old) {
    if (!old.watched) return;
    old.watched = false;
    old.lingerTimer.cancel();
    progress_.watched.fetch_sub(1);
  }

  // A room snapshot: the answer to our join, or the opening of the table's next round.
  void onSnapshot(std::string_view body) {
    ReqJoinRoom msg;
    if (!parse(body, &msg)) return;
    if (msg.roominfo().betinfo().minblindbet() > 0) stake_ = msg.roominfo().betinfo().minblindbet();
    roomId_ = msg.roomid();
    ourTurns_ = 0;
    if (!joinPending_) return;
    joinPending_ = false;
    ++joined;
    arrive();
    if (ending_) return leave();
    scheduleMove();
  }

  // A refused join, the answer to our leave, or the table sending us off (too few points for its boot).
  void onLeave(std::string_view body) {
    ReqLeaveRoom msg;
    if (!parse(body, &msg)) return;
    roomId_.clear();
    if (joinPending_) {
      joinPending_ = false;
      ++refused;
      arrive();
      if (ending_) return settle();
      return scheduleMove();
    }
    if (leaving_) settle();
  }

  void scheduleMove() {
    const double stay = std::uniform_real_distribution<double>(options_.moveMin, options_.moveMax)(rng_);
    moveTimer_.expires_after(Seconds(stay));
    moveTimer_.async_wait([this](const boost::system::error_code& ec) {
      if (!ec) move();
    });
  }

  void move() {
    if (ending_ || closing_ || Lost()) return;
    // Any server but the current one, each as likely.
    size_t next = std::uniform_int_distribution<size_t>(0, targets_.size() - 2)(rng_);
    if (next >= current().server) ++next;
    ++moves;
    roomId_.clear();
    ourTurns_ = 0;
    open(next);
  }

  void scheduleAction(Leg& leg) {
    const int type = ActionFor(options_.strategy, ++ourTurns_);
    auto timer =
        std::make_shared<boost::asio::steady_timer>(ioc_, std::chrono::milliseconds(options_.delayMs));
    timer->async_wait([this, timer, &leg, room = roomId_, type](const boost::system::error_code& ec) {
      if (!ec) act(leg, room, type);
    });
  }

  // At a standard table we never look at our cards: a chaal is the blind bet at the stake, which needs
  // points to cover it.
  void act(Leg& leg, const std::string& room, int type) {
    if (ending_ || closing_ || &leg != &current() || room != roomId_ || !conn_->IsOpen()) return;
    int32_t bet = 0;
    if (type == OPT_CHAAL) {
      const bool covered = stake_ > 0 && (!points || *points >= stake_);
      type = covered ? OPT_BLIND : OPT_PACKED;
      bet = covered ? stake_ : 0;
    }
    ResPlayerOptAction msg;
    msg.set_sitpos(kSelfSitPos);
    msg.set_roomid(room);
    msg.set_gameid(std::string(kGameId));
    msg.set_userid(userId_);
    msg.mutable_playeropt()->set_opt_type(static_cast<PlayerOptType>(type));
    msg.mutable_playeropt()->set_bet_amount(bet);
    if (send(MsgId::ResPlayerOptAction, msg)) ++actions;
  }

  void windDown() {
    if (!started || settled) return;
    ending_ = true;
    moveTimer_.cancel();
    // The answers under way settle the session when they come.
    if (!current().answered || joinPending_) return;
    if (roomId_.empty()) return settle();
    leave();
  }

  void leave() {
    ReqLeaveRoom msg;
    msg.set_gameid(std::string(kGameId));
    msg.set_roomid(roomId_);
    msg.set_userid(userId_);
    leaving_ = send(MsgId::ReqLeaveRoom, msg);
    if (!leaving_) settle();
  }

  void settle() {
    if (settled || !started) return;
    settled = true;
    progress_.settled.fetch_add(1);
  }

  const std::vector<Target>& targets_;
  const Options& options_;
  Progress& progress_;
  boost::asio::steady_timer moveTimer_;
  std::mt19937_64 rng_;
  std::vector<std::unique_ptr<Leg>> legs_;  // the current one last; kept until the session goes
  std::string roomId_;                      // the table of the current connection, empty when none
  int32_t stake_ = 0;                       // its stake, as its last limits said
  int ourTurns_ = 0;                        // our turns in its round so far
  bool joinPending_ = false;
  bool leaving_ = false;
  bool ending_ = false;
  bool closing_ = false;
};

void Leg::OnOpen() { session_.onOpen(*this); }

void Leg::OnMessage(MsgId id, std::string_view body) { session_.onMessage(*this, id, body); }

void Leg::OnClosed(const std::string& what) { session_.onClosed(*this, what); }

}  // namespace

RunReport RunMoves(const Options& options, const std::vector<Target>& targets) {
  const double duration = EffectiveDuration(options);
  Fleet fleet(options, targets.front());
  RunState& run = fleet.run();
  Progress progress;
  const std::vector<MovesSession*> sessions = AddSessions<MovesSession>(
      fleet, options, options.connections, [&](auto& ioc, size_t thread, std::string id, size_t) {
        return std::make_unique<MovesSession>(run, targets, ioc, thread, std::move(id), options, progress);
      });
  ProgressLine line(run, "moves", !options.quiet);

  const TimePoint begin = Clock::now();
  const auto count = static_cast<size_t>(options.connections);
  LaunchAndWait(fleet, options, begin + Seconds(options.timeout));
  const bool allJoined = run.arrived.load() == static_cast<int64_t>(count);
  if (run.arrived.load() > 0) WaitUntil([&] { return run.up.load() == 0; }, Clock::now() + Seconds(duration));
  const TimePoint end = Clock::now();
  for (MovesSession* s : sessions) s->End();
  WaitUntil([&] { return progress.settled.load() >= progress.started.load(); },
            Clock::now() + Seconds(options.timeout));
  // The old connections of the last moves get their full time to be closed.
  WaitUntil([&] { return progress.watched.load() == 0; }, Clock::now() + kLingerLimit + 1s);
  fleet.Close();
  line.Stop();

  Samples rtt;
  uint64_t logins = 0, failures = 0, moves = 0, probes = 0, doubles = 0, lingering = 0;
  uint64_t joined = 0, refused = 0, actions = 0, lost = 0, unsettled = 0;
  std::vector<std::string> doubleUsers, lingeringUsers;
  std::vector<SlowLogin> slow;
  nlohmann::json points = nlohmann::json::object();
  for (const MovesSession* s : sessions) {
    rtt.Merge(s->loginRtt);
    logins += s->logins;
    failures += s->lateLogins + s->UnansweredLogins();
    moves += s->moves;
    probes += s->probes;
    doubles += s->doubles;
    lingering += s->lingering;
    if (s->doubles > 0) doubleUsers.push_back(s->user());
    if (s->lingering > 0) lingeringUsers.push_back(s->user());
    joined += s->joined;
    refused += s->refused;
    actions += s->actions;
    lost += s->Lost() ? 1 : 0;
    unsettled += s->started && !s->settled ? 1 : 0;
    if (s->points) points[s->user()] = *s->points;
    slow.insert(slow.end(), s->slowLogins.begin(), s->slowLogins.end());
  }
  std::sort(slow.begin(), slow.end(), [](const SlowLogin& a, const SlowLogin& b) { return a.rtt > b.rtt; });
  nlohmann::json slowJson = nlohmann::json::array();
  std::string slowText;
  for (size_t i = 0; i < std::min(slow.size(), kSlowLoginsListed); ++i) {
    const SlowLogin& l = slow[i];
    const nlohmann::json from = l.from ? nlohmann::json(targets[*l.from].endpoint.port()) : nlohmann::json();
    const double at = std::chrono::duration<double>(l.sentAt - begin).count();
    const double ms = static_cast<double>(l.rtt.count()) / 1000;
    slowJson.push_back({{"user", l.user},
                        {"from_port", from},
                        {"to_port", targets[l.to].endpoint.port()},
                        {"sent_s", at},
                        {"ms", ms}});
    slowText += fmt::format("    {} {} port {} at {:.3f} s: {:.1f} ms\n", l.user,
                            l.from ? fmt::format("from port {} to", targets[*l.from].endpoint.port()) : "on",
                            targets[l.to].endpoint.port(), at, ms);
  }
  const Summary summary = rtt.Summarize();
  const double seconds = std::chrono::duration<double>(end - begin).count();

  RunReport report;
  nlohmann::json target = TargetJson(options, fleet.threads().Size());
  target["ports"] = options.ports;
  report.json = {{"mode", "moves"},
                 {"target", target},
                 {"connections", options.connections},
                 {"conf", options.conf},
                 {"strategy", std::string(StrategyName(options.strategy))},
                 {"delay_ms", options.delayMs},
                 {"move_min_s", options.moveMin},
                 {"move_max_s", options.moveMax},
                 {"run_s", seconds},
                 {"logins", logins},
                 {"login_failures", failures},
                 {"login_rtt_ms", SummaryJson(summary)},
                 {"slow_logins_total", slow.size()},
                 {"slow_logins", slowJson},
                 {"moves", moves},
                 {"probes", probes},
                 {"doubles", doubles},
                 {"double_users", doubleUsers},
                 {"lingering", lingering},
                 {"lingering_users", lingeringUsers},
                 {"tables_joined", joined},
                 {"joins_refused", refused},
                 {"actions_sent", actions},
                 {"connections_lost", lost},
                 {"unsettled", unsettled},
                 {"points", points}};
  report.text = fmt::format(
      "moves: {} users over {} servers (ports {}), a move every {}-{} s, {:.1f} s\n"
      "  logins {}, not answered within {} s {}, moves {}\n"
      "  login round trip {}\n"
      "  two live sessions {} (heartbeats sent on old connections {}), old connections not closed within {} "
      "s "
      "{}\n"
      "  tables joined {}, joins refused {}, actions sent {}, connections lost {}, not wound down {}\n",
      options.connections, targets.size(), fmt::join(options.ports, ","), options.moveMin, options.moveMax,
      seconds, logins, options.timeout, failures, moves, SummaryText(summary), doubles, probes,
      std::chrono::duration_cast<std::chrono::seconds>(kLingerLimit).count(), lingering, joined, refused,
      actions, lost, unsettled);
  if (!slow.empty()) {
    report.text += fmt::format("  logins over {} ms: {} (the slowest {}):\n{}",
                               std::chrono::duration_cast<std::chrono::milliseconds>(kSlowLogin).count(),
                               slow.size(), std::min(slow.size(), kSlowLoginsListed), slowText);
  }
  if (!doubleUsers.empty())
    report.text += fmt::format("  users with two live sessions: {}\n", fmt::join(doubleUsers, ", "));
  if (!lingeringUsers.empty())
    report.text +=
        fmt::format("  users whose old connection lingered: {}\n", fmt::join(lingeringUsers, ", "));

  if (!doubleUsers.empty()) {
    report.ok = false;
    report.error =
        fmt::format("{} users held two live sessions: {}", doubleUsers.size(), fmt::join(doubleUsers, ", "));
  } else if (lingering > 0) {
    report.ok = false;
    report.error =
        fmt::format("{} old connections were still open {} s after the user's next login", lingering,
                    std::chrono::duration_cast<std::chrono::seconds>(kLingerLimit).count());
  } else if (failures > 0) {
    report.ok = false;
    report.error = fmt::format("{} logins were not answered within {} s", failures, options.timeout);
  } else if (!allJoined && run.Errors() == 0) {
    report.ok = false;
    report.error = fmt::format("{} of {} users had not joined a table within {} s",
                               static_cast<int64_t>(count) - run.arrived.load(), count, options.timeout);
  }
  ApplyErrors(run, &report);
  return report;
}

}  // namespace load
