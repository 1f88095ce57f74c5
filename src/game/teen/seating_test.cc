/*
 * Tests the robot lists and the robots that come to and leave a table. The list tests write small
 * JSON files into a temporary directory and edit them between draws, to see when RobotData picks a
 * change up and when it keeps the old list. The population tests seat players by hand or through
 * Join and call the seating functions inside enter, which supplies the GameGuard. Random choices
 * are checked by repeating a trial and looking at the set of results or at a rule that must hold
 * on every draw.
 */
#include "game/teen/seating.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "game/teen/broadcast.h"
#include "game/teen/robot_data.h"
#include "testing/teen_fixture.h"

namespace teen {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::LogCapture;
using testing_support::TeenFixture;

// A directory of its own for each test, removed afterwards.
class TempDir {
 public:
  // The nanosecond clock in the name keeps the directories of different tests apart.
  TempDir() : path_(fs::temp_directory_path() / ("teen_robots_" + std::to_string(platform::UnixNanos()))) {
    fs::create_directories(path_);
  }
  ~TempDir() { fs::remove_all(path_); }
  std::string Write(const std::string& name, const std::string& text) const {
    // The unnamed stream closes at the end of this statement, so the text is complete before a
    // reader gets the path. Writing to an existing name replaces its content.
    std::ofstream(path_ / name) << text;
    return (path_ / name).string();
  }

 private:
  fs::path path_;
};

TEST(RobotListTest, ParsesTheMemberInAnyCase) {
  struct Case {
    std::string text;
    std::vector<std::string> list;  // Empty: an error is expected.
  };
  // An exact member name wins over one in other letter case wherever it stands; among several in
  // other case the last wins. A missing member, a value that is not a list of strings, an empty
  // list and broken JSON are all errors.
  const Case cases[] = {
      {R"({"name":["Arjun","Priya"],"other":1})", {"Arjun", "Priya"}},
      {R"({"NAME":["Ravi"]})", {"Ravi"}},
      {R"({"Name":["folded"],"name":["exact"]})", {"exact"}},
      {R"({"name":["exact"],"NAME":["folded"]})", {"exact"}},
      {R"({"NAME":["first"],"Name":["second"]})", {"second"}},
      {R"({"name":[]})", {}},
      {R"({"names":["x"]})", {}},
      {R"({"name":"Arjun"})", {}},
      {R"({"name":["a",1]})", {}},
      {R"({"name":null})", {}},
      {R"(["a"])", {}},
      {R"({"name":["a")", {}},
  };
  for (const Case& c : cases) {
    auto list = ParseRobotList(c.text, "name");
    if (c.list.empty()) {
      ASSERT_FALSE(list.ok()) << c.text;
      EXPECT_FALSE(list.error().empty()) << c.text;
    } else {
      ASSERT_TRUE(list.ok()) << c.text << ": " << list.error();
      EXPECT_EQ(*list, c.list);
    }
  }
}

TEST(RobotDataTest, LoadFailsOnAMissingOrEmptyFile) {
  TempDir dir;
  const std::string names = dir.Write("robot_name.json", R"({"name":["Arjun"]})");
  const std::string empty = dir.Write("robot_head_image.json", R"({"head_image":[]})");
  // The names file is good, so the error can come only from the empty avatar list.
  auto emptyList = RobotData::Load(names, empty);
  ASSERT_FALSE(emptyList.ok());
  EXPECT_EQ(emptyList.error(), "robot list: member \"head_image\" is empty");
  // Both files are bad now, and the error names the first: the names are looked at before the
  // avatars.
  auto missing = RobotData::Load(names + ".missing", empty);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "open " + names + ".missing: No such file or directory");
}

// Both lists, of one entry each, loaded from files in a directory of their own.
struct OneOfEach {
  // Members are initialised in the order they are declared, so the directory exists before the
  // files and the files before Load. The order must stay, and it also means that the directory is
  // removed last.
  TempDir dir;
  std::string names = dir.Write("robot_name.json", R"({"name":["Arjun"]})");
  std::string heads = dir.Write("robot_head_image.json", R"({"head_image":["avatar_01"]})");
  platform::Result<RobotData> data = RobotData::Load(names, heads);
};

TEST(RobotDataTest, EditsTakeEffectAndABrokenFileFallsBack) {
  OneOfEach lists;
  auto& [dir, names, heads, data] = lists;
  ASSERT_TRUE(data.ok()) << data.error();
  // Each list has a single entry, so the result does not depend on the seed.
  platform::Random random(1);
  EXPECT_EQ(data->randomIndianName(random), "Arjun");
  EXPECT_EQ(data->randomIndianHeadImage(random), "avatar_01");

  dir.Write("robot_name.json", R"({"name":["Kavya"]})");
  EXPECT_EQ(data->randomIndianName(random), "Kavya");

  LogCapture log;
  dir.Write("robot_name.json", "{not json");
  // The fallback is the last list that could be read, "Kavya", not the "Arjun" of the first load.
  EXPECT_EQ(data->randomIndianName(random), "Kavya");
  EXPECT_EQ(log.Count("[error  ]"), 1);
  EXPECT_EQ(data->randomIndianName(random), "Kavya");
  EXPECT_EQ(log.Count("[error  ]"), 2) << "a broken file is read, and told of, at every creation";
  // A file that has vanished is treated like a broken one: the old avatar stays in use and the log
  // names the file.
  fs::remove(heads);
  EXPECT_EQ(data->randomIndianHeadImage(random), "avatar_01");
  EXPECT_TRUE(log.Contains("robot_head_image.json"));
  // A good file after a broken one is taken up again, so the fallback does not stick.
  dir.Write("robot_name.json", R"({"name":["Meera"]})");
  EXPECT_EQ(data->randomIndianName(random), "Meera");
}

