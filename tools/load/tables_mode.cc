// tables: C connections each log in, ask for the table configurations, join T tables of one configuration
// and play them; every timed step of the tables is measured against the promised schedule. With P people
// per table the connections sit together in groups (groups.h) at shared tables, where they also time how
// long each one's action takes to reach the others.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <map>
#include <mutex>
#include <set>

#include "common.pb.h"
#include "groups.h"
#include "modes.h"
#include "table_tracker.h"

namespace load {
namespace {

// The two classes need each other: the coordinator holds session pointers and the session calls
// the coordinator. This is why apply and its callers are defined below TablesSession, where
// Perform and context are known.
class TablesSession;

// The groups' join orders across the client threads: the sequencer behind a lock, each order posted to
// the thread of the connection that carries it out.
class GroupCoordinator {
 public:
  explicit GroupCoordinator(const Options& options)
      : sequencer_(static_cast<size_t>(options.connections), options.peoplePerTable, options.tablesPerConn,
                   options.privateTables) {}

  // Must run before the client threads start, because apply reads sessions_ without the lock. The
  // position in the vector has to be the connection number, since apply looks up
  // sessions_[order.conn].
  void SetSessions(std::vector<TablesSession*> sessions) { sessions_ = std::move(sessions); }
  void Ready(size_t conn);
  void Answered(size_t conn, const std::optional<JoinSequencer::Seat>& seat);
  void Gone(size_t conn);
  ActionBoard& board() { return board_; }
  uint64_t SeatedApart() {
    std::lock_guard lock(mu_);
    return sequencer_.SeatedApart();
  }

 private:
  // Runs one event against the sequencer and hands out the orders it returns. Event takes a
  // JoinSequencer& and returns a vector<JoinOrder>; each order names the connection that must
  // carry it out, which need not be the caller's.
  template <typename Event>
  void apply(Event event);

  std::mutex mu_;
  JoinSequencer sequencer_;  // Guarded by mu_.
  std::vector<TablesSession*> sessions_;
  ActionBoard board_;
};

// False means the body does not decode. The message handlers then drop the message, except
// onGameInfo, which gives up because it cannot join without the configurations.
template <typename M>
bool parse(std::string_view body, M* msg) {
  return msg->ParseFromArray(body.data(), static_cast<int>(body.size()));
}

// One connection's path: login, game info, joins, then play. Incoming notices feed tracker_, and a
// turn notice that concerns us leads through scheduleAction to act. Without groups_ the session
// sends its joins itself, in one go; with groups_ it reports Ready, Answered and Gone to the
// coordinator and joins only when an order arrives in Perform. The fields have no lock, so
// everything that changes them must stay on the session's thread.
class TablesSession final : public Session {
 public:
  // `groups` is null when every connection sits alone.
  TablesSession(RunState& run, const Target& target, boost::asio::io_context& ioc, size_t thread,
                std::string userId, const Options& options, size_t index, GroupCoordinator* groups)
      : Session(run, target, ioc, thread, userId),
        options_(options),
        tracker_(userId, userId),
        index_(index),
        groups_(groups) {}

  // On the session's thread.
  void Perform(const JoinOrder& order) {
    // An order may sit in the thread's queue while the run stops or the connection closes, so both
    // are checked again when it is carried out. A closed connection reports itself through Gone in
    // OnClosed, not here.
    if (run_.stopping.load(std::memory_order_relaxed) || !conn_ || !conn_->IsOpen()) return;
    bool sent = true;
    switch (order.kind) {
      case JoinOrder::Kind::Join:
        sent = sendJoin(options_.conf);
        break;
      case JoinOrder::Kind::Create: {
        ResCreateTable create;
        create.set_userid(userId_);
        create.set_confid(options_.conf);
        create.set_gameid(std::string(kGameId));
        sent = send(MsgId::ResCreateTable, create);
        break;
      }
      case JoinOrder::Kind::JoinByCode: {
        ResJoinRoom join;
        join.set_userid(userId_);
        join.set_gameid(std::string(kGameId));
        join.set_code(order.code);
        sent = send(MsgId::ResJoinRoom, join);
        break;
      }
      case JoinOrder::Kind::Skip:
        // A skipped join counts as refused so that the total can still reach joinsExpected_.
        // Nothing was sent, so joinsSent_ stays as it is, and the sequencer gets no answer to an
        // order it gave itself.
        ++refused;
        checkJoined();
        return;
    }
    if (sent) {
      // Opens the window in which a ReqLeaveRoom for room "0" can count as the refusal of this
      // join.
      ++joinsSent_;
      return;
    }
    // No reply can come to a join that did not go out, so it is booked as refused here and the
    // sequencer is told at once. Answered only posts further orders, so Perform is not re-entered
    // from this call.
    ++refused;
    groups_->Answered(index_, std::nullopt);
    checkJoined();
  }

