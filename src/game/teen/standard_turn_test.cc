#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "game/teen/broadcast.h"
#include "game/teen/dispatcher.h"
#include "game/teen/round.h"
#include "testing/teen_fixture.h"

namespace teen {
namespace {

using namespace std::chrono_literals;
using testing_support::Card;
using testing_support::FakeAgent;
using testing_support::TeenFixture;

const room::Hand kFlushStraight = {Card(1, 1), Card(1, 2), Card(1, 3)};
const room::Hand kPair = {Card(0, 13), Card(1, 13), Card(2, 12)};
const room::Hand kSingle = {Card(0, 2), Card(1, 5), Card(3, 9)};
// Equal in every respect but their suits.
const room::Hand kTieA = {Card(0, 2), Card(1, 6), Card(2, 8)};
const room::Hand kTieB = {Card(1, 2), Card(2, 6), Card(3, 8)};
const room::Hand kSevenHigh = {Card(0, 2), Card(1, 4), Card(3, 7)};

// The classic test configurations, then standard ones: "s1" boot 10 (chaal limit 40, no pot limit), "s2"
// boot 10 with a pot limit of 500.
GameConfig mixedConfig() {
  GameConfig config = testing_support::TestGameConfig();
  config.RoomList.push_back(testing_support::StandardConf("s1"));
  config.RoomList.push_back(testing_support::StandardConf("s2", "500"));
  return config;
}

std::vector<std::string> tips(const FakeAgent& a) {
  std::vector<std::string> out;
  for (const auto& t : a.SentOf<ReqRoomTipsMessage>()) out.push_back(t.msg());
  return out;
}

class StandardTurnTest : public TeenFixture {
 protected:
  StandardTurnTest() : TeenFixture(mixedConfig()) {}

  // A standard table in play at stake 10 with the turn at seat 4 and a pot of `pot`: robots with the given
  // seats and hands in list order, then the connected player at seat 4. Everyone has seen when `seen`.
  RoomPtr Table(const std::vector<std::pair<int32_t, room::Hand>>& robots, room::Hand own, bool seen,
                const std::string& confId = "s1", int32_t pot = 50) {
    RoomPtr room = NewRoom(confId);
    enter([&](GameGuard&) {
      const room::Play play = seen ? room::Play::Seen : room::Play::Blind;
      for (const auto& [seat, hand] : robots) Seat(*room, seat, nullptr, hand, play);
      Seat(*room, 4, agent, std::move(own), play);
      PlayingAt(*room, 4);
      room->AddBet(pot);
    });
    return room;
  }

  int64_t Points() { return UserOf(*agent)->Points; }

