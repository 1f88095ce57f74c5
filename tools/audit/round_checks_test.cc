/*
 * Holds CheckRound to hand history records whose right answer is known beforehand. Cases start
 * from a valid fixture record, change something in it as JSON, and compare the mismatches that
 * come back with an expected piece of text or with none. Untouched and harmlessly varied records
 * must also have their provable deal verified. For the rules on winners the code builds rounds of
 * robots alone with chosen hands, so that neither seeds nor people's changes interfere, and then
 * sets who won and how the round was decided. The last test returns to people, to pin down who
 * gets the odd point of a pot that does not divide evenly.
 */
#include "round_checks.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "game/room/provable_deal.h"
#include "test_support.h"

namespace audit {
namespace {

using test::Action;
using test::Card;
using test::Findings;
using test::Json;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Goes through the record's text and ParseHistoryLine, so a record the parser has a problem with
// fails here first. When there is no record to check, the empty findings have no mismatches but
// provableVerified is false, so the callers' second expectation still fails.
RoundFindings checked(const Json& record) {
  ParsedLine parsed = ParseHistoryLine(record.dump());
  EXPECT_THAT(parsed.problems, IsEmpty());
  return parsed.record ? CheckRound(*parsed.record) : RoundFindings{};
}

// The baseline for the tests below: if a fixture had a mismatch of its own, a tampering could seem
// to be found for the wrong reason.
TEST(RoundChecksTest, TheValidRecordsVerifyAndAgree) {
  for (const Json& record : {test::StandardRecord(), test::ClassicRecord()}) {
    const RoundFindings findings = checked(record);
    EXPECT_THAT(findings.mismatches, IsEmpty()) << record["rules"];
    EXPECT_TRUE(findings.provableVerified) << record["rules"];
  }
  // The fixtures' seeds give the worked example's deck, the hands the fixtures hold.
  const std::vector<room::Card> deck =
      room::ProvableDeck({*room::FromHex(test::kServerSeed), "alice:bob", "1000001", 1});
  // Each hand is a run of three cards from the deck: cards 1 to 3 for the first hand dealt, 4 to 6
  // for the second, 7 to 9 for the third. So (1,2) (2,9) (0,6) is hands[1], the hand of seat 0 in
  // the standard record.
  const std::vector<room::Card> nine(deck.begin(), deck.begin() + 9);
  EXPECT_EQ(HandText(nine), "(3,8) (1,8) (0,9) (1,2) (2,9) (0,6) (3,12) (0,10) (3,9)");
  EXPECT_EQ(room::SeedCommitment(*room::FromHex(test::kServerSeed)), test::kCommitment);
}

// Changes that a round can carry without contradicting itself must leave both results alone. This
// guards against checks that are too strict, as the next test guards against checks that are too
// lax.
TEST(RoundChecksTest, VariationsOfAValidRoundStayValid) {
  struct Variation {
    const char* name;
    std::function<void(Json&)> vary;
  };
  const Variation cases[] = {
      // A showdown decided by the suits sorts the hands it compares.
      {"the cards of a hand in another order",
       [](Json& r) {
         // The deck gives this hand as (3,8) (1,8) (0,9). The same three cards in another order
         // are still the hand dealt, so the comparison with the seeds may not depend on their
         // order.
         r["hands"][0]["cards"] = {Card(0, 9), Card(3, 8), Card(1, 8)};
       }},
      {"a side show's cost is paid", [](Json& r) { r["actions"][3]["action"] = "side show"; }},
      {"a refused action of someone not seated, who sat down during the round",
       [](Json& r) {
         // Seat 2 is not among the round's seats. Only the refused mark keeps this action out of
         // the sums: accepted, it would be a bet of an unseated seat and would add 20 to the 80 in
         // the pot.
         Json late = Action(3500, 2, "chaal", 20);
         late["refused"] = "not in the round";
         r["actions"].push_back(late);
       }},
      {"a private table's code", [](Json& r) { r["code"] = "K7MQ2X"; }},
  };
  for (const Variation& c : cases) {
    // A fresh record for each case, so that one variation does not carry over into the next.
    Json record = test::StandardRecord();
    c.vary(record);
    const RoundFindings findings = checked(record);
    EXPECT_THAT(findings.mismatches, IsEmpty()) << c.name;
    EXPECT_TRUE(findings.provableVerified) << c.name;
  }
}

// Each tampering of a valid record, and a part of the mismatch it must cause.
struct Tampering {
  const char* name;
  bool classic;  // of the classic record, else of the standard one
  std::function<void(Json&)> tamper;
  const char* want;
};

// Where a case is aimed at one particular check, it keeps the fields that depend on each other in
// step, so that the entry still adds up and the mismatch has to come from that check.
TEST(RoundChecksTest, EveryTamperingIsFound) {
  const Tampering cases[] = {
      {"commitment off", false, [](Json& r) { r["provable"]["commitment"] = std::string(63, '0') + "1"; },
       "the commitment is 0000"},
      {"server seed off", false, [](Json& r) { r["provable"]["serverSeed"] = std::string(64, 'a'); },
       "the seeds deal"},
      {"client seed off", true, [](Json& r) { r["provable"]["clientSeed"] = "alice:bob:"; },
       "the seeds deal"},
      // Still a nine high: the winner stands, only the deal disagrees.
      {"a card of a hand", false, [](Json& r) { r["hands"][1]["cards"][2] = Card(0, 7); },
       "hands[1]: seat 0 holds (1,2) (2,9) (0,7), the seeds deal it (1,2) (2,9) (0,6)"},
      {"two hands swapped", true, [](Json& r) { std::swap(r["hands"][0]["seat"], r["hands"][1]["seat"]); },
       "the winner, seat 4 with (1,2) (2,9) (0,6), loses to seat 0"},
      {"a card dealt twice", false, [](Json& r) { r["hands"][2]["cards"][0] = Card(3, 8); },
       "card (3,8) is dealt twice, to seats 4 and 1"},
      {"standard winner swapped", false, [](Json& r) { r["result"]["winners"] = {0}; },
       "the show of seat 0 against seat 4 goes to seat 4"},
      {"classic winner swapped", true, [](Json& r) { r["result"]["winners"] = {0}; }, "loses to seat 4"},
      {"a packed seat wins", true, [](Json& r) { r["result"]["winners"] = {1}; },
       "the winner, seat 1, is not in"},
      {"pot off by one", false, [](Json& r) { r["result"]["pot"] = 81; },
       "result.pot 81, but the accepted actions put in 80"},
      {"classic pot off by one", true, [](Json& r) { r["result"]["pot"] = 59; }, "result.pot 59"},
      {"a refused bet counted", false, [](Json& r) { r["actions"][4].erase("refused"); }, "put in 85"},
      {"a change off", false, [](Json& r) { r["changes"][1]["change"] = 51; }, "user alice has change 51"},
      {"paid off", false,
       [](Json& r) {
         // Bob put in 40 and won nothing. With paid at 30 the change becomes 0 - 30 = -30, so the
         // entry is right in itself and only the accepted bets contradict it.
         r["changes"][0]["paid"] = 30;
         r["changes"][0]["change"] = -30;
       },
       "user bob paid 30, but the seat's accepted bets come to 40"},
      {"classic bets charged", true,
       [](Json& r) {
         // At the classic table the accepted bets make up the pot but are not charged to the
         // person, so Bob's paid is 0 there. Paid 20 with change 0 - 20 = -20 adds up and is still
         // wrong.
         r["changes"][0]["paid"] = 20;
         r["changes"][0]["change"] = -20;
       },
       "user bob paid 20, but the seat's accepted bets come to 0"},
      {"won off", true,
       [](Json& r) {
         // Alice takes the whole classic pot of 60 and paid nothing. Won 50 with change 50 - 0 =
         // 50 adds up, so only the split shows the missing 10.
         r["changes"][1]["won"] = 50;
         r["changes"][1]["change"] = 50;
       },
       "user alice won 50, but the pot's split gives 60"},
      {"a loser credited", false,
       [](Json& r) {
         // Bob's seat is not a winner, so its share is 0. The change is made to follow from the
         // false figure: 10 - 40 = -30.
         r["changes"][0]["won"] = 10;
         r["changes"][0]["change"] = -30;
       },
       "user bob won 10, but the pot's split gives 0"},
      {"a change of someone else", false, [](Json& r) { r["changes"][0]["user"] = "carol"; },
       "user carol at seat 0, where seats has user bob"},
      {"a person's change missing", false, [](Json& r) { r["changes"].erase(1); },
       "user alice at seat 4 is a person without a change"},
      {"a show against a seat that had packed", false,
       [](Json& r) { r["actions"].insert(r["actions"].begin() + 8, Action(3900, 4, "packed", 0)); },
       "a show by seat 0 with seats [0] in"},
      {"no show asked", false, [](Json& r) { r["actions"][8]["action"] = "chaal"; },
       "the last accepted action is chaal, neither a show nor a pack"},
      {"a seat dealt twice", false, [](Json& r) { r["hands"][2]["seat"] = 0; }, "seat 0 is dealt two hands"},
      {"an unseated dealer", false, [](Json& r) { r["dealer"] = 3; }, "the dealer, seat 3, is not seated"},
      {"an unseated hand", true, [](Json& r) { r["hands"][2]["seat"] = 2; },
       "seat 2 is dealt a hand but not seated"},
      {"an unseated bettor", true, [](Json& r) { r["actions"][1]["seat"] = 3; }, "accepted boot of seat 3"},
      {"time runs back", false, [](Json& r) { r["endedAt"] = 1700000000249; }, "is before startedAt"},
  };
  for (const Tampering& c : cases) {
    Json record = c.classic ? test::ClassicRecord() : test::StandardRecord();
    c.tamper(record);
    // One tampering may upset several checks, so the wanted text needs to be in just one of the
    // mismatches. Naming seat 0 the winner, for example, also moves the pot's split from Alice to
    // Bob.
    EXPECT_THAT(Findings(record), Contains(HasSubstr(c.want))) << c.name;
  }
}

// A round of robots alone (no changes to keep right) with the given hands by seat, all of them in, and
// boots of `boot` each; the pot is the boots'.
Json robotsRound(const char* rules, const std::vector<std::pair<int, Json>>& hands, int boot = 10) {
  // The standard record lends the fields not set here, such as its times. Its winners and
  // decidedBy stay in place too, until decided() replaces them.
  Json r = test::StandardRecord();
  // The seeds deal the fixture's hands, not the ones given here, and would be reported as
  // disagreeing.
  r.erase("provable");
  r["rules"] = rules;
  r["seats"] = Json::array();
  r["hands"] = Json::array();
  r["actions"] = Json::array();
  for (const auto& [seat, cards] : hands) {
    r["seats"].push_back({{"seat", seat},
                          {"user", "robot-" + std::to_string(seat)},
                          {"nickname", "R"},
                          {"kind", "robot"},
                          {"pointsBefore", 1000}});
    r["hands"].push_back({{"seat", seat}, {"cards", cards}});
    r["actions"].push_back(Action(0, seat, "boot", boot));
  }
  // The dealer has to be seated, so the first seat given serves. This is why hands must not be
  // empty.
  r["dealer"] = hands.front().first;
  r["changes"] = Json::array();
  // Three hands with a boot of 10 make 30. Actions that decided() adds later have to put in 0, or
  // the pot no longer fits.
  r["result"]["pot"] = boot * static_cast<int>(hands.size());
  return r;
}

// King-queen-nine of two suits tie by the standard ranking, which ignores suits; a pair of twos beats both.
const Json kKqnA = {Card(0, 13), Card(1, 12), Card(2, 9)};
// Cards are written suit first, then rank. At a classic table the kings already tell this hand
// from kKqnA, suit 3 against the stronger suit 0, before the queens are looked at.
const Json kKqnB = {Card(3, 13), Card(2, 12), Card(1, 9)};
const Json kPair = {Card(0, 2), Card(1, 2), Card(3, 5)};
// Seven high, below the other three hands, so its seat wins only when the better ones are out.
const Json kLow = {Card(0, 3), Card(1, 5), Card(2, 7)};

struct WinnerCase {
  const char* name;
  Json record;
  const char* want;  // part of the mismatch; empty: none
};

// Takes the record by value, so that one base round serves many cases. The extra actions go after
// the boots, which makes the last one not refused the round's last accepted action, the one a show
// is judged by.
Json decided(Json r, const char* decidedBy, std::vector<int> winners, std::vector<Json> extraActions = {}) {
  r["result"]["decidedBy"] = decidedBy;
  r["result"]["winners"] = winners;
  for (Json& a : extraActions) r["actions"].push_back(std::move(a));
  return r;
}

// Each case claims a way of deciding and its winners for robots with known hands. When hands tie
// under the standard rules, a pot limit must name both seats, in either order, while a show goes
// against the seat that asked. The classic rules leave no tie here and want a single winner.
TEST(RoundChecksTest, WinnersFollowFromTheHandsByTheRules) {
  const Json tie = robotsRound("standard", {{0, kKqnA}, {2, kKqnB}, {3, kLow}});
  const Json twoTied = robotsRound("standard", {{0, kKqnA}, {2, kKqnB}});
  const Json classicTie = robotsRound("classic", {{0, kKqnA}, {2, kKqnB}, {3, kLow}});
  const Json pairIn = robotsRound("standard", {{0, kKqnA}, {2, kPair}, {3, kLow}});
  // Seat 2, seated between rounds, holds the best hand but sits the round out.
  Json pairOut = pairIn;
  // seats[1] is seat 2, since the seats stand in the order given. Its hand and its boot stay in
  // the record, so its 10 still counts towards the pot of 30 although the hand does not compete.
  pairOut["seats"][1]["sitsOut"] = true;
  const WinnerCase cases[] = {
      {"pot limit: tied best share", decided(tie, "pot limit", {2, 0}), ""},
      {"pot limit: one of the tied alone", decided(tie, "pot limit", {0}),
       "the best hands in ([0, 2, 3] in) are seats [0, 2]"},
      {"pot limit: the worst hand", decided(tie, "pot limit", {3}), "are seats [0, 2]"},
      {"pot limit: a packed best hand is out",
       decided(pairIn, "pot limit", {0}, {Action(100, 2, "packed", 0)}), ""},
      {"pot limit: a seat sitting out is out", decided(pairOut, "pot limit", {0}), ""},
      {"pot limit: a seat sitting out does not win", decided(pairOut, "pot limit", {2}), "are seats [0]"},
      {"last one in: a seat sitting out is not in",
       decided(pairOut, "last one in", {3}, {Action(100, 0, "packed", 0)}), ""},
      {"side show: the loser is out",
       decided(pairIn, "side show", {0, 3}, {Action(100, 2, "lost side show", 0)}), "are seats [0]"},
      {"side show: the best in", decided(pairIn, "side show", {2}), ""},
      {"show: the asker loses a tie", decided(twoTied, "show", {2}, {Action(100, 0, "show", 0)}), ""},
      {"show: a tie is not the asker's", decided(twoTied, "show", {0}, {Action(100, 0, "show", 0)}),
       "the show of seat 0 against seat 2 goes to seat 2"},
      {"show: the last show counts",
       decided(twoTied, "show", {0}, {Action(100, 0, "show", 0), Action(200, 2, "show", 0)}), ""},
      {"show: a refused show does not",
       decided(twoTied, "show", {2},
               {Action(100, 0, "show", 0),
                [] {
                  // Were this show accepted, seat 2 would be the asker and lose the tie, as seat 2
                  // does in the case before. Refused, it leaves seat 0 as the asker, and seat 2
                  // wins.
                  Json a = Action(200, 2, "show", 0);
                  a["refused"] = "not your turn";
                  return a;
                }()}),
       ""},
      {"show: with three in", decided(tie, "show", {2}, {Action(100, 0, "show", 0)}), "seats [0, 2, 3] in"},
      // The suits decide at classic tables: suit 0 is the strongest, compared from the highest card down.
      {"classic: the suits decide", decided(classicTie, "pot limit", {0}), ""},
      {"classic: the weaker suits", decided(classicTie, "pot limit", {2}), "loses to seat 0"},
      {"classic: one winner", decided(classicTie, "pot limit", {0, 2}), "a classic round has one winner"},
      {"last one in",
       decided(tie, "last one in", {3}, {Action(100, 0, "packed", 0), Action(200, 2, "packed", 0)}), ""},
      {"last one in: someone else",
       decided(tie, "last one in", {0}, {Action(100, 0, "packed", 0), Action(200, 2, "packed", 0)}),
       "the last one in is seat 3"},
      {"last one in: two are in", decided(tie, "last one in", {3}, {Action(100, 0, "packed", 0)}),
       "seats [2, 3] are in"},
      {"abandoned", decided(tie, "abandoned", {}), ""},
      {"abandoned with a winner", decided(tie, "abandoned", {0}), "for an abandoned round"},
  };
  for (const WinnerCase& c : cases) {
    const std::vector<std::string> found = Findings(c.record);
    // A case without a wanted text allows no mismatch whatever; in the others the wanted one may
    // stand among more.
    if (std::string(c.want).empty()) {
      EXPECT_THAT(found, IsEmpty()) << c.name;
    } else {
      EXPECT_THAT(found, Contains(HasSubstr(c.want))) << c.name;
    }
  }
}

// 31 / 2 is 15 with 1 left over. Seat 0 stands first in winners and gets 16, seat 4 gets 15,
// although seat 4 was dealt its hand first.
TEST(RoundChecksTest, AnUnevenSplitGivesTheRemainderToTheFirstWinner) {
  // Alice and Bob tie on king-queen-nine at a pot limit; a robot packed. Pot 10 + 10 + 11 = 31.
  Json r = test::StandardRecord();
  r.erase("provable");
  // The seats are still those of the standard record, so these hands must go to seats 4, 0 and 1.
  r["hands"] = {
      {{"seat", 4}, {"cards", kKqnA}}, {{"seat", 0}, {"cards", kKqnB}}, {{"seat", 1}, {"cards", kLow}}};
  r["actions"] = {Action(0, 4, "boot", 10), Action(0, 0, "boot", 10), Action(0, 1, "boot", 11),
                  Action(100, 1, "packed", 0)};
  r["result"] = {{"winners", {0, 4}}, {"pot", 31}, {"decidedBy", "pot limit"}};
  // Each change is won less paid: 16 - 10 = 6 and 15 - 10 = 5. The robot needs no entry.
  r["changes"] = {{{"seat", 0}, {"user", "bob"}, {"paid", 10}, {"won", 16}, {"change", 6}},
                  {{"seat", 4}, {"user", "alice"}, {"paid", 10}, {"won", 15}, {"change", 5}}};
  EXPECT_THAT(Findings(r), IsEmpty());

  // The remainder to the second winner instead.
  r["changes"][0]["won"] = 15;
  // The changes move along with the winnings, and 15 + 16 is still 31. Neither the entries nor the
  // total give the swap away, only the rule on the remainder.
  r["changes"][0]["change"] = 5;
  r["changes"][1]["won"] = 16;
  r["changes"][1]["change"] = 6;
  EXPECT_THAT(Findings(r), AllOf(Contains(HasSubstr("user bob won 15, but the pot's split gives 16")),
                                 Contains(HasSubstr("user alice won 16, but the pot's split gives 15"))));
}

}  // namespace
}  // namespace audit
