/*
 * Pins how the game configuration is read from JSON, what the lookups by configuration id answer,
 * and which changes a reload may bring. Most texts are built from one room template, roomJson, and
 * go either through parse, which expects success and hands back the configuration, or straight to
 * ParseGameConfig where the failure itself is under test. Accepted configurations then feed
 * lookups such as loadTeemConf and rulesOf, or go to CheckReload as a running one and its
 * successor. Failures come back as values to compare, except from LoadGameConfig, which ends the
 * process on a bad file and is therefore run in a child process.
 */
#include "game/teen/game_config.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>

#include "testing/fake_agent.h"

namespace teen {
namespace {

// Nothing is escaped, so a quote or backslash in an argument changes the JSON itself. The chaal
// argument is pasted in as raw JSON and brings its own quotes, while boot and confId get theirs
// here. Later tests edit the result as text: they rely on the room ending in a single closing
// brace and on "6400" appearing in quotes.
std::string roomJson(const std::string& boot, const std::string& confId,
                     const std::string& chaal = "\"400\"") {
  return R"({"boot":")" + boot + R"(","minBuyin":"500","chaalLimmit":)" + chaal + R"(,"potLimit":"6400",)" +
         R"("totalPlayers":"5","roomLevel":"1","ConfId":")" + confId + R"(","type":"classic"})";
}

// Uses EXPECT because the fatal ASSERT macros cannot be used in a function that returns a value. A
// refused text marks the test as failed and the caller goes on with a default configuration, so
// callers check the size of RoomList before indexing it.
GameConfig parse(const std::string& text) {
  platform::Result<GameConfig> config = ParseGameConfig(text);
  EXPECT_TRUE(config.ok()) << config.error();
  return config.ok() ? *config : GameConfig{};
}

// What the JSON library itself says of a text it cannot parse.
std::string parserError(const std::string& text) {
  try {
    // The prefix keeps a text that parses after all from being mistaken for an error message in
    // the comparison.
    return "parsed: " + nlohmann::ordered_json::parse(text).dump();
  } catch (const nlohmann::ordered_json::exception& e) {
    // The base class is caught because the library throws different types for bad syntax and for a
    // number out of range, such as 1e999.
    return e.what();
  }
}

// Flattens the message in a fixed order, minimum before maximum: blind bet, cheel bet, room bet.
// The expected vectors below are written in that order.
std::vector<int32_t> limitsOf(const ResBet& b) {
  return {b.minblindbet(), b.maxblindbet(), b.mincheelbet(), b.maxcheelbet(), b.roomminbet(), b.roommaxbet()};
}

TEST(GameConfigTest, ReadsFieldsInFileOrderIgnoringCase) {
  // Keys match whatever their case, an unknown key is skipped with its whole value, and the last
  // entry leaves out most of its keys.
  const GameConfig config = parse(R"({"GAME_ID":"teen_patti","name":"TP","Status":1,"unknown":[1,2],
      "think_time":15,"room_list":[)" +
                                  roomJson("100", "1") + "," + roomJson("+5", "2") + "," +
                                  roomJson("7", "1") + R"(,{"BOOT":"9","confid":"x","Type":null}]})");
  EXPECT_EQ(config.GameId, "teen_patti");
  EXPECT_EQ(config.Status, 1);
  EXPECT_EQ(config.ThinkTime, 15);
  // The repeated id "1" does not merge or drop an entry: both stay in the list, in file order.
  ASSERT_EQ(config.RoomList.size(), 4u);
  // Boot keeps the text as written and the number beside it, so "+5" compares equal to the text
  // "+5" while its value is 5.
  EXPECT_EQ(config.RoomList[1].Boot, "+5");
  EXPECT_EQ(config.RoomList[1].Boot.Value(), 5);
  EXPECT_EQ(config.RoomList[1].MinBuyin.Value(), 500);
  EXPECT_EQ(config.RoomList[1].PotLimit, "6400");
  EXPECT_EQ(config.RoomList[2].Boot, "7");
  EXPECT_EQ(config.RoomList[3].Boot, "9");
  EXPECT_EQ(config.RoomList[3].ConfId, "x");
  // A null value leaves the field at its empty default instead of failing as a wrong type.
  EXPECT_EQ(config.RoomList[3].Type, "");

  // The limits follow from the boot alone: the minimums equal it, the blind and cheel maximums are
  // twice it, and the room maximum is 128 times it. For boot 100 that gives 200 and 12800; for
  // boot 5, with the same potLimit of 6400, it gives 10 and 640.
  EXPECT_EQ(limitsOf(loadTeemConf(config, "1")), (std::vector<int32_t>{100, 200, 100, 200, 100, 12800}));
  EXPECT_EQ(limitsOf(loadTeemConf(config, "2")), (std::vector<int32_t>{5, 10, 5, 10, 5, 640}));
  // A number key the entry does not have keeps the parse error of an empty text.
  EXPECT_EQ(config.RoomList[3].MinBuyin.Error(), "parsing \"\": invalid syntax");
  // The first of two entries with the same id; a case-different id is another id; an unknown id the fixed
  // set.
  EXPECT_EQ(getAnte(config, "1"), 100);
  // The entry's id is "x", so "X" finds nothing and gets the fallback ante of 10.
  EXPECT_EQ(getAnte(config, "X"), 10);
  EXPECT_EQ(getRoomChaalLimmit(config, "1"), 400);
  EXPECT_EQ(getRoomChaalLimmit(config, "nope"), 0);
  // The fixed set is not derived like the others: its room minimum is 1 and its room maximum 128,
  // where a boot of 10 would give 10 and 1280.
  EXPECT_EQ(limitsOf(loadTeemConf(config, "nope")), (std::vector<int32_t>{10, 20, 10, 20, 1, 128}));
  // The lookup returns the address of the element inside RoomList, not of a copy, so the pointer
  // is good only while that configuration and its list stay in place.
  EXPECT_EQ(findConf(config, "x"), &config.RoomList[3]);
}

// An exactly spelled key wins wherever it stands in the object; among keys that match only by
// ignoring case, the last one wins. The rule is checked on a list and on a number.
TEST(GameConfigTest, AnExactKeyWinsOverCaseFoldedOnes) {
  struct Case {
    const char* name;
    std::string text;
    std::string confId;  // Of the one table configuration read.
    int64_t thinkTime;
  };
  // The two lists differ only in their id, so the ConfId read back tells which key was used.
  const std::string exact = "[" + roomJson("10", "exact") + "]";
  const std::string folded = "[" + roomJson("10", "folded") + "]";
  const Case cases[] = {
      {"exact first",
       R"({"room_list":)" + exact + R"(,"ROOM_LIST":)" + folded + R"(,"think_time":5,"THINK_TIME":9})",
       "exact", 5},
      {"exact last",
       R"({"Room_List":)" + folded + R"(,"room_list":)" + exact + R"(,"Think_Time":9,"think_time":5})",
       "exact", 5},
      {"folded only: the later",
       R"({"ROOM_LIST":)" + exact + R"(,"Room_List":)" + folded + R"(,"THINK_TIME":5,"Think_Time":9})",
       "folded", 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const GameConfig config = parse(c.text);
    // One entry, not two: the losing list is discarded, not joined to the winning one.
    ASSERT_EQ(config.RoomList.size(), 1u);
    EXPECT_EQ(config.RoomList[0].ConfId, c.confId);
    EXPECT_EQ(config.ThinkTime, c.thinkTime);
  }
}

TEST(GameConfigTest, AbsentKeysAndEmptyListKeepDefaults) {
  // An explicit null is treated like a missing key, so think_time stays 0.
  const GameConfig config = parse(R"({"room_list":[],"think_time":null})");
  EXPECT_TRUE(config.RoomList.empty());
  EXPECT_EQ(config.ThinkTime, 0);
  EXPECT_EQ(config.GameId, "");
  EXPECT_EQ(findConf(config, ""), nullptr);
}

// Types are strict in both directions: a number is not taken for text, nor numeric text for a
// number. A boot must also parse as a number at load, unlike chaalLimmit, whose bad values are let
// through and show up at lookup.
TEST(GameConfigTest, WrongShapesAndBadBootsAreRefusedAtLoad) {
  struct Case {
    const char* name;
    std::string text;
    std::string error;  // A part of the error text.
  };
  const Case cases[] = {
      {"boot as a JSON number", R"({"room_list":[{"boot":100}]})", "cannot unmarshal number"},
      {"think_time as text", R"({"think_time":"15"})", "cannot unmarshal string"},
      {"fractional status", R"({"status":1.5})", "cannot unmarshal number 1.5"},
      {"room_list not a list", R"({"room_list":{}})", "cannot unmarshal object"},
      {"not an object", "[1]", "cannot unmarshal array"},
      {"not JSON", "{", "parse error"},
      {"number beyond a double", R"({"status":1e999})", "number overflow"},
      {"boot with a leading space", "{\"room_list\":[" + roomJson(" 5", "1") + "]}",
       "Error converting Boot:"},
      {"empty boot", "{\"room_list\":[" + roomJson("", "1") + "]}", "Error converting Boot:"},
  };
  for (const Case& c : cases) {
    platform::Result<GameConfig> config = ParseGameConfig(c.text);
    // ASSERT ends the test at the first text wrongly accepted, so error() is read only from a
    // result that failed.
    ASSERT_FALSE(config.ok()) << c.name;
    EXPECT_NE(config.error().find(c.error), std::string::npos) << c.name << ": " << config.error();
  }
}

// The texts are the fatal line at start-up, which operators and their scripts read: each is pinned whole.
TEST(GameConfigTest, ErrorTextsAreExact) {
  // Messages name a field by its lower-case key even if the text spelled it "NAME" or "BOOT". The
  // number itself is quoted only where an integer field cannot hold it, as with 1.5 or
  // 18446744073709551615, which is 2^64 - 1 and beyond a signed 64-bit integer. A null list entry
  // passes as an empty room and then fails on its empty boot.
  const std::pair<std::string, std::string> cases[] = {
      {"[1]", "json: cannot unmarshal array into the game configuration"},
      {"\"x\"", "json: cannot unmarshal string into the game configuration"},
      {"true", "json: cannot unmarshal boolean into the game configuration"},
      {"3", "json: cannot unmarshal number into the game configuration"},
      {R"({"game_id":1})", "json: cannot unmarshal number into field GameConfig.game_id of type string"},
      {R"({"NAME":true})", "json: cannot unmarshal boolean into field GameConfig.name of type string"},
      {R"({"status":1.5})", "json: cannot unmarshal number 1.5 into field GameConfig.status of type int"},
      {R"({"status":18446744073709551615})",
       "json: cannot unmarshal number 18446744073709551615 into field GameConfig.status of type int"},
      {R"({"think_time":"15"})",
       "json: cannot unmarshal string into field GameConfig.think_time of type int"},
      {R"({"think_time":[]})", "json: cannot unmarshal array into field GameConfig.think_time of type int"},
      {R"({"room_list":{}})",
       "json: cannot unmarshal object into field GameConfig.room_list of type []conf.TeenPattiRoom"},
      {R"({"room_list":[1]})",
       "json: cannot unmarshal number into field GameConfig.room_list of type conf.TeenPattiRoom"},
      {R"({"room_list":[{"boot":100}]})",
       "json: cannot unmarshal number into field TeenPattiRoom.boot of type string"},
      {R"({"room_list":[{"BOOT":{}}]})",
       "json: cannot unmarshal object into field TeenPattiRoom.boot of type string"},
      {R"({"room_list":[{"boot":"5","rules":1}]})",
       "json: cannot unmarshal number into field TeenPattiRoom.rules of type string"},
      {R"({"room_list":[null]})", "Error converting Boot: parsing \"\": invalid syntax"},
      {R"({"room_list":[{"boot":" 5"}]})", "Error converting Boot: parsing \" 5\": invalid syntax"},
      // The first failure in file order is the one reported.
      {R"({"think_time":"x","game_id":1})",
       "json: cannot unmarshal string into field GameConfig.think_time of type int"},
  };
  for (const auto& [text, error] : cases) {
    platform::Result<GameConfig> config = ParseGameConfig(text);
    ASSERT_FALSE(config.ok()) << text;
    EXPECT_EQ(config.error(), error) << text;
  }
  // A text that is not JSON reports the parser's own words, unwrapped.
  for (const char* text : {"", "{", R"({"status":1e999})"}) {
    platform::Result<GameConfig> config = ParseGameConfig(text);
    ASSERT_FALSE(config.ok()) << text;
    // rfind with position 0 can match only at the very start, so this checks a prefix: no text of
    // our own may come before the library's.
    EXPECT_EQ(config.error().rfind("[json.exception.", 0), 0u) << config.error();
    // Comparing with a fresh parse of the same text avoids pinning the library's wording here,
    // which may differ between its versions.
    EXPECT_EQ(config.error(), parserError(text));
  }
}

TEST(GameConfigTest, JsonNullIsAnEmptyConfiguration) {
  // A bare null, with or without surrounding white space, is accepted although other values that
  // are not objects are refused. It gives the same defaults as an object whose fields are null.
  for (const char* text : {"null", " null\n", R"({"game_id":null,"status":null,"room_list":null})"}) {
    platform::Result<GameConfig> config = ParseGameConfig(text);
    ASSERT_TRUE(config.ok()) << text << ": " << config.error();
    EXPECT_TRUE(config->RoomList.empty()) << text;
    EXPECT_EQ(config->GameId, "") << text;
    EXPECT_EQ(config->Status, 0) << text;
  }
}

TEST(GameConfigTest, UnparsableChaalLimitLogsAtEveryLookup) {
  struct Case {
    std::string text;
    int32_t limit;
  };
  // Out-of-range text is clamped to the 64-bit limit before the cut to 32 bits. The maximum has
  // all its low bits set, which reads as -1; the minimum, -2^63, has its low 32 bits clear, which
  // reads as 0. Text that is no number also gives 0.
  const Case cases[] = {
      {"abc", 0},
      {"99999999999999999999", -1},  // The 64-bit maximum, cut to 32 bits.
      {"-99999999999999999999", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const GameConfig config = parse("{\"room_list\":[" + roomJson("10", "1", "\"" + c.text + "\"") + "]}");
    // Capturing starts after the parse, so the count below covers the two lookups and nothing
    // logged while loading.
    testing_support::LogCapture log;
    EXPECT_EQ(getRoomChaalLimmit(config, "1"), c.limit);
    EXPECT_EQ(getRoomChaalLimmit(config, "1"), c.limit);
    // Two lookups give two lines: the failure is reported again each time and not remembered as
    // already logged.
    EXPECT_EQ(log.Count("Invalid chaalLimmit value: " + c.text), 2);
  }
}

TEST(GameConfigTest, LimitsTravelAsResBet) {
  // Six different values, one negative and one the largest 32-bit integer, so that a swapped or
  // narrowed field would show in the round trip.
  const BetLimits limits = {1, -2, 3, 4, 5, 2147483647};
  const ResBet msg = toResBet(limits);
  EXPECT_EQ(limitsOf(msg), (std::vector<int32_t>{1, -2, 3, 4, 5, 2147483647}));
  EXPECT_EQ(betLimitsOf(msg), limits);
}

TEST(GameConfigTest, LookupsKeepTheLow32Bits) {
  const GameConfig config = parse("{\"room_list\":[" + roomJson("4294967396", "1", "\"4294967496\"") + "]}");
  EXPECT_EQ(getAnte(config, "1"), 100);  // 2^32 + 100.
  // 4294967496 is 2^32 + 200, and the cut leaves 200.
  EXPECT_EQ(getRoomChaalLimmit(config, "1"), 200);
  // The same limits as for a boot of 100: the part above 32 bits leaves no trace in them.
  EXPECT_EQ(limitsOf(loadTeemConf(config, "1")), (std::vector<int32_t>{100, 200, 100, 200, 100, 12800}));
}

TEST(GameConfigTest, RulesChooseTheRuleSetAndAStandardTableNeedsANumericPotLimit) {
  // A rules argument of "-" leaves the key out, while an empty one writes it with an empty value;
  // both cases must be tested apart.
  const auto withRules = [](const std::string& confId, const std::string& rules, const std::string& pot) {
    std::string room = roomJson("10", confId);
    // The 6 counts the four digits and both quotes. Should roomJson stop writing "6400", find
    // returns npos and replace throws, so the mismatch cannot pass unnoticed.
    room.replace(room.find("\"6400\""), 6, "\"" + pot + "\"");
    // Cuts off the closing brace, appends the extra key and closes the object again.
    return room.substr(0, room.size() - 1) + (rules == "-" ? "" : ",\"rules\":\"" + rules + "\"") + "}";
  };
  // The pot "x" shows that a classic table's potLimit is not checked at load. For a standard table
  // it is, and 0 is the smallest value accepted.
  const GameConfig config =
      parse("{\"room_list\":[" + withRules("a", "-", "x") + "," + withRules("b", "", "x") + "," +
            withRules("c", "classic", "x") + "," + withRules("d", "standard", "0") + "," +
            withRules("e", "standard", "300") + "]}");
  const RuleSet want[] = {RuleSet::Classic, RuleSet::Classic, RuleSet::Classic, RuleSet::Standard,
                          RuleSet::Standard};
  ASSERT_EQ(config.RoomList.size(), 5u);
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(config.RoomList[i].Rules, want[i]) << i;
  EXPECT_EQ(rulesOf(config, "e"), RuleSet::Standard);
  // An id that is not configured falls back to Classic, not to an error.
  EXPECT_EQ(rulesOf(config, "nope"), RuleSet::Classic);

  // Unlike keys, the values are case-sensitive, so "Standard" is unknown. The potLimit must be
  // plain decimal digits: "1e3" is refused although JSON would read it as a number. Each message
  // names the configuration by its id, here z.
  const struct {
    std::string rules, pot, error;
  } bad[] = {
      {"Standard", "10",
       "configuration z: unknown rules \"Standard\" (expected \"classic\" or \"standard\")"},
      {"poker", "10", "configuration z: unknown rules \"poker\" (expected \"classic\" or \"standard\")"},
      {"standard", "",
       "configuration z: potLimit \"\" of a standard table is not a decimal number of 0 or more"},
      {"standard", "1e3",
       "configuration z: potLimit \"1e3\" of a standard table is not a decimal number of 0 or more"},
      {"standard", "-5",
       "configuration z: potLimit \"-5\" of a standard table is not a decimal number of 0 or more"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.rules + "/" + c.pot);
    platform::Result<GameConfig> parsed =
        ParseGameConfig("{\"room_list\":[" + withRules("z", c.rules, c.pot) + "]}");
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error(), c.error);
  }
}

TEST(GameConfigTest, SeatingIsSoloUnlessSharedAndSharedNeedsTheStandardRules) {
  // Works like withRules above, with "-" again meaning that the key is absent. The pot is a valid
  // number, so a refusal of a standard table comes from its seating.
  const auto with = [](const std::string& confId, const std::string& rules, const std::string& seating) {
    std::string room = roomJson("10", confId);
    room.replace(room.find("\"6400\""), 6, "\"300\"");
    return room.substr(0, room.size() - 1) + ",\"rules\":\"" + rules + "\"" +
           (seating == "-" ? "" : ",\"seating\":\"" + seating + "\"") + "}";
  };
  const GameConfig config =
      parse("{\"room_list\":[" + with("a", "classic", "-") + "," + with("b", "standard", "") + "," +
            with("c", "classic", "solo") + "," + with("d", "standard", "shared") + "]}");
  // A missing key, an empty value and "solo" all mean Solo, under either rule set; only the
  // spelled-out "shared" gives Shared.
  const Seating want[] = {Seating::Solo, Seating::Solo, Seating::Solo, Seating::Shared};
  ASSERT_EQ(config.RoomList.size(), 4u);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(config.RoomList[i].Seats, want[i]) << i;

  // The last case leaves rules empty, which counts as classic, so shared seating is refused there
  // just as when classic is written out.
  const struct {
    std::string rules, seating, error;
  } bad[] = {
      {"standard", "Shared", "configuration z: unknown seating \"Shared\" (expected \"solo\" or \"shared\")"},
      {"standard", "private",
       "configuration z: unknown seating \"private\" (expected \"solo\" or \"shared\")"},
      {"classic", "shared", "configuration z: shared seating needs \"rules\": \"standard\""},
      {"", "shared", "configuration z: shared seating needs \"rules\": \"standard\""},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.rules + "/" + c.seating);
    platform::Result<GameConfig> parsed =
        ParseGameConfig("{\"room_list\":[" + with("z", c.rules, c.seating) + "]}");
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error(), c.error);
  }
}

TEST(GameConfigTest, DealsAreShuffledUnlessProvableForAnyRulesAndSeating) {
  // The extra text is pasted before the closing brace and so must begin with its own comma.
  const auto with = [](const std::string& confId, const std::string& extra) {
    const std::string room = roomJson("10", confId);
    return room.substr(0, room.size() - 1) + extra + "}";
  };
  const GameConfig config =
      parse("{\"room_list\":[" + with("a", "") + "," + with("b", ",\"deals\":\"\"") + "," +
            with("c", ",\"deals\":\"provable\"") + "," +
            with("d", ",\"rules\":\"standard\",\"seating\":\"shared\",\"deals\":\"provable\"") + "]}");
  // The last room combines provable deals with standard rules and shared seating, while the third
  // has neither, so the choice depends on neither of them.
  const Deals want[] = {Deals::Shuffled, Deals::Shuffled, Deals::Provable, Deals::Provable};
  ASSERT_EQ(config.RoomList.size(), 4u);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(config.RoomList[i].Dealing, want[i]) << i;

  // The default has no name of its own: "shuffled" is refused, and is chosen by leaving the key
  // out or empty. Seating differs here, since it accepts "solo" for its default.
  for (const std::string deals : {"Provable", "shuffled", "fair"}) {
    platform::Result<GameConfig> parsed =
        ParseGameConfig("{\"room_list\":[" + with("z", ",\"deals\":\"" + deals + "\"") + "]}");
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error(), "configuration z: unknown deals \"" + deals + "\" (expected \"provable\")");
  }
}