  std::shared_ptr<FakeAgent> agent = LoggedIn("u1");
};

TEST_F(StandardTurnTest, ARefusedActionIsToldToTheActorAloneAndKeepsItsTimer) {
  RoomPtr room = Table({{0, kPair}, {2, kSingle}}, kSingle, false);
  enter([&](GameGuard& g) { notifyPlayerAction(g, *room, 4, OPT_SELECT); });
  Advance(5s);
  agent->Clear();
  const struct {
    PlayerOptType type;
    int32_t bet;
    std::string reason;
  } cases[] = {
      {OPT_BLIND, 999999, "A blind bet is 10 or 20 now, not 999999."},
      {OPT_BLIND, -50, "A blind bet is 10 or 20 now, not -50."},
      {OPT_CHAAL, 20, "You have not seen your cards: bet with blind, not chaal."},
      {OPT_SHOW, 10, "A show needs exactly two players left; 3 are in."},
      {OPT_AGREESITESHOW, 0, "Nobody has asked you for a side show."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    Act(*room, 4, c.type, c.bet);
    EXPECT_THAT(agent->SentTypes(), ::testing::ElementsAre("ReqRoomTipsMessage"));
    EXPECT_THAT(tips(*agent), ::testing::ElementsAre(c.reason));
    agent->Clear();
  }
  EXPECT_EQ(room->pot(), 50);
  EXPECT_EQ(Points(), 1000);
  EXPECT_EQ(room->turnSeat(), 4);
  EXPECT_EQ(room->round(), 1);  // Nothing joined the history.
  // The time-out armed at the notice still fires 15 s after it.
  EXPECT_EQ(ArmedTimeouts(), 1u);
  Advance(9900ms);
  EXPECT_FALSE(room->GetPlayerBySitPos(4)->IsPacked());
  Advance(200ms);
  EXPECT_TRUE(room->GetPlayerBySitPos(4)->IsPacked());
}

TEST_F(StandardTurnTest, BetsArePaidFromThePointsAndRaiseTheStakeUpToTheChaalLimit) {
  RoomPtr room = Table({{0, kPair}, {2, kSingle}}, kSingle, false);
  // Out of turn nothing happens.
  enter([&](GameGuard&) { PlayingAt(*room, 0); });
  Act(*room, 4, OPT_BLIND, 10);
  EXPECT_THAT(tips(*agent), ::testing::ElementsAre("It is not your turn."));

  // Each bet in its own turn: stake 10 -> 20 (blind 20) -> 40 (chaal 80 after seeing) -> capped.
  const struct {
    PlayerOptType type;
    int32_t bet;
    int64_t stake;
    std::vector<int32_t> limits;  // minBlind, maxBlind, minCheel, maxCheel.
  } steps[] = {
      {OPT_BLIND, 20, 20, {20, 40, 40, 80}},
      {OPT_CHAAL, 80, 40, {40, 40, 80, 80}},
      {OPT_CHAAL, 80, 40, {40, 40, 80, 80}},
  };
  int64_t paid = 0;
  for (const auto& s : steps) {
    SCOPED_TRACE(s.bet);
    enter([&](GameGuard&) { PlayingAt(*room, 4); });
    if (s.type == OPT_CHAAL && !room->GetPlayerBySitPos(4)->IsSeen()) Act(*room, 4, OPT_SEEN);
    agent->Clear();
    Act(*room, 4, s.type, s.bet);
    paid += s.bet;
    EXPECT_EQ(room->stake(), s.stake);
    EXPECT_EQ(Points(), 1000 - paid);
    EXPECT_EQ(room->pot(), 50 + paid);
    const ResBet& b = room->limits();
    EXPECT_EQ((std::vector<int32_t>{b.minblindbet(), b.maxblindbet(), b.mincheelbet(), b.maxcheelbet()}),
              s.limits);
    ASSERT_FALSE(agent->SentOf<ReqUserInfo>().empty());
    EXPECT_EQ(agent->SentOf<ReqUserInfo>().back().points(), 1000 - paid);
  }
  // Just above the cap is refused, and so is a bet the points cannot cover.
  enter([&](GameGuard&) { PlayingAt(*room, 4); });
  agent->Clear();
  Act(*room, 4, OPT_CHAAL, 160);
  UserOf(*agent)->Points = 79;
  Act(*room, 4, OPT_CHAAL, 80);
  EXPECT_THAT(tips(*agent),
              ::testing::ElementsAre("A chaal bet is 80 now, not 160.",
                                     "You do not have enough points: this costs 80 and you have 79."));
}

TEST_F(StandardTurnTest, SeeingIsAllowedFromTheHandStepUntilTheDecision) {
  // Joined at a standard table: the hands are assigned 2 s into the dealing (4 s after the join) and the
  // first turn comes 3 s later.
  RoomPtr room = Join(agent, "s1");
  ASSERT_TRUE(room);
  Advance(3s);
  agent->Clear();
  Act(*room, 4, OPT_SEEN);
  EXPECT_THAT(tips(*agent), ::testing::ElementsAre("Your cards have not been dealt yet."));
  Advance(1500ms);
  ASSERT_EQ(room->status(), room::RoomStatusDealing);
  agent->Clear();
  Act(*room, 4, OPT_SEEN);
  EXPECT_TRUE(room->GetPlayerBySitPos(4)->IsSeen());
  const auto seen = agent->SentOf<ReqRound>();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().playeropt().seencards_size(), 3);
}

TEST_F(StandardTurnTest, ThePotLimitEndsTheRoundWithAShowOfEveryHandStillIn) {
  RoomPtr room = Table({{0, kPair}, {2, kFlushStraight}}, kSingle, true, "s2", 480);
  Act(*room, 4, OPT_CHAAL, 20);  // The pot reaches 500.
  EXPECT_EQ(room->status(), room::RoomStatusEnd);
  const auto results = agent->SentOf<ReqResult>();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].roundsitpos(), 2);
  EXPECT_EQ(results[0].result(), 500);
  std::vector<int32_t> shown;
  for (const ReqRound& r : agent->SentOf<ReqRound>()) {
    if (r.playeropt().opt_type() == OPT_SHOW) shown.push_back(r.roundsitpos());
  }
  EXPECT_THAT(shown, ::testing::ElementsAre(0, 2, 4));
  EXPECT_EQ(Points(), 980);
  // Below the limit the round goes on.
  RoomPtr other = Table({{0, kPair}, {2, kFlushStraight}}, kSingle, true, "s2", 460);
  Act(*other, 4, OPT_CHAAL, 20);
  EXPECT_EQ(other->status(), room::RoomStatusPlaying);
}

