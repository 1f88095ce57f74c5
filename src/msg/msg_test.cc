/*
 * Checks the exported id list byte for byte against the text clients build with, and the ids
 * against the bytes the processor encodes. The fixture gives each test an empty deployment root; a
 * test creates bin/client_msg itself when the export is meant to succeed, then runs the export and
 * reads back the file, the captured log or the list. The catalogue is one per process and keeps
 * what is added, so the tests that expect 27 types hold only where neither Add function has run
 * earlier in the same process.
 */
#include "msg/msg.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common.pb.h"
#include "testing/fake_agent.h"

namespace {

namespace fs = std::filesystem;

// The file clients include; any change here breaks every client build.
constexpr std::string_view kMsgTs =
    "// 自动生成的消息ID映射\n"
    "export enum MsgID {\n"
    "    Hello = 0,\n"
    "    ReqLogin = 1,\n"
    "    ResLogin = 2,\n"
    "    EnterHall = 3,\n"
    "    LeaveHall = 4,\n"
    "    ResJoinRoom = 5,\n"
    "    ReqJoinRoom = 6,\n"
    "    PlayList = 7,\n"
    "    Shop = 8,\n"
    "    ReqGameInfo = 9,\n"
    "    ResGameInfo = 10,\n"
    "    TeenPattiRoomList = 11,\n"
    "    TeenPattiRoom = 12,\n"
    "    ReqDealCard = 13,\n"
    "    ReqPlayerAction = 14,\n"
    "    ResPlayerOptAction = 15,\n"
    "    ReqRound = 16,\n"
    "    ReqBet = 17,\n"
    "    ReqPlayerList = 18,\n"
    "    ReqResult = 19,\n"
    "    ReqRoomTipsMessage = 20,\n"
    "    ReqHeartBeat = 21,\n"
    "    ResHeartBeat = 22,\n"
    "    NextRound = 23,\n"
    "    ReqLeaveRoom = 24,\n"
    "    ReqUserInfo = 25,\n"
    "    SiteShowRequest = 26,\n"
    "}\n";

// A file that cannot be opened reads as an empty string, so the comparison fails instead of the
// test throwing.
std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class ExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running side by side out of each other's directory;
    // leftovers under the same id are removed first.
    root_ = fs::temp_directory_path() / ("msg_export_" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path file() const { return root_ / "bin/client_msg/msg.ts"; }

  fs::path root_;
};

TEST_F(ExportTest, WritesTheIdFileOverAnOlderLongerOne) {
  fs::create_directories(root_ / "bin/client_msg");
  // An older, longer file must not leave a tail behind.
  std::ofstream(file()) << std::string(4096, 'x');
  msg::ExportMsgIds(root_.string());
  EXPECT_EQ(readFile(file()), kMsgTs);

  // A new file gets 0644 less the process umask.
  fs::remove(file());
  // The file was removed above because opening an existing one keeps its mode. The export asks for
  // 0644, and 0644 & ~0027 = 0640.
  const mode_t oldMask = ::umask(027);
  msg::ExportMsgIds(root_.string());
  ::umask(oldMask);
  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(readFile(file()), kMsgTs);
}

TEST_F(ExportTest, LogsOneLinePerIdAndFillsTheList) {
  fs::create_directories(root_ / "bin/client_msg");
  testing_support::LogCapture log;
  msg::ExportMsgIds(root_.string());

  const auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 27u);
  const auto& list = msg::msgList();
  ASSERT_EQ(list.size(), 27u);
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(list[i].ID, i);
    EXPECT_EQ(msg::Processor().TypeAt(list[i].ID)->name(), list[i].Name);
    // Only the end of each line is compared, so text the logger puts before the level does not
    // matter.
    const std::string tail = "[debug  ] 消息ID: " + std::to_string(i) + ", 消息类型: " + list[i].Name + "\n";
    ASSERT_GE(lines[i].size(), tail.size());
    EXPECT_EQ(lines[i].substr(lines[i].size() - tail.size()), tail) << "line " << i;
  }
  EXPECT_EQ(list.front().Name, "Hello");
  EXPECT_EQ(list.back().Name, "SiteShowRequest");
}

