// The table logic driven through its events on the manual clock: connections log in, join, act (in turn or
// not, with any seat, type and amount), leave, ask for the game information and close, while virtual time
// moves on in steps the input chooses. After every entry (an event, a delayed step, a time-out) each live
// table is checked:
//   seats  at most five players, each at a seat 0 to 4 of its own; the connected player at its own seat;
//          some player still connected (a table nobody can reach is retired);
//   hands  none or three valid cards, no card in two hands;
//   pot    the pot is the antes and bets announced since the round began (robots bet RobotChaalBet, the
//          connected player what it asked), and a player's points change only when it wins a pot, by it;
//   timers at most one turn time-out per connected player (and, with kCheckOneTurnChain, one turn chain);
//   wire   every message sent fits in one frame.
// When the input is spent every connection closes: every table must then be retired, with nothing armed.
// Replaying an input with TP_FUZZ_LOG=1 in the environment keeps the server's debug lines.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common.pb.h"
#include "conf/conf.h"
#include "events/event.h"
#include "game/room/room.h"
#include "game/teen/dispatcher.h"
#include "game/teen/game.h"
#include "game/teen/join.h"
#include "game/teen/robot_data.h"
#include "game/teen/round.h"
#include "game/teen/seat_resume.h"
#include "game/teen/seating.h"
#include "platform/logger.h"
#include "platform/random.h"
#include "platform/timer_service.h"
#include "testing/fake_agent.h"
#include "testing/teen_fixture.h"

