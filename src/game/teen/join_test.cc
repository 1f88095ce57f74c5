/*
 * Checks joining a table from the outside: fake connections log in and join through the fixture,
 * and the tests then read the room, the recorded messages, the registry count and the clock's
 * pending timers. Time moves when a test calls Advance, so a delay can be checked to the
 * millisecond. Code that needs the game lock runs inside enter, which supplies the GameGuard.
 * Later tests cover the way out, where closing or leaving must retire the table and clear its
 * timers.
 */
#include "game/teen/join.h"

#include <gtest/gtest.h>

#include <set>

#include "game/teen/dispatcher.h"
#include "game/teen/round.h"
#include "testing/teen_fixture.h"

namespace teen {
namespace {

using testing_support::FakeAgent;
using testing_support::LogCapture;
using testing_support::TeenFixture;

class JoinTest : public TeenFixture {};

TEST_F(JoinTest, JoinSeatsThePlayerAndFourRobotsAndSendsTheSnapshot) {
  auto agent = LoggedIn("u1");
  RoomPtr r = Join(agent, "1");
  ASSERT_TRUE(r);
  EXPECT_EQ(UserOf(*agent)->Room_id, r->id());
  EXPECT_EQ(r->id().rfind("room_", 0), 0u);
  EXPECT_EQ(r->confId(), "1");

  const auto joins = agent->SentOf<ReqJoinRoom>();
  // Counting everything sent, and not just the joins, makes a stray message of another type fail
  // the test.
  ASSERT_EQ(agent->Sent().size(), 1u);
  ASSERT_EQ(joins.size(), 1u);
  const ReqJoinRoom& join = joins[0];
  EXPECT_EQ(join.userid(), "u1");
  EXPECT_EQ(join.roomid(), r->id());
  EXPECT_EQ(join.gameid(), "teen_patti");
  EXPECT_EQ(join.sitpos(), 4);
  const ReqRoom& info = join.roominfo();
  EXPECT_EQ(info.id(), r->id());
  EXPECT_EQ(info.status(), 0);
  EXPECT_EQ(info.round(), 1);
  EXPECT_EQ(info.gameround().rounds_size(), 0);
  // The figures fit a boot of 50 under InitialLimits: the boot itself, twice it for 100, and 128
  // times it for 6400.
  EXPECT_EQ(info.betinfo().minblindbet(), 50);
  EXPECT_EQ(info.betinfo().maxblindbet(), 100);
  EXPECT_EQ(info.betinfo().roommaxbet(), 6400);

  ASSERT_EQ(info.reqplayers_size(), 5);
  EXPECT_EQ(info.reqplayers(0).id(), "u1");
  EXPECT_EQ(info.reqplayers(0).sitpos(), 4);
  EXPECT_TRUE(info.reqplayers(0).isdealer());
  EXPECT_EQ(info.reqplayers(0).nickname(), "nick_u1");
  // Robots may take their seats in any order, so the seats are gathered in a set; four robots
  // filling {0, 1, 2, 3} also proves that no two share a seat.
  std::set<int32_t> robotSeats;
  std::set<std::string> ids;
  for (int i = 0; i < 5; ++i) {
    const ReqPlayer& p = info.reqplayers(i);
    EXPECT_EQ(p.handcards_size(), 0);
    EXPECT_FALSE(p.ispacked() || p.isseen() || p.isshow() || p.canshow());
    // The list is in seating order, as the room holds it.
    EXPECT_EQ(p.id(), r->players()[static_cast<size_t>(i)]->Id);
    ids.insert(p.id());
    if (i == 0) continue;
    EXPECT_FALSE(p.isdealer());
    EXPECT_EQ(p.id().rfind("robot_", 0), 0u);
    EXPECT_EQ(p.nickname().rfind("Robo", 0), 0u);
    EXPECT_EQ(p.avatar().rfind("avatar_", 0), 0u);
    robotSeats.insert(p.sitpos());
  }
  EXPECT_EQ(robotSeats, (std::set<int32_t>{0, 1, 2, 3}));
  EXPECT_EQ(ids.size(), 5u);
}

TEST_F(JoinTest, DealingStartsTwoSecondsAfterTheJoin) {
  RoomPtr r = Join(LoggedIn("u1"));
  ASSERT_TRUE(r);
  // Stopping one millisecond short and then adding it pins the delay at exactly 2000 ms.
  Advance(std::chrono::milliseconds(1999));
  EXPECT_EQ(r->status(), room::RoomStatusWaiting);
  Advance(std::chrono::milliseconds(1));
  EXPECT_EQ(r->status(), room::RoomStatusDealing);
}

TEST_F(JoinTest, RefusedJoinsAnswerWithRoomZeroAndCreateNothing) {
  struct Case {
    const char* name;
    std::string confId;
    int64_t points;
    bool loggedIn;
    bool allowed;
    size_t nicknameLength = 0;  // 0: the usual nickname.
    // Applied on every row, so a row that leaves it at 0 also undoes a limit set before; the
    // allowed rows show that 0 does not refuse a first table.
    size_t maxTables = 0;
    int earlierJoins = 0;
  };
  const Case cases[] = {
      {"exactly the minimum buy-in", "2", 1000, true, true},
      {"one point short", "2", 999, true, false},
      {"unknown configuration", "9", 100000, true, false},
      {"configuration id with a trailing space", "1 ", 100000, true, false},
      {"not logged in", "1", 0, false, false},
      // The snapshot of the join would not fit in a frame.
      {"nickname too long for any snapshot", "1", 1000, true, false, 4070},
      {"long nickname that still fits", "1", 1000, true, true, 3000},
      {"the last table MaxTablesPerConn allows", "1", 1000, true, true, 0, 2, 1},
      {"a table beyond MaxTablesPerConn", "1", 1000, true, false, 0, 2, 2},
  };
  // The rows share one game and one clock, and nothing here closes the tables of earlier rows, so
  // the counts are compared with values taken just before the join.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    game->SetMaxTablesPerConn(c.maxTables);
    auto agent = c.loggedIn ? LoggedIn("u1", c.points) : std::make_shared<FakeAgent>();
    if (c.nicknameLength > 0) UserOf(*agent)->Nickname = std::string(c.nicknameLength, 'n');
    for (int i = 0; i < c.earlierJoins; ++i) ASSERT_TRUE(Join(agent, c.confId));
    // Drops what came before, so that Sent holds just the answer to the join under test.
    agent->Clear();
    const std::string roomBefore = c.loggedIn ? UserOf(*agent)->Room_id : "";
    const size_t before = game->RoomCount();
    const size_t armedBefore = clock.Pending();
    RoomPtr r = Join(agent, c.confId);
    EXPECT_EQ(r != nullptr, c.allowed);
    EXPECT_EQ(game->RoomCount(), before + (c.allowed ? 1 : 0));
    if (c.allowed) {
      EXPECT_EQ(agent->SentOf<ReqJoinRoom>().size(), 1u);
      continue;
    }
    // A refusal must leave no trace: no timer armed, the user's room unchanged, and a single leave
    // message naming room 0 as the answer.
    EXPECT_EQ(clock.Pending(), armedBefore);
    if (c.loggedIn) {
      EXPECT_EQ(UserOf(*agent)->Room_id, roomBefore);
    }
    const auto answers = agent->SentOf<ReqLeaveRoom>();
    ASSERT_EQ(agent->Sent().size(), 1u);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].roomid(), "0");
    EXPECT_EQ(answers[0].leavereason(), "0");
    EXPECT_EQ(answers[0].gameid(), "teen_patti");
    EXPECT_EQ(answers[0].userid(), c.loggedIn ? "u1" : "");
  }
}

