/*
 * Drives the broadcast functions against a room with one connected player and robots, then
 * compares what the fake agent received with what the room kept. The fixture's enter supplies the
 * GameGuard that each send needs, and the checks run after it returns. Between them the tests
 * cover who receives a message, what is removed before it leaves, how the round counter and the
 * history advance together, and how much history a snapshot may carry.
 */
#include "game/teen/broadcast.h"

#include <gtest/gtest.h>

#include "conf/conf.h"
#include "game/teen/game_config.h"
#include "game/teen/limits.h"
#include "testing/teen_fixture.h"

namespace teen {
namespace {

using testing_support::Card;
using testing_support::FakeAgent;
using testing_support::TeenFixture;

class BroadcastTest : public TeenFixture {
 protected:
  // The seating order is the list order that later tests rely on: the connected player first, then
  // the robots of seats 0 and 2.
  void SetUp() override {
    r = NewRoom("1");
    Seat(*r, 4, agent);
    Seat(*r, 0);
    Seat(*r, 2);
  }
  // Initialised before SetUp runs, so the agent exists when seat 4 is given to it.
  std::shared_ptr<FakeAgent> agent = LoggedIn("u1");
  RoomPtr r;
};

TEST_F(BroadcastTest, RobotSeenCardsAreClearedBeforeSendingAndRecording) {
  struct Case {
    int32_t sitPos;
    PlayerOptType type;
    bool keepsCards;
  };
  // Only the first row meets both conditions for clearing, a seat other than 4 and OPT_SEEN; the
  // others break one or both and keep their three cards.
  const Case cases[] = {{0, OPT_SEEN, false}, {4, OPT_SEEN, true}, {2, OPT_CHAAL, true}, {4, OPT_SHOW, true}};
  for (const Case& c : cases) {
    // Drops the previous case's message, as the check below expects exactly one.
    agent->Clear();
    const int32_t roundBefore = r->round();
    enter([&](GameGuard& g) {
      ReqRound mg = newRoundMsg(*r, c.sitPos, "someone", c.type);
      for (int i = 1; i <= 3; ++i) *mg.mutable_playeropt()->add_seencards() = room::ToReqCard(Card(0, i));
      SendRoundMsgToAll(g, *r, mg);
    });
    const int expected = c.keepsCards ? 3 : 0;
    auto sent = agent->SentOf<ReqRound>();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].playeropt().seencards_size(), expected) << c.sitPos << " " << c.type;
    // The message carries the round it was built in; the counter moves on only afterwards.
    EXPECT_EQ(sent[0].round(), roundBefore);
    const room::RoundHistory& history = r->history();
    // The newest entry is the last one, and it must hold the same cleared cards as the message
    // sent.
    EXPECT_EQ(history.Decode(history.size() - 1).playeropt().seencards_size(), expected);
    EXPECT_EQ(r->round(), roundBefore + 1);
  }
}

TEST_F(BroadcastTest, RoundCountsAlsoWithoutAConnectedPlayer) {
  RoomPtr robots = NewRoom("1");
  Seat(*robots, 1);
  enter([&](GameGuard& g) {
    for (int i = 0; i < 3; ++i) SendRoundMsgToAll(g, *robots, newRoundMsg(*robots, 1, "robot_1", OPT_CHAAL));
  });
  // The room starts at round 1, so three messages bring it to 4 although nobody received them.
  EXPECT_EQ(robots->round(), 4);
  EXPECT_EQ(robots->history().size(), 3u);
}

TEST_F(BroadcastTest, MessagesReachOnlyPlayersWithAnAgent) {
  auto other = LoggedIn("u2");
  Seat(*r, 3, other);
  r->AddBet(300);
  r->AddBet(200);
  enter([&](GameGuard& g) {
    ReqUserInfo info;
    info.set_userid("u2");
    info.set_points(5);
    SendUserInfoMsg(g, *r, info);
    // No player with an agent has this id, so the second send reaches nobody and u2 still gets a
    // single ReqUserInfo.
    info.set_userid("robot_0");
    SendUserInfoMsg(g, *r, info);
    sendRoomBet(g, *r);
    sendRoomDynamicMsg(g, *r, "tip");
    updateAllPlayerInfo(g, *r);
  });
  EXPECT_EQ(agent->SentTypes(), (std::vector<std::string>{"ReqBet", "ReqRoomTipsMessage", "ReqPlayerList"}));
  EXPECT_EQ(other->SentTypes(),
            (std::vector<std::string>{"ReqUserInfo", "ReqBet", "ReqRoomTipsMessage", "ReqPlayerList"}));
  // The two bets add up: 300 + 200 = 500.
  EXPECT_EQ(agent->SentOf<ReqBet>()[0].betamount(), 500);
  EXPECT_EQ(agent->SentOf<ReqRoomTipsMessage>()[0].msg(), "tip");
  // The list describes robots too: seats 4, 0, 2 and 3 give four entries, though only two players
  // receive it.
  EXPECT_EQ(agent->SentOf<ReqPlayerList>()[0].reqplayers_size(), 4);
}

