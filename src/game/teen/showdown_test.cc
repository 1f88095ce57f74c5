/*
 * Plays shows and side shows at a table of robots with one connected player, and checks the
 * messages that player receives, its points, the pot and the turn. Each test builds its room with
 * Table, sends a move with Act and lets queued work run with clock.RunDue or Advance, so the exact
 * moment of each step is under the test's control. Tests with several cases log in a new agent or
 * clear the old one, which keeps the messages of one case out of the next.
 */
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "game/teen/round.h"
#include "testing/teen_fixture.h"

namespace teen {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing_support::Card;
using testing_support::FakeAgent;
using testing_support::LogCapture;
using testing_support::TeenFixture;

// In these tests the lower category wins, so this hand beats kPair and kPair beats the single
// hands. Within category 4 the higher sum wins, as sum 16 does against sum 10.
const room::Hand kFlushStraight = {Card(1, 1), Card(1, 2), Card(1, 3)};  // Category 1.
const room::Hand kPair = {Card(0, 13), Card(1, 13), Card(2, 12)};        // Category 3.
const room::Hand kSingle16 = {Card(0, 2), Card(1, 5), Card(2, 9)};       // Category 4, sum 16.
const room::Hand kSingle20 = {Card(0, 3), Card(1, 7), Card(2, 10)};      // Category 4, sum 20.
const room::Hand kSingle10 = {Card(3, 2), Card(2, 3), Card(1, 5)};       // Category 4, sum 10.
// Equal in category, sum and suit at every position: the first of the two in the list wins.
const room::Hand kTieA = {Card(0, 2), Card(1, 6), Card(2, 8)};
// The sums are 2 + 6 + 8 = 16 and 3 + 4 + 9 = 16, and both hands run through suits 0, 1 and 2.
const room::Hand kTieB = {Card(0, 3), Card(1, 4), Card(2, 9)};

// (seat, type) of every round message the agent received, in order.
std::vector<std::pair<int32_t, PlayerOptType>> rounds(const FakeAgent& agent) {
  std::vector<std::pair<int32_t, PlayerOptType>> out;
  for (const ReqRound& r : agent.SentOf<ReqRound>())
    out.emplace_back(r.roundsitpos(), r.playeropt().opt_type());
  return out;
}

// Holds the connected player's agent and builds the table around it. Table seats whatever `agent`
// points to at that moment, so a case that wants a new agent must log it in before it calls Table.
class ShowdownTest : public TeenFixture {
 protected:
  // A table in play, the turn at seat 4 and a pot of 250: robots with the given seats and hands in list
  // order, then the connected player at seat 4 with `own`. `seen` marks every player as having seen.
  RoomPtr Table(const std::vector<std::pair<int32_t, room::Hand>>& robots, room::Hand own, bool seen = true) {
    RoomPtr room = NewRoom();
    enter([&](GameGuard&) {
      const room::Play play = seen ? room::Play::Seen : room::Play::Blind;
      for (const auto& [seat, hand] : robots) Seat(*room, seat, nullptr, hand, play);
      // Seated last, so the player's hand is also the last one revealed in a showdown, which
      // follows list order.
      Seat(*room, 4, agent, std::move(own), play);
      room->BeginDealing(4);
      room->StartPlaying();
      // Put straight into the pot without touching the player's points, which stay at 1000 until a
      // win is credited.
      room->AddBet(250);
    });
    return room;
  }

