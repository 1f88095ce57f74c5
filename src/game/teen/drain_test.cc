#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "game/teen/drain.h"
#include "testing/teen_fixture.h"

namespace teen {
namespace {

using namespace std::chrono_literals;
using testing_support::TeenFixture;

class DrainTest : public TeenFixture {
 protected:
  size_t Rooms() {
    return enter([&](GameGuard& g) { return g.game().AllRooms(g).size(); });
  }
  void Drain() {
    enter([&](GameGuard& g) { drainTables(g); });
  }
  static std::vector<ReqLeaveRoom> Leaves(const testing_support::FakeAgent& a) {
    return a.SentOf<ReqLeaveRoom>();
  }
};

// A table waiting for its deal goes at once; one playing a round finishes it, then goes; each person hears
// why and, left without a table, is let go.
TEST_F(DrainTest, IdleTablesGoAtOnceAndPlayingOnesWhenTheirRoundEnds) {
  auto waiting = LoggedIn("u1");
  auto playing = LoggedIn("u2");
  RoomPtr playingRoom = Join(playing);
  Advance(2500ms);  // The deal has begun.
  RoomPtr waitingRoom = Join(waiting);
  ASSERT_EQ(Rooms(), 2u);

  Drain();
  EXPECT_TRUE(waitingRoom->retired());
  ASSERT_EQ(Leaves(*waiting).size(), 1u);
  EXPECT_EQ(Leaves(*waiting)[0].roomid(), waitingRoom->id());
  EXPECT_EQ(Leaves(*waiting)[0].leavereason(), kDrainReason);
  EXPECT_EQ(waiting->CloseCount(), 1);
  EXPECT_FALSE(playingRoom->retired());
  EXPECT_TRUE(Leaves(*playing).empty());

  // The person packs: the round is decided and the next would begin 5 s later; instead the table goes.
  Advance(4s);
  Act(*playingRoom, room::SelfSitPos, OPT_PACKED);
  EXPECT_FALSE(playing->SentOf<ReqResult>().empty());
  EXPECT_FALSE(playingRoom->retired());
  Advance(6s);
  EXPECT_TRUE(playingRoom->retired());
  ASSERT_EQ(Leaves(*playing).size(), 1u);
  EXPECT_EQ(Leaves(*playing)[0].leavereason(), kDrainReason);
  EXPECT_EQ(playing->CloseCount(), 1);
  EXPECT_EQ(Rooms(), 0u);
}

TEST_F(DrainTest, AJoinDuringTheDrainIsRefusedWithTheReason) {
  Drain();
  auto agent = LoggedIn("u1");
  EXPECT_EQ(Join(agent), nullptr);
  ASSERT_EQ(Leaves(*agent).size(), 1u);
  EXPECT_EQ(Leaves(*agent)[0].roomid(), "0");
  EXPECT_EQ(Leaves(*agent)[0].leavereason(), kDrainReason);
  EXPECT_EQ(Rooms(), 0u);
  EXPECT_EQ(agent->CloseCount(), 0) << "a refused join keeps its connection";
}

}  // namespace
}  // namespace teen