TEST_F(StandardTurnTest, ShowWithTwoLeftIsPaidByTheRequesterWhoLosesTies) {
  const struct {
    room::Hand own, robot;
    bool seen;
    int32_t winner;
    int64_t points;
  } cases[] = {
      {kPair, kSingle, false, 4, 1000 - 10 + 60},  // Blind: pays s; wins the pot of 50 + 10.
      {kPair, kSingle, true, 4, 1000 - 20 + 70},   // Seen: pays 2s.
      {kSingle, kPair, true, 0, 1000 - 20},       {kTieA, kTieB, true, 0, 1000 - 20},
      {kTieB, kTieA, true, 0, 1000 - 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.winner);
    agent = LoggedIn("u1");
    RoomPtr room = Table({{0, c.robot}}, c.own, c.seen);
    Act(*room, 4, OPT_SHOW, 777);
    const auto results = agent->SentOf<ReqResult>();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].roundsitpos(), c.winner);
    EXPECT_EQ(Points(), c.points);
    EndRound(*room);
  }
}

// The index of the first message at or after `from` of type M that `pick` accepts; npos when none.
template <typename M, typename Pick>
size_t findSent(const FakeAgent& a, size_t from, Pick pick) {
  const auto& sent = a.Sent();
  for (size_t i = from; i < sent.size(); ++i) {
    if (sent[i]->GetDescriptor() == M::descriptor() && pick(static_cast<const M&>(*sent[i]))) return i;
  }
  return std::string::npos;
}