// A server whose tables file seats people together has one more message, after every other id.
TEST_F(ExportTest, TheSharedTableMessagesAreAppendedOnce) {
  msg::AddSharedTableMessages();
  // The once flag makes this call do nothing, so the count below is 27 + 1 = 28.
  msg::AddSharedTableMessages();
  fs::create_directories(root_ / "bin/client_msg");
  msg::ExportMsgIds(root_.string());
  std::string expected(kMsgTs);
  // The text ends in "}\n", so two characters before the end is just ahead of the closing brace.
  expected.insert(expected.size() - 2, "    ResCreateTable = 27,\n");
  EXPECT_EQ(readFile(file()), expected);
  EXPECT_EQ(msg::Processor().Count(), 28u);
  EXPECT_TRUE(msg::Processor().Registered(ResCreateTable::descriptor()));
}

// Provable deals bring three more, after the shared tables' one whether or not tables are shared, so that
// their ids are the same on every server.
TEST_F(ExportTest, TheProvableDealMessagesFollowTheSharedTableOne) {
  // This call registers ResCreateTable before its own three, so the two calls after it find their
  // once flags spent: 27 + 1 + 3 = 31.
  msg::AddProvableDealMessages();
  msg::AddSharedTableMessages();
  msg::AddProvableDealMessages();
  fs::create_directories(root_ / "bin/client_msg");
  msg::ExportMsgIds(root_.string());
  std::string expected(kMsgTs);
  expected.insert(expected.size() - 2,
                  "    ResCreateTable = 27,\n    ReqDealCommit = 28,\n    ResClientSeed = 29,\n"
                  "    ReqDealReveal = 30,\n");
  EXPECT_EQ(readFile(file()), expected);
  EXPECT_EQ(msg::Processor().Count(), 31u);
}

// Without bin/client_msg the open fails with ENOENT, which the export logs without passing it on.
// The list is filled before the file is written, so it still has its 27 entries.
TEST_F(ExportTest, MissingDirectoryIsLoggedAndStartUpGoesOn) {
  testing_support::LogCapture log;
  msg::ExportMsgIds(root_.string());

  EXPECT_FALSE(fs::exists(file()));
  EXPECT_EQ(log.Count("[error  ] 生成 TypeScript 代码失败: "), 1);
  EXPECT_TRUE(log.Contains(std::strerror(ENOENT)));
  EXPECT_EQ(msg::msgList().size(), 27u);
}

TEST(ProcessorTest, IdsFollowTheCatalogueOrder) {
  struct Case {
    const google::protobuf::Message& prototype;
    uint16_t id;
  };
  const Case cases[] = {
      {Hello::default_instance(), 0},
      {ResLogin::default_instance(), 2},
      {ResPlayerOptAction::default_instance(), 15},
      {ResHeartBeat::default_instance(), 22},
      {SiteShowRequest::default_instance(), 26},
  };
  for (const Case& c : cases) {
    std::string out;
    ASSERT_TRUE(msg::Processor().Encode(c.prototype, &out).ok()) << c.prototype.GetTypeName();
    ASSERT_EQ(out.size(), 2u);
    // No field is set, so the encoding is the id alone, high byte first: 15 is 0x00 0x0F, and (0
    // << 8) | 15 = 15. The casts keep a byte of 0x80 or more from turning negative where char is
    // signed.
    EXPECT_EQ((static_cast<uint8_t>(out[0]) << 8) | static_cast<uint8_t>(out[1]), c.id)
        << c.prototype.GetTypeName();
  }
  // Types that only travel inside others have no id.
  std::string out;
  // The refusal must leave `out` empty, with no id written ahead of the error.
  const platform::Status unregistered = msg::Processor().Encode(PlayerOpt::default_instance(), &out);
  ASSERT_FALSE(unregistered.ok());
  EXPECT_EQ(unregistered.error(), "message PlayerOpt not registered");
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(msg::Processor().Count(), 27u);
}

}  // namespace
