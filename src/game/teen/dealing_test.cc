/*
 * Drives dealing on a virtual clock and compares what a connected client receives, and when, with
 * the fixed schedule. Tests either join through the normal path, where dealing starts 2 s later,
 * or seat players by hand and call startDealCard at once, so the same step has different absolute
 * times in the two kinds. Room state is changed inside enter, which supplies the GameGuard that
 * the game functions require; the clock is advanced outside it. The later tests cover the passage
 * from a decided round to the next.
 */
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "conf/conf.h"
#include "game/teen/cards.h"
#include "game/teen/game_config.h"
#include "game/teen/limits.h"
#include "game/teen/round.h"
#include "testing/teen_fixture.h"

namespace teen {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using testing_support::FakeAgent;
using testing_support::LogCapture;
using testing_support::TeenFixture;

// One message as the client saw it: the virtual time in microseconds and a short description.
struct Seen {
  int64_t us;
  std::string what;
  bool operator==(const Seen&) const = default;
};

void PrintTo(const Seen& s, std::ostream* os) { *os << s.us << "us " << s.what; }

// The expectations compare these strings literally, so changing a format here means changing the
// expected lists too. Types without a branch are reduced to their bare name.
std::string describe(const google::protobuf::Message& m) {
  const std::string type = m.GetDescriptor()->name();
  if (auto* r = dynamic_cast<const ReqRound*>(&m)) {
    return fmt::format("ReqRound {} {}", PlayerOptType_Name(r->playeropt().opt_type()), r->roundsitpos());
  }
  if (auto* d = dynamic_cast<const ReqDealCard*>(&m))
    return fmt::format("ReqDealCard {} {}", d->sitpos(), d->index());
  if (auto* a = dynamic_cast<const ReqPlayerAction*>(&m))
    return fmt::format("ReqPlayerAction {}", a->sitpos());
  if (auto* b = dynamic_cast<const ReqBet*>(&m)) return fmt::format("ReqBet {}", b->betamount());
  if (auto* u = dynamic_cast<const ReqUserInfo*>(&m))
    return fmt::format("ReqUserInfo {} {}", u->userid(), u->points());
  return type;
}

class DealingTest : public TeenFixture {
 protected:
  // Advances virtual time in half-millisecond steps up to `until`, noting when each message reached `agent`.
  std::vector<Seen> Record(FakeAgent& agent, platform::Duration until) {
    std::vector<Seen> out;
    const platform::Duration end = clock.Now() + until;
    // Starting from the current count skips messages sent before the recording, so the agent must
    // not be cleared while the loop runs.
    size_t seen = agent.Sent().size();
    while (clock.Now() < end) {
      Advance(500us);
      auto sent = agent.Sent();
      for (; seen < sent.size(); ++seen) {
        // The stamp is the end of the step, not the exact moment of sending: something sent at
        // 2300.2 ms would be noted as 2300500 us. Messages found in the same step keep their
        // sending order.
        out.push_back({std::chrono::duration_cast<std::chrono::microseconds>(clock.Now()).count(),
                       describe(*sent[seen])});
      }
    }
    return out;
  }