TEST_F(BroadcastTest, PlayerListCarriesFlagsButNoCards) {
  const room::Player& robot = *r->GetPlayerBySitPos(0);
  r->SetCards(0, {Card(0, 1), Card(0, 2), Card(0, 3)});
  r->See(0);
  // The player is const here, but the data behind its UserData pointer can still be changed.
  robot.UserData->Head_Image = "avatar_07";
  const std::vector<ReqPlayer> list = convertToMsgPlayerList(*r);
  ASSERT_EQ(list.size(), 3u);
  // Seat 0 was filled second, so it is entry 1.
  const ReqPlayer& entry = list[1];
  EXPECT_EQ(entry.id(), robot.Id);
  EXPECT_EQ(entry.handcards_size(), 0);
  EXPECT_TRUE(entry.isseen());
  EXPECT_EQ(entry.avatar(), "avatar_07");
  EXPECT_EQ(entry.nickname(), "Robo0");
  // Every optional field is present, also when false or 0.
  EXPECT_TRUE(entry.has_sitpos() && entry.has_isdealer() && entry.has_ispacked() && entry.has_isshow() &&
              entry.has_canshow() && entry.has_nickname() && entry.has_avatar());
}

TEST_F(BroadcastTest, SnapshotShowsCurrentLimitsAndTheNewestHistoryThatFits) {
  // Robots receive nothing: a robot id longer than the receiver's leaves the snapshot's room unchanged.
  room::Player longId = r->Unseat(2);  // Seat 2, the last in the list.
  longId.Id = "robot_" + std::string(200, '7');
  r->Seat(std::move(longId));
  enter([&](GameGuard& g) {
    for (int i = 0; i < 400; ++i) {
      ReqRound mg = newRoundMsg(*r, i % 2 == 0 ? 4 : 0, i % 2 == 0 ? "u1" : "robot_0", OPT_CHAAL);
      // The amounts run from 200 to 599, so each one tells which message an entry came from.
      mg.mutable_playeropt()->set_bet_amount(200 + i);
      SendRoundMsgToAll(g, *r, mg);
    }
  });
  // Raised only after the messages were recorded, so a minimum of 300 in an entry shows that the
  // limits were filled in when the snapshot was built.
  r->SetLimits(toResBet(RaisedLimits(betLimitsOf(r->limits()), 300, 100000)));
  const ReqJoinRoom join =
      enter([&](GameGuard& g) { return buildJoinRoom(g, *r, *r->GetPlayerBySitPos(4)); });
  EXPECT_LE(join.ByteSizeLong() + conf::LenMsgLen, conf::MaxMsgLen);
  const auto& rounds = join.roominfo().gameround().rounds();
  ASSERT_GT(rounds.size(), 10);
  // At least one entry must be left out, or the index of the next older one below would wrap
  // around.
  ASSERT_LT(rounds.size(), 400);
  // The newest entries, in order, each showing the limits current now.
  for (int i = 0; i < rounds.size(); ++i) {
    // With 100 entries shown, for example, the first carries 200 + 400 - 100 = 500 and the last
    // 599.
    EXPECT_EQ(rounds[i].playeropt().bet_amount(), 200 + 400 - rounds.size() + i);
    EXPECT_EQ(rounds[i].resbet().minblindbet(), 300);
  }
  // The next older entry would not have fitted.
  const room::RoundHistory& history = r->history();
  // With 400 entries recorded and 100 shown, the shown ones start at index 300 and this reads 299.
  // The current limits are then set on it, since a snapshot entry carries them and they add to its
  // size.
  ReqRound olderMsg = history.Decode(history.size() - static_cast<size_t>(rounds.size()) - 1);
  *olderMsg.mutable_resbet() = r->limits();
  // Extends a copy, because the checks at the end still read the original.
  ReqJoinRoom bigger = join;
  *bigger.mutable_roominfo()->mutable_gameround()->add_rounds() = olderMsg;
  EXPECT_GT(bigger.ByteSizeLong() + conf::LenMsgLen, conf::MaxMsgLen);

  EXPECT_EQ(join.userid(), "u1");
  EXPECT_EQ(join.gameid(), "teen_patti");
  EXPECT_EQ(join.roomid(), r->id());
  EXPECT_EQ(join.roominfo().round(), r->round());
  EXPECT_EQ(join.roominfo().betinfo().minblindbet(), 300);
}

}  // namespace
}  // namespace teen
