// Tables people share: who sits where, sitting a round out, leaving and being stood up, and what each
// person is told.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>

#include "game/teen/broadcast.h"
#include "game/teen/dispatcher.h"
#include "game/teen/join.h"
#include "game/teen/round.h"
#include "game/teen/seat_resume.h"
#include "testing/teen_fixture.h"

namespace teen {
namespace {

using testing_support::FakeAgent;
using testing_support::TeenFixture;

// The test configuration plus a table configuration "p" that differs from the standard one only in
// its shared seating. Configuration "1" stays solo, so both kinds can be played side by side.
GameConfig sharedConfig() {
  GameConfig config = testing_support::TestGameConfig();
  TeenPattiRoom r = testing_support::StandardConf("p");
  r.Seats = Seating::Shared;
  config.RoomList.push_back(r);
  return config;
}

// Runs a game that offers solo and shared tables. The helpers mostly go in through the event
// handlers and the fixture's clock, and the tests judge the outcome by the room's state and the
// messages each FakeAgent received.
class SharedTableTest : public TeenFixture {
 protected:
  SharedTableTest() : TeenFixture(sharedConfig()) {}

  // Advances the clock a second at a time until `done` holds (at most `limit`).
  bool AdvanceUntil(const std::function<bool()>& done,
                    std::chrono::seconds limit = std::chrono::seconds(300)) {
    for (auto t = std::chrono::seconds(0); t < limit; t += std::chrono::seconds(1)) {
      if (done()) return true;
      Advance(std::chrono::seconds(1));
    }
    // The last step may be the one that brought the condition about, so it is asked once more.
    return done();
  }

  void Leave(const std::shared_ptr<FakeAgent>& agent, const RoomPtr& r) {
    enter([&](GameGuard& g) { LeaveTeenPattiRoom(g, r->id(), UserOf(*agent)->Id); });
  }

  // Runs the clock until the next round of the table that `watcher` sits at is being played (every new
  // round brings each person a fresh snapshot).
  bool UntilNextRoundIsPlayed(const RoomPtr& r, const FakeAgent& watcher) {
    // Status alone would be true at once if a round is already being played; the growing count of
    // snapshots makes the wait run on to the next round. The watcher's messages must not be
    // cleared meanwhile.
    const size_t snapshots = watcher.SentOf<ReqJoinRoom>().size();
    return AdvanceUntil([&] {
      return watcher.SentOf<ReqJoinRoom>().size() > snapshots && r->status() == room::RoomStatusPlaying;
    });
  }

  // A ResCreateTable of the agent's user: the table its join answer names, or null.
  RoomPtr Create(const std::shared_ptr<FakeAgent>& agent, const std::string& confId = "p") {
    auto req = std::make_shared<ResCreateTable>();
    req->set_userid(UserOf(*agent)->Id);
    req->set_confid(confId);
    req->set_gameid(events::TeenPattiGameId);
    const events::Event event{events::EventCreateTeenPattiTable, req, agent};
    return enter([&](GameGuard& g) -> RoomPtr {
      handleEvent(g, event);
      // The table is found through the room id in the user's record after the event. After a
      // refusal that id names no room, and the result is null.
      return g.game().FindRoom(g, UserOf(*agent)->Room_id);
    });
  }

  // A ResJoinRoom by code: the leave reason of a refusal ("" when the join was answered with a snapshot).
  std::string JoinByCode(const std::shared_ptr<FakeAgent>& agent, const std::string& code) {
    auto req = std::make_shared<ResJoinRoom>();
    req->set_userid(UserOf(*agent)->Id);
    req->set_code(code);
    req->set_gameid(events::TeenPattiGameId);
    // Drops earlier messages, so that the first refusal or snapshot found afterwards belongs to
    // this join.
    agent->Clear();
    enter([&](GameGuard& g) { handleEvent(g, events::Event{events::EventJoinTeenPattiRoom, req, agent}); });
    const auto refusals = agent->SentOf<ReqLeaveRoom>();
    return refusals.empty() ? "" : refusals[0].leavereason();
  }

