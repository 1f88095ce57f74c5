/*
 * Tests ParseHistoryLine on whole lines of JSON, through the three parts of its result: the typed
 * record, the label and the problems. One test follows the values of good lines into the record,
 * one breaks a good record in one place at a time, and one checks what is said of lines that
 * cannot become a record.
 */
#include "history_line.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "test_support.h"

namespace audit {
namespace {

using test::Card;
using test::Json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

TEST(HistoryLineTest, ReadsAValidLine) {
  const ParsedLine parsed = ParseHistoryLine(test::StandardRecord().dump());
  // Stops the test on failure, since the lines below dereference the record, and prints the
  // problems to show why there is none.
  ASSERT_TRUE(parsed.record) << ::testing::PrintToString(parsed.problems);
  EXPECT_THAT(parsed.problems, IsEmpty());
  EXPECT_EQ(parsed.label, "server s1 room 1000001 deal 1");
  const HistoryRecord& r = *parsed.record;
  EXPECT_TRUE(r.standard);
  EXPECT_TRUE(r.shared);
  // The field is absent here, which the format allows, so no problem goes with the empty optional.
  EXPECT_FALSE(r.code);
  EXPECT_EQ(r.startedAt, 1700000000250);
  ASSERT_EQ(r.seats.size(), 3u);
  EXPECT_FALSE(r.seats[1].person);
  EXPECT_EQ(r.seats[1].pointsBefore, 2500);
  ASSERT_EQ(r.hands.size(), 3u);
  // Hands stand in the order dealt, not by seat, so the second one belongs to seat 0.
  EXPECT_EQ(r.hands[1].seat, 0);
  EXPECT_EQ(HandText(r.hands[1].cards), "(1,2) (2,9) (0,6)");
  ASSERT_EQ(r.actions.size(), 9u);
  // A refused action stays in the list with its reason, while the next one has no such field and
  // counts as accepted.
  EXPECT_EQ(r.actions[4].refused, "not your turn");
  EXPECT_TRUE(r.actions[5].accepted());
  EXPECT_EQ(r.actions[8].action, "show");
  EXPECT_THAT(r.winners, ElementsAre(4));
  EXPECT_EQ(r.decidedBy, DecidedBy::Show);
  ASSERT_EQ(r.changes.size(), 2u);
  EXPECT_EQ(r.changes[0].change, -40);
  ASSERT_TRUE(r.provable);
  EXPECT_EQ(r.provable->clientSeed, "alice:bob");

  const ParsedLine classic = ParseHistoryLine(test::ClassicRecord().dump());
  ASSERT_TRUE(classic.record);
  EXPECT_FALSE(classic.record->standard);
}

// Every case makes one change and names the one message it must cause. This pins down that a fault
// is reported once: putting 7 in place of an action gives a single problem, not one more for each
// field the number lacks.
TEST(HistoryLineTest, NamesEveryDepartureFromTheFormat) {
  struct Case {
    const char* name;
    std::function<void(Json&)> tamper;
    const char* want;  // part of the one problem expected
  };
  // The cases reach the top level, nested objects and array elements, so paths are tested along
  // with messages. 18446744073709551615 is 2^64 - 1, a valid JSON integer that int64_t cannot
  // hold.
  const Case cases[] = {
      {"a string for an integer", [](Json& r) { r["deal"] = "1"; },
       "deal: a string where an integer belongs"},
      {"a fraction for an integer", [](Json& r) { r["result"]["pot"] = 80.5; },
       "result.pot: a fractional number where an integer belongs"},
      {"an integer for a string", [](Json& r) { r["room"] = 1000001; },
       "room: an integer where a string belongs"},
      {"an object for an array", [](Json& r) { r["hands"] = Json::object(); },
       "hands: an object where an array belongs"},
      {"a number for an object", [](Json& r) { r["actions"][2] = 7; },
       "actions[2]: an integer where an object belongs"},
      {"a field the format lacks", [](Json& r) { r["bonus"] = 5; }, "bonus: not a field of the format"},
      {"a nested field the format lacks", [](Json& r) { r["hands"][0]["cards"][1]["suit"] = 1; },
       "hands[0].cards[1].suit: not a field of the format"},
      {"a missing field", [](Json& r) { r.erase("changes"); }, "changes: missing"},
      {"a missing nested field", [](Json& r) { r["result"].erase("decidedBy"); },
       "result.decidedBy: missing"},
      {"a point out of range", [](Json& r) { r["hands"][2]["cards"][0] = Card(3, 14); },
       "hands[2].cards[0].point: 14 is outside 1..13"},
      {"a colour out of range", [](Json& r) { r["hands"][2]["cards"][0] = Card(4, 1); },
       "hands[2].cards[0].color: 4 is outside 0..3"},
      {"a seat out of range", [](Json& r) { r["result"]["winners"] = {5}; },
       "result.winners[0]: 5 is outside 0..4"},
      {"a deal of 0", [](Json& r) { r["deal"] = 0; }, "deal: 0 is below 1"},
      {"negative time in the round", [](Json& r) { r["actions"][0]["ms"] = -1; },
       "actions[0].ms: -1 is below 0"},
      {"an integer too large", [](Json& r) { r["result"]["pot"] = 18446744073709551615u; },
       "result.pot: 18446744073709551615 is too large"},
      {"two cards", [](Json& r) { r["hands"][0]["cards"].erase(2); },
       "hands[0].cards: 2 cards, a hand has 3"},
      {"an unknown action", [](Json& r) { r["actions"][3]["action"] = "raise"; },
       "actions[3].action: 'raise' is not a value the format has"},
      {"unknown rules", [](Json& r) { r["rules"] = "muflis"; },
       "rules: 'muflis' is not a value the format has"},
      {"an empty server", [](Json& r) { r["server"] = ""; }, "server: empty"},
      {"another version", [](Json& r) { r["version"] = 2; }, "version: 2, this tool reads version 1"},
      {"an uppercase seed", [](Json& r) { r["provable"]["serverSeed"] = std::string(64, 'A'); },
       "is not 64 lowercase hex digits"},
      {"a short commitment", [](Json& r) { r["provable"]["commitment"] = "630dcd"; },
       "provable.commitment: '630dcd' is not 64 lowercase hex digits"},
      {"a seat marked as playing", [](Json& r) { r["seats"][1]["sitsOut"] = false; },
       "seats[1].sitsOut: not true"},
      {"a refusal without a reason", [](Json& r) { r["actions"][0]["refused"] = true; },
       "actions[0].refused: a boolean where a string belongs"},
  };
  for (const Case& c : cases) {
    // Built anew for each case, so that one change does not carry over into the next.
    Json record = test::StandardRecord();
    c.tamper(record);
    const ParsedLine parsed = ParseHistoryLine(record.dump());
    EXPECT_FALSE(parsed.record) << c.name;
    // ElementsAre with a single matcher also demands that the list has exactly one entry.
    EXPECT_THAT(parsed.problems, ElementsAre(HasSubstr(c.want))) << c.name;
  }
}

TEST(HistoryLineTest, LinesThatAreNoRecordAreNamedAsFarAsTheyCanBe) {
  // The closing brace is missing, so parsing fails as a whole and the label lacks even the server
  // and room that stand in the text.
  const ParsedLine broken = ParseHistoryLine(R"({"server": "s1", "room": "9")");
  EXPECT_FALSE(broken.record);
  EXPECT_EQ(broken.label, "server ? room ? deal ?");
  EXPECT_THAT(broken.problems, ElementsAre(::testing::StartsWith("not valid JSON")));

  EXPECT_THAT(ParseHistoryLine("").problems, ElementsAre(::testing::StartsWith("not valid JSON")));
  // Valid JSON of the wrong type: the problem concerns the whole line, so it has no path, and no
  // missing fields are listed after it.
  EXPECT_THAT(ParseHistoryLine("[1, 2]").problems, ElementsAre("an array where an object belongs"));

  const ParsedLine partial = ParseHistoryLine(R"({"server": "s3", "deal": 12})");
  EXPECT_EQ(partial.label, "server s3 room ? deal 12");
  // Other required fields are missing too, so only the presence of this problem is checked.
  EXPECT_THAT(partial.problems, ::testing::Contains("room: missing"));
  // A part of the wrong type is not shown as if it were the right one.
  Json wrong = test::StandardRecord();
  wrong["deal"] = "1";
  wrong["server"] = Json::array();
  // Each part of the label is judged by itself, so the room keeps its value.
  EXPECT_EQ(ParseHistoryLine(wrong.dump()).label, "server ? room 1000001 deal ?");
}

}  // namespace
}  // namespace audit