TEST_F(JoinTest, UnparsableMinBuyinLetsEveryoneJoin) {
  teen::GameConfig config = testing_support::TestGameConfig();
  config.RoomList[0].MinBuyin = "lots";
  // The replacement game keeps the fixture's scheduler and is in place before the login. One robot
  // name is enough, since randomIndianName repeats a taken name when the list has no other.
  game = std::make_unique<Game>(std::move(config),
                                std::make_unique<RobotData>(RobotData::FromLists({"R"}, {"a"})),
                                std::make_unique<platform::Random>(1), scheduler);
  LogCapture log;
  EXPECT_TRUE(Join(LoggedIn("u1", 0), "1"));
  EXPECT_TRUE(log.Contains("Invalid minBuyin value: lots"));
}

TEST_F(JoinTest, TwoJoinsFromOneConnectionMakeTwoRooms) {
  auto agent = LoggedIn("u1");
  RoomPtr first = Join(agent);
  RoomPtr second = Join(agent);
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->id(), second->id());
  EXPECT_EQ(UserOf(*agent)->Room_id, second->id());
  EXPECT_EQ(first->GetPlayerBySitPos(4)->Agent, agent);
  EXPECT_EQ(game->RoomCount(), 2u);
}

TEST_F(JoinTest, IdsStayDistinctWhenMadeInARow) {
  enter([](GameGuard& g) {
    std::set<std::string> ids;
    for (int i = 0; i < 1000; ++i) {
      // Both kinds of id go into one set, so 1000 rounds must give 2000 entries; a room id equal
      // to a robot id would fail too.
      ids.insert(generateRoomId(g));
      ids.insert(generateRobotId(g));
    }
    EXPECT_EQ(ids.size(), 2000u);
    const std::string earlier = generateRoomId(g);
    const std::string later = generateRoomId(g);
    EXPECT_LT(earlier, later);  // Same length, increasing.
  });
}