// A list whose file has not changed is not read again: a change made through a second name of the file, in
// another directory, goes unnoticed until the file is touched where the server reads it.
TEST(RobotDataTest, AnUnchangedFileIsNotReadAgain) {
  OneOfEach lists;
  auto& [dir, names, heads, data] = lists;
  ASSERT_TRUE(data.ok()) << data.error();
  platform::Random random(1);
  EXPECT_EQ(data->randomIndianName(random), "Arjun");
  TempDir elsewhere;
  const fs::path link = fs::path(elsewhere.Write("unused", "")).parent_path() / "names_link.json";
  // A hard link needs both names on one file system, which holds as both directories lie under the
  // temporary path.
  fs::create_hard_link(names, link);
  // Opening for reading and writing leaves the old content in place instead of emptying the file.
  // "Rohan" is as long as "Arjun", so the new text covers the old one exactly.
  std::ofstream(link, std::ios::in | std::ios::out) << R"({"name":["Rohan"]})";
  EXPECT_EQ(data->randomIndianName(random), "Arjun");
  fs::last_write_time(names, fs::file_time_type::clock::now());
  EXPECT_EQ(data->randomIndianName(random), "Rohan");
}

TEST(PopulationTest, TargetCountFollowsTheDraw) {
  struct Case {
    int n;
    int onZero;
    int onOne;
  };
  // Each row is the count, then the target on a draw of 0 and on a draw of 1. The last row shows
  // that the lower bound only stops removals: one player stays one on a 1.
  const Case cases[] = {{5, 4, 4}, {4, 5, 3}, {3, 4, 2}, {2, 3, 2}, {1, 2, 1}};
  for (const Case& c : cases) {
    EXPECT_EQ(newPlayerCount(c.n, 0), c.onZero) << c.n;
    EXPECT_EQ(newPlayerCount(c.n, 1), c.onOne) << c.n;
  }
}

class RobotPopulationTest : public TeenFixture {};

TEST_F(RobotPopulationTest, RobotRecordsDrawAvatarAndNameFromTheLists) {
  RoomPtr r = NewRoom();
  auto data = enter([&](GameGuard& g) { return createRobotUserData(g, *r); });
  EXPECT_EQ(data->Id, "robot");
  EXPECT_EQ(data->Status, 1);
  EXPECT_EQ(data->Points, 0);
  EXPECT_EQ(data->Room_id, "");
  EXPECT_EQ(data->Teen_Patti_Room, nullptr);
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(data->Nickname.rfind("Robo", 0), 0u);
  EXPECT_EQ(data->Head_Image.rfind("avatar_0", 0), 0u);
}

// Robots that look alike may share one record: nothing in a table's play may change a robot's record.
TEST_F(RobotPopulationTest, PlayLeavesRobotRecordsAsTheyWereMade) {
  auto agent = LoggedIn("u1");
  RoomPtr room = Join(agent);
  ASSERT_NE(room, nullptr);
  // Counted so that the test cannot pass without having met a robot.
  size_t robotsSeen = 0;
  for (int s = 0; s < 120; ++s) {
    Advance(1s);
    enter([&](GameGuard&) {
      for (const auto& p : room->players()) {
        if (!p->IsRobot()) continue;
        ++robotsSeen;
        ASSERT_NE(p->UserData, nullptr);
        EXPECT_EQ(p->UserData->Id, "robot");
        EXPECT_EQ(p->UserData->Status, 1);
        EXPECT_EQ(p->UserData->Points, 0);
        EXPECT_EQ(p->UserData->Room_id, "");
      }
    });
  }
  EXPECT_GT(robotsSeen, 0u);
  EXPECT_GT(agent->SentOf<ReqResult>().size(), 1u) << "several rounds were played";
}

TEST_F(RobotPopulationTest, RobotsAtAStandardTableTakeNamesNotYetSeated) {
  // Seats 1 and 2 hold "Robo1" and "Robo2" (the fixture names a robot after its seat).
  for (int trial = 0; trial < 20; ++trial) {
    // The last argument makes the table standard, the case in which createRobotUserData avoids
    // seated names. The fixture's list has three names, so only "Robo3" is left.
    auto r = std::make_shared<room::Room>("room_standard", "1", true);
    Seat(*r, 1);
    Seat(*r, 2);
    EXPECT_EQ(enter([&](GameGuard& g) { return createRobotUserData(g, *r); })->Nickname, "Robo3");
  }
  std::set<std::string> classic;
  // If names are drawn evenly, one of the three is missed in twenty trials with a chance of
  // (2/3)^20, about 0.03 percent.
  for (int trial = 0; trial < 20; ++trial) {
    RoomPtr r = NewRoom();
    Seat(*r, 1);
    Seat(*r, 2);
    classic.insert(enter([&](GameGuard& g) { return createRobotUserData(g, *r); })->Nickname);
  }
  EXPECT_EQ(classic.size(), 3u) << "a classic table draws from the whole list";
}