TEST_F(StandardTurnTest, AShowIsDecidedByTheStandardRankingAndEchoesItsPayment) {
  // Each pair is one the ranking by sums and suits decides the other way round.
  const struct {
    std::string name;
    room::Hand own, robot;
    int32_t winner;
  } cases[] = {
      {"A-2-3 over 7-8-10", {Card(1, 1), Card(3, 3), Card(0, 2)}, {Card(0, 7), Card(3, 8), Card(3, 10)}, 4},
      {"5-6-7 over Q-6-3 of one suit",
       {Card(1, 6), Card(2, 5), Card(2, 7)},
       {Card(3, 12), Card(3, 6), Card(1, 3)},
       4},
      {"tens over sixes", {Card(0, 10), Card(1, 10), Card(3, 2)}, {Card(0, 6), Card(1, 6), Card(3, 13)}, 4},
      {"aces over kings", {Card(0, 1), Card(1, 1), Card(2, 8)}, {Card(1, 13), Card(2, 13), Card(3, 9)}, 4},
      {"J-10-3 under A-8-4", {Card(3, 11), Card(2, 3), Card(0, 10)}, {Card(2, 4), Card(2, 1), Card(3, 8)}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    agent = LoggedIn("u1");
    RoomPtr room = Table({{0, c.robot}}, c.own, true);
    agent->Clear();
    Act(*room, 4, OPT_SHOW);
    const auto results = agent->SentOf<ReqResult>();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].roundsitpos(), c.winner);
    EXPECT_EQ(results[0].decidedby(), "show");
    EXPECT_THAT(results[0].winners(), ::testing::ElementsAre(c.winner));
    EXPECT_EQ(Points(), c.winner == 4 ? 1000 - 20 + 70 : 1000 - 20);
    // The requester's reveal carries the 2s it paid, and its points follow it, with the room.
    const size_t reveal =
        findSent<ReqRound>(*agent, 0, [](const ReqRound& r) { return r.roundsitpos() == 4; });
    ASSERT_NE(reveal, std::string::npos);
    EXPECT_EQ(agent->SentOf<ReqRound>().back().playeropt().opt_type(), OPT_SHOW);
    EXPECT_EQ(static_cast<const ReqRound&>(*agent->Sent()[reveal]).playeropt().bet_amount(), 20);
    ASSERT_LT(reveal + 1, agent->Sent().size());
    const auto* info = dynamic_cast<const ReqUserInfo*>(agent->Sent()[reveal + 1].get());
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->points(), 980);
    EXPECT_EQ(info->roomid(), room->id());
    EndRound(*room);
  }
}

TEST_F(StandardTurnTest, EqualBestHandsShareThePotAtThePotLimit) {
  // The chaal of 20 takes the pot to 501: two equal hands share it, the odd point to the first winner from
  // the dealer.
  const struct {
    int32_t dealer;
    std::vector<int32_t> winners;
    int64_t points;
  } cases[] = {
      {0, {2, 4}, 1000 - 20 + 250},
      {4, {4, 2}, 1000 - 20 + 251},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dealer);
    agent = LoggedIn("u1");
    RoomPtr room = Table({{0, kSevenHigh}, {2, kTieA}}, kTieB, true, "s2", 481);
    enter([&](GameGuard&) { room->MakeDealer(c.dealer); });
    agent->Clear();
    Act(*room, 4, OPT_CHAAL, 20);
    const auto results = agent->SentOf<ReqResult>();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].roundsitpos(), c.winners.front());
    EXPECT_EQ(results[0].result(), 501);
    EXPECT_EQ(results[0].decidedby(), "pot limit");
    EXPECT_THAT(results[0].winners(), ::testing::ElementsAreArray(c.winners));
    EXPECT_EQ(Points(), c.points);
    ASSERT_FALSE(agent->SentOf<ReqUserInfo>().empty());
    EXPECT_EQ(agent->SentOf<ReqUserInfo>().back().points(), c.points);
    EndRound(*room);
  }
}