namespace {

using namespace std::chrono_literals;
using testing_support::FakeAgent;

// At most one turn chain per table: a table has at most kMaxChainStepsPerTable steps of its turn chain armed
// (a turn notice, or a robot's look and its move).
constexpr bool kCheckOneTurnChain = true;
constexpr size_t kMaxChainStepsPerTable = 2;

// Bounds on one input, so that every run is quick.
constexpr size_t kMaxOps = 300;
constexpr size_t kMaxAgents = 6;

void check(bool ok, const char* what) {
  if (ok) return;
  fprintf(stderr, "table_fuzz: %s\n", what);
  abort();
}

int32_t saturatedAdd(int32_t a, int64_t b) {
  return static_cast<int32_t>(std::clamp<int64_t>(int64_t{a} + b, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

class World;

// Runs every delayed step as the game's scheduler would, then checks the tables.
class CheckingScheduler final : public teen::Scheduler {
 public:
  CheckingScheduler(platform::ManualTimerService& clock, World& world) : clock_(clock), world_(world) {}
  StepId Reserve(size_t n) override { return clock_.Reserve(n); }
  void AtReserved(StepId id, platform::Duration due, std::function<void()> step) override;
  void Cancel(StepId id) override { clock_.Cancel(id); }
  [[nodiscard]] platform::Duration Now() const override { return clock_.Now(); }

 private:
  platform::ManualTimerService& clock_;
  World& world_;
};

class World {
 public:
  World() {
    game_ = std::make_unique<teen::Game>(
        testing_support::TestGameConfig(),
        std::make_unique<teen::RobotData>(
            teen::RobotData::FromLists({"Robo1", "Robo2", "Robo3"}, {"avatar_01", "avatar_02", "avatar_03"})),
        std::make_unique<platform::Random>(1), scheduler_);
  }

  void Run(FuzzedDataProvider& in) {
    for (size_t op = 0; op < kMaxOps && in.remaining_bytes() > 0; ++op) step(in);
    for (const auto& agent : agents_) close(*agent);
    clock_.Advance(10min);
    check(game_->RoomCount() == 0, "a table outlived its last connection");
    check(clock_.Pending() == 0, "a retired table left steps armed");
  }

  // After each entry: the checks, and what they compare the next entry with.
  void Checked() {
    game_->Inspect([&](teen::GameGuard& g) { checkTables(g); });
    checkSent();
    clientBet_.reset();
  }

 private:
  void step(FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange<int>(0, 7)) {
      case 0:
        login(in);
        return;
      case 1:
        join(in);
        break;
      case 2:
        leave(in);
        break;
      case 3:
        act(in);
        break;
      case 4:
        send(in, events::EventTeenPattiGameInfo, std::make_shared<ResGameInfo>());
        break;
      case 5:
        if (auto* agent = pick(in)) close(*agent);
        return;
      case 6:  // A request of the wrong type for its event.
        send(in, static_cast<events::EventType>(in.ConsumeIntegralInRange<int>(0, 5)),
             std::make_shared<Hello>());
        break;
      default: {
        static constexpr platform::Duration kSteps[] = {0ms, 1ms, 300ms, 1s, 2s, 3s, 5s, 15s, 60s, 300s};
        clock_.Advance(kSteps[in.ConsumeIntegralInRange<size_t>(0, std::size(kSteps) - 1)]);
        return;
      }
    }
  }

  void login(FuzzedDataProvider& in) {
    static constexpr int64_t kPoints[] = {0, 499, 500, 1000, 5000, 1'000'000, int64_t{1} << 40};
    auto agent = std::make_shared<FakeAgent>();
    auto data = std::make_shared<user::UserData>();
    data->Id = "u" + std::to_string(in.ConsumeIntegralInRange<int>(0, 3));
    data->Nickname = "nick_" + data->Id;
    data->Points = kPoints[in.ConsumeIntegralInRange<size_t>(0, std::size(kPoints) - 1)];
    agent->SetUserData(data);
    if (agents_.size() == kMaxAgents) {
      close(*agents_.front());
      agents_.erase(agents_.begin());
    }
    agents_.push_back(std::move(agent));
  }

  FakeAgent* pick(FuzzedDataProvider& in) {
    if (agents_.empty()) return nullptr;
    return agents_[in.ConsumeIntegralInRange<size_t>(0, agents_.size() - 1)].get();
  }
  std::shared_ptr<FakeAgent> pickShared(FuzzedDataProvider& in) {
    if (agents_.empty()) return nullptr;
    return agents_[in.ConsumeIntegralInRange<size_t>(0, agents_.size() - 1)];
  }
  static std::shared_ptr<user::UserData> userOf(const FakeAgent& agent) {
    return std::dynamic_pointer_cast<user::UserData>(agent.UserData());
  }
  std::string userIdFor(FuzzedDataProvider& in, const FakeAgent& agent) {
    auto user = userOf(agent);
    if (user && in.ConsumeBool()) return user->Id;
    return "u" + std::to_string(in.ConsumeIntegralInRange<int>(0, 4));
  }
  // The agent's current room most of the time; otherwise some live room, or one that does not exist.
  std::string roomIdFor(FuzzedDataProvider& in, const FakeAgent& agent) {
    auto user = userOf(agent);
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
      case 0: {
        const auto rooms = game_->Inspect([&](teen::GameGuard& g) { return game_->AllRooms(g); });
        if (rooms.empty()) return "0";
        return rooms[in.ConsumeIntegralInRange<size_t>(0, rooms.size() - 1)]->id();
      }
      case 1:
        return "room_none";
      default:
        return user ? user->Room_id : "";
    }
  }

  void join(FuzzedDataProvider& in) {
    static const char* const kConfIds[] = {"1", "2", "3", "4", "", "5"};
    auto agent = pickShared(in);
    if (!agent) return;
    auto req = std::make_shared<ResJoinRoom>();
    req->set_userid(userIdFor(in, *agent));
    req->set_confid(kConfIds[in.ConsumeIntegralInRange<size_t>(0, std::size(kConfIds) - 1)]);
    req->set_gameid(events::TeenPattiGameId);
    run(events::EventJoinTeenPattiRoom, req, agent);
  }

  void leave(FuzzedDataProvider& in) {
    auto agent = pickShared(in);
    if (!agent) return;
    auto req = std::make_shared<ReqLeaveRoom>();
    req->set_userid(userIdFor(in, *agent));
    req->set_roomid(roomIdFor(in, *agent));
    req->set_gameid(events::TeenPattiGameId);
    run(events::EventLeaveTeenPattiRoom, req, agent);
  }

  void act(FuzzedDataProvider& in) {
    auto agent = pickShared(in);
    if (!agent) return;
    auto req = std::make_shared<ResPlayerOptAction>();
    req->set_roomid(roomIdFor(in, *agent));
    req->set_sitpos(in.ConsumeBool() ? room::SelfSitPos : in.ConsumeIntegralInRange<int32_t>(-1, 6));
    PlayerOpt* opt = req->mutable_playeropt();
    opt->set_opt_type(static_cast<PlayerOptType>(in.ConsumeIntegralInRange<int>(0, 12)));
    static constexpr int32_t kBets[] = {0, 1, 50, 100, 200, 400, 1000, -1, INT32_MAX, INT32_MIN};
    const int32_t bet = in.ConsumeBool() ? kBets[in.ConsumeIntegralInRange<size_t>(0, std::size(kBets) - 1)]
                                         : in.ConsumeIntegral<int32_t>();
    opt->set_bet_amount(bet);
    clientBet_ = bet;
    run(events::EventTeenPattiPlayerOptAction, req, agent);
  }

  void send(FuzzedDataProvider& in, events::EventType type, std::shared_ptr<google::protobuf::Message> data) {
    auto agent = pickShared(in);
    if (!agent) return;
    run(type, std::move(data), agent);
  }

  void run(events::EventType type, std::shared_ptr<google::protobuf::Message> data,
           const std::shared_ptr<FakeAgent>& agent) {
    teen::RunEvent(*game_, events::Event{type, std::move(data), agent});
    Checked();
  }

  // The connection closes as the server reports it: the game hears of it in an entry of its own. No resume
  // window is set, so its tables are retired at once when nobody else can reach them.
  void close(FakeAgent& agent) {
    agent.Close();
    game_->Enter([&](teen::GameGuard& g) { teen::closeSeats(g, agent); });
    Checked();
  }

  struct Seen {
    int32_t pot = 0;
    int32_t round = 0;
  };

  void checkTables(teen::GameGuard& g) {
    std::map<std::string, Seen> seen;
    std::map<std::shared_ptr<user::UserData>, int64_t> points;
    for (const teen::RoomPtr& room : game_->AllRooms(g)) {
      checkSeats(*room);
      checkHands(*room);
      checkPot(*room);
      checkTimers(*room);
      seen[room->id()] = {room->pot(), room->round()};
      for (const auto& p : room->players()) {
        if (!p->IsRobot() && p->UserData) points[p->UserData] = p->UserData->Points;
      }
    }
    for (const auto& [user, now] : points) {
      auto before = points_.find(user);
      if (before == points_.end() || before->second == now) continue;
      check(wonPot(g, *user, now - before->second), "points changed without a pot won");
    }
    seen_ = std::move(seen);
    points_ = std::move(points);
  }

  void checkSeats(room::Room& room) {
    check(room.players().size() <= 5, "more than five players at a table");
    std::set<int32_t> seats;
    int connectedSeats = 0;
    bool reachable = false;
    for (const auto& p : room.players()) {
      check(p->SitPos >= 0 && p->SitPos <= room::SelfSitPos, "a player at no seat");
      check(seats.insert(p->SitPos).second, "two players at one seat");
      if (p->IsRobot()) continue;
      ++connectedSeats;
      check(p->SitPos == room::SelfSitPos, "the connected player away from its own seat");
      reachable = reachable || (p->Agent && !p->Agent->IsClosed());
    }
    check(connectedSeats <= 1, "two connected players at one table");
    check(reachable, "a table nobody can reach is still live");
  }

  void checkHands(room::Room& room) {
    std::set<std::pair<int32_t, int32_t>> cards;
    for (const auto& p : room.players()) {
      check(p->HandCards.empty() || p->HandCards.size() == 3, "a hand of neither none nor three cards");
      for (const room::Card& c : p->HandCards) {
        check(c.Color <= 3 && c.Point >= 1 && c.Point <= 13, "a card not in the deck");
        check(cards.emplace(c.Color, c.Point).second, "one card in two hands");
      }
    }
  }

  // The announcements since the last check are the newest history entries, one per step of the round
  // counter; the new-round marker (no action) empties the pot.
  void checkPot(room::Room& room) {
    auto before = seen_.find(room.id());
    int32_t expected = 0;
    if (before != seen_.end()) {
      expected = before->second.pot;
      const uint32_t steps =
          static_cast<uint32_t>(room.round()) - static_cast<uint32_t>(before->second.round);
      const auto& history = room.history();
      check(steps <= history.size(), "the round counter ran ahead of the history");
      for (size_t i = history.size() - steps; i < history.size(); ++i) {
        const ReqRound m = history.Decode(i);
        if (!m.has_playeropt()) {
          expected = 0;
          continue;
        }
        const PlayerOptType type = m.playeropt().opt_type();
        if (type == OPT_ANTE) {
          expected = saturatedAdd(expected, teen::getAnte(game_->Config(), room.confId()));
        } else if (type == OPT_CHAAL || type == OPT_BLIND) {
          const bool robot = m.userid().rfind("robot_", 0) == 0;
          check(robot || clientBet_.has_value(), "a connected player's bet outside its own action");
          expected = saturatedAdd(expected, robot ? teen::RobotChaalBet : *clientBet_);
        }
      }
    }
    check(room.pot() == expected, "the pot is not the bets announced");
  }

  void checkTimers(room::Room& room) {
    const size_t connected = static_cast<size_t>(std::count_if(room.players().begin(), room.players().end(),
                                                               [](const auto& p) { return !p->IsRobot(); }));
    check(room.timers().Armed(room::TimerPhase::Turn) <= connected, "two turn time-outs for one player");
    if constexpr (kCheckOneTurnChain) {
      check(room.timers().Armed(room::TimerPhase::Chain) <= kMaxChainStepsPerTable,
            "more than one turn chain at a table");
    }
  }

  bool wonPot(teen::GameGuard& g, const user::UserData& user, int64_t gain) {
    for (const teen::RoomPtr& room : game_->AllRooms(g)) {
      if (room->status() != room::RoomStatusEnd || int64_t{room->pot()} != gain) continue;
      for (const auto& p : room->players()) {
        if (p->UserData.get() == &user) return true;
      }
    }
    return false;
  }

  void checkSent() {
    for (const auto& agent : agents_) {
      for (const auto& m : agent->Sent()) {
        check(m->ByteSizeLong() + conf::LenMsgLen <= conf::MaxMsgLen, "a message too long for one frame");
      }
      agent->Clear();
    }
  }

  platform::ManualTimerService clock_;
  CheckingScheduler scheduler_{clock_, *this};
  std::unique_ptr<teen::Game> game_;
  std::vector<std::shared_ptr<FakeAgent>> agents_;
  // What the last check saw: each live table's pot and round counter, each seated user's points.
  std::map<std::string, Seen> seen_;
  // The records are held so that none is freed and another made at its address between two checks.
  std::map<std::shared_ptr<user::UserData>, int64_t> points_;
  // The amount of the client action being run, if the entry is one.
  std::optional<int32_t> clientBet_;
};

void CheckingScheduler::AtReserved(StepId id, platform::Duration due, std::function<void()> step) {
  clock_.ArmReservedAt(id, due, [this, step = std::move(step)] {
    step();
    world_.Checked();
  });
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!std::getenv("TP_FUZZ_LOG")) (void)platform::log::Reset(platform::log::Level::Fatal, "");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  World world;
  world.Run(in);
  return 0;
}