TEST_F(RobotPopulationTest, RemovalTakesOneRobotAndNeverSeatFour) {
  for (int trial = 0; trial < 40; ++trial) {
    RoomPtr r = NewRoom();
    auto agent = LoggedIn("u1");
    // The person is seated first and so has index 0, which the order check below relies on.
    Seat(*r, 4, agent);
    for (int32_t seat : {2, 0, 3, 1}) Seat(*r, seat);
    enter([&](GameGuard& g) { removeRandomRobot(g, *r); });
    ASSERT_EQ(r->players().size(), 4u);
    EXPECT_NE(r->GetPlayerBySitPos(4), nullptr);
    EXPECT_EQ(r->players()[0]->SitPos, 4);  // The others keep their order.
  }
  // A robot on seat 4 (the connected player has gone) is never removed either.
  RoomPtr r = NewRoom();
  Seat(*r, 4);
  Seat(*r, 1);
  enter([&](GameGuard& g) { removeRandomRobot(g, *r); });
  ASSERT_EQ(r->players().size(), 1u);
  EXPECT_EQ(r->players()[0]->SitPos, 4);
  // One player is left, so the function returns before drawing. Without that check its loop would
  // never end, as the only robot sits on seat 4.
  enter([&](GameGuard& g) { removeRandomRobot(g, *r); });
  EXPECT_EQ(r->players().size(), 1u);
}

TEST_F(RobotPopulationTest, NewRobotTakesAFreeSeatPacked) {
  std::set<int32_t> seatsTaken;
  // Seats 0, 1 and 3 are free, and sixty trials are ample for each to be drawn at least once.
  for (int trial = 0; trial < 60; ++trial) {
    RoomPtr r = NewRoom();
    Seat(*r, 4, LoggedIn("u1"));
    Seat(*r, 2);
    enter([&](GameGuard& g) { addNewRobot(g, *r); });
    ASSERT_EQ(r->players().size(), 3u);
    const room::Player& robot = *r->players().back();
    EXPECT_TRUE(robot.IsRobot());
    EXPECT_TRUE(robot.IsPacked());
    EXPECT_FALSE(robot.Agent);
    EXPECT_EQ(robot.UserData->Id, "robot");
    EXPECT_EQ(robot.Id.rfind("robot_", 0), 0u);
    // Skips the six characters of "robot_" to read the number, which must lie below kRobotIdRange.
    EXPECT_LT(std::stoll(robot.Id.substr(6)), 1000000);
    seatsTaken.insert(robot.SitPos);
  }
  EXPECT_EQ(seatsTaken, (std::set<int32_t>{0, 1, 3}));

  // Seat 4 is a free seat like any other.
  RoomPtr r = NewRoom();
  for (int32_t seat : {0, 1, 2, 3}) Seat(*r, seat);
  enter([&](GameGuard& g) { addNewRobot(g, *r); });
  EXPECT_EQ(r->players().back()->SitPos, 4);
  // Capturing starts only now, so the message must come from the second call, which finds all five
  // seats held.
  LogCapture log;
  enter([&](GameGuard& g) { addNewRobot(g, *r); });
  EXPECT_EQ(r->players().size(), 5u);
  EXPECT_TRUE(log.Contains("No available seats for new robot in room " + r->id()));
}

TEST_F(RobotPopulationTest, NextRoundSnapshotShowsTheRobotThatCameOrWent) {
  auto agent = LoggedIn("u1");
  RoomPtr full = Join(agent);
  ASSERT_TRUE(full);
  agent->Clear();
  // The change and the snapshot run in this order under one guard, so the message must already
  // show four players.
  enter([&](GameGuard& g) {
    changeRobotPopulation(g, *full);
    sendCurrentRoundInfo(g, *full);
  });
  EXPECT_EQ(full->players().size(), 4u);  // Five players always lose one.
  auto snapshots = agent->SentOf<ReqJoinRoom>();
  ASSERT_EQ(snapshots.size(), 1u);
  EXPECT_EQ(snapshots[0].roominfo().reqplayers_size(), 4);

  RoomPtr pair = NewRoom();
  Seat(*pair, 4, agent);
  Seat(*pair, 0);
  // Each pass starts again from two players, so each of the ten draws tests the lower bound.
  for (int i = 0; i < 10; ++i) {
    enter([&](GameGuard& g) { changeRobotPopulation(g, *pair); });
    EXPECT_GE(pair->players().size(), 2u);  // Two players never lose one.
    while (pair->players().size() > 2) pair->Unseat(pair->players().size() - 1);
  }
}

}  // namespace
}  // namespace teen
