// A Teen Patti table world for tests, in virtual time: a manual clock that drives both the delayed steps and
// the action time-outs, a small game configuration, fixed robot lists, a Game, logged-in fake connections,
// and helpers to join a table or to lay one out by hand with chosen seats and hands.
//
// Thread safety: a fixture is used from the test's thread only; Advance runs the steps that fall due on it,
// so it must not be called from inside enter().
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common.pb.h"
#include "events/event.h"
#include "game/room/room.h"
#include "game/teen/game.h"
#include "game/teen/game_config.h"
#include "game/teen/join.h"
#include "game/teen/robot_data.h"
#include "game/teen/round.h"
#include "game/teen/seating.h"
#include "platform/random.h"
#include "platform/timer_service.h"
#include "testing/fake_agent.h"
#include "testing/manual_scheduler.h"
#include "user/user_data.h"

namespace testing_support {

// Configurations by ConfId: "1" boot 50 (minBuyin 500, chaal limit 400), "2" boot 100 (minBuyin 1000, chaal
// limit 200), "3" boot 1000 (minBuyin 1000, chaal limit 16000), "4" boot 500 (minBuyin 5000, chaal limit
// 2000). ThinkTime 15.
inline teen::GameConfig TestGameConfig() {
  auto conf = [](std::string boot, std::string minBuyin, std::string chaal, std::string confId) {
    teen::TeenPattiRoom r;
    r.Boot = std::move(boot);
    r.MinBuyin = std::move(minBuyin);
    r.ChaalLimmit = std::move(chaal);
    r.PotLimit = "100000";
    r.TotalPlayers = "5";
    r.RoomLevel = confId;
    r.ConfId = std::move(confId);
    r.Type = "classic";
    return r;
  };
  teen::GameConfig config;
  config.GameId = "teen_patti";
  config.Name = "Teen Patti";
  config.Status = 1;
  config.ThinkTime = 15;
  config.RoomList = {conf("50", "500", "400", "1"), conf("100", "1000", "200", "2"),
                     conf("1000", "1000", "16000", "3"), conf("500", "5000", "2000", "4")};
  return config;
}

// A standard configuration: boot 10, minBuyin 100, chaal limit 40 and the pot limit `potLimit` (0: none).
inline teen::TeenPattiRoom StandardConf(std::string confId, std::string potLimit = "0") {
  teen::TeenPattiRoom r;
  r.Boot = "10";
  r.MinBuyin = "100";
  r.ChaalLimmit = "40";
  r.PotLimit = std::move(potLimit);
  r.TotalPlayers = "5";
  r.RoomLevel = "1";
  r.ConfId = std::move(confId);
  r.Type = "standard";
  r.Rules = teen::RuleSet::Standard;
  return r;
}

inline room::Card Card(int color, int point) {
  return {static_cast<uint8_t>(color), static_cast<uint8_t>(point)};
}

class TeenFixture : public ::testing::Test {
 protected:
  // `config` replaces TestGameConfig(); the robot lists are fixed ("Robo1".."Robo3",
  // "avatar_01".."avatar_03").
  explicit TeenFixture(teen::GameConfig config = TestGameConfig()) {
    game = std::make_unique<teen::Game>(
        std::move(config),
        std::make_unique<teen::RobotData>(
            teen::RobotData::FromLists({"Robo1", "Robo2", "Robo3"}, {"avatar_01", "avatar_02", "avatar_03"})),
        std::make_unique<platform::Random>(1), scheduler);
  }

  // Runs `fn(GameGuard&)` as one entry under the game lock and returns its result.
  template <typename F>
  auto enter(F&& fn) {
    return game->Inspect(std::forward<F>(fn));
  }

  // Moves virtual time on, running every step and time-out that falls due.
  void Advance(platform::Duration d) { clock.Advance(d); }

  // A connection that has logged in as `userId` with `points` (the record is bound to the agent).
  std::shared_ptr<FakeAgent> LoggedIn(const std::string& userId, int64_t points = 1000) {
    auto agent = std::make_shared<FakeAgent>();
    auto data = std::make_shared<user::UserData>();
    data->Id = userId;
    data->Nickname = "nick_" + userId;
    data->Points = points;
    agent->SetUserData(data);
    return agent;
  }