  boost::asio::io_context& context() { return ioc_; }

  // Read after the threads have stopped.
  const TableTracker& tracker() const { return tracker_; }
  const Samples& actionToOthers() const { return actionToOthers_; }
  uint64_t joined = 0;
  uint64_t refused = 0;
  uint64_t actions = 0;

 private:
  void OnClosed(const std::string& what) override {
    // Tells the sequencer that this connection will answer no more orders, so that it can go on
    // with the rest of the group.
    if (groups_) groups_->Gone(index_);
    Session::OnClosed(what);
  }

  void OnOpen() override {
    countOpen();
    sendLogin();
  }

  void OnMessage(MsgId id, std::string_view body) override {
    countMessage();
    // Taken before the body is decoded, so that our own parsing time does not show up as lateness
    // of the server.
    const TimePoint now = Clock::now();
    // Zero means that no start of counting is set. RunTables stores the value from its own thread
    // while messages flow, so it is read again with each message.
    if (const Clock::rep from = run_.countFrom.load(std::memory_order_relaxed); from != 0)
      tracker_.CountFrom(TimePoint(Clock::duration(from)));
    // The names run from the server's point of view here: the Req messages handled below arrive
    // from the server, and the Res messages are what this class sends.
    switch (id) {
      case MsgId::ReqLogin:
        // A repeated login reply must not ask for the configurations a second time.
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
        if (groups_) return onSharedSnapshot(now, msg);
        std::vector<SeatView> seats;
        for (const ReqPlayer& p : msg.roominfo().reqplayers()) {
          seats.push_back({p.sitpos(), p.id(), p.isdealer(), p.ispacked()});
        }
        // A snapshot also comes for a room we already know, so only a growing room count marks a
        // new join. Going from 1 room to 2 adds one to joined; staying at 2 leaves it alone.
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
        // Room "0" is taken as a refused join only while a join is unanswered. With 5 sent, 3
        // joined and 1 refused, the next one counts; once 5 are answered, a further one is
        // ignored, so the total cannot pass joinsSent_.
        if (parse(body, &msg) && msg.roomid() == "0" && joined + refused < joinsSent_) {
          ++refused;
          if (groups_) groups_->Answered(index_, std::nullopt);
          checkJoined();
        }
        break;
      }
      case MsgId::ReqDealCard: {
        ReqDealCard msg;
        if (parse(body, &msg)) tracker_.OnDealNotice(now, msg.sitpos(), msg.index(), msg.roomid());
        break;
      }
      case MsgId::ReqPlayerAction: {
        ReqPlayerAction msg;
        if (!parse(body, &msg)) break;
        // A returned room is one where we have to act; without one the notice has only updated the
        // tracker.
        if (std::optional<size_t> room = tracker_.OnTurnNotice(now, msg.sitpos(), msg.roomid()))
          scheduleAction(*room);
        break;
      }
      case MsgId::ReqRoomTipsMessage: {
        ReqRoomTipsMessage msg;
        if (parse(body, &msg)) tracker_.OnTips(msg.msg(), msg.roomid());
        break;
      }
      case MsgId::ReqRound: {
        ReqRound msg;
        if (!parse(body, &msg)) break;
        tracker_.OnRoundMsg(now, msg.userid(), msg.roundsitpos(), msg.playeropt().opt_type(), msg.roomid());
        if (groups_ && !msg.roomid().empty()) onSharedRoundMsg(now, msg);
        break;
      }
      case MsgId::ReqResult: {
        // Without groups the body is not even decoded: the tracker gets the time alone and has to
        // find the table itself.
        if (!groups_) {
          tracker_.OnResult(now);
          break;
        }
        ReqResult msg;
        if (parse(body, &msg)) tracker_.OnResult(now, msg.roomid());
        break;
      }
      case MsgId::ReqPlayerList: {
        ReqPlayerList msg;
        if (!groups_ || !parse(body, &msg) || msg.roomid().empty()) break;
        tracker_.OnPlayerList(msg.roomid(), seatsOf(msg.reqplayers()));
        break;
      }
      case MsgId::ReqUserInfo: {
        ReqUserInfo msg;
        // Only our own balance matters: actShared compares it with the stake before it bets.
        if (groups_ && parse(body, &msg) && msg.userid() == userId_) points_ = msg.points();
        break;
      }
      default:
        break;
    }
  }

