/*
 * Feeds JSON built in memory to ParseGameConfig and checks the decoded fields, the error texts and
 * the lookups made on the result. Tests that expect success go through parse, which reports a
 * failure and carries on with an empty configuration; tests that expect a refusal call
 * ParseGameConfig themselves to see the error. The last test alone goes through LoadGameConfig,
 * with a path that cannot be read.
 */
#include "game/teen/game_config.h"

#include <gtest/gtest.h>

#include <limits>

#include "testing/fake_agent.h"

namespace teen {
namespace {

// `chaal` goes in as raw JSON and must bring its own quotes, while `boot` and `confId` are quoted
// here.
std::string roomJson(const std::string& boot, const std::string& confId,
                     const std::string& chaal = "\"400\"") {
  return R"({"boot":")" + boot + R"(","minBuyin":"500","chaalLimmit":)" + chaal + R"(,"potLimit":"6400",)" +
         R"("totalPlayers":"5","roomLevel":"1","ConfId":")" + confId + R"(","type":"classic"})";
}

// EXPECT is used because ASSERT cannot return from a function with a result. After a failure the
// caller gets an empty RoomList, so tests that index the list assert its size first.
GameConfig parse(const std::string& text) {
  std::string error;
  auto config = ParseGameConfig(text, &error);
  EXPECT_TRUE(config.has_value()) << error;
  return config.value_or(GameConfig{});
}

// Flattens the message in one fixed order: blind minimum and maximum, cheel minimum and maximum,
// room minimum and maximum.
std::vector<int32_t> limitsOf(const ResBet& b) {
  return {b.minblindbet(), b.maxblindbet(), b.mincheelbet(), b.maxcheelbet(), b.roomminbet(), b.roommaxbet()};
}

TEST(GameConfigTest, ReadsFieldsInFileOrderIgnoringCase) {
  // Id "1" appears twice, with boots 100 and 7, to show which one a lookup takes. The last entry
  // has differently cased keys, a null Type and no number but its boot.
  const GameConfig config = parse(R"({"GAME_ID":"teen_patti","name":"TP","Status":1,"unknown":[1,2],
      "think_time":15,"room_list":[)" +
                                  roomJson("100", "1") + "," + roomJson("+5", "2") + "," +
                                  roomJson("7", "1") + R"(,{"BOOT":"9","confid":"x","Type":null}]})");
  EXPECT_EQ(config.GameId, "teen_patti");
  EXPECT_EQ(config.Status, 1);
  EXPECT_EQ(config.ThinkTime, 15);
  ASSERT_EQ(config.RoomList.size(), 4u);
  EXPECT_EQ(config.RoomList[1].Boot, "+5");
  EXPECT_EQ(config.RoomList[1].Boot.Value(), 5);
  EXPECT_EQ(config.RoomList[1].MinBuyin.Value(), 500);
  EXPECT_EQ(config.RoomList[1].PotLimit, "6400");
  EXPECT_EQ(config.RoomList[2].Boot, "7");
  EXPECT_EQ(config.RoomList[3].Boot, "9");
  EXPECT_EQ(config.RoomList[3].ConfId, "x");
  EXPECT_EQ(config.RoomList[3].Type, "");

  // A boot of 100 gives stakes from 100 to 200 and a room maximum of 128 * 100 = 12800; a boot of
  // 5 gives 128 * 5 = 640.
  EXPECT_EQ(limitsOf(loadTeemConf(config, "1")), (std::vector<int32_t>{100, 200, 100, 200, 100, 12800}));
  EXPECT_EQ(limitsOf(loadTeemConf(config, "2")), (std::vector<int32_t>{5, 10, 5, 10, 5, 640}));
  // A number key the entry does not have keeps the parse error of an empty text.
  EXPECT_EQ(config.RoomList[3].MinBuyin.Error(), "parsing \"\": invalid syntax");
  // The first of two entries with the same id; a case-different id is another id; an unknown id the fixed
  // set.
  EXPECT_EQ(getAnte(config, "1"), 100);
  // "X" does not match the room "x", so the answer is the fixed ante 10 and not that room's boot
  // of 9.
  EXPECT_EQ(getAnte(config, "X"), 10);
  EXPECT_EQ(getRoomChaalLimmit(config, "1"), 400);
  EXPECT_EQ(getRoomChaalLimmit(config, "nope"), 0);
  EXPECT_EQ(limitsOf(loadTeemConf(config, "nope")), (std::vector<int32_t>{10, 20, 10, 20, 1, 128}));
  // Comparing addresses shows that the lookup returns the list's own element, not a copy.
  EXPECT_EQ(findConf(config, "x"), &config.RoomList[3]);
}

TEST(GameConfigTest, AnExactKeyWinsOverCaseFoldedOnes) {
  struct Case {
    const char* name;
    std::string text;
    std::string confId;  // Of the one table configuration read.
    int64_t thinkTime;
  };
  // The two lists differ only in their ConfId, which tells afterwards which of them was kept.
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
    // A size of one proves that the losing list was dropped and not merged in.
    ASSERT_EQ(config.RoomList.size(), 1u);
    EXPECT_EQ(config.RoomList[0].ConfId, c.confId);
    EXPECT_EQ(config.ThinkTime, c.thinkTime);
  }
}

TEST(GameConfigTest, AbsentKeysAndEmptyListKeepDefaults) {
  const GameConfig config = parse(R"({"room_list":[],"think_time":null})");
  EXPECT_TRUE(config.RoomList.empty());
  EXPECT_EQ(config.ThinkTime, 0);
  EXPECT_EQ(config.GameId, "");
  // An empty id gets no special treatment: with no rooms it finds nothing.
  EXPECT_EQ(findConf(config, ""), nullptr);
}

TEST(GameConfigTest, WrongShapesAndBadBootsAreRefusedAtLoad) {
  struct Case {
    const char* name;
    std::string text;
    std::string error;  // A part of the error text.
  };
  // The first seven cases fail while the text is decoded. The last two decode well and fail at the
  // Boot check that follows.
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
    // Declared inside the loop so that no text left by an earlier case can satisfy the search.
    std::string error;
    EXPECT_FALSE(ParseGameConfig(c.text, &error).has_value()) << c.name;
    EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
  }
}

