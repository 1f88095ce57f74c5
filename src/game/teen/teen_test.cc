#include "game/teen/teen.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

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
         R"({"think_time":15,"room_list":[{"boot":"10","minBuyin":"100","ConfId":"1"}]})"},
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

TEST(LogicTest, StartsFromTheDeploymentAndReportsItsTables) {
  Deployment deployment;
  platform::ManualTimerService timers;
  auto skeleton = platform::NewSkeleton(timers);
  events::EventChan chan;
  Logic logic(deployment.Root(), timers, *skeleton, chan);
  EXPECT_EQ(logic.game().Config().ThinkTime, 15);
  EXPECT_EQ(logic.StatusText(),
            "0 rooms (waiting 0, dealing 0, playing 0, ended 0), 0 connected players, 0 action timers");

  auto agent = std::make_shared<testing_support::FakeAgent>();
  auto user = std::make_shared<user::UserData>();
  user->Id = "u1";
  user->Points = 1000;
  agent->SetUserData(user);
  auto req = std::make_shared<ResJoinRoom>();
  req->set_userid("u1");
  req->set_confid("1");
  logic.game().Enter([&](GameGuard& g) {
    handleJoinTeenPattiRoom(g, {events::EventJoinTeenPattiRoom, req, agent});
  });
  EXPECT_EQ(logic.StatusText(),
            "1 rooms (waiting 1, dealing 0, playing 0, ended 0), 1 connected players, 0 action timers");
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
          platform::ManualTimerService timers;
          auto skeleton = platform::NewSkeleton(timers);
          events::EventChan chan;
          Logic logic(deployment.Root(), timers, *skeleton, chan);
        },
        ::testing::ExitedWithCode(1), std::string("fatal.*") + missing);
  }
}

}  // namespace
}  // namespace teen
