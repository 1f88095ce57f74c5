/*
 * Exercises Status and Result through parseDigit, which yields a digit's value or a failure, and
 * checkDigit, which reduces that to a Status. A table drives both with the same inputs; the
 * remaining tests cover string payloads, the default state and move-only values.
 */
#include "platform/status.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace platform {
namespace {

Result<int> parseDigit(const std::string& s) {
  // The size test comes first, so s[0] is read only from a text of exactly one character.
  if (s.size() != 1 || s[0] < '0' || s[0] > '9') return Fail("not a digit: \"" + s + "\"");
  return s[0] - '0';
}

// A caller that passes a failure on unchanged and adds nothing to a success.
Status checkDigit(const std::string& s) {
  Result<int> d = parseDigit(s);
  if (!d.ok()) return d.status();
  return {};
}

TEST(StatusTest, CarriesTheErrorTextUnchanged) {
  struct Case {
    std::string input;
    bool ok;
    int value;          // When ok.
    std::string error;  // When not.
  };
  const Case cases[] = {
      {"7", true, 7, ""},
      {"0", true, 0, ""},
      {"", false, 0, "not a digit: \"\""},
      {"x", false, 0, "not a digit: \"x\""},
      {"12", false, 0, "not a digit: \"12\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    Result<int> r = parseDigit(c.input);
    Status s = checkDigit(c.input);
    // ASSERT rather than EXPECT, because value() and error() below each require the matching
    // state.
    ASSERT_EQ(r.ok(), c.ok);
    ASSERT_EQ(s.ok(), c.ok);
    ASSERT_EQ(r.status().ok(), c.ok);
    if (c.ok) {
      EXPECT_EQ(r.value(), c.value);
      EXPECT_EQ(*r, c.value);
    } else {
      EXPECT_EQ(r.error(), c.error);
      EXPECT_EQ(s.error(), c.error);
      EXPECT_EQ(r.status().error(), c.error);
    }
  }
}

TEST(StatusTest, DefaultIsSuccess) { EXPECT_TRUE(Status().ok()); }

// A string value and a string error must not be confused, whichever the result holds.
TEST(StatusTest, StringValueIsNotAnError) {
  // Value and error are both std::string here, so only the variant's index tells them apart.
  Result<std::string> value = std::string("not a failure");
  ASSERT_TRUE(value.ok());
  EXPECT_EQ(*value, "not a failure");
  EXPECT_EQ(value->size(), 13u);

  Result<std::string> failed = Fail("a failure");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "a failure");

  Result<std::string> empty = std::string();
  EXPECT_TRUE(empty.ok()) << "an empty value is still a value";
}

TEST(StatusTest, MovesOutAValueThatCannotBeCopied) {
  Result<std::unique_ptr<int>> r = std::make_unique<int>(5);
  ASSERT_TRUE(r.ok());
  // The rvalue overload of value() hands out T&&; the lvalue one would ask for a copy, which
  // unique_ptr does not have.
  std::unique_ptr<int> p = std::move(r).value();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(*p, 5);
}

}  // namespace
}  // namespace platform