TEST_F(JoinTest, RoomLookupNamesAMissingRoom) {
  auto r = enter([&](GameGuard& g) { return getRoomInfo(g, "room_1"); });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Room with id room_1 does not exist");
}

TEST_F(JoinTest, ClosingTheConnectionRetiresItsRoomsAndTheirSteps) {
  auto agent = LoggedIn("u1");
  auto other = LoggedIn("u2");
  RoomPtr mine = Join(agent);
  RoomPtr theirs = Join(other);
  ASSERT_TRUE(mine && theirs);
  // An armed turn time-out of the closing player.
  bool fired = false;
  enter([&](GameGuard& g) {
    // One second falls inside the three advanced below, so the callback would run if retiring the
    // room left it armed.
    g.game().AfterTurn(g, std::chrono::seconds(1), mine, *mine->GetPlayerBySitPos(4),
                       [&](GameGuard&, room::Room&) { fired = true; });
  });
  agent->Close();
  enter([&](GameGuard& g) { onAgentClosed(g, *agent); });
  EXPECT_TRUE(mine->retired());
  EXPECT_FALSE(theirs->retired());
  EXPECT_EQ(game->RoomCount(), 1u);
  // Once the test drops its own pointer, the weak one expires only if neither the registry nor a
  // pending step still owns the room.
  std::weak_ptr<room::Room> gone = mine;
  mine.reset();
  Advance(std::chrono::seconds(3));  // Dealing of the retired room does not run.
  EXPECT_FALSE(fired);
  EXPECT_TRUE(gone.expired());
  // The other table dealing shows that the clock did pass the two seconds, so the retired one had
  // its chance to run.
  EXPECT_EQ(theirs->status(), room::RoomStatusDealing);
}

// However far into its rounds a table is (dealing, a robot's move, a turn time-out, between rounds), once
// it is retired nothing of it is left on the clock.
TEST_F(JoinTest, ARetiredTableLeavesNothingArmed) {
  using namespace std::chrono_literals;
  const platform::Duration times[] = {0s, 2300ms, 3500ms, 7500ms, 9s, 25s, 40s};
  for (bool leave : {false, true}) {
    for (platform::Duration at : times) {
      SCOPED_TRACE(testing::Message() << (leave ? "leave" : "close") << " at " << at.count() << " ns");
      auto agent = LoggedIn("u1");
      RoomPtr r = Join(agent);
      ASSERT_TRUE(r);
      Advance(at);
      // Without something armed at this moment, the zero counts below would prove nothing.
      ASSERT_GT(clock.Pending(), 0u);
      if (leave) {
        enter([&](GameGuard& g) { LeaveTeenPattiRoom(g, r->id(), "u1"); });
      } else {
        agent->Close();
        enter([&](GameGuard& g) { onAgentClosed(g, *agent); });
      }
      EXPECT_TRUE(r->retired());
      EXPECT_EQ(r->timers().Armed(), 0u);
      EXPECT_EQ(clock.Pending(), 0u);
      EXPECT_EQ(ArmedTimeouts(), 0u);
    }
  }
}

TEST_F(JoinTest, JoinFromAConnectionAlreadyClosedLeavesNoRoom) {
  auto agent = LoggedIn("u1");
  // Closed before the join, and the test does no clean-up afterwards, so the empty registry has to
  // come out of the Join call alone.
  agent->Close();
  EXPECT_FALSE(Join(agent));
  EXPECT_EQ(game->RoomCount(), 0u);
}

}  // namespace
}  // namespace teen