TEST_F(StandardTurnTest, APackIsAnnouncedBeforeWhatItDecides) {
  const struct {
    std::string name;
    std::vector<std::pair<int32_t, room::Hand>> robots;
    std::string decidedBy;
  } cases[] = {
      {"one robot left in", {{0, kPair}}, "last one in"},
      {"only robots left in", {{0, kPair}, {2, kSingle}}, "show"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    agent = LoggedIn("u1");
    RoomPtr room = Table(c.robots, kSingle, false);
    agent->Clear();
    Act(*room, 4, OPT_PACKED);
    const size_t pack = findSent<ReqRound>(*agent, 0, [](const ReqRound& r) {
      return r.roundsitpos() == 4 && r.playeropt().opt_type() == OPT_PACKED;
    });
    const size_t result = findSent<ReqResult>(*agent, 0, [](const ReqResult&) { return true; });
    ASSERT_NE(pack, std::string::npos);
    ASSERT_NE(result, std::string::npos);
    EXPECT_LT(pack, result);
    EXPECT_EQ(agent->SentOf<ReqResult>()[0].decidedby(), c.decidedBy);
    EndRound(*room);
  }
}

TEST_F(StandardTurnTest, BetEchoesCarryTheAmountAndTurnNoticesTheTimeLeft) {
  const struct {
    std::string name;
    PlayerOptType type;
    int32_t bet;
    int32_t paid;
  } cases[] = {
      {"blind", OPT_BLIND, 20, 20},
      {"chaal", OPT_CHAAL, 40, 40},
      {"side show", OPT_SITESHOW, 0, 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    agent = LoggedIn("u1");
    RoomPtr room = Table({{0, kPair}, {2, kSingle}}, kSingle, c.type != OPT_BLIND);
    enter([&](GameGuard& g) { notifyPlayerAction(g, *room, 4, OPT_SELECT); });
    const auto notices = agent->SentOf<ReqPlayerAction>();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].msleft(), 15000);
    agent->Clear();
    Act(*room, 4, c.type, c.bet);
    const size_t echo = findSent<ReqRound>(*agent, 0, [&](const ReqRound& r) {
      return r.roundsitpos() == 4 && r.playeropt().opt_type() == c.type;
    });
    ASSERT_NE(echo, std::string::npos);
    EXPECT_EQ(static_cast<const ReqRound&>(*agent->Sent()[echo]).playeropt().bet_amount(), c.paid);
    ASSERT_LT(echo + 1, agent->Sent().size());
    const auto* info = dynamic_cast<const ReqUserInfo*>(agent->Sent()[echo + 1].get());
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->points(), 1000 - c.paid);
    EXPECT_EQ(info->roomid(), room->id());
    EndRound(*room);
  }
}

TEST_F(StandardTurnTest, SideShowAsksThePreviousSeenPlayerAndTheWorseHandPacks) {
  const struct {
    std::string name;
    room::Hand requester, asked;
    PlayerOptType answer;
    int32_t packs;  // -1: nobody.
  } cases[] = {
      {"requester stronger", kPair, kSingle, OPT_AGREESITESHOW, 4},
      {"requester weaker", kSingle, kPair, OPT_AGREESITESHOW, 0},
      {"equal hands", kTieA, kTieB, OPT_AGREESITESHOW, 0},
      {"refused", kPair, kSingle, OPT_REFUSESITESHOW, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    agent = LoggedIn("u1");
    // Seat 0 (a robot) asks: its previous player, round the table, is seat 4.
    RoomPtr room = Table({{0, c.requester}, {2, kFlushStraight}}, c.asked, true);
    enter([&](GameGuard&) { PlayingAt(*room, 0); });
    agent->Clear();
    PlayerOpt ask;
    ask.set_opt_type(OPT_SITESHOW);
    enter([&](GameGuard& g) { recvPlayerOptAction(g, *room, 0, ask); });
    const auto requests = agent->SentOf<SiteShowRequest>();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].initiatorsitpos(), 0);
    EXPECT_EQ(requests[0].opponentsitpos(), 4);
    EXPECT_EQ(room->pot(), 70);      // The requester paid 2s from the house.
    EXPECT_EQ(ArmedTimeouts(), 1u);  // The asked player's think time.
    Act(*room, 4, c.answer);
    EXPECT_EQ(ArmedTimeouts(), 0u);
    for (int32_t seat : {0, 2, 4})
      EXPECT_EQ(room->GetPlayerBySitPos(seat)->IsPacked(), seat == c.packs) << seat;
    // The turn passes on from the requester (to seat 2, or to the end of the round when seat 4 packed).
    EXPECT_EQ(room->turnSeat(), c.packs == 4 ? room->turnSeat() : 2);
    EndRound(*room);
  }
}

