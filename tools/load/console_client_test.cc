/*
 * Checks the two text parsers against tables of sample input, and the memory reader against live
 * process ids.
 */
#include "console_client.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "proc_memory.h"

namespace load {
namespace {

// The refused cases each break one condition: the wrong line, no number, the wrong unit, or no
// text at all.
TEST(ParseRoomsHeldTest, ReadsTheFigureOfTheTablesLine) {
  struct Case {
    std::string status;
    std::optional<long long> want;
  };
  const Case cases[] = {
      {"connections: 3\ntables: 0 rooms (waiting 0, dealing 0, playing 0, ended 0), 0 connected players\n",
       0},
      {"tables: 12 rooms (waiting 2, dealing 10, playing 0, ended 0)\n", 12},
      {"connections: 12 rooms\n", std::nullopt},  // another line's figure is not the tables'
      {"tables: many rooms\n", std::nullopt},
      {"tables: 7 seats\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseRoomsHeld(c.status), c.want) << c.status;
}

// The kB figure is multiplied by 1024, so 26944 kB becomes 27590656 bytes. A last line without a
// newline still counts, while a different field or unit gives nothing.
TEST(ParseVmRssTest, ReadsTheResidentSetInBytes) {
  struct Case {
    std::string status;
    std::optional<int64_t> want;
  };
  const Case cases[] = {
      {"Name:\tteenpatti\nVmPeak:\t  9000 kB\nVmRSS:\t   26944 kB\nRssAnon:\t 100 kB\n", 26944 * 1024},
      {"VmRSS: 1 kB", 1024},
      {"VmHWM:\t 500 kB\n", std::nullopt},
      {"VmRSS:\t  12 MB\n", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseVmRss(c.status), c.want) << c.status;
}

TEST(ReadResidentBytesTest, ReadsThisProcessAndNotAMissingOne) {
  const auto self = ReadResidentBytes(static_cast<int>(::getpid()));
  ASSERT_TRUE(self);
  EXPECT_GT(*self, 0);
  // This id, 1073741823, lies far above the largest process id Linux hands out, so no such process
  // can exist.
  EXPECT_FALSE(ReadResidentBytes(0x3fffffff));
}

}  // namespace
}  // namespace load
