// tables: C connections each log in, ask for the table configurations, join T tables of one configuration
// and play them; every timed step of the tables is measured against the promised schedule.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <boost/asio/steady_timer.hpp>

#include "common.pb.h"
#include "modes.h"
#include "table_tracker.h"

namespace load {
namespace {

// Callers drop the message when this returns false, as it may then be only partly filled.
template <typename M>
bool parse(std::string_view body, M* msg) {
  return msg->ParseFromArray(body.data(), static_cast<int>(body.size()));
}

// Plays one connection from login to the end of the run. Each server message triggers the next
// step: the login reply leads to the configuration request, the configurations to the joins, and a
// turn notice for our seat to an action. The tracker does the matching and measuring; this class
// decodes, replies and counts.
class TablesSession final : public Session {
 public:
  TablesSession(RunState& run, const Target& target, boost::asio::io_context& ioc, size_t thread,
                std::string userId, const Options& options)
      : Session(run, target, ioc, thread, userId), options_(options), tracker_(userId, userId) {}

  // Read after the threads have stopped.
  const TableTracker& tracker() const { return tracker_; }
  uint64_t joined = 0;
  uint64_t refused = 0;
  uint64_t actions = 0;

 private:
  void OnOpen() override {
    countOpen();
    sendLogin();
  }

  void OnMessage(MsgId id, std::string_view body) override {
    countMessage();
    // Taken once before decoding, so that the time spent parsing does not count as lateness.
    const TimePoint now = Clock::now();
    switch (id) {
      case MsgId::ReqLogin:
        // A repeated login message must not ask for the configurations again.
        if (!loggedIn_) {
          loggedIn_ = true;
          ResGameInfo ask;
          ask.set_gameid(std::string(kGameId));
          send(MsgId::ResGameInfo, ask);
        }
        break;
      case MsgId::ReqGameInfo:
        onGameInfo(body);
        break;
      case MsgId::ReqJoinRoom: {
        ReqJoinRoom msg;
        if (!parse(body, &msg)) break;
        std::vector<SeatView> seats;
        for (const ReqPlayer& p : msg.roominfo().reqplayers()) {
          seats.push_back({p.sitpos(), p.id(), p.isdealer(), p.ispacked()});
        }
        // The same message opens later rounds too. Only a room the tracker has not seen raises the
        // count, so a next round is not taken for another join.
        const size_t before = tracker_.RoomCount();
        tracker_.OnSnapshot(now, msg.roomid(), seats);
        if (tracker_.RoomCount() > before) {
          ++joined;
          checkJoined();
        }
        break;
      }
      case MsgId::ReqLeaveRoom: {
        ReqLeaveRoom msg;
        // Room id "0" counts as a refused join only while joins are unanswered; after that such a
        // message changes nothing.
        if (parse(body, &msg) && msg.roomid() == "0" && joined + refused < joinsSent_) {
          ++refused;
          checkJoined();
        }
        break;
      }
      case MsgId::ReqDealCard: {
        ReqDealCard msg;
        if (parse(body, &msg)) tracker_.OnDealNotice(now, msg.sitpos(), msg.index());
        break;
      }
      case MsgId::ReqPlayerAction: {
        ReqPlayerAction msg;
        if (!parse(body, &msg)) break;
        // A room comes back only when the notice names our seat; other players' turns are still
        // measured inside the tracker.
        if (std::optional<size_t> room = tracker_.OnTurnNotice(now, msg.sitpos())) scheduleAction(*room);
        break;
      }
      case MsgId::ReqRoomTipsMessage: {
        ReqRoomTipsMessage msg;
        if (parse(body, &msg)) tracker_.OnTips(msg.msg());
        break;
      }
      case MsgId::ReqRound: {
        ReqRound msg;
        if (parse(body, &msg))
          tracker_.OnRoundMsg(now, msg.userid(), msg.roundsitpos(), msg.playeropt().opt_type());
        break;
      }
      case MsgId::ReqResult:
        // The body is not decoded: the tracker finds the room from the messages before it.
        tracker_.OnResult(now);
        break;
      default:
        break;
    }
  }

