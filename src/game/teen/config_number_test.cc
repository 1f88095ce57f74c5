/*
 * Checks the parser through tables of texts with the expected value and error, then that
 * ConfigNumber keeps text, value and error in step when it is built or assigned.
 */
#include "game/teen/config_number.h"

#include <gtest/gtest.h>

#include <limits>

namespace teen {
namespace {

TEST(ParseIntTest, AcceptsOnlyASignAndDigits) {
  struct Case {
    std::string text;
    // Expected on failure too: 0 for bad syntax, the nearest bound for a number out of range.
    int64_t value;
    bool ok;
  };
  const Case cases[] = {
      {"100", 100, true},
      {"+5", 5, true},
      {"-42", -42, true},
      {"007", 7, true},
      {" 5", 0, false},
      {"5 ", 0, false},
      {"", 0, false},
      {"+", 0, false},
      {"1.5", 0, false},
      {"abc", 0, false},
      {"9223372036854775807", std::numeric_limits<int64_t>::max(), true},
      {"-9223372036854775808", std::numeric_limits<int64_t>::min(), true},
      {"9223372036854775808", std::numeric_limits<int64_t>::max(), false},
      {"-99999999999999999999", std::numeric_limits<int64_t>::min(), false},
  };
  for (const Case& c : cases) {
    // Starts at a value that no case expects, so a failure that left the output unwritten would
    // show.
    int64_t v = 7;
    const auto err = ParseInt(c.text, &v);
    EXPECT_EQ(!err.has_value(), c.ok) << '"' << c.text << '"';
    EXPECT_EQ(v, c.value) << '"' << c.text << '"';
  }
}

TEST(ConfigNumberTest, KeepsTheTextTheValueAndTheError) {
  struct Case {
    ConfigNumber number;
    std::string text;
    int64_t value;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {ConfigNumber("+50"), "+50", 50, std::nullopt},
      {ConfigNumber(std::string("-7")), "-7", -7, std::nullopt},
      {ConfigNumber("lots"), "lots", 0, "parsing \"lots\": invalid syntax"},
      {ConfigNumber("99999999999999999999"), "99999999999999999999", std::numeric_limits<int64_t>::max(),
       "parsing \"99999999999999999999\": value out of range"},
      // A key the file does not have.
      {ConfigNumber(), "", 0, "parsing \"\": invalid syntax"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.number.Text(), c.text);
    EXPECT_EQ(c.number.Value(), c.value);
    EXPECT_EQ(c.number.Error(), c.error);
    // The cast picks the conversion operator, which has to give the same text as Text().
    EXPECT_EQ(static_cast<const std::string&>(c.number), c.text);
  }
}

TEST(ConfigNumberTest, SettingTheTextParsesItAgain) {
  ConfigNumber n("abc");
  // The literal becomes a temporary ConfigNumber that is then assigned, so text, value and error
  // are replaced together and the old error goes away.
  n = "12";
  EXPECT_EQ(n.Value(), 12);
  EXPECT_FALSE(n.Error().has_value());
  n = std::string("x");
  EXPECT_EQ(n.Value(), 0);
  EXPECT_TRUE(n.Error().has_value());
  EXPECT_TRUE(n == "x");
}

}  // namespace
}  // namespace teen