// A reload may add configurations and change their numbers; what open tables or the message catalogue
// depend on waits for a restart.
TEST(GameConfigTest, AReloadKeepsEveryConfigurationsRulesSeatingAndDeals) {
  const auto conf = [](const std::string& id, const std::string& boot, const std::string& extra = "") {
    const std::string room = roomJson(boot, id);
    return room.substr(0, room.size() - 1) + extra + "}";
  };
  const auto list = [](std::initializer_list<std::string> rooms) {
    std::string out = "{\"room_list\":[";
    // The text ends in an opening bracket only before the first room, because a room ends in a
    // brace; every later room therefore gets a comma in front.
    for (const std::string& r : rooms) out += (out.back() == '[' ? "" : ",") + r;
    return parse(out + "]}");
  };
  const std::string standard = ",\"rules\":\"standard\"";
  const GameConfig running = list({conf("a", "10"), conf("b", "20", standard)});
  // Already holds a shared table, so its messages count as registered. The case of a second shared
  // configuration needs such a starting point.
  const GameConfig withShared =
      list({conf("a", "10"), conf("s", "10", standard + ",\"seating\":\"shared\"")});
  struct Case {
    const char* name;
    // A reference suffices because running and withShared outlive the table of cases, whereas next
    // is built in place from a temporary and has to be held by value.
    const GameConfig& from;
    GameConfig next;
    const char* want;  // the start of the failure; empty: accepted
  };
  // Ids tie the two configurations together, not positions: boots may change and entries may move
  // or be added, but an existing id must stay and keep its rules, seating and deals. A new shared
  // or provable configuration is refused if the running set has none of its kind, since the
  // messages it needs are registered only at start.
  const Case cases[] = {
      {"the same file", running, list({conf("a", "10"), conf("b", "20", standard)}), ""},
      {"new boots, a new configuration, another order", running,
       list({conf("c", "5"), conf("b", "40", standard), conf("a", "1")}), ""},
      {"a configuration gone", running, list({conf("a", "10")}), "configuration b is gone"},
      {"other rules", running, list({conf("a", "10", standard), conf("b", "20", standard)}),
       "configuration a changes its rules, seating or deals"},
      {"provable deals", running,
       list({conf("a", "10"), conf("b", "20", standard + ",\"deals\":\"provable\"")}),
       "configuration b changes its rules, seating or deals"},
      {"a first shared configuration", running,
       list({conf("a", "10"), conf("b", "20", standard),
             conf("s", "10", standard + ",\"seating\":\"shared\"")}),
       "configuration s needs messages this server registers only at start"},
      {"a second shared configuration", withShared,
       list({conf("a", "10"), conf("s", "10", standard + ",\"seating\":\"shared\""),
             conf("t", "50", standard + ",\"seating\":\"shared\"")}),
       ""},
      {"a first provable configuration", running,
       list({conf("a", "10"), conf("b", "20", standard), conf("p", "10", ",\"deals\":\"provable\"")}),
       "configuration p needs messages"},
  };
  for (const Case& c : cases) {
    const platform::Status checked = CheckReload(c.from, c.next);
    if (std::string(c.want).empty()) {
      EXPECT_TRUE(checked.ok()) << c.name << ": " << checked.error();
    } else {
      ASSERT_FALSE(checked.ok()) << c.name;
      // Only the beginning of the message is pinned, so the rest of its wording may change without
      // breaking this test.
      EXPECT_EQ(checked.error().rfind(c.want, 0), 0u) << c.name << ": " << checked.error();
    }
  }
}