  void onGameInfo(std::string_view body) {
    // Joins are sent once, however often the configurations arrive.
    if (joinsSent_ > 0) return;
    ReqGameInfo info;
    if (!parse(body, &info)) return giveUp("the table configurations from the server do not decode");
    std::vector<std::string> offered;
    for (const TeenPattiRoom& conf : info.teenpattiroomlist().teenpattiroom())
      offered.push_back(conf.confid());
    if (std::find(offered.begin(), offered.end(), options_.conf) == offered.end()) {
      return giveUp(fmt::format("the server offers no table configuration '{}' (it offers: {})",
                                options_.conf, fmt::join(offered, ", ")));
    }
    for (int i = 0; i < options_.tablesPerConn; ++i) sendJoin(options_.conf);
    // The number of answers checkJoined waits for, and from now on the mark that the joins have
    // been sent.
    joinsSent_ = static_cast<uint64_t>(options_.tablesPerConn);
  }

  void checkJoined() {
    // A refusal finishes a join as much as a table does: with 3 joins, 2 tables and 1 refusal make
    // the connection arrive.
    if (joined + refused == joinsSent_) arrive();
  }

  void scheduleAction(size_t room) {
    // Chosen at the notice, not when the timer fires, since the count of our turns may have
    // changed by then.
    const int type = ActionFor(options_.strategy, tracker_.OurTurnsThisRound(room));
    if (options_.delayMs == 0) return act(room, type);
    auto timer =
        std::make_shared<boost::asio::steady_timer>(ioc_, std::chrono::milliseconds(options_.delayMs));
    // The handler holds a reference to its own timer, which keeps the timer alive until the wait
    // ends; destroying it earlier would cancel the wait. The session is captured as a plain
    // pointer and has to outlive the wait.
    timer->async_wait([this, timer, room, type](const boost::system::error_code& ec) {
      if (!ec) act(room, type);
    });
  }

  void act(size_t room, int type) {
    // The run may have begun to stop, or the connection closed, during the delay. The action is
    // then dropped and not counted.
    if (run_.stopping.load(std::memory_order_relaxed) || !conn_ || !conn_->IsOpen()) return;
    ResPlayerOptAction msg;
    msg.set_sitpos(kSelfSitPos);
    msg.set_roomid(tracker_.RoomId(room));
    msg.set_gameid(std::string(kGameId));
    msg.set_userid(userId_);
    msg.mutable_playeropt()->set_opt_type(static_cast<PlayerOptType>(type));
    if (type == OPT_CHAAL) msg.mutable_playeropt()->set_bet_amount(options_.bet);
    // Only an action that was sent may enter the tracker's queue. An extra entry would be matched
    // to the text of the next action and shift every later one to the wrong room.
    if (!send(MsgId::ResPlayerOptAction, msg)) return;
    tracker_.OnActionSent(room);
    ++actions;
  }