TEST_F(StandardTurnTest, SideShowRefusalsAndAnAnswerThatNeverComes) {
  // The previous player of seat 4 is seat 2, which is blind: refused, and seat 0 is not asked instead.
  RoomPtr room = Table({{0, kPair}, {2, kSingle}}, kSingle, true);
  enter([&](GameGuard&) { SetPlay(*room, 2, room::Play::Blind); });
  Act(*room, 4, OPT_SITESHOW);
  EXPECT_THAT(tips(*agent), ::testing::ElementsAre(
                                "The previous player, at seat 2, has not seen its cards: no side show."));
  EXPECT_EQ(room->pot(), 50);
  EndRound(*room);

  // A connected player asked who does not answer within its think time refuses.
  agent = LoggedIn("u1");
  room = Table({{0, kPair}, {2, kSingle}}, kSingle, true);
  enter([&](GameGuard& g) {
    PlayingAt(*room, 0);
    PlayerOpt ask;
    ask.set_opt_type(OPT_SITESHOW);
    recvPlayerOptAction(g, *room, 0, ask);
  });
  Advance(14900ms);
  EXPECT_TRUE(room->pendingSideShow().has_value());
  Advance(200ms);
  EXPECT_FALSE(room->pendingSideShow().has_value());
  EXPECT_EQ(room->turnSeat(), 2);
  EXPECT_FALSE(room->GetPlayerBySitPos(4)->IsPacked());
}

TEST_F(StandardTurnTest, RobotsAnswerASideShowByTheirHandAfterTheirDelay) {
  int agreed = 0;
  int refused = 0;
  for (const auto& robotHand : {kFlushStraight, kSingle}) {
    for (int i = 0; i < 5; ++i) {
      agent = LoggedIn("u1");
      RoomPtr room = Table({{0, kPair}, {2, robotHand}}, kPair, true);
      Act(*room, 4, OPT_SITESHOW);
      EXPECT_EQ(Points(), 980);
      Advance(1900ms);
      EXPECT_TRUE(room->pendingSideShow().has_value());
      Advance(4200ms);
      EXPECT_FALSE(room->pendingSideShow().has_value());
      for (const ReqRound& r : agent->SentOf<ReqRound>()) {
        if (r.roundsitpos() != 2) continue;
        agreed += r.playeropt().opt_type() == OPT_AGREESITESHOW ? 1 : 0;
        refused += r.playeropt().opt_type() == OPT_REFUSESITESHOW ? 1 : 0;
      }
      EndRound(*room);
    }
  }
  // A flush straight always accepts (both of its hands are then shown), the weakest singles refuse.
  EXPECT_EQ(agreed, 5);
  EXPECT_EQ(refused, 5);
}

TEST_F(StandardTurnTest, APlayerWhoCannotPayTheBootIsTakenOffAndTheTableRetired) {
  RoomPtr room = Join(agent, "s1");
  ASSERT_TRUE(room);
  UserOf(*agent)->Points = 9;
  Advance(3s);
  const auto leaves = agent->SentOf<ReqLeaveRoom>();
  ASSERT_EQ(leaves.size(), 1u);
  EXPECT_EQ(leaves[0].leavereason(), "Not enough points to pay the boot of 10: you have 9.");
  EXPECT_EQ(leaves[0].userid(), "u1");
  EXPECT_TRUE(room->retired());
  EXPECT_EQ(room->GetPlayerBySitPos(4), nullptr);
  EXPECT_EQ(Points(), 9);
  EXPECT_EQ(UserOf(*agent)->Room_id, "0");
  agent->Clear();
  Advance(60s);
  EXPECT_TRUE(agent->Sent().empty());
}

// A connected player that plays every round by `strategy` at a standard table for `rounds` rounds. Its
// points are checked against what it paid and won at every ReqUserInfo.
struct Outcome {
  int rounds = 0;
  int wins = 0;
  int64_t paid = 0;
  int64_t won = 0;
  std::map<std::string, int> robotMoves;  // "玩家…选择了…" of the robots, by action.
};