TEST(GameConfigTest, UnparsableChaalLimitLogsAtEveryLookup) {
  struct Case {
    std::string text;
    int32_t limit;
  };
  // Conversion stops at the 64-bit limits. The maximum has its low 32 bits all set, which reads as
  // -1; the minimum has them all clear, which gives 0.
  const Case cases[] = {
      {"abc", 0},
      {"99999999999999999999", -1},  // The 64-bit maximum, cut to 32 bits.
      {"-99999999999999999999", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const GameConfig config = parse("{\"room_list\":[" + roomJson("10", "1", "\"" + c.text + "\"") + "]}");
    // Capturing starts after the parse, so the two lines counted below come from the two lookups.
    testing_support::LogCapture log;
    EXPECT_EQ(getRoomChaalLimmit(config, "1"), c.limit);
    EXPECT_EQ(getRoomChaalLimmit(config, "1"), c.limit);
    EXPECT_EQ(log.Count("Invalid chaalLimmit value: " + c.text), 2);
  }
}

TEST(GameConfigTest, LimitsTravelAsResBet) {
  // Six different values, so a field copied to the wrong place shows up; a negative and the 32-bit
  // maximum cover the range.
  const BetLimits limits = {1, -2, 3, 4, 5, 2147483647};
  const ResBet msg = toResBet(limits);
  EXPECT_EQ(limitsOf(msg), (std::vector<int32_t>{1, -2, 3, 4, 5, 2147483647}));
  EXPECT_EQ(betLimitsOf(msg), limits);
}

TEST(GameConfigTest, LookupsKeepTheLow32Bits) {
  // The chaal limit is 2^32 + 200, so its low 32 bits are 200.
  const GameConfig config = parse("{\"room_list\":[" + roomJson("4294967396", "1", "\"4294967496\"") + "]}");
  EXPECT_EQ(getAnte(config, "1"), 100);  // 2^32 + 100.
  EXPECT_EQ(getRoomChaalLimmit(config, "1"), 200);
  // The room maximum survives the cut too: 128 * (2^32 + 100) leaves 12800 in the low 32 bits.
  EXPECT_EQ(limitsOf(loadTeemConf(config, "1")), (std::vector<int32_t>{100, 200, 100, 200, 100, 12800}));
}

TEST(GameConfigTest, RulesChooseTheRuleSetAndAStandardTableNeedsANumericPotLimit) {
  const auto withRules = [](const std::string& confId, const std::string& rules, const std::string& pot) {
    std::string room = roomJson("10", confId);
    // Six is the length of "6400" with its two quotes.
    room.replace(room.find("\"6400\""), 6, "\"" + pot + "\"");
    // Takes off the closing brace to append a key, then puts it back. "-" leaves "rules" out
    // altogether, which is a different case from an empty text.
    return room.substr(0, room.size() - 1) + (rules == "-" ? "" : ",\"rules\":\"" + rules + "\"") + "}";
  };
  // The three classic tables load although their pot limit is "x"; "0" is the lowest limit a
  // standard table accepts.
  const GameConfig config =
      parse("{\"room_list\":[" + withRules("a", "-", "x") + "," + withRules("b", "", "x") + "," +
            withRules("c", "classic", "x") + "," + withRules("d", "standard", "0") + "," +
            withRules("e", "standard", "300") + "]}");
  const RuleSet want[] = {RuleSet::Classic, RuleSet::Classic, RuleSet::Classic, RuleSet::Standard,
                          RuleSet::Standard};
  ASSERT_EQ(config.RoomList.size(), 5u);
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(config.RoomList[i].Rules, want[i]) << i;
  EXPECT_EQ(rulesOf(config, "e"), RuleSet::Standard);
  EXPECT_EQ(rulesOf(config, "nope"), RuleSet::Classic);

  // "Standard" is refused because the value, unlike the keys, must match in case. These texts are
  // compared whole.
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
    std::string error;
    EXPECT_FALSE(ParseGameConfig("{\"room_list\":[" + withRules("z", c.rules, c.pot) + "]}", &error));
    EXPECT_EQ(error, c.error);
  }
}

TEST(GameConfigDeathTest, UnreadableFileIsFatal) {
  // The call runs in a child process. The empty pattern accepts whatever it prints, so the exit
  // code 1 is what counts.
  EXPECT_EXIT(LoadGameConfig("/nonexistent/teen_patti_conf.json"), ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace teen
