/*
 * Tests of keeping and handing back seats, run on the fixture's clock with fake connections that
 * record what they are sent. A typical test seats a user, drops the connection, moves the clock to
 * one side of the window's end and logs in again. It then checks the messages the new connection
 * got, whether the table was retired and how many users still have kept seats.
 */
#include "game/teen/seat_resume.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "game/teen/join.h"
#include "game/teen/seating.h"
#include "testing/teen_fixture.h"

namespace teen {
namespace {

using namespace std::chrono_literals;
using testing_support::Card;
using testing_support::FakeAgent;

constexpr platform::Duration kWindow = 30s;

// Fixture whose game starts with a resume window of kWindow. Drop closes a connection and then
// runs closeSeats, and Login runs resumeSeats on a new connection, both inside `enter`, which
// supplies the GameGuard.
class ResumeTest : public testing_support::TeenFixture {
 protected:
  ResumeTest() { game->SetResume(kWindow); }

  void Drop(const std::shared_ptr<FakeAgent>& agent) {
    agent->Close();
    enter([&](GameGuard& g) { closeSeats(g, *agent); });
  }

  // A new connection logging in as `userId`; `previous` is the user's connection still open, if any.
  std::shared_ptr<FakeAgent> Login(const std::string& userId,
                                   const std::shared_ptr<FakeAgent>& previous = nullptr) {
    auto agent = std::make_shared<FakeAgent>();
    ResLogin login;
    login.set_userid(userId);
    // The prefix makes the new nickname differ from the old one, so a test can tell that the login
    // has updated the record.
    login.set_nikename("back_" + userId);
    enter([&](GameGuard& g) { resumeSeats(g, agent, login, previous); });
    return agent;
  }