class StandardRoundsTest : public StandardTurnTest {
 protected:
  enum class Strategy { AlwaysPack, AlwaysChaal, TryEverything };

  Outcome Play(Strategy strategy, int rounds, int64_t points) {
    agent = LoggedIn("u1", points);
    Outcome out;
    RoomPtr room = Join(agent, "s2");
    EXPECT_TRUE(room);
    int64_t lastInfo = points;
    size_t read = 0;
    for (int step = 0; step < 100000 && out.rounds < rounds && !room->retired(); ++step) {
      Advance(100ms);
      const auto sent = agent->Sent();
      for (; read < sent.size(); ++read) {
        const auto& m = *sent[read];
        if (const auto* r = dynamic_cast<const ReqRound*>(&m)) {
          if (r->roundsitpos() == 4 && r->playeropt().opt_type() == OPT_ANTE) out.paid += 10;
        } else if (const auto* res = dynamic_cast<const ReqResult*>(&m)) {
          ++out.rounds;
          if (res->roundsitpos() == 4) {
            ++out.wins;
            out.won += res->result();
          }
        } else if (const auto* info = dynamic_cast<const ReqUserInfo*>(&m)) {
          lastInfo = info->points();
        } else if (const auto* tip = dynamic_cast<const ReqRoomTipsMessage*>(&m)) {
          const std::string& t = tip->msg();
          const size_t at = t.find("选择了");
          if (at != std::string::npos && t.find("nick_u1") == std::string::npos)
            ++out.robotMoves[t.substr(at + 9)];
        } else if (const auto* action = dynamic_cast<const ReqPlayerAction*>(&m)) {
          // Between rounds and at every turn of its own, the points are what it paid and won, and the last
          // ReqUserInfo told it so.
          EXPECT_EQ(Points(), points - out.paid + out.won) << "round " << out.rounds;
          EXPECT_EQ(lastInfo, Points()) << "round " << out.rounds;
          if (action->sitpos() == 4) play(*room, strategy, out);
        } else if (dynamic_cast<const SiteShowRequest*>(&m) != nullptr) {
          Act(*room, 4, out.rounds % 2 == 0 ? OPT_AGREESITESHOW : OPT_REFUSESITESHOW);
        }
      }
    }
    EXPECT_EQ(Points(), points - out.paid + out.won);
    return out;
  }

 private:
  // Tries the actions in order until one is accepted (a refusal is a tip that is not an announcement).
  void play(room::Room& room, Strategy strategy, Outcome& out) {
    const room::Player& me = *room.GetPlayerBySitPos(4);
    if (strategy == Strategy::AlwaysPack) {
      Act(room, 4, OPT_PACKED);
      return;
    }
    if (strategy == Strategy::TryEverything && !me.IsSeen()) Act(room, 4, OPT_SEEN);
    const StakeAmounts a = AmountsAt(room.stake(), 40);
    std::vector<std::pair<PlayerOptType, int64_t>> tries;
    if (strategy == Strategy::TryEverything) {
      tries = {{OPT_SITESHOW, 2 * room.stake()},
               {OPT_SHOW, 2 * room.stake()},
               {OPT_BLIND, a.BlindMin},
               {OPT_CHAAL, a.SeenMax}};
    }
    tries.emplace_back(me.IsSeen() ? OPT_CHAAL : OPT_BLIND, me.IsSeen() ? a.SeenMin : a.BlindMin);
    for (const auto& [type, amount] : tries) {
      // What it paid is what the pot gained: a show or a pot limit may settle the round (and pay it) at once.
      const int32_t potBefore = room.pot();
      const size_t sentBefore = agent->Sent().size();
      Act(room, 4, type, static_cast<int32_t>(amount));
      const auto sent = agent->Sent();
      const bool refused =
          sent.size() == sentBefore + 1 && dynamic_cast<const ReqRoomTipsMessage*>(sent.back().get());
      if (refused) continue;
      out.paid += room.pot() - potBefore;
      return;
    }
  }
};

