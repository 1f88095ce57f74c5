#include "game/teen/teen.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "game/teen/seating.h"
#include "platform/logger.h"
#include "testing/teen_fixture.h"

namespace teen {
namespace {

namespace fs = std::filesystem;

// A deployment root with the three game data files; `skip` names one to leave out.
class Deployment {
 public:
  explicit Deployment(const std::string& skip = "")
      : root_(fs::temp_directory_path() / ("teen_root_" + std::to_string(platform::UnixNanos()))) {
    const fs::path dir = root_ / "bin" / "gamedata";
    fs::create_directories(dir);
    const std::pair<const char*, const char*> files[] = {
        {"teen_patti_conf.json",
         R"({"think_time":15,"room_list":[{"boot":"10","minBuyin":"100","ConfId":"1"},)"
         R"({"boot":"10","minBuyin":"100","potLimit":"0","ConfId":"s","rules":"standard","seating":"shared"}]})"},
        {"robot_name.json", R"({"name":["Arjun"]})"},
        {"robot_head_image.json", R"({"head_image":["avatar_01"]})"},
    };
    for (const auto& [name, text] : files) {
      if (skip != name) std::ofstream(dir / name) << text;
    }
  }
  ~Deployment() { fs::remove_all(root_); }
  [[nodiscard]] std::string Root() const { return root_.string(); }

