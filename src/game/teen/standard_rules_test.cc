/*
 * Checks the standard rules on small hand-built tables, without a room or a turn engine. Most
 * tests start from the table() fixture, change one or two fields through seat(), and look at the
 * Judgement that JudgeAction returns. Accepted actions are checked for effect, cost, new stake and
 * the other seat, refused ones for the exact wording of the reason. The stake arithmetic, the walk
 * to the previous player and the tie rule are also called directly.
 */
#include "game/teen/standard_rules.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace teen {
namespace {

// Seats 0, 2 and 4 in, the turn at seat 4 (the connected player, 1000 points), stake 10, chaal limit 40.
TableState table() {
  TableState t;
  t.Status = room::RoomStatusPlaying;
  t.TurnSeat = 4;
  t.Stake = 10;
  t.ChaalLimmit = 40;
  // Seat 4 is the only one that pays and the only one still blind; tests that need a seen player
  // must set Seen themselves.
  t.Seats = {{0, true, true, true, false, 0, "r0"},
             {2, true, true, true, false, 0, "r2"},
             {4, true, false, true, true, 1000, "u"}};
  return t;
}

// Hands back a reference into `t` so that a test can edit the seat in place. It throws on an
// unknown seat, so a mistyped number fails the test.
SeatState& seat(TableState& t, int32_t s) {
  for (SeatState& x : t.Seats) {
    if (x.Seat == s) return x;
  }
  throw std::runtime_error("no seat");
}

TEST(StandardRulesTest, AmountsDoubleTheStakeUpToTheChaalLimit) {
  const struct {
    int64_t stake, limit;
    StakeAmounts want;
  } cases[] = {
      {10, 40, {10, 20, 20, 40}},  // 2s = 20 within the limit.
      {20, 40, {20, 40, 40, 80}},  // 2s = 40 is the limit itself: still allowed.
      {40, 40, {40, 40, 80, 80}},  // 2s = 80 above it: only the smaller amounts.
      {10, 0, {10, 10, 20, 20}},   // No chaal limit figure: the stake never doubles.
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stake);
    const StakeAmounts a = AmountsAt(c.stake, c.limit);
    // StakeAmounts defines no equality, so the four amounts are compared as vectors, which also
    // prints all of them on a failure.
    EXPECT_EQ((std::vector<int64_t>{a.BlindMin, a.BlindMax, a.SeenMin, a.SeenMax}),
              (std::vector<int64_t>{c.want.BlindMin, c.want.BlindMax, c.want.SeenMin, c.want.SeenMax}));
  }
  // The room figures come from the boot as at a classic table, whatever the stake.
  EXPECT_EQ(StandardLimits(40, 10, 40), (BetLimits{40, 40, 80, 80, 10, 1280}));
}

TEST(StandardRulesTest, BetsAreExactAmountsOfTheStakeAndTheLargerDoublesIt) {
  const struct {
    bool seen;
    int64_t stake;
    PlayerOptType type;
    int64_t bet;
    bool accepted;
    // Not read for refused cases, where the table puts 0.
    int64_t newStake;
  } cases[] = {
      {false, 10, OPT_BLIND, 10, true, 10}, {false, 10, OPT_BLIND, 20, true, 20},
      {false, 10, OPT_BLIND, 9, false, 0},  {false, 10, OPT_BLIND, 21, false, 0},
      {false, 10, OPT_BLIND, 15, false, 0}, {false, 10, OPT_BLIND, -10, false, 0},
      {false, 10, OPT_CHAAL, 20, false, 0},  // A blind player does not chaal.
      {true, 10, OPT_CHAAL, 20, true, 10},  {true, 10, OPT_CHAAL, 40, true, 20},
      {true, 10, OPT_CHAAL, 30, false, 0},  {true, 10, OPT_CHAAL, 41, false, 0},
      {true, 10, OPT_BLIND, 10, false, 0},  // A seen player does not bet blind.
      {true, 40, OPT_CHAAL, 80, true, 40},  // Capped: 2s is all there is, and the stake stays.
      {true, 40, OPT_CHAAL, 160, false, 0}, {false, 40, OPT_BLIND, 80, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.seen << " " << c.stake << " " << c.type << " " << c.bet);
    TableState t = table();
    // The limit stays at the fixture's 40, so stake 10 can double to 20 while stake 40 cannot, as
    // 80 would pass it.
    t.Stake = c.stake;
    seat(t, 4).Seen = c.seen;
    const Judgement j = JudgeAction(t, 4, c.type, c.bet);
    ASSERT_EQ(std::holds_alternative<Accepted>(j), c.accepted) << std::get_if<Refused>(&j)->Reason;
    // A refusal carries no cost or stake, so there is nothing more to compare.
    if (!c.accepted) continue;
    EXPECT_EQ(std::get<Accepted>(j).Pay, c.bet);
    EXPECT_EQ(std::get<Accepted>(j).Stake, c.newStake);
  }
}