  template <typename Players>
  static std::vector<SeatView> seatsOf(const Players& players) {
    std::vector<SeatView> seats;
    for (const ReqPlayer& p : players) seats.push_back({p.sitpos(), p.id(), p.isdealer(), p.ispacked()});
    return seats;
  }

  // A snapshot at a shared table: the answer to our join when the room is new to us, else the next round.
  void onSharedSnapshot(TimePoint now, const ReqJoinRoom& msg) {
    const ReqRoom& room = msg.roominfo();
    // Has to be asked before OnSnapshot, which adds the room; afterwards each snapshot would look
    // like one of a known table.
    const bool joinAnswer = !tracker_.RoomIndex(msg.roomid());
    int people = 0;
    // Only seats flagged as persons count towards the number given to OpensRound, while the
    // tracker below still gets all the seats.
    for (const ReqPlayer& p : room.reqplayers()) people += p.isperson() ? 1 : 0;
    const SnapshotInfo info{msg.sitpos(), true, OpensRound(joinAnswer, !room.code().empty(), people)};
    const size_t index = tracker_.OnSnapshot(now, msg.roomid(), seatsOf(room.reqplayers()), info);
    // A stake of zero means the message carries none, so the last known stake is kept.
    if (room.betinfo().minblindbet() > 0) stakes_[index] = room.betinfo().minblindbet();
    if (!joinAnswer) return;
    echo_.OnSeated(msg.roomid(), now);
    ++joined;
    // The one place where the sequencer gets a real seat, with the room id and the table's code;
    // the other calls to Answered pass nullopt for a join that failed.
    groups_->Answered(index_, JoinSequencer::Seat{msg.roomid(), room.code()});
    checkJoined();
  }

  void onSharedRoundMsg(TimePoint now, const ReqRound& msg) {
    const std::optional<size_t> room = tracker_.RoomIndex(msg.roomid());
    if (!room) return;
    if (msg.resbet().minblindbet() > 0) stakes_[*room] = msg.resbet().minblindbet();
    // Messages without a user, and the echo of our own action, say nothing about how long another
    // person's action took to reach us.
    if (msg.userid().empty() || msg.userid() == userId_) return;
    // The board holds the send times noted by the sessions in actShared, so the delay is the time
    // from the sender's note to our receipt, both read from the same process clock. No value means
    // there is nothing to measure.
    if (auto d = echo_.OnAnnouncement(groups_->board(), msg.roomid(), msg.userid(),
                                      msg.playeropt().opt_type(), now)) {
      actionToOthers_.Add(*d);
    }
  }

  void onGameInfo(std::string_view body) {
    // Joins must start once only, even if the game info comes again. joinsSent_ covers sessions
    // without groups; with groups it is still 0 until the first order goes out, so joinsExpected_
    // has to be checked too.
    if (joinsSent_ > 0 || joinsExpected_ > 0) return;
    ReqGameInfo info;
    if (!parse(body, &info)) return giveUp("the table configurations from the server do not decode");
    std::vector<std::string> offered;
    bool shared = false;
    for (const TeenPattiRoom& conf : info.teenpattiroomlist().teenpattiroom()) {
      offered.push_back(conf.confid());
      if (conf.confid() == options_.conf) shared = conf.seating() == "shared";
    }
    if (std::find(offered.begin(), offered.end(), options_.conf) == offered.end()) {
      // The group must not wait for a connection that will never become ready.
      if (groups_) groups_->Gone(index_);
      return giveUp(fmt::format("the server offers no table configuration '{}' (it offers: {})",
                                options_.conf, fmt::join(offered, ", ")));
    }
    if (groups_) {
      if (!shared) {
        groups_->Gone(index_);
        return giveUp(fmt::format("table configuration '{}' is not shared: people cannot sit together there",
                                  options_.conf));
      }
      // The sequencer says when to join, and counts each join in joinsSent_ as it goes out.
      joinsExpected_ = static_cast<uint64_t>(options_.tablesPerConn);
      // Comes after joinsExpected_ is set, because checkJoined compares against it as soon as
      // orders are carried out.
      return groups_->Ready(index_);
    }
    // All joins go out without waiting for answers. The answers are handled in later OnMessage
    // calls on this same thread, when joinsSent_ already holds the full number.
    for (int i = 0; i < options_.tablesPerConn; ++i) sendJoin(options_.conf);
    joinsSent_ = static_cast<uint64_t>(options_.tablesPerConn);
  }