  // Held by reference, so the options must outlive the session.
  const Options& options_;
  TableTracker tracker_;
  bool loggedIn_ = false;
  uint64_t joinsSent_ = 0;
};

}  // namespace

// Runs the mode in three phases: launch the connections and wait for their joins, let them play
// for the duration, then close the fleet and merge what each session measured into one report.
RunReport RunTables(const Options& options, const Target& target) {
  const double duration = EffectiveDuration(options);
  Fleet fleet(options, target);
  RunState& run = fleet.run();
  // These pointers do not own the sessions and are read again after the run, so the fleet has to
  // stay in scope until the report is built.
  const std::vector<TablesSession*> sessions = AddSessions<TablesSession>(
      fleet, options, options.connections, [&](auto& ioc, size_t thread, std::string id, size_t) {
        return std::make_unique<TablesSession>(run, target, ioc, thread, std::move(id), options);
      });
  ProgressLine progress(run, "tables", !options.quiet);

  const TimePoint begin = Clock::now();
  const auto count = static_cast<size_t>(options.connections);
  LaunchAndWait(fleet, options, begin + Seconds(options.timeout));
  const bool allJoined = run.arrived.load() == static_cast<int64_t>(count);
  // Play ends early once no connection is up, and is skipped when none finished joining.
  if (run.arrived.load() > 0) WaitUntil([&] { return run.up.load() == 0; }, Clock::now() + Seconds(duration));
  // The end time and message count are taken before closing, so that the shutdown does not distort
  // the rate.
  const TimePoint end = Clock::now();
  const uint64_t received = run.Received();
  fleet.Close();
  progress.Stop();

  std::array<Samples, kStepKinds> lateness;
  TableTracker::Counters totals;
  uint64_t joined = 0, refused = 0, actions = 0, lost = 0;
  // The sessions' counters and samples are plain values without locks, so they are read only now
  // that the fleet is closed.
  for (TablesSession* s : sessions) {
    // Percentiles of separate connections cannot be combined into an overall one, so the raw
    // samples are merged and summarized once.
    for (StepKind kind : kAllStepKinds)
      lateness[static_cast<size_t>(kind)].Merge(s->tracker().LatenessOf(kind));
    const TableTracker::Counters& c = s->tracker().counters();
    totals.rounds += c.rounds;
    totals.unmatchedDeals += c.unmatchedDeals;
    totals.unmatchedTurns += c.unmatchedTurns;
    totals.unmatchedResults += c.unmatchedResults;
    totals.seatMispredicted += c.seatMispredicted;
    joined += s->joined;
    refused += s->refused;
    actions += s->actions;
    lost += s->Lost() ? 1 : 0;
  }
  // Counted from before the launch, so both the run time and the message rate include the joining
  // phase.
  const double seconds = std::chrono::duration<double>(end - begin).count();
  const double msgPerSecond = PerSecond(received, end - begin);

  RunReport report;
  nlohmann::json late = nlohmann::json::object();
  std::string lateText;
  for (StepKind kind : kAllStepKinds) {
    // A step that never occurred still gets an entry, with a count of 0 and zeros.
    const Summary s = lateness[static_cast<size_t>(kind)].Summarize();
    late[std::string(StepName(kind))] = SummaryJson(s);
    lateText += fmt::format("  {:<11} {} (promised {} ms)\n", StepName(kind), SummaryText(s),
                            PromisedDelay(kPromisedSchedule, kind).count());
  }
  report.json = {{"mode", "tables"},
                 {"target", TargetJson(options, fleet.threads().Size())},
                 {"connections", options.connections},
                 {"tables_per_conn", options.tablesPerConn},
                 {"conf", options.conf},
                 {"strategy", std::string(StrategyName(options.strategy))},
                 {"delay_ms", options.delayMs},
                 {"bet", options.bet},
                 {"run_s", seconds},
                 {"tables_joined", joined},
                 {"joins_refused", refused},
                 {"connections_lost", lost},
                 {"rounds_seen", totals.rounds},
                 {"actions_sent", actions},
                 {"messages", received},
                 {"messages_per_s", msgPerSecond},
                 {"lateness_ms", late},
                 {"unmatched",
                  {{"deal", totals.unmatchedDeals},
                   {"turn", totals.unmatchedTurns},
                   {"result", totals.unmatchedResults},
                   {"seat_mispredicted", totals.seatMispredicted}}}};
  report.text = fmt::format(
      "tables: {} connections x {} tables of conf {} ({} strategy, {} ms delay), {:.1f} s\n"
      "  tables joined {}, joins refused {}, connections lost {}, rounds seen {}, actions sent {}\n"
      "  messages {} ({:.0f}/s)\n"
      "  lateness against the promised schedule:\n{}",
      options.connections, options.tablesPerConn, options.conf, StrategyName(options.strategy),
      options.delayMs, seconds, joined, refused, lost, totals.rounds, actions, received, msgPerSecond,
      lateText);
  // Mispredicted seats are left out of this sum: those notices were matched to a table, and their
  // count is in the JSON only.
  if (totals.unmatchedDeals + totals.unmatchedTurns + totals.unmatchedResults > 0) {
    report.text += fmt::format("  not matched to a table: {} deal notices, {} turn notices, {} results\n",
                               totals.unmatchedDeals, totals.unmatchedTurns, totals.unmatchedResults);
  }
  // Set only when no errors were counted; otherwise the outcome is left to ApplyErrors below.
  if (!allJoined && run.Errors() == 0) {
    report.ok = false;
    report.error = fmt::format("{} of {} connections had not finished joining within {} s",
                               static_cast<int64_t>(count) - run.arrived.load(), count, options.timeout);
  }
  ApplyErrors(run, &report);
  return report;
}

}  // namespace load
