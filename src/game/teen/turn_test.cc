/*
 * Runs the turn engine against a fake clock and a fake connection, and checks the messages sent,
 * the timers left armed and the state of the table. A test seats robots and one connected player,
 * sends an action through the engine's entry point, then moves the clock to just before and
 * exactly onto a deadline. Game state is touched with the game lock held, so direct calls are
 * wrapped in enter. The later fixtures rerun the same set-up with a changed configuration.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "game/teen/round.h"
#include "testing/teen_fixture.h"

namespace teen {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using testing_support::Card;
using testing_support::FakeAgent;
using testing_support::TeenFixture;

class TurnTest : public TeenFixture {
 protected:
  using TeenFixture::TeenFixture;

  // A table in play with robots on `robotSeats` (in list order), then the connected player of `who` at seat
  // 4; every seat holds three cards of its own suit-less rank, and the turn is at `turn`.
  RoomPtr Table(const std::vector<int32_t>& robotSeats, int32_t turn, const std::shared_ptr<FakeAgent>& who) {
    // The hands differ by seat: the second card arguments are 2, 3 and 5 at seat 1, and 5, 6 and 8
    // at seat 4.
    RoomPtr room = NewRoom();
    enter([&](GameGuard&) {
      auto hand = [](int32_t seat) {
        return room::Hand{Card(0, seat + 1), Card(1, seat + 2), Card(2, seat + 4)};
      };
      for (int32_t seat : robotSeats) Seat(*room, seat, nullptr, hand(seat));
      // The connected player is seated after the robots, so it is the last entry of the player
      // list; EmptySeatsAndDepartedPlayersChangeNothing relies on that to unseat it.
      Seat(*room, 4, who, hand(4));
      PlayingAt(*room, turn);
    });
    return room;
  }

  // Calls notifyPlayerAction directly and so skips the 1 s pause of checkRoomStatus. For the
  // connected player this arms the turn time-out; for a robot it starts its move. The turn itself
  // stays where Table put it.
  void Announce(room::Room& room, int32_t seat) {
    enter([&](GameGuard& g) { notifyPlayerAction(g, room, seat, OPT_SELECT); });
  }

  // GoogleTest builds a new fixture for each test, so each test starts with its own login. The
  // name shows up in the tips text as nick_u1.
  std::shared_ptr<FakeAgent> agent = LoggedIn("u1");
};

// A see takes the branch of recvPlayerOptAction that skips cancelOptTimeout and never calls
// SetNextRound, so both the turn and the running time-out survive it.
TEST_F(TurnTest, SeeKeepsTheTurnAndItsTimeOut) {
  RoomPtr room = Table({1}, 4, agent);
  Announce(*room, 4);
  // Drops the turn notice sent by Announce, so that the exact list below holds just what the
  // action sends.
  agent->Clear();
  Act(*room, 4, OPT_SEEN);
  EXPECT_THAT(agent->SentTypes(), ElementsAre("ReqRoomTipsMessage", "ReqRound", "ReqPlayerList"));
  EXPECT_EQ(agent->SentOf<ReqRoomTipsMessage>()[0].msg(), "玩家nick_u1选择了OPT_SEEN");
  const ReqRound own = agent->SentOf<ReqRound>()[0];
  EXPECT_EQ(own.playeropt().opt_type(), OPT_SEEN);
  EXPECT_EQ(own.playeropt().seencards_size(), 3);
  EXPECT_EQ(room->turnSeat(), 4);

  Act(*room, 1, OPT_SEEN);  // A robot's see travels without its cards.
  const ReqRound robots = agent->SentOf<ReqRound>().back();
  EXPECT_EQ(robots.roundsitpos(), 1);
  EXPECT_EQ(robots.playeropt().seencards_size(), 0);

  // Nothing more from the player: 15 s after the notice its time-out packs it and the robot wins.
  Advance(15s - 1us);
  // The deadline is checked from both sides: nothing is decided 1 us before it, and the next
  // microsecond packs seat 4, which leaves seat 1 as the winner.
  EXPECT_TRUE(agent->SentOf<ReqResult>().empty());
  Advance(1us);
  ASSERT_EQ(agent->SentOf<ReqResult>().size(), 1u);
  EXPECT_EQ(agent->SentOf<ReqResult>()[0].roundsitpos(), 1);
  EXPECT_TRUE(room->GetPlayerBySitPos(4)->IsPacked());
}

TEST_F(TurnTest, ChaalAndBlindRaiseThePotAndPassTheTurn) {
  for (PlayerOptType type : {OPT_CHAAL, OPT_BLIND}) {
    SCOPED_TRACE(PlayerOptType_Name(type));
    auto who = LoggedIn("u_" + PlayerOptType_Name(type));
    RoomPtr room = Table({0, 1, 2, 3}, 4, who);
    // A pot that is not empty shows that the bet is added to it: 250 + 100 = 350.
    enter([&](GameGuard&) { room->AddBet(250); });
    Announce(*room, 4);
    who->Clear();
    // The turn notice is due 1 s after the action, not after the pot update checked in between, so
    // the moment of the action is kept.
    const platform::Duration actedAt = clock.Now();
    Act(*room, 4, type, 100);

    // The pot message is missing here because scheduleRoomBet sends it later. The points message
    // is there because the actor is not a robot.
    EXPECT_THAT(who->SentTypes(),
                ElementsAre("ReqRoomTipsMessage", "ReqRound", "ReqUserInfo", "ReqPlayerList"));
    const ReqRound announced = who->SentOf<ReqRound>()[0];
    EXPECT_EQ(announced.playeropt().opt_type(), type);
    EXPECT_EQ(announced.playeropt().timestamp(), 0);
    // The amount is filled in at standard tables alone; a classic table leaves it at 0.
    EXPECT_EQ(announced.playeropt().bet_amount(), 0);
    const ResBet& limits = announced.resbet();
    EXPECT_EQ(limits.minblindbet(), 100);
    EXPECT_EQ(limits.maxblindbet(), 200);
    EXPECT_EQ(limits.mincheelbet(), 200);
    EXPECT_EQ(limits.maxcheelbet(), 200);
    EXPECT_EQ(who->SentOf<ReqUserInfo>()[0].points(), 1000);
    EXPECT_EQ(room->pot(), 350);
    // The turn wraps from seat 4 to seat 0, although the announcement above is for the action of
    // seat 4.
    EXPECT_EQ(room->turnSeat(), 0);
    EXPECT_EQ(ArmedTimeouts(), 0u);

    Advance(499us);
    EXPECT_TRUE(who->SentOf<ReqBet>().empty());
    Advance(1us);
    ASSERT_EQ(who->SentOf<ReqBet>().size(), 1u);
    EXPECT_EQ(who->SentOf<ReqBet>()[0].betamount(), 350);
    // 500 us have already passed, so this moves the clock by 999,499 us and stops 1 us short of
    // the notice.
    Advance(actedAt + 1s - 1us - clock.Now());
    EXPECT_TRUE(who->SentOf<ReqPlayerAction>().empty());
    Advance(1us);
    ASSERT_EQ(who->SentOf<ReqPlayerAction>().size(), 1u);
    EXPECT_EQ(who->SentOf<ReqPlayerAction>()[0].sitpos(), 0);
    // Let the robots' moves of this table run out before the next case.
    EndRound(*room);
    Advance(10s);
  }
}

// These types reach the default case: the tip goes out, the time-out is cancelled and the player
// list follows, but no turn passes and no notice is scheduled. A value outside the enum, such as
// 42, is shown as its number.
TEST_F(TurnTest, ActionsWithoutAHandlerOnlyDropTheTimeOut) {
  const struct {
    PlayerOptType type;
    const char* text;
  } cases[] = {
      {OPT_NONE, "玩家nick_u1选择了OPT_NONE"},
      {OPT_SELECT, "玩家nick_u1选择了OPT_SELECT"},
      {OPT_ANTE, "玩家nick_u1选择了OPT_ANTE"},
      {static_cast<PlayerOptType>(42), "玩家nick_u1选择了42"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    RoomPtr room = Table({1}, 4, agent);
    Announce(*room, 4);
    agent->Clear();
    const int32_t roundBefore = room->round();
    Act(*room, 4, c.type, 100);
    EXPECT_THAT(agent->SentTypes(), ElementsAre("ReqRoomTipsMessage", "ReqPlayerList"));
    EXPECT_EQ(agent->SentOf<ReqRoomTipsMessage>()[0].msg(), c.text);
    EXPECT_EQ(ArmedTimeouts(), 0u);
    // Twice the 15 s think time, so a time-out that was still armed would have packed the player
    // by now.
    Advance(30s);
    EXPECT_FALSE(room->GetPlayerBySitPos(4)->IsPacked());
    EXPECT_EQ(room->turnSeat(), 4);
    EXPECT_EQ(room->round(), roundBefore);
    EXPECT_EQ(room->pot(), 0);
  }
}

TEST_F(TurnTest, PackingDownToOnePlayerSettlesTheRound) {
  const struct {
    int32_t packer;
    int32_t winner;
    int64_t points;
  } cases[] = {
      {4, 1, 1000},  // A robot wins: nothing is credited.
      {1, 4, 1300},  // The connected player wins the pot.
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.packer);
    auto who = LoggedIn("u_pack" + std::to_string(c.packer));
    RoomPtr room = Table({1}, c.packer, who);
    enter([&](GameGuard&) { room->AddBet(300); });
    const int32_t roundBefore = room->round();
    Act(*room, c.packer, OPT_PACKED);

    std::vector<std::string> want = {"ReqRoomTipsMessage", "ReqResult", "ReqPlayerList"};
    // When the connected player wins, its new points (1000 + 300) are sent between the tip and the
    // result.
    if (c.winner == 4) want.insert(want.begin() + 1, "ReqUserInfo");
    EXPECT_EQ(who->SentTypes(), want);
    EXPECT_TRUE(who->SentOf<ReqRound>().empty()) << "the last pack is not announced";
    const ReqResult result = who->SentOf<ReqResult>()[0];
    EXPECT_EQ(result.roundsitpos(), c.winner);
    EXPECT_EQ(result.result(), 300);
    EXPECT_EQ(UserOf(*who)->Points, c.points);
    if (c.winner == 4) {
      EXPECT_EQ(who->SentOf<ReqUserInfo>()[0].points(), 1300);
    }
    EXPECT_EQ(room->status(), room::RoomStatusEnd);
    EXPECT_EQ(room->round(), roundBefore);

    Advance(5s - 1us);
    EXPECT_TRUE(who->SentOf<ReqJoinRoom>().empty());
    // The deciding branch of packed returns before checkRoomStatus, so no turn is announced while
    // the table waits for the next round.
    EXPECT_TRUE(who->SentOf<ReqPlayerAction>().empty());
    Advance(1us);
    EXPECT_EQ(who->SentOf<ReqJoinRoom>().size(), 1u);
    EXPECT_EQ(room->pot(), 0);
    EXPECT_EQ(room->history().Decode(room->history().size() - 1).round(), roundBefore + 1);
    Advance(20s);  // The next round's steps, before the next case.
  }
}

// With seat 0 packed, seats 1 and 4 are still in and one of them is connected, so nothing is
// decided and the turn moves on.
TEST_F(TurnTest, PackWithOthersStillInPassesTheTurn) {
  RoomPtr room = Table({0, 1}, 0, agent);
  Act(*room, 0, OPT_PACKED);
  const auto rounds = agent->SentOf<ReqRound>();
  ASSERT_EQ(rounds.size(), 1u);
  EXPECT_EQ(rounds[0].playeropt().opt_type(), OPT_PACKED);
  EXPECT_EQ(rounds[0].roundsitpos(), 0);
  EXPECT_EQ(room->turnSeat(), 1);
  Advance(1s);
  ASSERT_EQ(agent->SentOf<ReqPlayerAction>().size(), 1u);
  EXPECT_EQ(agent->SentOf<ReqPlayerAction>()[0].sitpos(), 1);
}

// SetNextRound steps from the seat that holds the turn, so the result is 1 to 2; stepping from the
// actor at seat 4 would give 0.
TEST_F(TurnTest, ChaalOutOfTurnPassesFromTheTurnHolder) {
  RoomPtr room = Table({0, 1, 2}, 1, agent);
  Act(*room, 4, OPT_CHAAL, 50);
  EXPECT_EQ(room->turnSeat(), 2);
  EXPECT_EQ(room->pot(), 50);
}

// Every out-of-turn chaal schedules a turn notice; each replaces the one still pending, and the robot moves
// of the notice replaced are dropped with it, so the table keeps one turn chain and its pace.
TEST_F(TurnTest, OutOfTurnChaalsLeaveOneTurnChain) {
  const auto noticesIn20s = [&](int chaals) {
    // The same seed before both runs keeps the robots' choices comparable.
    enter([](GameGuard& g) { g.game().Rng(g).Seed(1); });
    auto who = LoggedIn("u_" + std::to_string(chaals));
    RoomPtr room = Table({0, 1, 2, 3}, 0, who);
    Announce(*room, 0);
    Advance(500ms);  // The robot at seat 0 has selected its move.
    for (int i = 0; i < chaals; ++i) Act(*room, 4, OPT_CHAAL, 50);
    Advance(1ms);  // The pot updates have gone out.
    EXPECT_EQ(room->timers().Armed(room::TimerPhase::Chain), 1u) << "one pending turn notice";
    EXPECT_LE(clock.Pending(), 3u);
    // Notices sent before this point are left out, so both runs count the same 20 s (200 steps of
    // 100 ms).
    const size_t before = who->SentOf<ReqPlayerAction>().size();
    size_t mostArmed = 0;
    for (int i = 0; i < 200; ++i) {
      Advance(100ms);
      mostArmed = std::max(mostArmed, clock.Pending());
    }
    EXPECT_LE(mostArmed, 4u);
    // Clears this table's timers, which would otherwise count in the next run's clock.Pending().
    enter([&](GameGuard& g) { g.game().RetireRoom(g, room); });
    return who->SentOf<ReqPlayerAction>().size() - before;
  };
  const size_t calm = noticesIn20s(0);
  const size_t flooded = noticesIn20s(200);
  // Guards the comparison below: two runs without notices would also agree with each other.
  EXPECT_GE(calm, 4u);
  EXPECT_LE(flooded, calm + 1);
  // The 1 is added on the left because the counts are unsigned and calm - 1 would wrap at 0.
  EXPECT_GE(flooded + 1, calm);
}

// The same connection at seat 4 of two tables: acting at one leaves the other's time-out armed.
TEST_F(TurnTest, TimeOutsOfTwoTablesAreIndependent) {
  RoomPtr first = Table({1}, 4, agent);
  RoomPtr second = Table({1}, 4, agent);
  Announce(*first, 4);
  Announce(*second, 4);
  EXPECT_EQ(ArmedTimeouts(), 2u);
  // OPT_SELECT has no handler, so it cancels the first table's time-out without starting a turn
  // chain there.
  Act(*first, 4, OPT_SELECT);
  Advance(15s);
  EXPECT_FALSE(first->GetPlayerBySitPos(4)->IsPacked());
  EXPECT_TRUE(second->GetPlayerBySitPos(4)->IsPacked());
}

TEST_F(TurnTest, EmptySeatsAndDepartedPlayersChangeNothing) {
  RoomPtr room = Table({1}, 4, agent);
  Announce(*room, 4);  // The player's time-out is armed; it leaves and a robot takes its seat.
  enter([&](GameGuard& g) {
    // Unseating directly skips the leave that would cancel the time-out, so it still fires and
    // must notice that the player at seat 4 has another id.
    room->Unseat(room->players().size() - 1);
    Seat(*room, 4);
    // Seat 2 is empty: both calls return at the null player, before a message is sent or a bet is
    // added.
    notifyPlayerAction(g, *room, 2, OPT_SELECT);
    PlayerOpt chaal;
    chaal.set_opt_type(OPT_CHAAL);
    chaal.set_bet_amount(100);
    recvPlayerOptAction(g, *room, 2, chaal);
  });
  const int32_t roundBefore = room->round();
  Advance(20s);
  EXPECT_FALSE(room->GetPlayerBySitPos(4)->IsPacked())
      << "the departed player's time-out packed its successor";
  EXPECT_EQ(room->round(), roundBefore);
  EXPECT_EQ(room->pot(), 0);
  EXPECT_EQ(room->status(), room::RoomStatusPlaying);
}

// The connected player's turn time-out is its turn's timer: every action but a see ends the turn and
// cancels it.
TEST_F(TurnTest, ActingCancelsTheActorsTurnTimeOut) {
  const struct {
    PlayerOptType type;
    size_t armed;
  } cases[] = {
      {OPT_SEEN, 1},     {OPT_CHAAL, 0},         {OPT_BLIND, 0},          {OPT_PACKED, 0}, {OPT_SHOW, 0},
      {OPT_SITESHOW, 0}, {OPT_AGREESITESHOW, 0}, {OPT_REFUSESITESHOW, 0}, {OPT_NONE, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(PlayerOptType_Name(c.type));
    agent = LoggedIn("u1");
    RoomPtr room = Table({1, 2}, 4, agent);
    Announce(*room, 4);
    ASSERT_EQ(room->timers().Armed(room::TimerPhase::Turn), 1u);
    Act(*room, 4, c.type, 100);
    // Checked in the room's own turn phase and again through the fixture's count, so a timer
    // missed by one of them still shows.
    EXPECT_EQ(room->timers().Armed(room::TimerPhase::Turn), c.armed);
    EXPECT_EQ(ArmedTimeouts(), c.armed);
    enter([&](GameGuard& g) { g.game().RetireRoom(g, room); });
    // Retiring the table also has to drop what the action scheduled, such as the next turn notice
    // or the delayed show.
    EXPECT_EQ(clock.Pending(), 0u);
  }
}

teen::GameConfig zeroThinkTime() {
  teen::GameConfig config = testing_support::TestGameConfig();
  config.ThinkTime = 0;
  return config;
}

// The inherited constructors of TurnTest pass the changed configuration on to the base fixture.
class ZeroThinkTimeTest : public TurnTest {
 protected:
  ZeroThinkTimeTest() : TurnTest(zeroThinkTime()) {}
};

TEST_F(ZeroThinkTimeTest, PacksRightAfterTheAnnouncingEntry) {
  RoomPtr room = Table({1}, 4, agent);
  enter([&](GameGuard& g) {
    notifyPlayerAction(g, *room, 4, OPT_SELECT);
    // Even a time-out of zero has to wait for the current entry to end, so the player is not
    // packed inside the call that announces its turn.
    EXPECT_FALSE(room->GetPlayerBySitPos(4)->IsPacked());
  });
  clock.RunDue();
  EXPECT_TRUE(room->GetPlayerBySitPos(4)->IsPacked());
  ASSERT_EQ(agent->SentOf<ReqResult>().size(), 1u);
  EXPECT_EQ(agent->SentOf<ReqResult>()[0].roundsitpos(), 1);
}

teen::GameConfig chaalLimitOf(const std::string& text) {
  teen::GameConfig config = testing_support::TestGameConfig();
  config.RoomList[0].ChaalLimmit = text;
  return config;
}

class UnparsableChaalLimitTest : public TurnTest {
 protected:
  // The text holds two letters O, not zeros, so it does not parse as a number.
  UnparsableChaalLimitTest() : TurnTest(chaalLimitOf("4OO")) {}
};

// The configuration is parsed once, but the line is the behaviour: it is written at every chaal and blind,
// and the limit counts as 0, so that no bet raises the limits.
TEST_F(UnparsableChaalLimitTest, EveryBetWritesTheLineAndRaisesNothing) {
  RoomPtr room = Table({0, 1, 2, 3}, 4, agent);
  const ResBet before = room->limits();
  // Capturing starts after the table is set up, so the counts cover the actions alone.
  testing_support::LogCapture log;
  Act(*room, 4, OPT_CHAAL, 100);
  EXPECT_EQ(log.Count("Invalid chaalLimmit value: 4OO"), 1);
  Act(*room, 0, OPT_BLIND, 50);
  EXPECT_EQ(log.Count("Invalid chaalLimmit value: 4OO"), 2);
  // A pack does not go through placeClassicBet, so the limit is not looked up and the count stays
  // at 2.
  Act(*room, 1, OPT_PACKED);
  EXPECT_EQ(log.Count("Invalid chaalLimmit value: 4OO"), 2);
  // Protobuf messages have no equality operator, so the serialized bytes are compared. The limits
  // stay put while the pot still grows by 100 + 50.
  EXPECT_EQ(room->limits().SerializeAsString(), before.SerializeAsString());
  EXPECT_EQ(room->pot(), 150);
  EndRound(*room);
  Advance(10s);
}

}  // namespace
}  // namespace teen