  void checkJoined() {
    // The session has arrived once each join is answered, whether joined or refused: 2 joined and
    // 1 refused complete 3 tables. With groups, orders come one after another, so joinsSent_ would
    // not do: after the first of 3 joins it would compare 1 with 1 and arrive too early.
    if (joined + refused == (groups_ ? joinsExpected_ : joinsSent_)) arrive();
  }

  void scheduleAction(size_t room) {
    // The action is chosen when the notice arrives, not when the delay ends, from the number of
    // turns we have had in this round.
    const int type = ActionFor(options_.strategy, tracker_.OurTurnsThisRound(room));
    if (options_.delayMs == 0) return act(room, type);
    auto timer =
        std::make_shared<boost::asio::steady_timer>(ioc_, std::chrono::milliseconds(options_.delayMs));
    // The handler holds the timer's shared_ptr, which keeps the timer alive until it fires;
    // without that it would be destroyed on return and the wait cancelled. The session is captured
    // as a plain pointer and has to outlive the wait.
    timer->async_wait([this, timer, room, type](const boost::system::error_code& ec) {
      if (!ec) act(room, type);
    });
  }

  void act(size_t room, int type) {
    // Needed again because the run may have stopped or the connection closed during the delay.
    if (run_.stopping.load(std::memory_order_relaxed) || !conn_ || !conn_->IsOpen()) return;
    if (groups_) return actShared(room, type);
    ResPlayerOptAction msg;
    msg.set_sitpos(kSelfSitPos);
    msg.set_roomid(tracker_.RoomId(room));
    msg.set_gameid(std::string(kGameId));
    msg.set_userid(userId_);
    msg.mutable_playeropt()->set_opt_type(static_cast<PlayerOptType>(type));
    if (type == OPT_CHAAL) msg.mutable_playeropt()->set_bet_amount(options_.bet);
    if (!send(MsgId::ResPlayerOptAction, msg)) return;
    // Reached only after a successful send, so the tracker and the actions count never include an
    // action that did not go out.
    tracker_.OnActionSent(room);
    ++actions;
  }

  // Shared tables play the standard rules, and we never look at our cards: a chaal is the blind bet at the
  // table's stake, a pack when our points do not cover it.
  void actShared(size_t room, int type) {
    // With a stake of 50, points of 50 or more give a blind bet of 50, and points of 40 give a
    // pack with bet 0. Points not yet reported count as enough, but an unknown stake leads to a
    // pack, as there is no amount to bet. Other action types pass through with bet 0.
    int32_t bet = 0;
    if (type == OPT_CHAAL) {
      auto stake = stakes_.find(room);
      const bool covered = stake != stakes_.end() && (!points_ || *points_ >= stake->second);
      type = covered ? OPT_BLIND : OPT_PACKED;
      bet = covered ? stake->second : 0;
    }
    ResPlayerOptAction msg;
    msg.set_sitpos(tracker_.SelfSeat(room));
    msg.set_roomid(tracker_.RoomId(room));
    msg.set_gameid(std::string(kGameId));
    msg.set_userid(userId_);
    msg.mutable_playeropt()->set_opt_type(static_cast<PlayerOptType>(type));
    msg.mutable_playeropt()->set_bet_amount(bet);
    // Noted before the send, because another connection on another thread may receive the
    // announcement before send returns here and would then find no entry to match.
    groups_->board().Sent(tracker_.RoomId(room), userId_, type, Clock::now());
    if (!send(MsgId::ResPlayerOptAction, msg)) return;
    tracker_.OnActionSent(room);
    ++actions;
  }