// The fatal line goes to standard output; the child sends that to standard error, where EXPECT_EXIT reads.
TEST(GameConfigDeathTest, AFileItCannotReadOrDecodeIsOneFatalLine) {
  // In this style the child starts the test program anew and runs this test again up to the exit
  // check in question. Whatever file that check loads must therefore be written before it, since
  // the child builds its own directory, named after its own process id.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto dir =
      std::filesystem::path(::testing::TempDir()) / ("game_config_load_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // The returned configuration is dropped because the call is expected not to return; if it did,
  // EXPECT_EXIT would report that the statement did not exit.
  const auto load = [](const std::filesystem::path& path) {
    ::dup2(STDERR_FILENO, STDOUT_FILENO);
    (void)LoadGameConfig(path.string());
  };
  // The expected text is a regular expression, hence the escaped dot, and the exit code must be
  // exactly 1.
  EXPECT_EXIT(load("/nonexistent/teen_patti_conf.json"), ::testing::ExitedWithCode(1),
              "open /nonexistent/teen_patti_conf\\.json: No such file or directory");
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before it is loaded.
  std::ofstream(dir / "array.json") << "[1]";
  EXPECT_EXIT(load(dir / "array.json"), ::testing::ExitedWithCode(1),
              "json: cannot unmarshal array into the game configuration");
  std::ofstream(dir / "null.json") << "null";
  // Runs in the test process itself, since a file holding null is valid; were it treated as fatal,
  // the whole test program would end here.
  EXPECT_TRUE(LoadGameConfig((dir / "null.json").string()).RoomList.empty());
  std::ofstream(dir / "one.json") << "{\"room_list\":[" + roomJson("10", "c1") + "]}";
  const GameConfig one = LoadGameConfig((dir / "one.json").string());
  ASSERT_EQ(one.RoomList.size(), 1u);
  EXPECT_EQ(one.RoomList[0].ConfId, "c1");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace teen