TEST(StandardRulesTest, RefusalsSayWhy) {
  // Builds a changed copy of the fixture inside one expression, so each row holds its own table
  // and no edit leaks into another row.
  const auto edit = [](auto f) {
    TableState t = table();
    f(t);
    return t;
  };
  // Reasons are compared as whole strings, so rewording a message or reordering the checks in
  // JudgeAction can break a row here.
  const struct {
    std::string name;
    TableState t;
    int32_t seat;
    PlayerOptType type;
    int64_t bet;
    std::string reason;
  } cases[] = {
      {"out of turn", table(), 2, OPT_CHAAL, 20, "It is not your turn."},
      {"pack out of turn", table(), 0, OPT_PACKED, 0, "It is not your turn."},
      {"during dealing", edit([](TableState& t) { t.Status = room::RoomStatusDealing; }), 4, OPT_BLIND, 10,
       "The round is not being played now."},
      {"after the result", edit([](TableState& t) { t.Status = room::RoomStatusEnd; }), 4, OPT_PACKED, 0,
       "The round is not being played now."},
      {"packed", edit([](TableState& t) { seat(t, 4).In = false; }), 4, OPT_BLIND, 10,
       "You have packed in this round."},
      {"cannot cover", edit([](TableState& t) { seat(t, 4).Points = 19; }), 4, OPT_BLIND, 20,
       "You do not have enough points: this costs 20 and you have 19."},
      {"show with three", table(), 4, OPT_SHOW, 0, "A show needs exactly two players left; 3 are in."},
      {"side show blind", table(), 4, OPT_SITESHOW, 0,
       "Only a player who has seen its cards may ask for a side show."},
      {"side show, previous blind", edit([](TableState& t) {
         // Seat 4 must have seen its cards, or its own blindness would be the reason given before
         // seat 2 is looked at.
         seat(t, 4).Seen = true;
         seat(t, 2).Seen = false;
       }),
       4, OPT_SITESHOW, 0, "The previous player, at seat 2, has not seen its cards: no side show."},
      {"side show with two", edit([](TableState& t) {
         // Having seen its cards, seat 4 is held back only by the count: with seat 0 packed, two
         // players remain.
         seat(t, 4).Seen = true;
         seat(t, 0).In = false;
       }),
       4, OPT_SITESHOW, 0, "A side show needs three or more players in; ask for a show instead."},
      {"unrequested answer", table(), 4, OPT_AGREESITESHOW, 0, "Nobody has asked you for a side show."},
      {"answer by another", edit([](TableState& t) {
         // Seat 4 is the requester and seat 2 the one asked, so seat 0 has no say although it is
         // in the round.
         t.Pending = room::SideShowAsk{4, 2};
       }),
       0, OPT_REFUSESITESHOW, 0, "Nobody has asked you for a side show."},
      {"bet while the answer waits", edit([](TableState& t) {
         // Seat 4 is in and has the turn, so the pending question is the only check of turnRefusal
         // left to stop it.
         t.Pending = room::SideShowAsk{4, 2};
       }),
       4, OPT_BLIND, 10, "A side show is waiting for its answer."},
      {"see before the hand", edit([](TableState& t) {
         // Dealing is a status in which seeing is allowed, so the refusal comes from the missing
         // hand and not from the status.
         t.Status = room::RoomStatusDealing;
         seat(t, 4).HasHand = false;
       }),
       4, OPT_SEEN, 0, "Your cards have not been dealt yet."},
      {"see after the result", edit([](TableState& t) { t.Status = room::RoomStatusEnd; }), 4, OPT_SEEN, 0,
       "The round is not being played now."},
      {"see twice", edit([](TableState& t) { seat(t, 4).Seen = true; }), 4, OPT_SEEN, 0,
       "You have already seen your cards."},
      {"select", table(), 4, OPT_SELECT, 0, "That is not an action a player can take."},
      {"ante", table(), 4, OPT_ANTE, 10, "That is not an action a player can take."},
      {"no seat", table(), 1, OPT_PACKED, 0, "You have no seat at this table."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Judgement j = JudgeAction(c.t, c.seat, c.type, c.bet);
    ASSERT_TRUE(std::holds_alternative<Refused>(j));
    EXPECT_EQ(std::get<Refused>(j).Reason, c.reason);
  }
}

TEST(StandardRulesTest, AcceptedEffectsNameWhatTheyCostAndWhom) {
  TableState t = table();
  // Seeing is allowed off turn and while the hands are still being dealt out.
  t.TurnSeat = 0;
  t.Status = room::RoomStatusDealing;
  const Judgement see = JudgeAction(t, 4, OPT_SEEN, 0);
  ASSERT_TRUE(std::holds_alternative<Accepted>(see));
  EXPECT_EQ(std::get<Accepted>(see).What, Effect::See);

  // Side show: seat 4 asks seat 2 (the nearest in below it), paying 2s; with seat 2 packed it asks seat 0.
  t = table();
  seat(t, 4).Seen = true;
  // std::get throws if the action was refused, so an unexpected refusal fails the test here.
  Accepted a = std::get<Accepted>(JudgeAction(t, 4, OPT_SITESHOW, 0));
  // The effect is cast to a number so that kind, cost and other seat can be checked in one
  // comparison.
  EXPECT_EQ((std::vector<int64_t>{static_cast<int>(a.What), a.Pay, a.Other}),
            (std::vector<int64_t>{static_cast<int>(Effect::AskSideShow), 20, 2}));
  seat(t, 2).Seen = false;
  seat(t, 2).In = false;
  // Seat 3 stands last in the vector but is the first one reached from seat 4, because the walk
  // goes by seat number and not by position. Seat 2 is now packed, yet three players are still in,
  // as a side show needs.
  t.Seats.push_back({3, true, true, true, false, 0, "r3"});
  EXPECT_EQ(std::get<Accepted>(JudgeAction(t, 4, OPT_SITESHOW, 0)).Other, 3);
  // Counting down wraps round the table: seat 0's previous is seat 4.
  EXPECT_EQ(PreviousInRound(t, 0), 4);
  // Counting down from 4 now passes the packed seats 3 and 2 and the empty seat 1 before it
  // reaches 0. It also leaves just seats 0 and 4 in, which the shows below depend on.
  seat(t, 3).In = false;
  EXPECT_EQ(PreviousInRound(t, 4), 0);

  // Show with two left: the smaller amount of the requester's state, against the other player in.
  const struct {
    bool seen;
    int64_t pay;
  } shows[] = {{false, 10}, {true, 20}};
  for (const auto& c : shows) {
    seat(t, 4).Seen = c.seen;
    // The amount 12345 is ignored: a show is priced from the stake of 10, once for a blind player
    // and twice for a seen one.
    a = std::get<Accepted>(JudgeAction(t, 4, OPT_SHOW, 12345));
    EXPECT_EQ((std::vector<int64_t>{static_cast<int>(a.What), a.Pay, a.Other}),
              (std::vector<int64_t>{static_cast<int>(Effect::Show), c.pay, 0}));
  }

  // The answer is taken from the player asked only, and names the requester.
  t.Pending = room::SideShowAsk{4, 0};
  // The turn is still at seat 4, so this also shows that seat 0 can answer without having it.
  a = std::get<Accepted>(JudgeAction(t, 0, OPT_AGREESITESHOW, 0));
  EXPECT_EQ(a.What, Effect::AcceptSideShow);
  EXPECT_EQ(a.Other, 4);
  EXPECT_EQ(std::get<Accepted>(JudgeAction(t, 0, OPT_REFUSESITESHOW, 0)).What, Effect::RefuseSideShow);
}

TEST(StandardRulesTest, TheRequesterLosesOnEqualHands) {
  // Two kings beat a nine-high hand whichever side asks, so swapping the roles must swap the
  // result.
  const CardValue pair[] = {{0, 13}, {1, 13}, {2, 12}};
  const CardValue single[] = {{0, 2}, {1, 5}, {2, 9}};
  // The points 2, 6 and 8 match and neither hand is of one suit, so the ranks are equal. Whoever
  // asks loses, hence false both ways.
  const CardValue tieA[] = {{0, 2}, {1, 6}, {2, 8}};
  const CardValue tieB[] = {{1, 2}, {2, 6}, {3, 8}};
  EXPECT_TRUE(RequesterWins(pair, single));
  EXPECT_FALSE(RequesterWins(single, pair));
  EXPECT_FALSE(RequesterWins(tieA, tieB));
  EXPECT_FALSE(RequesterWins(tieB, tieA));
}

}  // namespace
}  // namespace teen