 private:
  fs::path root_;
};

std::shared_ptr<testing_support::FakeAgent> loggedIn(const std::string& userId, size_t shard) {
  auto agent = std::make_shared<testing_support::FakeAgent>(shard);
  auto user = std::make_shared<user::UserData>();
  user->Id = userId;
  user->Points = 1000;
  agent->SetUserData(user);
  return agent;
}

events::Event joinEvent(const platform::AgentPtr& agent, const std::string& confId = "1") {
  auto req = std::make_shared<ResJoinRoom>();
  req->set_userid("u");
  req->set_confid(confId);
  req->set_gameid("teen_patti");
  return {events::EventJoinTeenPattiRoom, req, agent};
}

// A leave of the room by user "u1".
events::Event leaveEvent(const std::string& roomId, const platform::AgentPtr& agent) {
  auto leave = std::make_shared<ReqLeaveRoom>();
  leave->set_userid("u1");
  leave->set_roomid(roomId);
  return {events::EventLeaveTeenPattiRoom, leave, agent};
}

// Polls for up to 20 s of real time: the shards run at their own pace.
template <typename F>
bool eventually(F done) {
  for (int i = 0; i < 2000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return done();
}

// Two shards with the table logic of a deployment of their own. A test starts the shards when it has set the
// logic up and joins them before the connections its posted steps name go.
class LogicTest : public ::testing::Test {
 protected:
  // A test that stops early still joins the shards before the logic goes.
  void TearDown() override { shards.Join(); }

  // User "u1" joins a table on `shard`, then its connection drops and the seat is kept: the table's room id.
  std::string keptTable(size_t shard) {
    auto agent = loggedIn("u1", shard);
    EXPECT_TRUE(logic.Put(joinEvent(agent)));
    EXPECT_TRUE(eventually([&] { return agent->Sent().size() == 1; }));
    agent->Close();
    shards.At(shard).Post([this, agent] { logic.OnAgentClosed(agent); });
    EXPECT_TRUE(eventually([&] { return logic.Figures().keptUsers == 1; }));
    return agent->Sent().empty() ? "" : agent->SentOf<ReqJoinRoom>()[0].roomid();
  }

  Deployment deployment;
  platform::ShardPool shards{2};
  Logic logic{deployment.Root(), shards, 7};
};

TEST_F(LogicTest, StartsFromTheDeploymentAndRunsEventsOnTheSendersShard) {
  EXPECT_EQ(logic.game(0).Config().ThinkTime, 15);
  EXPECT_EQ(logic.StatusText(),
            "0 rooms (waiting 0, dealing 0, playing 0, ended 0), 0 connected players, 0 action timers");
  shards.Start();

  auto first = loggedIn("u1", 0);
  auto second = loggedIn("u2", 1);
  ASSERT_TRUE(logic.Put(joinEvent(first)));
  ASSERT_TRUE(logic.Put(joinEvent(second)));
  ASSERT_TRUE(eventually([&] { return first->Sent().size() == 1 && second->Sent().size() == 1; }));
  EXPECT_EQ(logic.StatusText(),
            "2 rooms (waiting 2, dealing 0, playing 0, ended 0), 2 connected players, 0 action timers");
  // Each table belongs to its connection's shard, and neither shard's game sees the other's table.
  const std::string room1 = first->SentOf<ReqJoinRoom>()[0].roomid();
  const std::string room2 = second->SentOf<ReqJoinRoom>()[0].roomid();
  logic.game(0).Inspect([&](GameGuard& g) {
    EXPECT_NE(g.game().FindRoom(g, room1), nullptr);
    EXPECT_EQ(g.game().FindRoom(g, room2), nullptr);
    EXPECT_EQ(g.game().ForeignOwner(g, room2), std::optional<size_t>(1));
  });
  // A table deals on its shard's timers: the boots arrive about 2.3 s after the join.
  ASSERT_TRUE(eventually([&] { return !first->SentOf<ReqRound>().empty(); }));
  ASSERT_TRUE(eventually([&] { return !second->SentOf<ReqRound>().empty(); }));

  // A connection's close retires its own tables only.
  first->Close();
  shards.At(0).Post([&] { logic.game(0).Enter([&](GameGuard& g) { onAgentClosed(g, *first); }); });
  ASSERT_TRUE(eventually([&] { return logic.game(0).RoomCount() == 0; }));
  EXPECT_EQ(logic.game(1).RoomCount(), 1u);
  shards.Join();
}

TEST_F(LogicTest, LeavingAnotherShardsRoomRunsOnItsOwner) {
  shards.Start();
  // The same user on two connections of different shards: the older connection's table lives on shard 1.
  auto older = loggedIn("u1", 1);
  ASSERT_TRUE(logic.Put(joinEvent(older)));
  ASSERT_TRUE(eventually([&] { return older->Sent().size() == 1; }));
  const std::string roomId = older->SentOf<ReqJoinRoom>()[0].roomid();

  auto newer = loggedIn("u1", 0);
  ASSERT_TRUE(logic.Put(leaveEvent(roomId, newer)));
  ASSERT_TRUE(eventually([&] { return newer->Sent().size() == 1; }));
  EXPECT_EQ(newer->SentTypes(), std::vector<std::string>{"ReqLeaveRoom"});
  // The seat was left on shard 1, and with no connected player left the table is retired there.
  ASSERT_TRUE(eventually([&] { return logic.game(1).RoomCount() == 0; }));
  shards.Join();
}

TEST_F(LogicTest, ADroppedConnectionsTablesServeItsNextLoginOnAnotherShard) {
  logic.EnableResume(std::chrono::seconds(30));
  shards.Start();
  const std::string roomId = keptTable(0);
  EXPECT_TRUE(logic.StatusText().ends_with(", 1 users' seats kept, 0 seats resumed"));

  // The new connection lives on shard 1; its login finishes on shard 0, where the table stayed.
  auto newer = std::make_shared<testing_support::FakeAgent>(1);
  ResLogin login;
  login.set_userid("u1");
  login.set_nikename("again");
  std::atomic<bool> taken{false};
  shards.At(1).Post([&] { taken = logic.ResumeLogin(login, newer, nullptr); });
  // The answer and the snapshot go out on shard 0 while shard 1 may still be returning from the login.
  ASSERT_TRUE(eventually([&] {
    return taken && newer->Sent().size() == 2 &&
           logic.StatusText().ends_with(", 0 users' seats kept, 1 seats resumed");
  }));
  EXPECT_EQ(newer->SentTypes(), (std::vector<std::string>{"ReqLogin", "ReqJoinRoom"}));
  EXPECT_EQ(newer->SentOf<ReqJoinRoom>()[0].roomid(), roomId);

  // Its events run where its table is: a leave of it retires the table on shard 0.
  shards.At(1).Post([&] { logic.Put(leaveEvent(roomId, newer)); });
  // The registry lets the table go inside the entry, the answer leaves when the entry ends: wait for both.
  ASSERT_TRUE(
      eventually([&] { return logic.game(0).RoomCount() == 0 && !newer->SentOf<ReqLeaveRoom>().empty(); }));
  EXPECT_EQ(newer->SentOf<ReqLeaveRoom>().size(), 1u);
  newer->Close();
  shards.At(1).Post([&] { logic.OnAgentClosed(newer); });
  shards.Join();
}

TEST_F(LogicTest, ALoginWhileAClosePassesToTheSeatsShardFindsTheSeats) {
  logic.EnableResume(std::chrono::seconds(30));
  shards.Start();
  ResLogin login;
  login.set_userid("u1");
  login.set_nikename("again");
  // The user's table is on shard 0, and its connection, resumed there, on shard 1.
  const std::string roomId = keptTable(0);
  auto second = std::make_shared<testing_support::FakeAgent>(1);
  shards.At(1).Post([&] { (void)logic.ResumeLogin(login, second, nullptr); });
  ASSERT_TRUE(eventually([&] { return second->Sent().size() == 2; }));

  // Shard 0 is held busy, so the close of the second connection waits there while the next login comes,
  // with no previous connection left to name.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> holding{false};
  shards.At(0).Post([&holding, released] {
    holding = true;
    released.wait();
  });
  ASSERT_TRUE(eventually([&] { return holding.load(); }));
  second->Close();
  auto third = std::make_shared<testing_support::FakeAgent>(1);
  std::atomic<int> taken{-1};
  shards.At(1).Post([&] {
    logic.OnAgentClosed(second);
    taken = logic.ResumeLogin(login, third, nullptr) ? 1 : 0;
  });
  ASSERT_TRUE(eventually([&] { return taken >= 0; }));
  release.set_value();
  EXPECT_EQ(taken, 1);
  ASSERT_TRUE(eventually([&] { return third->Sent().size() == 2; }));
  EXPECT_EQ(third->SentTypes(), (std::vector<std::string>{"ReqLogin", "ReqJoinRoom"}));
  EXPECT_EQ(third->SentOf<ReqJoinRoom>()[0].roomid(), roomId);
  third->Close();
  shards.At(1).Post([&] { logic.OnAgentClosed(third); });
  shards.Join();
}

TEST_F(LogicTest, ALoginOnAnotherServerEndsTheKeptSeatsBeforeTheReleaseRuns) {
  logic.EnableResume(std::chrono::seconds(30));
  shards.Start();
  EXPECT_FALSE(logic.EndKeptSeats("u1", [] {}));
  keptTable(1);
  std::atomic<size_t> roomsAtRelease{99};
  ASSERT_TRUE(logic.EndKeptSeats("u1", [&] { roomsAtRelease = logic.game(1).RoomCount(); }));
  ASSERT_TRUE(eventually([&] { return roomsAtRelease != 99; }));
  EXPECT_EQ(roomsAtRelease, 0u);
  EXPECT_EQ(logic.Figures().keptUsers, 0u);
  shards.Join();
}

// A shared table lives on one shard; a person on another shard who sits nowhere yet has its events run there
// from its join on, so that its actions, its leave and its close reach the table in the order it sent them.
TEST_F(LogicTest, PeopleOnTwoShardsMeetAtOneSharedTable) {
  shards.Start();
  auto first = loggedIn("u0", 0);
  ASSERT_TRUE(logic.Put(joinEvent(first, "s")));
  ASSERT_TRUE(eventually([&] { return first->SentOf<ReqJoinRoom>().size() == 1; }));
  const std::string roomId = first->SentOf<ReqJoinRoom>()[0].roomid();

  auto second = loggedIn("u1", 1);
  ASSERT_TRUE(logic.Put(joinEvent(second, "s")));
  ASSERT_TRUE(eventually([&] { return second->SentOf<ReqJoinRoom>().size() == 1; }));
  EXPECT_EQ(second->SentOf<ReqJoinRoom>()[0].roomid(), roomId);
  EXPECT_EQ(logic.game(1).RoomCount(), 0u);
  const auto seated = [&](const std::string& userId) {
    return logic.game(0).Inspect([&](GameGuard& g) {
      RoomPtr room = g.game().FindRoom(g, roomId);
      return room != nullptr && seatsUser(*room, userId);
    });
  };
  EXPECT_TRUE(seated("u1"));

  // The leave is put on the connection's own shard and runs on the table's.
  ASSERT_TRUE(logic.Put(leaveEvent(roomId, second)));
  ASSERT_TRUE(eventually([&] { return !seated("u1"); }));
  EXPECT_TRUE(seated("u0"));
  second->Close();
  shards.At(1).Post([this, second] { logic.OnAgentClosed(second); });
  first->Close();
  shards.At(0).Post([this, first] { logic.OnAgentClosed(first); });
  ASSERT_TRUE(eventually([&] { return logic.game(0).RoomCount() == 0; }));
  shards.Join();
}

TEST(LogicDeathTest, MissingRobotDataEndsStartUp) {
  for (const char* missing : {"robot_name.json", "robot_head_image.json", "teen_patti_conf.json"}) {
    Deployment deployment(missing);
    EXPECT_EXIT(
        {
          // The fatal line is copied to standard error, where the death check reads it.
          platform::log::SetTestSink([](platform::log::Level, std::string_view line,
                                        void*) { std::fwrite(line.data(), 1, line.size(), stderr); },
                                     nullptr);
          platform::ShardPool shards(1);
          Logic logic(deployment.Root(), shards, std::nullopt);
        },
        ::testing::ExitedWithCode(1), std::string("fatal.*") + missing);
  }
}

}  // namespace
}  // namespace teen
