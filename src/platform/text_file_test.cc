/*
 * Checks ReadWholeFile against real files in a temporary directory, down to the exact error texts,
 * and EqualFold against short pairs.
 */
#include "platform/text_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace platform {
namespace {

// The error texts are the fatal line when a data file cannot be read at start-up.
TEST(TextFileTest, ReadsTheWholeFileOrNamesThePathAndTheReason) {
  const auto dir =
      std::filesystem::path(::testing::TempDir()) / ("text_file_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // The length is given because a plain literal would end at the NUL: 8 bytes through the newline,
  // the NUL, then 4 more make 13.
  const std::string contents("{\"a\":1}\n\0tail", 13);
  // The temporary stream closes with this statement, so the bytes are in the file before the read.
  std::ofstream(dir / "data.json", std::ios::binary) << contents;

  Result<std::string> read = ReadWholeFile((dir / "data.json").string());
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(*read, contents);

  Result<std::string> missing = ReadWholeFile((dir / "missing.json").string());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "open " + (dir / "missing.json").string() + ": No such file or directory");

  // A directory can be opened for reading; it is the read that fails, hence "read" in the text.
  Result<std::string> directory = ReadWholeFile(dir.string());
  ASSERT_FALSE(directory.ok());
  EXPECT_EQ(directory.error(), "read " + dir.string() + ": Is a directory");
  std::filesystem::remove_all(dir);
}

TEST(TextFileTest, EqualFoldIgnoresOnlyAsciiLetterCase) {
  EXPECT_TRUE(EqualFold("LogLevel", "LOGLEVEL"));
  EXPECT_TRUE(EqualFold("", ""));
  EXPECT_FALSE(EqualFold("LogLevel", "LogLeve"));
  EXPECT_FALSE(EqualFold("a_b", "a-b"));
}

}  // namespace
}  // namespace platform