  static std::vector<Seen> Only(const std::vector<Seen>& all, const std::vector<std::string>& prefixes) {
    std::vector<Seen> out;
    for (const Seen& s : all) {
      for (const auto& p : prefixes) {
        // rfind with position 0 can match only at the start, which makes it a prefix test. The
        // break keeps a message that matches two prefixes from being listed twice.
        if (s.what.rfind(p, 0) == 0) {
          out.push_back(s);
          break;
        }
      }
    }
    return out;
  }
};

// Dealing starts at 2 s, so boots fall at 2.3 s and hands at 4 s. Notices follow at 4 s + 0.3 s *
// (index * 5 + i): the last one, card 2 of the fifth seat, is 0.3 * 14 = 4.2 s later, at 8.2 s.
// The first turn at 7 s coincides with the eleventh notice and must come after it.
TEST_F(DealingTest, FiveSeatsFromTheJoinToTheLastDealNotice) {
  auto agent = LoggedIn("u1");
  RoomPtr room = Join(agent);
  ASSERT_NE(room, nullptr);
  const int32_t roundBefore = room->round();
  agent->Clear();
  const std::vector<Seen> got = Record(*agent, 8500ms);

  // The connected player deals the first round: the dealing order is seats 4, 0, 1, 2, 3.
  const std::vector<Seen> want = {
      {2300000, "ReqRound OPT_ANTE 4"}, {2300000, "ReqUserInfo u1 1000"}, {2300000, "ReqRound OPT_ANTE 0"},
      {2300000, "ReqRound OPT_ANTE 1"}, {2300000, "ReqRound OPT_ANTE 2"}, {2300000, "ReqRound OPT_ANTE 3"},
      {2300500, "ReqBet 250"},          {2300500, "ReqBet 250"},          {2300500, "ReqBet 250"},
      {2300500, "ReqBet 250"},          {2300500, "ReqBet 250"},          {4000000, "ReqDealCard 4 0"},
      {4300000, "ReqDealCard 0 0"},     {4600000, "ReqDealCard 1 0"},     {4900000, "ReqDealCard 2 0"},
      {5200000, "ReqDealCard 3 0"},     {5500000, "ReqDealCard 4 1"},     {5800000, "ReqDealCard 0 1"},
      {6100000, "ReqDealCard 1 1"},     {6400000, "ReqDealCard 2 1"},     {6700000, "ReqDealCard 3 1"},
      {7000000, "ReqDealCard 4 2"},     {7000000, "ReqPlayerAction 4"},   {7300000, "ReqDealCard 0 2"},
      {7600000, "ReqDealCard 1 2"},     {7900000, "ReqDealCard 2 2"},     {8200000, "ReqDealCard 3 2"},
  };
  EXPECT_EQ(got, want);
  enter([&](GameGuard&) {
    // Five boots of 50. They run at the same instant, before the bet messages go out, which is why
    // all five ReqBet lines already show 250.
    EXPECT_EQ(room->pot(), 250);
    // The step counter rises by one for each boot; the deal notices and the first turn add
    // nothing.
    EXPECT_EQ(room->round(), roundBefore + 5);
    EXPECT_EQ(room->status(), room::RoomStatusPlaying);
    EXPECT_EQ(UserOf(*agent)->Points, 1000);
  });
}

// A turn notice armed while the cards go out, due at the same instant as a deal notice, follows that
// notice: the dealing armed it first.
TEST_F(DealingTest, ATurnNoticeArmedDuringTheDealingFollowsTheDealNoticeDueWithIt) {
  auto agent = LoggedIn("u1");
  RoomPtr room = Join(agent);
  ASSERT_NE(room, nullptr);
  // By 4.5 s the hands are dealt and the notices of 4.0 s and 4.3 s have gone out, so the
  // recording begins with the one at 4.6 s.
  Advance(4500ms);
  agent->Clear();
  // Out of turn: the turn passes to seat 0, announced 1 s later, at 5.5 s, with the notice of card 1 of
  // seat 4.
  PlayerOpt chaal;
  chaal.set_opt_type(OPT_CHAAL);
  chaal.set_bet_amount(10);
  enter([&](GameGuard& g) { recvPlayerOptAction(g, *room, 4, chaal); });
  // Recording stops at 5.6 s, after the shared instant of 5.5 s and before the next deal notice at
  // 5.8 s.
  const auto got = Only(Record(*agent, 1100ms), {"ReqDealCard", "ReqPlayerAction"});
  EXPECT_THAT(got, ElementsAre(Seen{4600000, "ReqDealCard 1 0"}, Seen{4900000, "ReqDealCard 2 0"},
                               Seen{5200000, "ReqDealCard 3 0"}, Seen{5500000, "ReqDealCard 4 1"},
                               Seen{5500000, "ReqPlayerAction 0"}));
}

// With two seats the last notice is 0.3 * (2 * 2 + 1) = 1.5 s after the hands, at 3.5 s. The first
// turn stays at 5 s, because its delay does not depend on the number of seats.
TEST_F(DealingTest, TwoSeatsDealNoticesAndFirstTurn) {
  auto agent = LoggedIn("u1");
  RoomPtr room = NewRoom();
  enter([&](GameGuard& g) {
    Seat(*room, 4, agent);
    Seat(*room, 1);
    // Takes the player at the front of the list, not the lowest seat, so seat 4 deals although
    // seat 1 is also taken.
    setNextDealer(g, *room, -1);
    startDealCard(g, *room);
    EXPECT_EQ(room->status(), room::RoomStatusDealing);
    EXPECT_EQ(room->turnSeat(), 4);
  });
  const auto got = Only(Record(*agent, 6s), {"ReqDealCard", "ReqPlayerAction"});
  EXPECT_THAT(got, ElementsAre(Seen{2000000, "ReqDealCard 4 0"}, Seen{2300000, "ReqDealCard 1 0"},
                               Seen{2600000, "ReqDealCard 4 1"}, Seen{2900000, "ReqDealCard 1 1"},
                               Seen{3200000, "ReqDealCard 4 2"}, Seen{3500000, "ReqDealCard 1 2"},
                               Seen{5000000, "ReqPlayerAction 4"}));
}

TEST_F(DealingTest, HandsAreTheShuffledDeckInDealingOrder) {
  auto agent = LoggedIn("u1");
  RoomPtr room = NewRoom();
  std::vector<room::Card> deck;
  enter([&](GameGuard& g) {
    for (int32_t seat : {2, 0, 4, 3}) Seat(*room, seat, seat == 4 ? agent : nullptr);
    room->MakeDealer(2);  // The order is 2, 3, 4, 0.
    startDealCard(g, *room);
    // Copied before the clock moves, because dealing the hands 2 s later removes the cards from
    // the room's deck.
    deck = room->deck();
  });
  ASSERT_EQ(deck.size(), 52u);
  Advance(2s);
  enter([&](GameGuard&) {
    const std::vector<int32_t> order = {2, 3, 4, 0};
    for (size_t i = 0; i < order.size(); ++i) {
      const auto& hand = room->GetPlayerBySitPos(order[i])->HandCards;
      ASSERT_EQ(hand.size(), 3u);
      for (size_t k = 0; k < 3; ++k) {
        // Each seat takes three cards in a row off the top, not one card per lap as the notices
        // suggest. Seat 4 is third in the order (i = 2) and so holds cards 6, 7 and 8 of the copy.
        EXPECT_EQ(hand[k], deck[3 * i + k]) << "seat " << order[i];
      }
    }
    EXPECT_EQ(room->deck().size(), 52u - 12u);
  });
}

TEST_F(DealingTest, ShuffleIsAPermutationThatMovesTheCards) {
  RoomPtr room = NewRoom();
  std::set<std::pair<int, int>> seen;
  int inPlace = 0;
  enter([&](GameGuard& g) {
    const std::vector<room::Card> ordered = orderedDeck();
    room->NewDeck(ordered, g.game().Rng(g));
    for (size_t i = 0; i < 52; ++i) {
      seen.emplace(room->deck()[i].Color, room->deck()[i].Point);
      inPlace += room->deck()[i] == ordered[i] ? 1 : 0;
    }
  });
  // 52 distinct colour and point pairs among 52 cards mean that none was lost or doubled.
  EXPECT_EQ(seen.size(), 52u);
  // The bound is loose on purpose: a uniform shuffle leaves ten or more cards in place only about
  // once in nine million runs.
  EXPECT_LT(inPlace, 10);  // A uniform permutation leaves one card in place on average.
}

TEST_F(DealingTest, SecondStartWhileDealingSendsNothing) {
  auto agent = LoggedIn("u1");
  RoomPtr room = NewRoom();
  LogCapture logs;
  enter([&](GameGuard& g) {
    Seat(*room, 4, agent);
    Seat(*room, 0);
    setNextDealer(g, *room, -1);
    startDealCard(g, *room);
    // The room is no longer waiting, so this call must return before it schedules anything.
    startDealCard(g, *room);
  });
  // The status is logged before it is tested, so even the refused call leaves a line.
  EXPECT_TRUE(logs.Contains("r.Status: 1"));
  Advance(7s);
  // Two seats with three cards each; a second schedule would make it twelve, and four boots
  // instead of two.
  EXPECT_EQ(agent->SentOf<ReqDealCard>().size(), 6u);
  int boots = 0;
  for (const auto& r : agent->SentOf<ReqRound>()) boots += r.playeropt().opt_type() == OPT_ANTE;
  EXPECT_EQ(boots, 2);
}

// The population step may remove the robot that was just made dealer: the lowest seat then deals.
TEST_F(DealingTest, WithoutADealerTheLowestSeatDeals) {
  auto agent = LoggedIn("u1");
  RoomPtr room = NewRoom();
  enter([&](GameGuard& g) {
    for (int32_t seat : {3, 4, 1}) Seat(*room, seat, seat == 4 ? agent : nullptr);
    startDealCard(g, *room);
    EXPECT_EQ(room->turnSeat(), 1);
    EXPECT_TRUE(room->GetPlayerBySitPos(1)->IsDealer);
  });
  const auto got = Only(Record(*agent, 5s), {"ReqRound OPT_ANTE", "ReqPlayerAction"});
  EXPECT_THAT(got, ElementsAre(Seen{300000, "ReqRound OPT_ANTE 1"}, Seen{300000, "ReqRound OPT_ANTE 3"},
                               Seen{300000, "ReqRound OPT_ANTE 4"}, Seen{5000000, "ReqPlayerAction 1"}));
}

TEST_F(DealingTest, BootForAnEmptySeatDoesNothing) {
  auto agent = LoggedIn("u1");
  RoomPtr room = NewRoom();
  enter([&](GameGuard& g) {
    Seat(*room, 4, agent);
    ante(g, *room, 2, 50);
    EXPECT_EQ(room->pot(), 0);
    EXPECT_EQ(room->round(), 1);
  });
  // Gives any delayed message time to arrive, since a real boot also schedules a bet announcement.
  Advance(1s);
  EXPECT_TRUE(agent->Sent().empty());
}

// Sets up a finished round in which nearly everything differs from a new one, so that a field left
// uncleared shows up. The raised limits are the exception: they must carry over.
TEST_F(DealingTest, NextRoundClearsTheTableAndDealsTwoSecondsLater) {
  auto agent = LoggedIn("u1");
  RoomPtr room = NewRoom();
  ResBet raised;
  size_t historyBefore = 0;
  LogCapture logs;
  enter([&](GameGuard& g) {
    for (int32_t seat : {0, 2, 4}) {
      Seat(*room, seat, seat == 4 ? agent : nullptr, {testing_support::Card(0, 1)}, room::Play::PackedSeen);
    }
    room->MakeDealer(2);
    room->SetLimits(toResBet(RaisedLimits(betLimitsOf(room->limits()), 100, 400)));
    raised = room->limits();
    room->AddBet(900);
    ReqRound step;
    // Nineteen steps take the counter from 1 to 20.
    for (int i = 1; i < 20; ++i) room->AddPlayerOpt(step);
    room->BeginDealing(2);
    room->SetNextRound();
    room->EndRound();
    ASSERT_EQ(room->round(), 20);
    historyBefore = room->history().size();
    // Kept only to compare addresses. The population step may remove this player during
    // startNextRound, so the pointer must not be dereferenced afterwards.
    const room::Player* first = room->players().front().get();
    startNextRound(g, *room);

    EXPECT_EQ(room->status(), room::RoomStatusWaiting);
    EXPECT_EQ(room->round(), 21);
    EXPECT_EQ(room->pot(), 0);
    EXPECT_EQ(room->turnSeat(), 0);
    EXPECT_EQ(room->limits().ShortDebugString(), raised.ShortDebugString());
    // The one new entry is the marker of the round. Comparing it with a message that has only the
    // round number set shows that it carries no action and no limits.
    ASSERT_EQ(room->history().size(), historyBefore + 1);
    const room::RoundHistory& history = room->history();
    ReqRound onlyRound;
    onlyRound.set_round(21);
    EXPECT_EQ(history.Decode(history.size() - 1).ShortDebugString(), onlyRound.ShortDebugString());
    EXPECT_FALSE(history.CarriesLimits(history.size() - 1));
    for (const auto& p : room->players()) {
      EXPECT_FALSE(p->IsSeen() || p->HadTurn) << p->SitPos;
      EXPECT_TRUE(p->HandCards.empty()) << p->SitPos;
      // The first player deals; nobody does when the population step removed that robot.
      EXPECT_EQ(p->IsDealer, p.get() == first) << p->SitPos;
      // A robot seated by the population step sits this round out packed.
      EXPECT_EQ(p->IsPacked(), p->SitPos != 0 && p->SitPos != 2 && p->SitPos != 4) << p->SitPos;
    }
  });
  EXPECT_TRUE(logs.Contains(fmt::format("Starting round 21 for room {}", room->id())));
  ASSERT_EQ(agent->SentOf<ReqJoinRoom>().size(), 1u);
  EXPECT_EQ(agent->SentOf<ReqJoinRoom>()[0].roominfo().reqplayers_size(),
            static_cast<int>(room->players().size()));

  // The 2 s pause plus the 0.3 s boot delay. Stopping one microsecond short and then adding it
  // pins the boots to exactly 2.3 s.
  Advance(2300ms - 1us);
  EXPECT_TRUE(agent->SentOf<ReqRound>().empty());
  Advance(1us);
  EXPECT_FALSE(agent->SentOf<ReqRound>().empty()) << "no boot 2.3 s after the next round began";
  EXPECT_EQ(agent->SentOf<ReqRound>()[0].resbet().ShortDebugString(), raised.ShortDebugString());
}

// The connected player packs while the cards are still going out: the robots' round is decided at once, and
// the first turn of that round is never announced.
TEST_F(DealingTest, RoundDecidedWhileDealingGetsNoFirstTurn) {
  auto agent = LoggedIn("u1");
  RoomPtr room = Join(agent);
  ASSERT_NE(room, nullptr);
  // Dealing began at 2 s, so the boots are in but the hands, due at 4 s, are not yet dealt.
  Advance(3s);
  PlayerOpt pack;
  pack.set_opt_type(OPT_PACKED);
  enter([&](GameGuard& g) { recvPlayerOptAction(g, *room, 4, pack); });
  ASSERT_EQ(agent->SentOf<ReqResult>().size(), 1u);
  // Runs to just short of 8 s, past 7 s, where the first turn and the end of the dealing were due.
  // The status must still be End afterwards: had the end-of-dealing step run, it would have set
  // the decided round back to Playing.
  Advance(5s - 1us);
  EXPECT_TRUE(agent->SentOf<ReqPlayerAction>().empty());
  EXPECT_EQ(room->status(), room::RoomStatusEnd);
  Advance(1us);
  EXPECT_EQ(agent->SentOf<ReqJoinRoom>().size(), 2u);  // The join's, then the next round's.
  // The new round began at 8 s, so its boots, hands and notices start from 10 s and its first turn
  // falls at 15 s, the last instant of this step.
  Advance(7s);
  EXPECT_EQ(agent->SentOf<ReqPlayerAction>().size(), 1u) << "the next round's first turn";
  EXPECT_EQ(agent->SentOf<ReqResult>().size(), 1u);
}

// Every round the client packs on its first turn; the snapshot of each new round still fits on the wire.
TEST_F(DealingTest, ManyRoundsKeepTheSnapshotWithinTheWireLimit) {
  auto agent = LoggedIn("u1");
  RoomPtr room = Join(agent);
  ASSERT_NE(room, nullptr);
  constexpr int kRounds = 40;
  int32_t lastRound = 0;
  for (int n = 0; n < kRounds; ++n) {
    SCOPED_TRACE(n);
    // Makes the message counts below apply to one round. No turn is lost by it, because the next
    // first turn comes 7 s after the snapshot that ended the previous pass.
    agent->Clear();
    // Waits for the turn in whole seconds and gives up after 60, so a stalled table fails the
    // assertion below instead of looping forever.
    for (int s = 0; s < 60 && agent->SentOf<ReqPlayerAction>().empty(); ++s) Advance(1s);
    ASSERT_FALSE(agent->SentOf<ReqPlayerAction>().empty());
    ASSERT_EQ(agent->SentOf<ReqPlayerAction>()[0].sitpos(), 4);
    PlayerOpt pack;
    pack.set_opt_type(OPT_PACKED);
    enter([&](GameGuard& g) { recvPlayerOptAction(g, *room, 4, pack); });
    ASSERT_EQ(agent->SentOf<ReqResult>().size(), 1u);
    Advance(5s);
    const auto joins = agent->SentOf<ReqJoinRoom>();
    ASSERT_EQ(joins.size(), 1u);
    // The length prefix counts towards the limit along with the body. The snapshot carries round
    // history, so it could outgrow the limit as rounds go by.
    EXPECT_LE(joins[0].ByteSizeLong() + conf::LenMsgLen, conf::MaxMsgLen);
    const ReqRoom& info = joins[0].roominfo();
    EXPECT_GT(info.round(), lastRound);
    lastRound = info.round();
    ASSERT_GT(info.gameround().rounds_size(), 0);
    // The last history entry in the snapshot must be the new round's own marker, so trimming the
    // history may not drop the newest entry.
    EXPECT_EQ(info.gameround().rounds(info.gameround().rounds_size() - 1).round(), info.round());
  }
}

}  // namespace
}  // namespace teen