  // Looks only at the seated players, so somebody still waiting for a seat is not found. The
  // pointer is good only while that player keeps the seat; look it up again after a round change.
  static const room::Player* PlayerOf(const room::Room& r, const std::string& id) {
    for (const auto& p : r.players()) {
      if (p->Id == id) return p.get();
    }
    return nullptr;
  }
};

TEST_F(SharedTableTest, PeopleJoiningBeforeTheDealMeetAtOneTableAndRobotsGiveWay) {
  auto a = LoggedIn("a");
  RoomPtr r = Join(a, "p");
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->shared());
  EXPECT_EQ(r->players().size(), 5u);
  // The room was empty when the person came, so the lowest seat was 0; the robots then filled
  // seats 1 to 4.
  EXPECT_EQ(PlayerOf(*r, "a")->SitPos, 0) << "the first free seat";

  auto b = LoggedIn("b");
  a->Clear();
  // No round is being played yet, so the robot on seat 4 leaves at once and the count stays at 5 -
  // 1 + 1 = 5.
  EXPECT_EQ(Join(b, "p"), r);
  EXPECT_EQ(r->players().size(), 5u) << "the robot at the highest seat gave its seat";
  EXPECT_EQ(r->People(), 2);
  EXPECT_EQ(PlayerOf(*r, "b")->SitPos, 4);

  const auto joins = b->SentOf<ReqJoinRoom>();
  ASSERT_EQ(joins.size(), 1u);
  EXPECT_EQ(joins[0].sitpos(), 4);
  EXPECT_EQ(joins[0].roomid(), r->id());
  // Only the newcomer gets the snapshot.
  EXPECT_TRUE(a->SentOf<ReqJoinRoom>().empty());
  const auto lists = a->SentOf<ReqPlayerList>();
  ASSERT_EQ(lists.size(), 1u) << "the others learn of the newcomer from the player list";
  EXPECT_EQ(lists[0].roomid(), r->id());
  std::set<std::string> people;
  for (const ReqPlayer& p : lists[0].reqplayers()) {
    ASSERT_TRUE(p.has_isperson());
    if (p.isperson()) people.insert(p.id());
  }
  EXPECT_EQ(people, (std::set<std::string>{"a", "b"}));