  // Runs the clock until the connected player of `agent` is told it is its turn (at most a minute).
  bool AdvanceToOwnTurn(const FakeAgent& agent) {
    // 600 steps of 100 ms make the minute. The messages are checked before each step, so a turn
    // announced earlier counts at once.
    for (int i = 0; i < 600; ++i) {
      for (const ReqPlayerAction& a : agent.SentOf<ReqPlayerAction>()) {
        if (a.sitpos() == room::SelfSitPos) return true;
      }
      Advance(100ms);
    }
    return false;
  }
};

// One case for each phase a player can come back to; the phase and whether the hand was seen
// decide which messages follow the login answer and the snapshot.
TEST_F(ResumeTest, ALoginWithinTheWindowGetsTheTableBackAsItIsNow) {
  struct Case {
    const char* name;
    int32_t status;
    bool seen;
  };
  const Case cases[] = {
      {"mid-dealing", room::RoomStatusDealing, false},
      {"mid-turn, blind", room::RoomStatusPlaying, false},
      {"mid-turn, seen", room::RoomStatusPlaying, true},
      {"between rounds", room::RoomStatusEnd, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto agent = LoggedIn("u1", 1234);
    RoomPtr r = NewRoom();
    for (int32_t seat = 0; seat < 4; ++seat) Seat(*r, seat);
    const room::Player& me = Seat(*r, room::SelfSitPos, agent, {Card(1, 2), Card(2, 9), Card(3, 14)},
                                  c.seen ? room::Play::Seen : room::Play::Blind);
    // The table is filled by hand, not through Join, so the seat has to be noted for closeSeats to
    // find it.
    enter([&](GameGuard& g) { g.game().NoteSeat(g, *agent, r); });
    // Seat 2 is given here and is the seat expected in the turn notice below.
    r->BeginDealing(2);
    if (c.status != room::RoomStatusDealing) r->StartPlaying();
    if (c.status == room::RoomStatusEnd) r->EndRound();

    Drop(agent);
    EXPECT_FALSE(r->retired());
    EXPECT_NE(me.KeptSerial, 0u);
    // 29 s of the 30 s window have passed, so the seat is still kept.
    Advance(kWindow - 1s);

    auto back = Login("u1");
    // The whole list is compared, so the order counts and an extra message fails the case too.
    std::vector<std::string> expected = {"ReqLogin", "ReqJoinRoom"};
    if (c.seen) expected.push_back("ReqRound");
    if (c.status == room::RoomStatusPlaying) expected.push_back("ReqPlayerAction");
    EXPECT_EQ(back->SentTypes(), expected);
    // The record is the one the table left, under the nickname of the new login.
    ASSERT_EQ(back->SentOf<ReqLogin>().size(), 1u);
    // 1234 is the balance given at the first login; a fresh record would show 1000, as the next
    // test expects.
    EXPECT_EQ(back->SentOf<ReqLogin>()[0].points(), 1234);
    EXPECT_EQ(UserOf(*back), me.UserData);
    EXPECT_EQ(me.UserData->Nickname, "back_u1");
    const ReqJoinRoom join = back->SentOf<ReqJoinRoom>().at(0);
    EXPECT_EQ(join.roomid(), r->id());
    EXPECT_EQ(join.sitpos(), room::SelfSitPos);
    EXPECT_EQ(join.roominfo().status(), c.status);
    if (c.seen) {
      const ReqRound seen = back->SentOf<ReqRound>().at(0);
      EXPECT_EQ(seen.playeropt().opt_type(), OPT_SEEN);
      ASSERT_EQ(seen.playeropt().seencards_size(), 3);
      // The third card dealt above is Card(3, 14), so the hand arrives in the order it was dealt.
      EXPECT_EQ(seen.playeropt().seencards(2).point(), 14);
    }
    if (c.status == room::RoomStatusPlaying) {
      EXPECT_EQ(back->SentOf<ReqPlayerAction>().at(0).sitpos(), 2);
    }
    EXPECT_EQ(me.Agent, back);
    EXPECT_EQ(me.KeptSerial, 0u);
    // The window that has ended no longer concerns the seat.
    Advance(5s);
    // 29 s and 5 s make 34 s since the drop, so the delayed expireSeat has already fired and must
    // have left the resumed seat alone.
    EXPECT_FALSE(r->retired());
    EXPECT_EQ(enter([&](GameGuard& g) { return g.game().KeptUsers(g); }), 0u);
    // The cases share one game and the same user id, so the table is removed before the next case
    // starts.
    enter([&](GameGuard& g) { g.game().RetireRoom(g, r); });
  }
}

TEST_F(ResumeTest, AfterTheWindowTheTableIsGoneAndTheLoginStartsAfresh) {
  auto agent = LoggedIn("u1", 1234);
  RoomPtr r = Join(agent);
  ASSERT_TRUE(r);
  Drop(agent);
  // The two steps check both sides of the limit: at 29 s the table stands, at 31 s it is gone.
  Advance(kWindow - 1s);
  EXPECT_FALSE(r->retired());
  Advance(2s);
  EXPECT_TRUE(r->retired());
  EXPECT_EQ(game->RoomCount(), 0u);
  auto back = Login("u1");
  EXPECT_EQ(back->SentTypes(), std::vector<std::string>{"ReqLogin"});
  // 1000 instead of 1234 shows that the login got a new record and not the one the table had.
  EXPECT_EQ(back->SentOf<ReqLogin>().at(0).points(), 1000);
}

TEST_F(ResumeTest, ATurnThatRunsOutWhileAwayPacksThePlayerAndTheTablePlaysOn) {
  auto agent = LoggedIn("u1");
  RoomPtr r = Join(agent);
  ASSERT_TRUE(r);
  ASSERT_TRUE(AdvanceToOwnTurn(*agent));
  Drop(agent);
  // One second past the player's think time lets the time-out fire. The sum has to stay below
  // kWindow, or the seat would expire before the checks.
  Advance(std::chrono::seconds(game->Config().ThinkTime) + 1s);
  const room::Player* me = r->GetPlayerBySitPos(room::SelfSitPos);
  ASSERT_NE(me, nullptr);
  EXPECT_TRUE(me->IsPacked());
  EXPECT_FALSE(r->retired());

  auto back = Login("u1");
  ASSERT_EQ(back->SentOf<ReqJoinRoom>().size(), 1u);
  // Drops the answers to the login itself, so that only rounds sent afterwards can satisfy the
  // check below.
  back->Clear();
  Advance(10s);
  EXPECT_FALSE(back->SentOf<ReqRound>().empty());  // The robots' moves now reach the new connection.
}

TEST_F(ResumeTest, EveryKeptTableComesBack) {
  auto agent = LoggedIn("u1");
  RoomPtr first = Join(agent);
  RoomPtr second = Join(agent, "2");
  ASSERT_TRUE(first && second);
  Advance(3s);
  Drop(agent);
  auto back = Login("u1");
  std::vector<std::string> rooms;
  for (const ReqJoinRoom& j : back->SentOf<ReqJoinRoom>()) rooms.push_back(j.roomid());
  // Both lists are sorted because the test does not depend on the order in which the tables come
  // back.
  std::sort(rooms.begin(), rooms.end());
  std::vector<std::string> expected = {first->id(), second->id()};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(rooms, expected);
  // The new connection's own close keeps them again.
  Drop(back);
  // Counts users, not tables: two tables kept for u1 give 1.
  EXPECT_EQ(enter([&](GameGuard& g) { return g.game().KeptUsers(g); }), 1u);
}

TEST_F(ResumeTest, ASecondLoginTakesTheSeatsOfTheOpenConnection) {
  auto agent = LoggedIn("u1", 777);
  RoomPtr r = Join(agent);
  ASSERT_TRUE(r);
  // The first connection is still open, so no seat is kept yet; the table reaches the new
  // connection through `previous` alone.
  auto back = Login("u1", agent);
  EXPECT_EQ(back->SentOf<ReqLogin>().at(0).points(), 777);
  EXPECT_EQ(back->SentOf<ReqJoinRoom>().size(), 1u);
  EXPECT_EQ(r->GetPlayerBySitPos(room::SelfSitPos)->Agent, back);
  // The earlier connection's close, which follows, finds nothing of it left to keep.
  Drop(agent);
  EXPECT_FALSE(r->retired());
  // closeSeats finds no seats under the old connection, so it makes no entry for the user.
  EXPECT_EQ(enter([&](GameGuard& g) { return g.game().KeptUsers(g); }), 0u);
}

TEST_F(ResumeTest, ALoginElsewhereEndsTheKeptSeatsAtOnce) {
  auto agent = LoggedIn("u1");
  RoomPtr r = Join(agent);
  ASSERT_TRUE(r);
  Drop(agent);
  // The clock does not move between the drop and the checks, so the table's end comes from this
  // call and not from the window.
  enter([&](GameGuard& g) { endKeptSeats(g, "u1"); });
  EXPECT_TRUE(r->retired());
  EXPECT_EQ(enter([&](GameGuard& g) { return g.game().KeptUsers(g); }), 0u);
  EXPECT_EQ(Login("u1")->SentTypes(), std::vector<std::string>{"ReqLogin"});
}

TEST_F(ResumeTest, WithoutAWindowTheClosedConnectionsTablesAreRetired) {
  // Replaces the window set by the fixture. With zero, closeSeats hands over to closeTables, and
  // the table is retired without any step of the clock.
  game->SetResume(platform::Duration::zero());
  auto agent = LoggedIn("u1");
  RoomPtr r = Join(agent);
  ASSERT_TRUE(r);
  Drop(agent);
  EXPECT_TRUE(r->retired());
}

}  // namespace
}  // namespace teen
