// Benchmarks of the hot paths: hand ranking, the wire codec on the largest message (a room snapshot), and
// whole rounds of a table in virtual time (how much table logic one core runs per second).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "common.pb.h"
#include "events/event.h"
#include "game/teen/broadcast.h"
#include "game/teen/cards.h"
#include "game/teen/game.h"
#include "game/teen/join.h"
#include "game/teen/robot_data.h"
#include "game/teen/round.h"
#include "game/teen/seating.h"
#include "msg/msg.h"
#include "platform/logger.h"
#include "platform/random.h"
#include "platform/timer_service.h"
#include "testing/fake_agent.h"
#include "testing/manual_scheduler.h"

namespace {

using namespace std::chrono_literals;

teen::GameConfig benchConfig() {
  teen::GameConfig config;
  config.ThinkTime = 15;
  teen::TeenPattiRoom r;
  r.Boot = "50";
  r.MinBuyin = "100";
  r.ChaalLimmit = "6400";
  r.ConfId = "1";
  config.RoomList.push_back(r);
  return config;
}

// A world with one game on the manual clock; log lines are dropped.
struct World {
  World() {
    (void)platform::log::Reset(platform::log::Level::Fatal, "");  // Standard output cannot fail.
    game = std::make_unique<teen::Game>(benchConfig(),
                                        std::make_unique<teen::RobotData>(teen::RobotData::FromLists(
                                            {"Aarav", "Vihaan"}, {"avatar_01", "avatar_02"})),
                                        std::make_unique<platform::Random>(), scheduler);
  }
  std::shared_ptr<testing_support::FakeAgent> loggedIn(const std::string& id) {
    auto agent = std::make_shared<testing_support::FakeAgent>();
    auto data = std::make_shared<user::UserData>();
    data->Id = id;
    data->Nickname = id;
    data->Points = 1000;
    agent->SetUserData(data);
    return agent;
  }
  teen::RoomPtr join(const std::shared_ptr<testing_support::FakeAgent>& agent) {
    auto req = std::make_shared<ResJoinRoom>();
    req->set_userid(std::dynamic_pointer_cast<user::UserData>(agent->UserData())->Id);
    req->set_confid("1");
    req->set_gameid(events::TeenPattiGameId);
    events::Event event{events::EventJoinTeenPattiRoom, req, agent};
    return game->Inspect([&](teen::GameGuard& g) {
      teen::handleJoinTeenPattiRoom(g, event);
      auto rooms = g.game().AllRooms(g);
      return rooms.empty() ? nullptr : rooms.back();
    });
  }
  platform::ManualTimerService clock;
  testing_support::ManualScheduler scheduler{clock};
  std::unique_ptr<teen::Game> game;
};

room::Card card(int color, int point) { return {static_cast<uint8_t>(color), static_cast<uint8_t>(point)}; }

void BM_CompareCards(benchmark::State& state) {
  platform::Random random(7);
  std::vector<room::Hand> hands(5);
  for (room::Hand& hand : hands) {
    for (int k = 0; k < 3; ++k) {
      hand.push_back(card(static_cast<int>(random.Uniform(4)), static_cast<int>(random.Uniform(13)) + 1));
    }
  }
  for (auto _ : state) benchmark::DoNotOptimize(teen::compareCards(hands));
}
BENCHMARK(BM_CompareCards);

// Encoding and decoding the snapshot of a table that has played for a while (the largest message sent).
void BM_SnapshotCodec(benchmark::State& state) {
  World w;
  auto agent = w.loggedIn("u1");
  auto room = w.join(agent);
  w.clock.Advance(120s);
  ReqJoinRoom snapshot = w.game->Inspect([&](teen::GameGuard& g) {
    return teen::buildJoinRoom(g, *room, *room->GetPlayerBySitPos(room::SelfSitPos));
  });
  const platform::Processor& processor = msg::Processor();
  std::string bytes;
  for (auto _ : state) {
    bytes.clear();
    benchmark::DoNotOptimize(processor.Encode(snapshot, &bytes));
    auto decoded = processor.Decode({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
    benchmark::DoNotOptimize(decoded);
  }
  state.counters["bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_SnapshotCodec);

// One table played in virtual time: the connected player packs on every turn, so every round is decided as
// soon as it is its turn. Reports rounds per second of CPU.
void BM_VirtualRounds(benchmark::State& state) {
  World w;
  auto agent = w.loggedIn("u1");
  auto room = w.join(agent);
  int64_t rounds = 0;
  for (auto _ : state) {
    w.clock.Advance(1s);
    auto prompts = agent->SentOf<ReqPlayerAction>();
    agent->Clear();
    for (const auto& p : prompts) {
      if (p.sitpos() != room::SelfSitPos) continue;
      PlayerOpt opt;
      opt.set_opt_type(OPT_PACKED);
      w.game->Enter([&](teen::GameGuard& g) { teen::recvPlayerOptAction(g, *room, room::SelfSitPos, opt); });
      ++rounds;
    }
  }
  state.counters["rounds"] = benchmark::Counter(static_cast<double>(rounds), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_VirtualRounds);

// Join and leave churn: tables are retired as soon as nobody connected sits at them.
void BM_JoinLeaveChurn(benchmark::State& state) {
  World w;
  for (auto _ : state) {
    auto agent = w.loggedIn("u1");
    auto room = w.join(agent);
    w.clock.Advance(3s);
    agent->Close();
    w.game->Enter([&](teen::GameGuard& g) { teen::onAgentClosed(g, *agent); });
    benchmark::DoNotOptimize(room);
  }
  w.clock.Advance(60s);
  state.counters["rooms_left"] = static_cast<double>(w.game->RoomCount());
}
BENCHMARK(BM_JoinLeaveChurn);

}  // namespace

BENCHMARK_MAIN();