  std::shared_ptr<FakeAgent> agent = LoggedIn("u1");
};

// The pot is 250 + 100 = 350 after the chaal. A win therefore lifts the player from 1000 to 1350,
// while a robot's win leaves it at 1000.
TEST_F(ShowdownTest, ShowWonOrLostByTheConnectedPlayer) {
  const struct {
    room::Hand robot, own;
    int32_t winner;
    int64_t points;
  } cases[] = {
      {kPair, kFlushStraight, 4, 1350},
      {kFlushStraight, kPair, 0, 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.winner);
    agent = LoggedIn("u1");
    RoomPtr room = Table({{0, c.robot}}, c.own, false);
    Act(*room, 4, OPT_CHAAL, 100);  // The robot's turn would be announced 1 s later.
    // Half of the delay before the robot's turn notice, so the notice is still pending when the
    // show decides the round and has to be dropped by it.
    Advance(500ms);
    agent->Clear();
    // The 500 sent along must not reach the pot: the result below still says 350.
    Act(*room, 4, OPT_SHOW, 500);
    // Only these two messages may come from the receiving entry itself. The show is queued and
    // runs at RunDue.
    EXPECT_THAT(agent->SentTypes(), ElementsAre("ReqRoomTipsMessage", "ReqPlayerList"))
        << "the show ran inside";
    agent->Clear();
    clock.RunDue();

    std::vector<std::string> want = {"ReqUserInfo", "ReqRound", "ReqRound", "ReqResult"};
    // A winning player gets its points a second time, after the credit: index 3 is the place
    // behind both reveals and ahead of the result.
    if (c.winner == 4) want.insert(want.begin() + 3, "ReqUserInfo");
    EXPECT_EQ(agent->SentTypes(), want);
    EXPECT_THAT(rounds(*agent), ElementsAre(std::pair{0, OPT_SHOW}, std::pair{4, OPT_SHOW}));
    for (const ReqRound& r : agent->SentOf<ReqRound>()) EXPECT_EQ(r.playeropt().seencards_size(), 3);
    const auto infos = agent->SentOf<ReqUserInfo>();
    // The first points message leaves before the payout and the last one after it. When the robot
    // wins there is just one, so front and back are the same message.
    EXPECT_EQ(infos.front().points(), 1000);
    EXPECT_EQ(infos.back().points(), c.points);
    EXPECT_EQ(UserOf(*agent)->Points, c.points);
    ASSERT_EQ(agent->SentOf<ReqResult>().size(), 1u);
    EXPECT_EQ(agent->SentOf<ReqResult>()[0].roundsitpos(), c.winner);
    EXPECT_EQ(agent->SentOf<ReqResult>()[0].result(), 350);
    EXPECT_EQ(room->status(), room::RoomStatusEnd);

    // Stops one microsecond short of the 5 s delay to prove that the next round does not start
    // early; the last microsecond then brings it.
    Advance(5s - 1us);
    EXPECT_TRUE(agent->SentOf<ReqPlayerAction>().empty()) << "a turn was announced in a decided round";
    EXPECT_TRUE(agent->SentOf<ReqJoinRoom>().empty());
    Advance(1us);
    EXPECT_EQ(agent->SentOf<ReqJoinRoom>().size(), 1u);
    Advance(20s);
  }
}

TEST_F(ShowdownTest, ShowRefused) {
  const struct {
    bool threeIn;
    const char* line;
  } cases[] = {
      {true, "There are not two players left, cannot show cards."},
      {false, "Player u1 has packed, cannot show cards."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    RoomPtr room = Table({{0, kPair}, {1, kSingle16}}, kFlushStraight);
    // Packing seat 4 leaves seats 0 and 1 in, exactly the two players a show asks for. Only the
    // check for a packed player can refuse this case.
    if (!c.threeIn) enter([&](GameGuard&) { room->Pack(4); });
    LogCapture logs;
    Act(*room, 4, OPT_SHOW);
    // Drops what the receiving entry answered, so that anything found after RunDue would come from
    // the refused show.
    agent->Clear();
    clock.RunDue();
    EXPECT_TRUE(agent->Sent().empty());
    EXPECT_TRUE(logs.Contains(c.line));
    EXPECT_TRUE(logs.Contains("Player 4 cannot show cards, conditions not met."));
    EXPECT_EQ(room->status(), room::RoomStatusPlaying);
  }
}

// The winner has been paid: a second show or a late pack must not settle the round again.
TEST_F(ShowdownTest, DecidedRoundIsNotDecidedAgain) {
  for (PlayerOptType late : {OPT_SHOW, OPT_PACKED}) {
    SCOPED_TRACE(PlayerOptType_Name(late));
    agent = LoggedIn("u1");
    RoomPtr room = Table({{0, kPair}}, kFlushStraight);
    Act(*room, 4, OPT_SHOW);
    clock.RunDue();
    // The whole pot went to the one winner: 1000 + 250 = 1250. The late move must leave this
    // figure alone.
    ASSERT_EQ(UserOf(*agent)->Points, 1250);
    Act(*room, 4, late);
    clock.RunDue();
    EXPECT_EQ(agent->SentOf<ReqResult>().size(), 1u);
    EXPECT_EQ(UserOf(*agent)->Points, 1250);
    const int32_t roundBefore = room->round();
    // One second past the delay. If the late move had scheduled a second start, there would be two
    // join messages and the round number would have grown by two.
    Advance(6s);
    EXPECT_EQ(agent->SentOf<ReqJoinRoom>().size(), 1u);
    EXPECT_EQ(room->round(), roundBefore + 1);
    Advance(20s);
  }
}

// Runs with and without a player at seat 0, because the announcement always names that seat and
// must go out with an empty user id when nobody sits there.
TEST_F(ShowdownTest, SideShowRequest) {
  for (bool seatZero : {true, false}) {
    SCOPED_TRACE(seatZero);
    agent = LoggedIn("u1");
    RoomPtr room = seatZero ? Table({{0, kPair}, {1, kSingle16}}, kSingle20)
                            : Table({{1, kPair}, {2, kSingle16}}, kSingle20);
    // Gives seat 4 a running turn, so that the check at the end shows the request disarming its
    // timeout.
    enter([&](GameGuard& g) { notifyPlayerAction(g, *room, 4, OPT_SELECT); });
    agent->Clear();
    Act(*room, 4, OPT_SITESHOW, 300);
    // Unlike a show, the request is handled inside the receiving entry, so no RunDue is needed.
    // The three messages in the middle are those of site_show.
    EXPECT_THAT(agent->SentTypes(), ElementsAre("ReqRoomTipsMessage", "ReqUserInfo", "SiteShowRequest",
                                                "ReqRound", "ReqPlayerList"));
    const SiteShowRequest request = agent->SentOf<SiteShowRequest>()[0];
    // site_show never sets this field, so it reads as the protobuf default of 0.
    EXPECT_EQ(request.initiatorsitpos(), 0);
    EXPECT_EQ(request.opponentsitpos(), 4);
    const ReqRound announced = agent->SentOf<ReqRound>()[0];
    EXPECT_EQ(announced.roundsitpos(), 0);
    EXPECT_EQ(announced.playeropt().opt_type(), OPT_SITESHOW);
    EXPECT_EQ(announced.userid(), seatZero ? "robot_0" : "");
    // The 300 sent with the request is not added to the pot, and the turn stays with seat 4 while
    // the answer is open.
    EXPECT_EQ(room->pot(), 250);
    EXPECT_EQ(room->turnSeat(), 4);
    EXPECT_EQ(ArmedTimeouts(), 0u);
  }
}

TEST_F(ShowdownTest, SideShowRefusedPassesTheTurn) {
  RoomPtr room = Table({{0, kPair}, {1, kSingle16}}, kSingle20);
  Act(*room, 4, OPT_REFUSESITESHOW);
  EXPECT_TRUE(agent->SentOf<ReqRound>().empty()) << "the refusal ran inside the receiving entry";
  clock.RunDue();
  EXPECT_THAT(rounds(*agent), ElementsAre(std::pair{4, OPT_REFUSESITESHOW}));
  // The turn moves as soon as the refusal runs, but the new player is told only 1 s later, which
  // the two steps of the clock below pin down.
  EXPECT_EQ(room->turnSeat(), 0);
  Advance(1s - 1us);
  EXPECT_TRUE(agent->SentOf<ReqPlayerAction>().empty());
  Advance(1us);
  ASSERT_EQ(agent->SentOf<ReqPlayerAction>().size(), 1u);
  EXPECT_EQ(agent->SentOf<ReqPlayerAction>()[0].sitpos(), 0);
}

// Every robot holds a pair against the player's stronger hand, so the robot at the compared seat
// is always the one packed, and the case shows which seat that is.
TEST_F(ShowdownTest, SideShowAcceptedPacksTheWeakerHand) {
  const struct {
    std::vector<int32_t> robotSeats;
    int32_t other;
  } cases[] = {
      {{0, 1, 2, 3}, 0},  // Five seated: seat 4 meets seat 0, the initiator of the request.
      {{0, 1, 3}, 1},     // Four seated: (4 + 1) mod 4.
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.other);
    agent = LoggedIn("u1");
    std::vector<std::pair<int32_t, room::Hand>> robots;
    for (int32_t seat : c.robotSeats) robots.emplace_back(seat, kPair);
    RoomPtr room = Table(robots, kFlushStraight);
    LogCapture logs;
    Act(*room, 4, OPT_AGREESITESHOW);
    agent->Clear();
    clock.RunDue();
    // The accepting player's hand is shown first, then the other one, although the loser is
    // already packed by then.
    EXPECT_THAT(rounds(*agent),
                ElementsAre(std::pair{4, OPT_AGREESITESHOW}, std::pair{c.other, OPT_AGREESITESHOW}));
    for (const ReqRound& r : agent->SentOf<ReqRound>()) EXPECT_EQ(r.playeropt().seencards_size(), 3);
    EXPECT_TRUE(room->GetPlayerBySitPos(c.other)->IsPacked());
    EXPECT_FALSE(room->GetPlayerBySitPos(4)->IsPacked());
    EXPECT_TRUE(logs.Contains(fmt::format("Player robot_{} has packed, they lose the showdown.", c.other)));
    // The turn goes on from seat 4 to the next player still in: seat 0, or seat 1 when seat 0 has
    // just been packed.
    EXPECT_EQ(room->turnSeat(), c.other == 0 ? 1 : 0);
    Advance(1s);
    ASSERT_EQ(agent->SentOf<ReqPlayerAction>().size(), 1u);
    EXPECT_EQ(agent->SentOf<ReqPlayerAction>()[0].sitpos(), room->turnSeat());
    EndRound(*room);  // Stops the robots before the next case.
    Advance(10s);
  }
}

// Each case breaks one condition and leaves the others met: either all five are in but seat 3 has
// not seen its cards, or all have seen them but only seats 3 and 4 are in.
TEST_F(ShowdownTest, SideShowRefusedByItsConditions) {
  const struct {
    const char* name;
    std::vector<int32_t> packedSeats;
    int32_t unseenSeat;
    const char* line;
  } cases[] = {
      {"seat 3 unseen", {}, 3, "Either player u1 or previous player robot_3 has not seen their cards."},
      {"two left", {0, 1, 2}, -1, "Not enough active players (less than 3). Cannot show cards."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    agent = LoggedIn("u1");
    RoomPtr room = Table({{0, kPair}, {1, kPair}, {2, kPair}, {3, kPair}}, kFlushStraight);
    enter([&](GameGuard&) {
      if (c.unseenSeat >= 0) SetPlay(*room, c.unseenSeat, room::Play::Blind);
      for (int32_t seat : c.packedSeats) room->Pack(seat);
    });
    LogCapture logs;
    Act(*room, 4, OPT_AGREESITESHOW);
    agent->Clear();
    clock.RunDue();
    EXPECT_TRUE(agent->Sent().empty());
    EXPECT_TRUE(logs.Contains(c.line));
    EXPECT_TRUE(logs.Contains("Player 4 cannot show cards, conditions not met."));
    size_t packed = 0;
    for (const auto& p : room->players()) packed += p->IsPacked() ? 1 : 0;
    // Only the seats the case packed itself may be out, and the turn must not have moved.
    EXPECT_EQ(packed, c.packedSeats.size()) << "a refused side show packed somebody";
    EXPECT_EQ(room->turnSeat(), 4);
  }
}

// The two tied hands are swapped between the cases. Seat 4 winning both times shows that its place
// in the comparison decides, not the cards it holds.
TEST_F(ShowdownTest, SideShowTieGoesToTheAcceptingPlayer) {
  for (bool swap : {false, true}) {
    SCOPED_TRACE(swap);
    agent = LoggedIn("u1");
    RoomPtr room =
        Table({{0, swap ? kTieA : kTieB}, {1, kPair}, {2, kPair}, {3, kPair}}, swap ? kTieB : kTieA);
    Act(*room, 4, OPT_AGREESITESHOW);
    clock.RunDue();
    EXPECT_TRUE(room->GetPlayerBySitPos(0)->IsPacked());
    EXPECT_FALSE(room->GetPlayerBySitPos(4)->IsPacked());
    EndRound(*room);
    Advance(10s);
  }
}

// Once the connected player is out and only robots are in, nobody would ever end the round: it is decided at
// once by showing the robots' hands, whichever way the player went out.
TEST_F(ShowdownTest, RoundWithOnlyRobotsLeftIsDecidedAtOnce) {
  enum class Out { Pack, TimeOut, LostSideShow };
  for (Out out : {Out::Pack, Out::TimeOut, Out::LostSideShow}) {
    SCOPED_TRACE(static_cast<int>(out));
    agent = LoggedIn("u1");
    // List order 3, 0, 2, 1, then the player; seat 2 holds the best hand, seat 0 beats the player's.
    RoomPtr room = Table({{3, kPair}, {0, kSingle16}, {2, kFlushStraight}, {1, kSingle20}}, kSingle10);
    enter([&](GameGuard& g) { notifyPlayerAction(g, *room, 4, OPT_SELECT); });
    // The player's turn times out 15 s after its notice: 14 s pass here, and the last second
    // passes in the switch once the robot's move is under way.
    if (out == Out::TimeOut) Advance(14s);
    // A robot's move is under way when the round is decided; it must not reach the decided round.
    enter([&](GameGuard& g) { notifyPlayerAction(g, *room, 3, OPT_SELECT); });
    agent->Clear();
    switch (out) {
      case Out::Pack:
        Act(*room, 4, OPT_PACKED);
        break;
      case Out::TimeOut:
        Advance(1s);
        break;
      case Out::LostSideShow:
        Act(*room, 4, OPT_AGREESITESHOW);
        // The accepted side show is queued and needs RunDue, while the pack has already decided
        // the round inside Act.
        clock.RunDue();
        break;
    }
    std::vector<std::pair<int32_t, PlayerOptType>> want;
    // The side show reveals its two hands first. The player's sum of 10 loses to the 16 at seat 0,
    // which packs the last connected player and brings on the showdown.
    if (out == Out::LostSideShow) want = {{4, OPT_AGREESITESHOW}, {0, OPT_AGREESITESHOW}};
    // The reveals follow the order of the list, not the seat numbers, and the packed player's hand
    // is missing from them.
    for (int32_t seat : {3, 0, 2, 1}) want.emplace_back(seat, OPT_SHOW);
    EXPECT_THAT(rounds(*agent), ElementsAreArray(want));
    ASSERT_EQ(agent->SentOf<ReqResult>().size(), 1u);
    EXPECT_EQ(agent->SentOf<ReqResult>()[0].roundsitpos(), 2);
    EXPECT_EQ(agent->SentOf<ReqResult>()[0].result(), 250);
    // A robot won, so the pot of 250 is credited to nobody and the player keeps its 1000.
    EXPECT_EQ(UserOf(*agent)->Points, 1000);
    EXPECT_TRUE(room->GetPlayerBySitPos(4)->IsPacked());

    const size_t roundsAtDecision = agent->SentOf<ReqRound>().size();
    // Covers the whole wait after the decision: the robot's pending move and any turn notice must
    // be gone, and the next round may start only at the full 5 s.
    Advance(5s - 1us);
    EXPECT_EQ(agent->SentOf<ReqRound>().size(), roundsAtDecision) << "a robot moved in the decided round";
    EXPECT_TRUE(agent->SentOf<ReqPlayerAction>().empty());
    EXPECT_TRUE(agent->SentOf<ReqJoinRoom>().empty());
    Advance(1us);
    EXPECT_EQ(agent->SentOf<ReqJoinRoom>().size(), 1u);
    Advance(2s);
    EXPECT_EQ(agent->SentOf<ReqRound>().size(), roundsAtDecision) << "a robot moved before the next deal";
    Advance(30s);
  }
}

}  // namespace
}  // namespace teen