TEST_F(StandardRoundsTest, APlayerWhoAlwaysPacksLosesExactlyItsBoots) {
  Outcome out = Play(Strategy::AlwaysPack, 30, 1000);
  EXPECT_EQ(out.rounds, 30);
  EXPECT_EQ(out.wins, 0);
  EXPECT_EQ(out.paid, 300);
  EXPECT_EQ(Points(), 700);
}

TEST_F(StandardRoundsTest, APlayerWhoAlwaysChaalsWinsSomeAndLosesSomeAgainstRobotsThatPlay) {
  Outcome out = Play(Strategy::AlwaysChaal, 40, 100000);
  EXPECT_EQ(out.rounds, 40);
  EXPECT_GT(out.wins, 0);
  EXPECT_LT(out.wins, out.rounds);
  EXPECT_GT(out.robotMoves["OPT_PACKED"], 0);
  EXPECT_GT(out.robotMoves["OPT_SHOW"], 0);
  EXPECT_GT(out.robotMoves["OPT_CHAAL"], 0);
  EXPECT_GT(out.robotMoves["OPT_BLIND"], 0);
  EXPECT_GT(out.robotMoves["OPT_SEEN"], 0);
}

TEST_F(StandardRoundsTest, EveryActionTriedKeepsThePointsAndThePotConsistent) {
  Outcome out = Play(Strategy::TryEverything, 40, 100000);
  EXPECT_EQ(out.rounds, 40);
  EXPECT_GT(out.robotMoves["OPT_AGREESITESHOW"] + out.robotMoves["OPT_REFUSESITESHOW"], 0);
  EXPECT_GT(out.robotMoves["OPT_SITESHOW"], 0);
}

// What the connected player at a classic table of `config` receives in two minutes of seeded play, in which
// it blinds 100 on every turn of its own, with the ids (made from the clock) left out.
class ClassicWorld : public TeenFixture {
 public:
  explicit ClassicWorld(GameConfig c) : TeenFixture(std::move(c)) {}
  void TestBody() override {}

  std::vector<std::string> Transcript() {
    auto agent = LoggedIn("u1");
    RoomPtr room = Join(agent, "1");
    std::vector<std::string> out;
    size_t read = 0;
    for (int step = 0; step < 1200; ++step) {
      Advance(100ms);
      const auto sent = agent->Sent();
      for (; read < sent.size(); ++read) {
        std::unique_ptr<google::protobuf::Message> m(sent[read]->New());
        m->CopyFrom(*sent[read]);
        if (auto* r = dynamic_cast<ReqRound*>(m.get())) r->clear_userid();
        if (auto* j = dynamic_cast<ReqJoinRoom*>(m.get())) j->Clear();
        if (auto* l = dynamic_cast<ReqPlayerList*>(m.get())) l->Clear();
        out.push_back(m->GetTypeName() + " " + m->ShortDebugString());
        if (const auto* a = dynamic_cast<const ReqPlayerAction*>(sent[read].get()); a && a->sitpos() == 4) {
          Act(*room, 4, OPT_BLIND, 100);
        }
      }
    }
    return out;
  }
};

std::vector<std::string> classicTranscript(GameConfig config) {
  return ClassicWorld(std::move(config)).Transcript();
}

TEST(StandardBesideClassicTest, AClassicTableNextToStandardOnesPlaysAsBefore) {
  const std::vector<std::string> alone = classicTranscript(testing_support::TestGameConfig());
  const std::vector<std::string> mixed = classicTranscript(mixedConfig());
  EXPECT_GT(alone.size(), 100u);
  EXPECT_EQ(alone, mixed);
}

}  // namespace
}  // namespace teen