  // The same person never gets a second seat at the table: a third join opens another one.
  EXPECT_NE(Join(a, "p"), r);
}

TEST_F(SharedTableTest, APersonJoiningDuringARoundSitsItOutAndIsDealtInAtTheNext) {
  auto a = LoggedIn("a");
  RoomPtr r = Join(a, "p");
  // The next round keeps one seat free for a person: four players, three of them robots.
  ASSERT_TRUE(UntilNextRoundIsPlayed(r, *a));
  EXPECT_EQ(r->players().size(), 4u);

  auto b = LoggedIn("b");
  // There is a free seat, so the person sits down at once, in state Out, and does not go on the
  // waiting list.
  ASSERT_EQ(Join(b, "p"), r);
  const room::Player* seated = PlayerOf(*r, "b");
  ASSERT_NE(seated, nullptr);
  EXPECT_EQ(seated->State, room::Play::Out);
  EXPECT_TRUE(seated->HandCards.empty());
  const auto joins = b->SentOf<ReqJoinRoom>();
  ASSERT_EQ(joins.size(), 1u);
  EXPECT_EQ(joins[0].roominfo().status(), room::RoomStatusPlaying) << "the snapshot shows the round";

  ASSERT_TRUE(UntilNextRoundIsPlayed(r, *a));
  // Looked up afresh, since the earlier pointer may not outlive the change of rounds.
  seated = PlayerOf(*r, "b");
  ASSERT_NE(seated, nullptr);
  EXPECT_EQ(seated->HandCards.size(), 3u) << "dealt in at the next round";
}

// At a table whose seats are all held while a round is played, a newcomer takes a robot's seat from the next
// round on and hears the table meanwhile; nobody opens a table of their own for want of a free seat.
TEST_F(SharedTableTest, APersonWaitsForARobotsSeatUntilTheNextRound) {
  auto a = LoggedIn("a");
  RoomPtr r = Join(a, "p");
  // This is the first round, before any reseating has freed a seat, so every newcomer has to wait
  // for a robot.
  ASSERT_TRUE(AdvanceUntil([&] { return r->status() == room::RoomStatusPlaying; }));
  ASSERT_EQ(r->players().size(), 5u);
  auto b = LoggedIn("b");
  auto c = LoggedIn("c");
  ASSERT_EQ(Join(b, "p"), r);
  ASSERT_EQ(Join(c, "p"), r);
  ASSERT_EQ(r->waiting().size(), 2u);
  const int32_t bSeat = b->SentOf<ReqJoinRoom>().at(0).sitpos();
  // The robot on seat 4 is passed over once b is on the waiting list for it, so c gets the next
  // one down.
  const int32_t cSeat = c->SentOf<ReqJoinRoom>().at(0).sitpos();
  EXPECT_EQ(bSeat, 4);
  EXPECT_EQ(cSeat, 3) << "each waits for a robot's seat of its own";
  EXPECT_TRUE(r->GetPlayerBySitPos(bSeat)->IsRobot()) << "the robot plays its round out";
  // One person seated and two waiting: People counts both lists.
  EXPECT_EQ(r->People(), 3);
  auto d = LoggedIn("d");
  auto e = LoggedIn("e");
  ASSERT_EQ(Join(d, "p"), r);
  ASSERT_EQ(Join(e, "p"), r);
  // Here d and e have spoken for the robots on seats 2 and 1, and a holds seat 0. No robot is left
  // to give way, so the sixth person is sent to another table.
  EXPECT_NE(Join(LoggedIn("f"), "p"), r) << "five people fill the table";

  ASSERT_TRUE(UntilNextRoundIsPlayed(r, *a));
  EXPECT_TRUE(r->waiting().empty());
  // With five people the number of robots wanted is max(0, 4 - 5) = 0, so no robot returns.
  EXPECT_EQ(r->People(), 5);
  for (const auto& p : r->players()) {
    EXPECT_FALSE(p->IsRobot()) << p->SitPos;
    EXPECT_EQ(p->HandCards.size(), 3u) << p->Id;
  }
  // The seat named in the first snapshot is the one the person really gets.
  EXPECT_EQ(PlayerOf(*r, "b")->SitPos, bSeat);
  EXPECT_FALSE(b->SentOf<ReqDealCard>().empty()) << "a waiting person hears the table";
}

TEST_F(SharedTableTest, LeavingDuringARoundPacksThePersonAndTheRoundGoesOn) {
  auto a = LoggedIn("a");
  auto b = LoggedIn("b");
  RoomPtr r = Join(a, "p");
  ASSERT_EQ(Join(b, "p"), r);
  ASSERT_TRUE(AdvanceUntil([&] { return r->status() == room::RoomStatusPlaying; }));
  // Read before b leaves, to show that leaving takes nothing out of the pot.
  const int64_t pot = r->pot();
  a->Clear();

  Leave(b, r);
  EXPECT_EQ(PlayerOf(*r, "b"), nullptr);
  EXPECT_FALSE(r->retired());
  EXPECT_EQ(r->status(), room::RoomStatusPlaying);
  EXPECT_EQ(r->pot(), pot) << "the bets stay in the pot";
  const auto rounds = a->SentOf<ReqRound>();
  ASSERT_FALSE(rounds.empty());
  // The people who stay hear of the departure as a pack made by b, the first round message since
  // the clearing above.
  EXPECT_EQ(rounds[0].playeropt().opt_type(), OPT_PACKED);
  EXPECT_EQ(rounds[0].userid(), "b");
  EXPECT_EQ(rounds[0].roomid(), r->id());

  // With a gone nobody at the table is connected, so takeOffTable retires it although robots are
  // still seated.
  Leave(a, r);
  EXPECT_TRUE(r->retired()) << "robots alone keep no table";
}

TEST_F(SharedTableTest, SeenCardsGoToTheirOwnerOnlyAndNoSnapshotCarriesThem) {
  auto a = LoggedIn("a");
  auto b = LoggedIn("b");
  RoomPtr r = Join(a, "p");
  ASSERT_EQ(Join(b, "p"), r);
  ASSERT_TRUE(AdvanceUntil([&] { return r->status() == room::RoomStatusPlaying; }));
  a->Clear();
  b->Clear();

  // One act is sent to both people in two forms: the owner's copy carries the three cards, the
  // other only tells that the cards were seen.
  Act(*r, PlayerOf(*r, "a")->SitPos, OPT_SEEN);
  const auto own = a->SentOf<ReqRound>();
  const auto other = b->SentOf<ReqRound>();
  ASSERT_EQ(own.size(), 1u);
  ASSERT_EQ(other.size(), 1u);
  EXPECT_EQ(own[0].playeropt().seencards_size(), 3);
  EXPECT_EQ(other[0].playeropt().opt_type(), OPT_SEEN);
  EXPECT_EQ(other[0].playeropt().seencards_size(), 0);
  // The snapshot repeats the round's messages, so the cards must be kept out of those as well, or
  // anyone joining later could read them.
  const ReqRoom snapshot = enter([&](GameGuard& g) { return buildRoom(g, *r); });
  for (const ReqRound& m : snapshot.gameround().rounds()) EXPECT_EQ(m.playeropt().seencards_size(), 0);
}

TEST_F(SharedTableTest, ThreeTurnsMissedInARowStandAPersonUp) {
  auto a = LoggedIn("a");
  auto b = LoggedIn("b");
  RoomPtr r = Join(a, "p");
  ASSERT_EQ(Join(b, "p"), r);
  // Only a acts (a pack on every turn, which counts as taking part); b lets every turn go by.
  const auto standing = [&] { return !b->SentOf<ReqLeaveRoom>().empty(); };
  // The bound ends the loop if b is never stood up; the checks below then fail instead of the test
  // hanging.
  for (int guard = 0; guard < 400 && !standing(); ++guard) {
    // Looked up on each pass, because the list of players can change between rounds.
    const room::Player* pa = PlayerOf(*r, "a");
    if (r->status() == room::RoomStatusPlaying && pa != nullptr && r->turnSeat() == pa->SitPos &&
        !pa->IsPacked()) {
      Act(*r, pa->SitPos, OPT_PACKED);
    }
    Advance(std::chrono::seconds(1));
  }
  const auto leaves = b->SentOf<ReqLeaveRoom>();
  ASSERT_EQ(leaves.size(), 1u);
  EXPECT_EQ(leaves[0].leavereason(), "missed 3 turns in a row");
  EXPECT_EQ(leaves[0].roomid(), r->id());
  // Packing is an answer to the turn, so a collects no missed turns while b reaches three.
  EXPECT_EQ(PlayerOf(*r, "a")->MissedTurns, 0);
  const room::Player* stood = PlayerOf(*r, "b");
  ASSERT_NE(stood, nullptr) << "the seat frees only when the next round begins";
  EXPECT_TRUE(stood->StoodUp);
  EXPECT_FALSE(stood->Agent);
  EXPECT_EQ(r->Reconnect(*UserOf(*b), b), nullptr) << "a login gets no seat back once it is stood up";
  // Cleared so that any message found after the next round would have been sent to somebody who no
  // longer belongs to the table.
  b->Clear();
  ASSERT_TRUE(UntilNextRoundIsPlayed(r, *a));
  // The start of the round is where TakeStoodUp removes the player and frees the seat.
  EXPECT_EQ(PlayerOf(*r, "b"), nullptr);
  EXPECT_TRUE(b->Sent().empty()) << "a person stood up hears no more of the table";
  EXPECT_FALSE(r->retired());
}

TEST_F(SharedTableTest, ASoloConfigurationBesideASharedOneStillSeatsOnePersonAtSeatFour) {
  auto a = LoggedIn("a");
  auto b = LoggedIn("b");
  RoomPtr ra = Join(a, "1");
  // The same configuration is joined twice, and with solo seating that must give two rooms.
  RoomPtr rb = Join(b, "1");
  ASSERT_TRUE(ra && rb);
  EXPECT_NE(ra, rb);
  EXPECT_FALSE(ra->shared());
  EXPECT_EQ(PlayerOf(*ra, "a")->SitPos, room::SelfSitPos);
  const auto joins = a->SentOf<ReqJoinRoom>();
  ASSERT_EQ(joins.size(), 1u);
  // The field is left unset at a solo table, which is not the same as being set to false.
  for (const ReqPlayer& p : joins[0].roominfo().reqplayers()) EXPECT_FALSE(p.has_isperson());
}

TEST_F(SharedTableTest, APrivateTableSeatsPeopleByItsCodeAndDealsOnceTwoSit) {
  auto a = LoggedIn("a");
  RoomPtr r = Create(a);
  ASSERT_TRUE(r);
  const std::string code = r->code();
  // The code must have the fixed length and use only letters of the table code alphabet.
  ASSERT_EQ(code.size(), room::kTableCodeLength);
  for (char c : code) EXPECT_NE(room::kTableCodeAlphabet.find(c), std::string_view::npos) << code;
  const auto joins = a->SentOf<ReqJoinRoom>();
  ASSERT_EQ(joins.size(), 1u);
  EXPECT_EQ(joins[0].roominfo().code(), code);
  EXPECT_EQ(r->players().size(), 1u) << "no robots at a private table";
  // Half a minute passes with one person seated, and no robot may fill up the table to start a
  // round.
  Advance(std::chrono::seconds(30));
  EXPECT_EQ(r->status(), room::RoomStatusWaiting) << "one person does not make a round";

  auto b = LoggedIn("b");
  // An empty reason means that the join was accepted.
  EXPECT_EQ(JoinByCode(b, code), "");
  EXPECT_EQ(UserOf(*b)->Room_id, r->id());
  EXPECT_EQ(b->SentOf<ReqJoinRoom>()[0].roominfo().code(), code);
  // A second join by the same person is refused with a reason and does not give a second seat.
  EXPECT_EQ(JoinByCode(b, code), "you sit at the table with code " + code + " already");
  // Two people are enough, and within two seconds the table has gone from waiting to dealing.
  Advance(std::chrono::seconds(2));
  EXPECT_EQ(r->status(), room::RoomStatusDealing);
  // Both let their turns go by: the round is played out between the two of them.
  ASSERT_TRUE(AdvanceUntil([&] { return !a->SentOf<ReqResult>().empty(); }));
  // A finished round must not bring robots in: reseatForNextRound adjusts them only at tables
  // without a code.
  EXPECT_EQ(r->players().size(), 2u);
  for (const auto& p : r->players()) EXPECT_FALSE(p->IsRobot());

  Leave(a, r);
  Leave(b, r);
  EXPECT_TRUE(r->retired());
  auto c = LoggedIn("c");
  // The same code that let b in now finds nothing, because the table was retired when its last
  // person left.
  EXPECT_EQ(JoinByCode(c, code), "no table with code " + code) << "the code is free once the table retires";
}

TEST_F(SharedTableTest, CodesAndCreationsThatAreRefused) {
  auto a = LoggedIn("a");
  EXPECT_EQ(JoinByCode(a, "ZZZZZZ"), "no table with code ZZZZZZ");
  a->Clear();
  EXPECT_EQ(Create(a, "1"), nullptr) << "a solo configuration has no private tables";
  const auto refusals = a->SentOf<ReqLeaveRoom>();
  ASSERT_EQ(refusals.size(), 1u);
  // A refused creation is answered with a leave message whose room id and reason are both "0".
  EXPECT_EQ(refusals[0].roomid(), "0");
  EXPECT_EQ(refusals[0].leavereason(), "0");
  auto poor = LoggedIn("poor", 10);
  EXPECT_EQ(Create(poor), nullptr) << "below the configuration's minBuyin";
}

TEST_F(SharedTableTest, PrivateTablesAreNotOfferedToPublicJoins) {
  auto a = LoggedIn("a");
  RoomPtr priv = Create(a);
  auto b = LoggedIn("b");
  // The private table still has four free seats, yet b gets a table of its own: offerSeats skips
  // rooms that have a code.
  RoomPtr pub = Join(b, "p");
  ASSERT_TRUE(priv && pub);
  EXPECT_NE(priv, pub);
  EXPECT_TRUE(pub->code().empty());
}

TEST_F(SharedTableTest, TheGameInformationCountsThePeopleAtPublicTables) {
  const auto peopleAt = [&](const std::shared_ptr<FakeAgent>& asker) {
    asker->Clear();
    auto req = std::make_shared<ResGameInfo>();
    req->set_gameid(events::TeenPattiGameId);
    enter([&](GameGuard& g) { handleEvent(g, events::Event{events::EventTeenPattiGameInfo, req, asker}); });
    // The optional tells a table configuration with nobody seated (0) from one that reports no
    // count at all.
    std::map<std::string, std::optional<int>> out;
    const auto infos = asker->SentOf<ReqGameInfo>();
    for (const auto& conf : infos.at(0).teenpattiroomlist().teenpattiroom()) {
      out[conf.confid()] = conf.has_people() ? std::optional<int>(conf.people()) : std::nullopt;
    }
    return out;
  };
  auto a = LoggedIn("a");
  auto b = LoggedIn("b");
  auto c = LoggedIn("c");
  // Nobody has joined yet, and a shared configuration already reports a count.
  EXPECT_EQ(peopleAt(a)["p"], 0);
  RoomPtr r = Join(a, "p");
  ASSERT_EQ(Join(b, "p"), r);
  // Seats a third person at a private table of the same configuration, which must not raise the
  // count of 2.
  ASSERT_TRUE(Create(c));
  const auto counted = peopleAt(a);
  EXPECT_EQ(counted.at("p"), 2) << "a private table is not counted";
  EXPECT_EQ(counted.at("1"), std::nullopt) << "a solo configuration has no count";
  // The count has to follow people who leave as well as those who join, so it falls from 2 to 1.
  Leave(b, r);
  EXPECT_EQ(peopleAt(a)["p"], 1);
}

// A side show asked of a person is that person's to answer; the table sees the two hands compared.
TEST_F(SharedTableTest, ASideShowBetweenTwoPeopleIsAnsweredByThePersonAsked) {
  using testing_support::Card;
  // `pair` holds 13 twice and `single` has no two alike, so the asker's hand wins and the person
  // asked must pack.
  const room::Hand pair = {Card(0, 13), Card(1, 13), Card(2, 12)};
  const room::Hand single = {Card(0, 2), Card(1, 5), Card(3, 9)};
  auto asked = LoggedIn("asked");
  auto asker = LoggedIn("asker");
  auto watcher = LoggedIn("watcher");
  RoomPtr r = NewRoom("p");
  ASSERT_TRUE(r->shared());
  enter([&](GameGuard&) {
    Seat(*r, 0, asked, single, room::Play::Seen);
    Seat(*r, 2, asker, pair, room::Play::Seen);
    Seat(*r, 4, watcher, single, room::Play::Seen);
    // The turn is put on seat 2 by hand, so the test needs no deal and no earlier turns.
    PlayingAt(*r, 2);
    r->AddBet(50);
  });
  // Drops what was sent while the table was set up, so the counts below cover the side show alone.
  for (const auto& a : {asked, asker, watcher}) a->Clear();
  Act(*r, 2, OPT_SITESHOW);
  const auto requests = asked->SentOf<SiteShowRequest>();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].initiatorsitpos(), 2);
  EXPECT_EQ(requests[0].opponentsitpos(), 0);
  EXPECT_EQ(requests[0].roomid(), r->id());
  // Only the person asked gets the request; the asker and the onlooker must not be prompted to
  // answer.
  EXPECT_TRUE(asker->SentOf<SiteShowRequest>().empty());
  EXPECT_TRUE(watcher->SentOf<SiteShowRequest>().empty());
  EXPECT_EQ(ArmedTimeouts(), 1u) << "the person asked has its think time";

  Act(*r, 0, OPT_AGREESITESHOW);
  EXPECT_TRUE(r->GetPlayerBySitPos(0)->IsPacked()) << "the worse hand packs";
  EXPECT_FALSE(r->GetPlayerBySitPos(2)->IsPacked());
  std::set<int32_t> revealed;
  for (const ReqRound& m : watcher->SentOf<ReqRound>()) {
    // Keeps just the answers that carry a full hand of three cards; the seats are gathered in a
    // set, so neither order nor repeats matter.
    if (m.playeropt().opt_type() == OPT_AGREESITESHOW && m.playeropt().seencards_size() == 3) {
      revealed.insert(m.roundsitpos());
    }
  }
  EXPECT_EQ(revealed, (std::set<int32_t>{0, 2})) << "both hands are shown to the table";
  // The turn moves on from the asker at seat 2 to the next player still in, at seat 4.
  EXPECT_EQ(r->turnSeat(), 4);
}