  // A reference, so the options passed to RunTables must outlive the sessions.
  const Options& options_;
  TableTracker tracker_;
  const size_t index_;
  GroupCoordinator* const groups_;
  bool loggedIn_ = false;
  // Without groups this is set to the full number at once; with groups it grows by one with each
  // order sent.
  uint64_t joinsSent_ = 0;
  uint64_t joinsExpected_ = 0;        // with groups: the joins the sequencer will order
  std::map<size_t, int32_t> stakes_;  // by room: the blind bet at the stake
  // Empty until the server first reports our points.
  std::optional<int32_t> points_;
  EchoMatcher echo_;
  Samples actionToOthers_;
};

template <typename Event>
void GroupCoordinator::apply(Event event) {
  std::vector<JoinOrder> orders;
  {
    // The lock covers the sequencer only. Posting happens after it is released, so client threads
    // do not wait for each other while orders are handed out.
    std::lock_guard lock(mu_);
    orders = event(sequencer_);
  }
  for (JoinOrder& order : orders) {
    TablesSession* s = sessions_[order.conn];
    // Posted rather than called, because the target session may belong to another thread and its
    // fields have no lock. The order is moved into the handler, which outlives the local vector.
    boost::asio::post(s->context(), [s, order = std::move(order)] { s->Perform(order); });
  }
}

void GroupCoordinator::Ready(size_t conn) {
  apply([conn](JoinSequencer& q) { return q.OnReady(conn); });
}

void GroupCoordinator::Answered(size_t conn, const std::optional<JoinSequencer::Seat>& seat) {
  // Capturing seat by reference is enough, since apply runs the event before it returns.
  apply([conn, &seat](JoinSequencer& q) { return q.OnAnswer(conn, seat); });
}

void GroupCoordinator::Gone(size_t conn) {
  apply([conn](JoinSequencer& q) { return q.OnGone(conn); });
}

}  // namespace

