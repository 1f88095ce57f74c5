#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <vector>

#include "game/teen/round.h"
#include "testing/teen_fixture.h"

namespace teen {
namespace {

using namespace std::chrono_literals;
using testing_support::Card;
using testing_support::FakeAgent;
using testing_support::TeenFixture;

struct Turns {
  std::map<int64_t, int> delays;  // Seconds from the turn notice to the chaal -> turns.
  int sees = 0;
  int chaals = 0;
};

class RobotDecisionTest : public TeenFixture {
 protected:
  // A robot at seat 0 and the connected player at seat 4 (the observer), table configuration `confId`.
  RoomPtr Table(const std::string& confId, bool observerPacked) {
    RoomPtr room = NewRoom(confId);
    enter([&](GameGuard&) {
      Seat(*room, 0, nullptr, {Card(0, 1), Card(1, 5), Card(2, 9)});
      Seat(*room, 4, agent, {Card(0, 13), Card(1, 13), Card(2, 12)},
           observerPacked ? room::Play::PackedBlind : room::Play::Blind);
      room->BeginDealing(0);
      room->StartPlaying();
    });
    return room;
  }

  void Announce(room::Room& room, int32_t seat, PlayerOptType type = OPT_SELECT) {
    enter([&](GameGuard& g) { notifyPlayerAction(g, room, seat, type); });
  }

  int movesBy(int32_t seat) const {
    int n = 0;
    for (const ReqRound& r : agent->SentOf<ReqRound>()) {
      const auto type = r.playeropt().opt_type();
      n += r.roundsitpos() == seat && (type == OPT_SEEN || type == OPT_CHAAL);
    }
    return n;
  }

  // With everybody else packed the turn comes back to the robot after every chaal, so its turns follow one
  // another. Every move falls on a whole second; `unseen` makes the robot forget its see after each chaal.
  Turns Play(room::Room& room, int turns, bool unseen) {
    Turns out;
    Announce(room, 0);
    platform::Duration noticeAt = clock.Now();
    while (out.chaals < turns) {
      agent->Clear();
      Advance(1s);
      for (const auto& m : agent->Sent()) {
        if (m->GetDescriptor() == ReqPlayerAction::descriptor()) noticeAt = clock.Now();
        if (m->GetDescriptor() != ReqRound::descriptor()) continue;
        const auto type = static_cast<const ReqRound&>(*m).playeropt().opt_type();
        if (type == OPT_SEEN) ++out.sees;
        if (type == OPT_CHAAL) {
          ++out.chaals;
          ++out.delays[std::chrono::duration_cast<std::chrono::seconds>(clock.Now() - noticeAt).count()];
          if (unseen) enter([&](GameGuard&) { SetPlay(room, 0, room::Play::Blind); });
        }
      }
    }
    return out;
  }

  std::shared_ptr<FakeAgent> agent = LoggedIn("u1");
};

TEST_F(RobotDecisionTest, ChaalOf200After2To6SecondsAndSeesHalfTheTime) {
  RoomPtr room = Table("3", true);  // Boot 1000: the robot still bets 200.
  constexpr int kTurns = 250;
  const Turns t = Play(*room, kTurns, true);
  for (int64_t s = 2; s <= 6; ++s)
    EXPECT_GE(t.delays.count(s) ? t.delays.at(s) : 0, kTurns / 10) << s << " s";
  EXPECT_EQ(t.delays.size(), 5u) << "a delay outside 2 to 6 s";
  EXPECT_GT(t.sees, kTurns * 4 / 10);
  EXPECT_LT(t.sees, kTurns * 6 / 10);
  EXPECT_EQ(room->pot(), 200 * t.chaals);
}

TEST_F(RobotDecisionTest, RobotThatHasSeenDoesNotSeeAgain) {
  RoomPtr room = Table("1", true);
  enter([&](GameGuard&) { room->See(0); });
  const Turns t = Play(*room, 20, false);
  EXPECT_EQ(t.sees, 0);
  EXPECT_EQ(t.chaals, 20);
}

TEST_F(RobotDecisionTest, OnlyATurnNoticeStartsAMove) {
  RoomPtr room = Table("1", true);
  Announce(*room, 0, OPT_SHOW);
  enter([&](GameGuard& g) { robotOpt(g, *room, 0, OPT_CHAAL); });
  Advance(10s);
  EXPECT_EQ(movesBy(0), 0);
  EXPECT_EQ(clock.Pending(), 0u);
}

// A move under way when its round ends belongs to no round any more.
TEST_F(RobotDecisionTest, StaleMovesAreDropped) {
  enum class End { Show, NextRoundUnderWay };
  for (End end : {End::Show, End::NextRoundUnderWay}) {
    SCOPED_TRACE(static_cast<int>(end));
    agent = LoggedIn("u1");
    RoomPtr room = Table("1", false);
    Announce(*room, 0);
    Advance(500ms);
    if (end == End::Show) {
      PlayerOpt show;
      show.set_opt_type(OPT_SHOW);
      enter([&](GameGuard& g) { recvPlayerOptAction(g, *room, 4, show); });
    } else {
      enter([&](GameGuard& g) {
        startNextRound(g, *room);
        room->StartPlaying();  // As if the next round were being played already.
      });
    }
    Advance(7s);
    EXPECT_EQ(movesBy(0), 0);
    Advance(30s);
  }
}

// The round is decided while the robot's see (at 0.5 s) or its chaal (at 1.5 s) is armed: the move under
// way is cancelled at once.
TEST_F(RobotDecisionTest, DecidingTheRoundCancelsTheMoveUnderWay) {
  for (platform::Duration at : {platform::Duration(500ms), platform::Duration(1500ms)}) {
    SCOPED_TRACE(at.count());
    agent = LoggedIn("u1");
    RoomPtr room = Table("1", false);
    Announce(*room, 0);
    Advance(at);
    ASSERT_EQ(room->timers().Armed(room::TimerPhase::Chain), 1u);
    const int movesBefore = movesBy(0);
    Act(*room, 4, OPT_SHOW);
    clock.RunDue();
    ASSERT_EQ(room->status(), room::RoomStatusEnd);
    EXPECT_EQ(room->timers().Armed(room::TimerPhase::Chain), 0u);
    Advance(4s);  // Up to just before the next round.
    EXPECT_EQ(movesBy(0), movesBefore);
    enter([&](GameGuard& g) { g.game().RetireRoom(g, room); });
  }
}

// A client may act out of turn while its round is still being dealt; the robot's turn announced then is
// played all the same.
TEST_F(RobotDecisionTest, TurnAnnouncedWhileDealingIsPlayed) {
  RoomPtr room = Table("1", false);
  enter([&](GameGuard&) { room->BeginDealing(0); });
  Announce(*room, 0);
  Advance(7s);
  EXPECT_GE(movesBy(0), 1);
  EXPECT_EQ(room->pot(), RobotChaalBet);
}

}  // namespace
}  // namespace teen