// A dropped connection is a leave, unless its seat is kept: then a login within the window gets the seat
// back with the other people still there.
TEST_F(SharedTableTest, ADroppedConnectionLeavesUnlessItsSeatIsKept) {
  for (const bool kept : {false, true}) {
    SCOPED_TRACE(kept ? "kept" : "not kept");
    // A window of zero means that no seat is kept, so the first pass covers the plain leave and
    // the second the kept seat.
    game->SetResume(kept ? std::chrono::seconds(30) : platform::Duration::zero());
    auto a = LoggedIn("a");
    auto b = LoggedIn("b");
    RoomPtr r = Join(a, "p");
    ASSERT_EQ(Join(b, "p"), r);
    ASSERT_TRUE(AdvanceUntil([&] { return r->status() == room::RoomStatusPlaying; }));
    const int32_t seat = PlayerOf(*r, "b")->SitPos;
    a->Clear();
    b->Close();
    // Closing the fake connection does not touch the table by itself; this call does what follows
    // a dropped connection.
    enter([&](GameGuard& g) { closeSeats(g, *b); });
    EXPECT_FALSE(r->retired());
    if (!kept) {
      EXPECT_EQ(PlayerOf(*r, "b"), nullptr);
      const auto packs = a->SentOf<ReqRound>();
      ASSERT_FALSE(packs.empty());
      EXPECT_EQ(packs[0].playeropt().opt_type(), OPT_PACKED);
      EXPECT_EQ(packs[0].roundsitpos(), seat);
      // Retires the table of the first pass, so the joins of the second pass open a fresh one.
      Leave(a, r);
      continue;
    }
    ASSERT_NE(PlayerOf(*r, "b"), nullptr);
    // The login comes over a new connection, so the seat must be found by the user id and not by
    // the old agent.
    auto back = std::make_shared<FakeAgent>();
    ResLogin login;
    login.set_userid("b");
    login.set_nikename("b");
    enter([&](GameGuard& g) { resumeSeats(g, back, login, nullptr); });
    const auto joins = back->SentOf<ReqJoinRoom>();
    ASSERT_EQ(joins.size(), 1u);
    EXPECT_EQ(joins[0].roomid(), r->id());
    // The person comes back to the same seat, and the checks below show that the other person is
    // still there and that the seat now holds the new connection.
    EXPECT_EQ(joins[0].sitpos(), seat);
    EXPECT_NE(PlayerOf(*r, "a"), nullptr);
    EXPECT_EQ(PlayerOf(*r, "b")->Agent, back);
  }
}

