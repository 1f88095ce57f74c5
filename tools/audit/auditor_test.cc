/*
 * Feeds the auditor small JSON records, some altered by hand, and compares the reported lines and
 * the summary with exact expectations. Each test starts from the records of test_support.h and
 * changes just the fields its case needs, and none of them opens a store.
 */
#include "auditor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "test_support.h"

namespace audit {
namespace {

using test::Json;
using ::testing::ElementsAre;
using ::testing::StartsWith;

// The callback holds this object's address, so a Collected must not be copied or moved. lines is
// declared first, so it exists before the auditor and outlives it.
struct Collected {
  std::vector<std::string> lines;
  Auditor auditor{[this](const std::string& line) { lines.push_back(line); }};
};

TEST(AuditorTest, EachMismatchNamesWhereTheRecordWasReadAndItsRound) {
  Collected c;
  Json tampered = test::ClassicRecord();
  tampered["result"]["pot"] = 61;
  c.auditor.Add({"line 1", test::StandardRecord().dump()});
  c.auditor.Add({"line 2", "{\"server\": \"s1\", \"room\": \"7\", \"deal\": 3"});
  c.auditor.Add({"line 3", tampered.dump()});
  c.auditor.Add({"entry 1700000000000-4", std::nullopt});
  EXPECT_THAT(c.lines,
              ElementsAre(StartsWith("line 2: server ? room ? deal ?: not valid JSON"),
                          "line 3: server s2 room 1000001 deal 1: result.pot 61, but the accepted actions "
                          "put in 60",
                          StartsWith("line 3: server s2 room 1000001 deal 1: changes[1]: user alice won 60, "
                                     "but the pot's split gives 61"),
                          "entry 1700000000000-4: no field record"));
  EXPECT_EQ(c.auditor.summary().mismatches, c.lines.size());
}

TEST(AuditorTest, TheSameRoundTwiceIsAMismatchAndCountsOnce) {
  Collected c;
  c.auditor.Add({"line 1", test::StandardRecord().dump()});
  c.auditor.Add({"line 2", test::StandardRecord().dump()});
  // The same room and deal at a later start: a server that restarted and numbers its rooms afresh.
  Json later = test::StandardRecord();
  // The start time is part of the key that identifies a round, so this record is new although its
  // server, room and deal repeat.
  later["startedAt"] = 1700000100250;
  later["endedAt"] = 1700000104750;
  c.auditor.Add({"line 3", later.dump()});
  EXPECT_THAT(c.lines, ElementsAre("line 2: server s1 room 1000001 deal 1: the same round as line 1"));
  EXPECT_EQ(c.auditor.summary().provableVerified, 2u);
}

TEST(AuditorTest, TheSummaryCountsRoundsPeopleAndVerifiedDeals) {
  Collected c;
  Json unprovable = test::StandardRecord();
  // A record without this field is no mismatch; it just adds nothing to the verified deals.
  unprovable.erase("provable");
  // Without another deal number this copy would share its key with the standard record and be
  // dropped as a repeat.
  unprovable["deal"] = 2;
  unprovable["seats"][1]["kind"] = "person";  // robot-7 sits as a person here, with no change
  unprovable["changes"].push_back({{"seat", 1}, {"user", "robot-7"}, {"paid", 0}, {"won", 0}, {"change", 0}});
  unprovable["changes"][2]["paid"] = 10;
  unprovable["changes"][2]["change"] = -10;
  Json badSeed = test::ClassicRecord();
  // A commitment that does not match the deal: one mismatch, and the deal is not counted as
  // verified. The later start below keeps the record from being a repeat of the classic one.
  badSeed["provable"]["commitment"] = std::string(64, 'f');
  badSeed["startedAt"] = 1700000020250;
  badSeed["endedAt"] = 1700000023750;
  for (const Json& r : {test::StandardRecord(), test::ClassicRecord(), unprovable, badSeed}) {
    c.auditor.Add({"line", r.dump()});
  }
  c.auditor.Add({"line", "not json"});
  const Summary s = c.auditor.summary();
  // The four records and the line that is not JSON, since an entry is counted before it is parsed.
  EXPECT_EQ(s.rounds, 5u);
  // Distinct users over all records, robot-7 among them because one record seats it as a person.
  EXPECT_EQ(s.people, 3u);
  EXPECT_EQ(s.provableVerified, 2u);
  EXPECT_FALSE(s.storeChecked);
  EXPECT_EQ(s.mismatches, 2u) << ::testing::PrintToString(c.lines);  // the commitment, the line
  EXPECT_EQ(SummaryText(s),
            "rounds checked: 5\npeople: 3\nprovable deals verified: 2\nusers checked in the store: none (no "
            "--sqlite)\nmismatches: 2\n");
}

}  // namespace
}  // namespace audit
