#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "game/room/provable_deal.h"
#include "game/teen/cards.h"
#include "game/teen/dispatcher.h"
#include "testing/teen_fixture.h"

namespace teen {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing_support::FakeAgent;
using testing_support::TeenFixture;

// The classic test configurations, then "p1", a standard one with provable deals (boot 10).
GameConfig provableConfig() {
  GameConfig config = testing_support::TestGameConfig();
  TeenPattiRoom r = testing_support::StandardConf("p1");
  r.Dealing = Deals::Provable;
  config.RoomList.push_back(r);
  return config;
}

class HandHistoryTest : public TeenFixture {
 protected:
  HandHistoryTest() : TeenFixture(provableConfig()) {
    game->SetHandSink([this](std::string line) { lines.push_back(json::parse(line)); }, "test-server");
  }

  void SendSeed(const std::shared_ptr<FakeAgent>& agent, const std::string& roomId, int32_t deal,
                const std::string& seed) {
    auto msg = std::make_shared<ResClientSeed>();
    msg->set_roomid(roomId);
    msg->set_deal(deal);
    msg->set_seed(seed);
    enter([&](GameGuard& g) { handleEvent(g, events::Event{events::EventClientSeed, msg, agent}); });
  }

  // Moves time on in small steps until the room's status is `status`, for as long as a round takes to end and
  // the next to be dealt.
  void AdvanceUntil(const RoomPtr& room, int32_t status) {
    for (int i = 0; i < 400 && enter([&](GameGuard&) { return room->status(); }) != status; ++i)
      Advance(50ms);
    ASSERT_EQ(enter([&](GameGuard&) { return room->status(); }), status);
  }

