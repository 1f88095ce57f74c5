/*
 * Checks ParseArgs on argument lists given as a shell would split them, without the program name.
 * One test follows good lines into the typed options; the other runs a table of bad lines and
 * compares part of the error text.
 */
#include "options.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace audit {
namespace {

using ::testing::HasSubstr;

TEST(AuditArgsTest, ReadsTheInputAndTheStore) {
  ParseResult r = ParseArgs({"hands.jsonl", "--sqlite", "users.db"});
  ASSERT_TRUE(r.options) << r.error;
  EXPECT_EQ(r.options->file, "hands.jsonl");
  EXPECT_FALSE(r.options->redis);
  EXPECT_EQ(r.options->sqlite, "users.db");

  r = ParseArgs({"--redis=10.0.0.5:6380/2"});
  ASSERT_TRUE(r.options) << r.error;
  EXPECT_EQ(r.options->file, "");
  EXPECT_EQ(r.options->redis, (RedisTarget{"10.0.0.5", 6380, 2}));
  EXPECT_EQ(r.options->sqlite, "");

  // Help wins over an input that would be good by itself, so no audit is asked for.
  r = ParseArgs({"hands.jsonl", "--help"});
  EXPECT_TRUE(r.help);
  EXPECT_FALSE(r.options);
}

TEST(AuditArgsTest, RefusesBadCommandLinesWithAReason) {
  struct Case {
    std::vector<std::string_view> args;
    const char* want;  // part of the error text
  };
  const Case cases[] = {
      {{}, "no input"},
      {{"--sqlite", "users.db"}, "no input"},
      {{"a.jsonl", "b.jsonl"}, "unexpected argument 'b.jsonl'"},
      {{"a.jsonl", "--redis", "localhost:6379"}, "not both"},
      {{"--redis", "localhost"}, "bad value for --redis: 'localhost'"},
      {{"--redis"}, "option --redis needs a value"},
      {{"a.jsonl", "--sqlite"}, "option --sqlite needs a value"},
      {{"a.jsonl", "--sqlite="}, "bad value for --sqlite"},
      {{"--redis", "h:1", "--redis", "h:2"}, "--redis given twice"},
      {{"a.jsonl", "--verbose"}, "unknown option --verbose"},
  };
  // The options must be absent as well as the reason present; the expected text labels a failure,
  // as all cases share these assertions.
  for (const Case& c : cases) {
    const ParseResult r = ParseArgs(c.args);
    EXPECT_FALSE(r.options) << c.want;
    EXPECT_THAT(r.error, HasSubstr(c.want));
  }
}

}  // namespace
}  // namespace audit