RunReport RunTables(const Options& options, const Target& target) {
  const double duration = EffectiveDuration(options);
  // Private tables need the coordinator even for one person per table, because the table has to be
  // created by an order.
  const bool grouped = options.peoplePerTable > 1 || options.privateTables;
  // Before the fleet, so that it outlives the threads that call it.
  std::unique_ptr<GroupCoordinator> groups = grouped ? std::make_unique<GroupCoordinator>(options) : nullptr;
  Fleet fleet(options, target);
  RunState& run = fleet.run();
  const std::vector<TablesSession*> sessions = AddSessions<TablesSession>(
      fleet, options, options.connections, [&](auto& ioc, size_t thread, std::string id, size_t index) {
        return std::make_unique<TablesSession>(run, target, ioc, thread, std::move(id), options, index,
                                               groups.get());
      });
  // Has to come before LaunchAndWait: from then on a session may report Ready, and apply looks up
  // sessions_.
  if (groups) groups->SetSessions(sessions);
  ProgressLine progress(run, "tables", !options.quiet);

  const TimePoint begin = Clock::now();
  const auto count = static_cast<size_t>(options.connections);
  LaunchAndWait(fleet, options, begin + Seconds(options.timeout));
  // Read when the wait for joining ends, so that connections which finish later, during the run,
  // do not hide that the timeout was missed.
  const bool allJoined = run.arrived.load() == static_cast<int64_t>(count);
  // A negative value leaves countFrom at its unset state. Zero starts counting now, after the
  // joining phase, and 5 starts it five seconds later.
  if (options.countAfter >= 0) {
    run.countFrom.store((Clock::now() + Seconds(options.countAfter)).time_since_epoch().count(),
                        std::memory_order_relaxed);
  }
  // Ends early when no connection is left up, and is skipped when none arrived, since there is no
  // play to watch.
  if (run.arrived.load() > 0) WaitUntil([&] { return run.up.load() == 0; }, Clock::now() + Seconds(duration));
  // The end time and the message count are both taken before Close, so that shutting down does not
  // distort the rate.
  const TimePoint end = Clock::now();
  const uint64_t received = run.Received();
  fleet.Close();
  progress.Stop();

  std::array<Samples, kStepKinds> lateness;
  Samples actionToOthers;
  // The people of each table, as their connections saw it.
  std::map<std::string, uint64_t> peopleAt;
  TableTracker::Counters totals;
  uint64_t joined = 0, refused = 0, actions = 0, lost = 0;
  // The sessions' counters are plain fields of the client threads, so they are added up only now,
  // after Close.
  for (TablesSession* s : sessions) {
    for (StepKind kind : kAllStepKinds)
      lateness[static_cast<size_t>(kind)].Merge(s->tracker().LatenessOf(kind));
    const TableTracker::Counters& c = s->tracker().counters();
    totals.rounds += c.rounds;
    totals.unmatchedDeals += c.unmatchedDeals;
    totals.unmatchedTurns += c.unmatchedTurns;
    totals.unmatchedResults += c.unmatchedResults;
    totals.seatMispredicted += c.seatMispredicted;
    totals.unknownRooms += c.unknownRooms;
    actionToOthers.Merge(s->actionToOthers());
    if (grouped) {
      // Each connection adds one to each room it tracked, so three connections that saw the same
      // room id give that room 3 people.
      for (size_t r = 0; r < s->tracker().RoomCount(); ++r) ++peopleAt[s->tracker().RoomId(r)];
    }
    joined += s->joined;
    refused += s->refused;
    actions += s->actions;
    lost += s->Lost() ? 1 : 0;
  }
  // Measured from before the launch, so run_s and the message rate include the time spent
  // connecting and joining.
  const double seconds = std::chrono::duration<double>(end - begin).count();
  const double msgPerSecond = PerSecond(received, end - begin);

  RunReport report;
  nlohmann::json late = nlohmann::json::object();
  std::string lateText;
  for (StepKind kind : kAllStepKinds) {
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
                 {"count_after_s", options.countAfter},
                 {"unmatched",
                  {{"deal", totals.unmatchedDeals},
                   {"turn", totals.unmatchedTurns},
                   {"result", totals.unmatchedResults},
                   {"seat_mispredicted", totals.seatMispredicted}}}};
  if (grouped) {
    // Turns people by room into rooms by people: rooms with 3, 3 and 2 people become one table of
    // 2 and two tables of 3.
    std::map<uint64_t, uint64_t> tablesByPeople;
    for (const auto& [room, people] : peopleAt) ++tablesByPeople[people];
    nlohmann::json byPeople = nlohmann::json::object();
    for (const auto& [people, tables] : tablesByPeople) byPeople[std::to_string(people)] = tables;
    const Summary echo = actionToOthers.Summarize();
    report.json["people_per_table"] = options.peoplePerTable;
    report.json["private"] = options.privateTables;
    // Each connection has its own tracker, so one step at a shared table enters the lateness
    // figures once for each connection that timed it.
    report.json["lateness_counted"] = "per connection";
    report.json["tables"] = peopleAt.size();
    report.json["tables_by_people"] = byPeople;
    report.json["seated_apart"] = groups->SeatedApart();
    report.json["action_to_others_ms"] = SummaryJson(echo);
    report.json["unmatched"]["unknown_room"] = totals.unknownRooms;
    lateText += fmt::format("  action to others {}\n", SummaryText(echo));
  }
  report.text = fmt::format(
      "tables: {} connections{} x {} tables of conf {} ({} strategy, {} ms delay), {:.1f} s\n"
      "  tables joined {}, joins refused {}, connections lost {}, rounds seen {}, actions sent {}\n"
      "  messages {} ({:.0f}/s)\n"
      "  lateness against the promised schedule:\n{}",
      options.connections,
      grouped ? fmt::format(" ({} to a {} table, {} tables, {} seated apart from their group)",
                            options.peoplePerTable, options.privateTables ? "private" : "public",
                            peopleAt.size(), groups->SeatedApart())
              : std::string(),
      options.tablesPerConn, options.conf, StrategyName(options.strategy), options.delayMs, seconds, joined,
      refused, lost, totals.rounds, actions, received, msgPerSecond, lateText);
  // Seats predicted wrongly and unknown rooms do not appear in this text; they are found in the
  // JSON only.
  if (totals.unmatchedDeals + totals.unmatchedTurns + totals.unmatchedResults > 0) {
    report.text += fmt::format("  not matched to a table: {} deal notices, {} turn notices, {} results\n",
                               totals.unmatchedDeals, totals.unmatchedTurns, totals.unmatchedResults);
  }
  // The timeout is named as the cause only when no other error was recorded; otherwise the outcome
  // is left to ApplyErrors.
  if (!allJoined && run.Errors() == 0) {
    report.ok = false;
    report.error = fmt::format("{} of {} connections had not finished joining within {} s",
                               static_cast<int64_t>(count) - run.arrived.load(), count, options.timeout);
  }
  ApplyErrors(run, &report);
  return report;
}

}  // namespace load