  std::vector<json> lines;
};

std::vector<room::Card> cardsOf(const json& hand) {
  std::vector<room::Card> out;
  for (const json& c : hand["cards"]) out.push_back(testing_support::Card(c["color"], c["point"]));
  return out;
}

// The commitment comes before the first boot; of the seeds sent, only the latest one sent while the round
// is being dealt, for its deal, counts; after the result the reveal gives seeds from which the deck, and so
// every recorded hand, follows.
TEST_F(HandHistoryTest, AProvableRoundCommitsCountsTheSeedsInTimeAndReveals) {
  auto agent = LoggedIn("u1");
  RoomPtr room = Join(agent, "p1");
  ASSERT_NE(room, nullptr);
  SendSeed(agent, room->id(), 1, "too-early");
  AdvanceUntil(room, room::RoomStatusDealing);

  const auto sent = agent->Sent();
  size_t commitAt = sent.size();
  size_t firstBoot = sent.size();
  for (size_t i = 0; i < sent.size(); ++i) {
    if (dynamic_cast<const ReqDealCommit*>(sent[i].get()) != nullptr && commitAt == sent.size()) commitAt = i;
    const auto* round = dynamic_cast<const ReqRound*>(sent[i].get());
    if (round != nullptr && round->playeropt().opt_type() == OPT_ANTE && firstBoot == sent.size())
      firstBoot = i;
  }
  ASSERT_LT(commitAt, sent.size());
  const ReqDealCommit commit = agent->SentOf<ReqDealCommit>().at(0);
  EXPECT_EQ(commit.roomid(), room->id());
  EXPECT_EQ(commit.deal(), 1);
  EXPECT_LT(commitAt, firstBoot);

  SendSeed(agent, room->id(), 2, "wrong-deal");
  SendSeed(agent, "no-such-room", 1, "wrong-room");
  SendSeed(agent, room->id(), 1, std::string(65, 'x'));
  SendSeed(agent, room->id(), 1, "first");
  SendSeed(agent, room->id(), 1, "latest");
  AdvanceUntil(room, room::RoomStatusPlaying);
  SendSeed(agent, room->id(), 1, "too-late");

  // The person packs: nobody connected is left in, so the robots' hands are shown at once.
  Act(*room, room::SelfSitPos, OPT_PACKED);
  ASSERT_EQ(agent->SentOf<ReqDealReveal>().size(), 1u);
  const ReqDealReveal reveal = agent->SentOf<ReqDealReveal>().at(0);
  EXPECT_EQ(reveal.roomid(), room->id());
  EXPECT_EQ(reveal.deal(), 1);
  EXPECT_EQ(reveal.clientseed(), "latest");
  const std::optional<std::string> seed = room::FromHex(reveal.serverseed());
  ASSERT_TRUE(seed.has_value());
  EXPECT_EQ(room::SeedCommitment(*seed), commit.commitment());

  ASSERT_EQ(lines.size(), 1u);
  const json& record = lines[0];
  EXPECT_EQ(record["provable"]["commitment"], commit.commitment());
  EXPECT_EQ(record["provable"]["serverSeed"], reveal.serverseed());
  EXPECT_EQ(record["provable"]["clientSeed"], "latest");
  const std::vector<room::Card> deck = room::ProvableDeck({*seed, "latest", room->id(), 1});
  ASSERT_EQ(record["hands"].size(), 5u);
  for (size_t i = 0; i < record["hands"].size(); ++i) {
    const json& hand = record["hands"][i];
    EXPECT_EQ(cardsOf(hand), std::vector<room::Card>(deck.begin() + 3 * i, deck.begin() + 3 * i + 3)) << i;
    enter([&](GameGuard&) {
      const room::Player* p = room->GetPlayerBySitPos(hand["seat"]);
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(p->HandCards, cardsOf(hand)) << "seat " << hand["seat"];
    });
  }
  // The person dealt first: the dealing begins at the dealer.
  EXPECT_EQ(record["dealer"], record["hands"][0]["seat"]);
}

// The record of a standard round: seats with their points before it, boots and actions in order with their
// times, a refusal with its reason, the result, and the person's points.
TEST_F(HandHistoryTest, ARoundIsRecordedWithItsActionsResultAndPoints) {
  auto agent = LoggedIn("u1", 500);
  RoomPtr room = Join(agent, "p1");
  ASSERT_NE(room, nullptr);
  AdvanceUntil(room, room::RoomStatusPlaying);
  Act(*room, 0, OPT_CHAAL, 10);  // Not the person's seat: refused.
  Act(*room, room::SelfSitPos, OPT_CHAAL, 3);
  Act(*room, room::SelfSitPos, OPT_PACKED);
  ASSERT_EQ(lines.size(), 1u);
  const json& r = lines[0];
  EXPECT_EQ(r["version"], 1);
  EXPECT_EQ(r["server"], "test-server");
  EXPECT_EQ(r["room"], room->id());
  EXPECT_EQ(r["conf"], "p1");
  EXPECT_EQ(r["rules"], "standard");
  EXPECT_EQ(r["seating"], "solo");
  EXPECT_EQ(r["deal"], 1);
  EXPECT_LE(r["startedAt"].get<int64_t>(), r["endedAt"].get<int64_t>());
  ASSERT_EQ(r["seats"].size(), 5u);
  int people = 0;
  for (const json& s : r["seats"]) {
    if (s["kind"] == "person") {
      ++people;
      EXPECT_EQ(s["user"], "u1");
      EXPECT_EQ(s["nickname"], "nick_u1");
      EXPECT_EQ(s["pointsBefore"], 500);
    }
  }
  EXPECT_EQ(people, 1);

  int64_t paidIn = 0;
  int boots = 0;
  std::vector<std::string> own;
  for (const json& a : r["actions"]) {
    if (!a.contains("refused")) paidIn += a["amount"].get<int64_t>();
    if (a["action"] == "boot") {
      ++boots;
      EXPECT_EQ(a["amount"], 10);
      EXPECT_EQ(a["ms"], 300);
    }
    if (a["seat"] == room::SelfSitPos && a["action"] != "boot") own.push_back(a["action"]);
  }
  EXPECT_EQ(boots, 5);
  EXPECT_EQ(r["result"]["pot"], paidIn);
  // The chaal of 3 is below the stake: refused too, and the pack is the person's only accepted action.
  std::vector<std::string> refusals;
  for (const json& a : r["actions"]) {
    if (a.contains("refused"))
      refusals.push_back(a["action"].get<std::string>() + " " + a["refused"].get<std::string>());
  }
  EXPECT_EQ(refusals.size(), 2u);
  EXPECT_EQ(own, (std::vector<std::string>{"chaal", "packed"}));
  EXPECT_NE(r["result"]["decidedBy"], "abandoned");
  EXPECT_FALSE(r["result"]["winners"].empty());
  ASSERT_EQ(r["changes"].size(), 1u);
  EXPECT_EQ(r["changes"][0]["user"], "u1");
  EXPECT_EQ(r["changes"][0]["paid"], 10);
  EXPECT_EQ(r["changes"][0]["won"], 0);
  EXPECT_EQ(r["changes"][0]["change"], -10);
  EXPECT_EQ(UserOf(*agent)->Points, 490);
  EXPECT_FALSE(r.contains("code"));
}

// A robot the population step seats between rounds is dealt in and boots, but sits the round out: its record
// says so, and the winners are the best of the recorded hands of the seats that played and did not pack.
TEST_F(HandHistoryTest, ARobotSittingItsFirstRoundOutIsRecordedSo) {
  auto agent = LoggedIn("u1", 100000);
  RoomPtr room = Join(agent, "p1");
  ASSERT_NE(room, nullptr);
  bool sawOneSitOut = false;
  for (int round = 0; round < 40 && !sawOneSitOut; ++round) {
    AdvanceUntil(room, room::RoomStatusPlaying);
    std::vector<int32_t> packedAtStart;
    enter([&](GameGuard&) {
      for (const auto& p : room->players())
        if (p->IsPacked()) packedAtStart.push_back(p->SitPos);
    });
    const size_t before = lines.size();
    Act(*room, room::SelfSitPos, OPT_PACKED);
    ASSERT_EQ(lines.size(), before + 1);
    const json& r = lines.back();
    std::vector<int32_t> sitOut;
    for (const json& s : r["seats"]) {
      if (s.value("sitsOut", false)) sitOut.push_back(s["seat"]);
    }
    EXPECT_EQ(sitOut, packedAtStart);
    sawOneSitOut = !sitOut.empty();
    std::optional<StandardRank> best;
    std::vector<int32_t> expected;
    for (const json& h : r["hands"]) {
      const int32_t seat = h["seat"];
      if (seat == room::SelfSitPos || std::find(sitOut.begin(), sitOut.end(), seat) != sitOut.end()) continue;
      const StandardRank rank = rankStandard(cardsOf(h));
      if (!best || rank > *best) {
        best = rank;
        expected.assign(1, seat);
      } else if (rank == *best) {
        expected.push_back(seat);
      }
    }
    std::vector<int32_t> winners = r["result"]["winners"].get<std::vector<int32_t>>();
    std::sort(winners.begin(), winners.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(winners, expected) << r.dump();
  }
  EXPECT_TRUE(sawOneSitOut);
}

// A table that closes while its round is played still writes the round, abandoned, with what was paid.
TEST_F(HandHistoryTest, ARoundCutShortByItsTableClosingIsRecordedAbandoned) {
  auto agent = LoggedIn("u1");
  RoomPtr room = Join(agent, "p1");
  ASSERT_NE(room, nullptr);
  AdvanceUntil(room, room::RoomStatusPlaying);
  enter([&](GameGuard& g) { g.game().RetireRoom(g, room); });
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["result"]["decidedBy"], "abandoned");
  EXPECT_TRUE(lines[0]["result"]["winners"].empty());
  EXPECT_EQ(lines[0]["result"]["pot"], 50);
  EXPECT_EQ(lines[0]["changes"][0]["change"], -10);
}

// Refusals are what a client controls: past the bound they are counted, not listed.
TEST(RoundRecordTest, RefusalsPastTheBoundAreCountedNotListed) {
  room::RoundRecord record;
  for (size_t i = 0; i < room::kMaxRecordedActions + 5; ++i) record.Add({0, 4, "chaal", 1, "not your turn"});
  record.Add({0, 4, "packed", 0, {}});
  EXPECT_EQ(record.Actions.size(), room::kMaxRecordedActions + 1);
  EXPECT_EQ(record.ActionsOmitted, 5u);
  EXPECT_EQ(record.Actions.back().Action, "packed");
}

}  // namespace
}  // namespace teen
