/*
 * Checks the logger from outside: the exact shape of a line, the level gate, level names, and
 * switching to a file. The line and gate tests read lines back through a capture, while the file
 * test reads what reached the disk. The logger is shared by the whole process, so the fixture
 * restores its start-up state after each test.
 */
#include "platform/logger.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "testing/fake_agent.h"

namespace platform::log {
namespace {

class LoggerTest : public ::testing::Test {
 protected:
  // Without this, a level or log file set by one test would carry over into the next.
  void TearDown() override { ResetToStartup(); }
};

TEST_F(LoggerTest, LineHasDatePrefixTagAndOneLineEnd) {
  struct Case {
    Level level;
    std::string message;
    std::string expectedTail;
  };
  const Case cases[] = {
      {Level::Debug, "hello", "[debug  ] hello\n"}, {Level::Release, "up", "[release] up\n"},
      {Level::Error, "bad 7", "[error  ] bad 7\n"}, {Level::Debug, "ends\n", "[debug  ] ends\n"},
      {Level::Debug, "", "[debug  ] \n"},
  };
  const std::regex prefix(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expectedTail);
    // A new capture for each case, so the count of one line below covers just this case's Write.
    testing_support::LogCapture capture;
    Write(c.level, c.message);
    auto lines = capture.Lines();
    ASSERT_EQ(lines.size(), 1u);
    const std::string& line = lines[0];
    EXPECT_TRUE(std::regex_search(line, prefix)) << line;
    // The prefix is 20 characters: 10 for the date, a space, 8 for the time, a space. The length
    // check keeps substr(20) from throwing on a short line.
    ASSERT_GE(line.size(), 20u);
    EXPECT_EQ(line.substr(20), c.expectedTail);
  }
}

TEST_F(LoggerTest, LevelGateDropsLowerLines) {
  ASSERT_TRUE(Reset(Level::Error, "").ok());
  testing_support::LogCapture capture;
  Debug("d {}", 1);
  Release("r {}", 2);
  Error("e {}", 3);
  auto lines = capture.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("[error  ] e 3"), std::string::npos);
}

TEST_F(LoggerTest, ParsesLevelNamesWithoutCase) {
  EXPECT_EQ(ParseLevel("debug"), Level::Debug);
  EXPECT_EQ(ParseLevel("Release"), Level::Release);
  EXPECT_EQ(ParseLevel("ERROR"), Level::Error);
  EXPECT_EQ(ParseLevel("fAtAl"), Level::Fatal);
  EXPECT_EQ(ParseLevel("verbose"), std::nullopt);
  EXPECT_EQ(ParseLevel(""), std::nullopt);
  // Names are matched whole after lowering the case; surrounding blanks are not trimmed.
  EXPECT_EQ(ParseLevel("debug "), std::nullopt);
}

TEST_F(LoggerTest, FileLoggerCreatesOneFileNamedByTime) {
  // The process id keeps test processes running at the same time out of each other's directory,
  // and clearing it first removes files that would upset the count of one.
  const auto dir =
      std::filesystem::path(::testing::TempDir()) / ("logger_file_test_" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const Status reset = Reset(Level::Release, dir.string());
  ASSERT_TRUE(reset.ok()) << reset.error();
  Debug("not written");
  Release("written {}", 42);
  CloseFile();

  std::vector<std::filesystem::path> files(std::filesystem::directory_iterator(dir), {});
  ASSERT_EQ(files.size(), 1u);
  // The time of the Reset is not known here, so the name is checked by its pattern: eight date
  // digits, then hour, minute and second.
  EXPECT_TRUE(std::regex_match(files[0].filename().string(), std::regex(R"(\d{8}_\d{2}_\d{2}_\d{2}\.log)")))
      << files[0];
  std::stringstream text;
  text << std::ifstream(files[0]).rdbuf();
  EXPECT_NE(text.str().find("[release] written 42\n"), std::string::npos) << text.str();
  EXPECT_EQ(text.str().find("not written"), std::string::npos);
  std::filesystem::remove_all(dir);
}

TEST_F(LoggerTest, UnusablePathKeepsTheOldLogger) {
  // O_CREAT makes the file but not the directories above it, so opening below a missing directory
  // fails with ENOENT.
  const auto missing = std::filesystem::path(::testing::TempDir()) / "logger_no_such_dir" / "below";
  const Status reset = Reset(Level::Error, missing.string());
  ASSERT_FALSE(reset.ok());
  EXPECT_NE(reset.error().find("No such file or directory"), std::string::npos) << reset.error();
  // Reset asked for Error; still seeing Debug shows that the level is stored only after the open
  // succeeds.
  EXPECT_EQ(CurrentLevel(), Level::Debug);
}

}  // namespace
}  // namespace platform::log