// What one person at a classic table of configuration "1" receives in two minutes of seeded play, with the
// room and robot ids (made from the clock) left out.
std::vector<std::string> classicStream(GameConfig config) {
  // A fixture made by hand, so that one test can run two separate games. TestBody must be defined
  // for the class to be created, and the using lines open the fixture's helpers to this function.
  struct Table : TeenFixture {
    explicit Table(GameConfig c) : TeenFixture(std::move(c)) {}
    void TestBody() override {}
    using TeenFixture::Advance;
    using TeenFixture::Join;
    using TeenFixture::LoggedIn;
  } table(std::move(config));
  auto a = table.LoggedIn("a");
  EXPECT_TRUE(table.Join(a, "1"));
  for (int s = 0; s < 120; ++s) table.Advance(std::chrono::seconds(1));
  // Keeps the prefix and drops the digits, so "robot_123" becomes "robot_" and ids made from the
  // clock cannot cause a difference.
  const std::regex ids("(room|robot)_[0-9]+");
  std::vector<std::string> out;
  for (const auto& m : a->Sent()) {
    // Type name and text together let two runs be compared message by message, in order.
    out.push_back(m->GetTypeName() + " " + std::regex_replace(m->ShortDebugString(), ids, "$1_"));
  }
  return out;
}

TEST(SharedSeatingTest, AClassicTablePlaysTheSameBesideSharedConfigurations) {
  const std::vector<std::string> alone = classicStream(testing_support::TestGameConfig());
  // Guards the comparison below, since two empty streams would be equal too.
  EXPECT_GT(alone.size(), 100u);
  // Play is seeded, so a single extra random draw caused by the shared configuration would shift
  // everything after it and show up here.
  EXPECT_EQ(classicStream(sharedConfig()), alone);
}

}  // namespace
}  // namespace teen