  static std::shared_ptr<user::UserData> UserOf(const FakeAgent& agent) {
    return std::dynamic_pointer_cast<user::UserData>(agent.UserData());
  }

  // Runs the join as the dispatcher does (dealing is scheduled 2 s later) and returns the room created, or
  // null when the join was refused.
  teen::RoomPtr Join(const std::shared_ptr<FakeAgent>& agent, const std::string& confId = "1") {
    auto req = std::make_shared<ResJoinRoom>();
    auto user = UserOf(*agent);
    req->set_userid(user ? user->Id : "");
    req->set_confid(confId);
    req->set_gameid(events::TeenPattiGameId);
    events::Event event{events::EventJoinTeenPattiRoom, req, agent};
    const std::string before = user ? user->Room_id : "";
    return enter([&](teen::GameGuard& g) -> teen::RoomPtr {
      teen::handleJoinTeenPattiRoom(g, event);
      if (!user || user->Room_id == before) return nullptr;
      return g.game().FindRoom(g, user->Room_id);
    });
  }

  // A registered room of configuration `confId` with no players and nothing scheduled.
  teen::RoomPtr NewRoom(const std::string& confId = "1") {
    return enter([&](teen::GameGuard& g) { return teen::createRoom(g, confId); });
  }

  // Seats a player by hand (appended to the list), standing in the round as `play`: the connected player of
  // `agent`, or a robot when `agent` is null. Returns the seated player.
  const room::Player& Seat(room::Room& r, int32_t sitPos, const std::shared_ptr<FakeAgent>& agent = nullptr,
                           room::Hand hand = {}, room::Play play = room::Play::Blind) {
    room::Player p;
    p.SitPos = sitPos;
    p.HandCards = std::move(hand);
    p.State = play;
    if (agent) {
      p.UserData = UserOf(*agent);
      p.Id = p.UserData->Id;
      p.Agent = agent;
    } else {
      p.UserData = std::make_shared<user::UserData>();
      p.UserData->Id = "robot";
      p.UserData->Status = 1;
      p.UserData->Nickname = "Robo" + std::to_string(sitPos);
      p.Id = "robot_" + std::to_string(sitPos);
      p.Kind = room::Holder::Robot;
    }
    return r.Seat(std::move(p));
  }

  // The round is being played with the turn at the seat.
  static void PlayingAt(room::Room& r, int32_t seat) {
    r.BeginDealing(seat);
    r.StartPlaying();
  }

  // The player at the seat stands in the round as `play` from now (a shortcut past the round's own steps,
  // which never bring a player back to blind); it moves to the end of the list.
  static void SetPlay(room::Room& r, int32_t seat, room::Play play) {
    const auto& players = r.players();
    for (size_t i = 0; i < players.size(); ++i) {
      if (players[i]->SitPos != seat) continue;
      room::Player p = r.Unseat(i);
      p.State = play;
      r.Seat(std::move(p));
      return;
    }
  }

  // An action as the dispatcher hands it to the turn engine (its own entry; steps it schedules wait for the
  // clock).
  void Act(room::Room& r, int32_t seat, PlayerOptType type, int32_t bet = 0) {
    PlayerOpt opt;
    opt.set_opt_type(type);
    opt.set_bet_amount(bet);
    enter([&](teen::GameGuard& g) { teen::recvPlayerOptAction(g, r, seat, opt); });
  }

  // Ends the round as a decision does (without a winner): its turn notices and robot moves are cancelled,
  // so that they do not run into the next case.
  void EndRound(room::Room& r) {
    enter([&](teen::GameGuard& g) {
      r.EndRound();
      g.game().CloseRound(g, r);
    });
  }

  // The turn time-outs armed at the game's rooms.
  size_t ArmedTimeouts() {
    return enter([&](teen::GameGuard& g) { return g.game().ArmedTurnTimeouts(g); });
  }

  platform::ManualTimerService clock;
  ManualScheduler scheduler{clock};
  std::unique_ptr<teen::Game> game;
};

}  // namespace testing_support
