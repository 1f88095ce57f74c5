/*
 * Pins down how the JSON object helpers parse text, walk a list of field names and word their
 * errors. Nearly every error is compared as a whole string, so a change of wording in the helpers
 * fails here. The parse test calls ParseJsonObject itself because it needs the failure; the other
 * tests build their documents through one helper that expects success.
 */
#include "platform/json_object.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace platform {
namespace {

// A parse failure is recorded without ending the test, which then goes on with an empty object.
Json object(const std::string& text) {
  Result<Json> doc = ParseJsonObject(text, "a test record");
  EXPECT_TRUE(doc.ok()) << doc.error();
  return doc.ok() ? *doc : Json::object();
}

TEST(JsonObjectTest, ParseRefusesAnythingButAnObjectNamingTheRecord) {
  const std::pair<const char*, const char*> cases[] = {
      {"[1]", "json: cannot unmarshal array into a test record"},
      {"null", "json: cannot unmarshal null into a test record"},
      {"\"x\"", "json: cannot unmarshal string into a test record"},
      {"1.5", "json: cannot unmarshal number into a test record"},
  };
  for (const auto& [text, error] : cases) {
    Result<Json> doc = ParseJsonObject(text, "a test record");
    ASSERT_FALSE(doc.ok()) << text;
    EXPECT_EQ(doc.error(), error);
  }
  Result<Json> bad = ParseJsonObject("{", "a test record");
  ASSERT_FALSE(bad.ok());
  // rfind from position 0 can match only at the start, so this is a prefix check and the rest of
  // the parser's message stays free to differ.
  EXPECT_EQ(bad.error().rfind("[json.exception.parse_error.", 0), 0u) << bad.error();
}

TEST(JsonObjectTest, ForEachFieldPassesNullsOverAndStopsAtTheFirstFailure) {
  const std::vector<std::string_view> names = {"a", "b", "c"};
  const Json doc = object(R"({"C":3,"a":null,"x":9,"B":"two","c":4})");
  std::vector<std::pair<size_t, std::string>> seen;
  const auto record = [&seen](size_t field, const Json& v) -> Status {
    seen.emplace_back(field, v.dump());
    return {};
  };
  ASSERT_TRUE(ForEachField(doc, names, record).ok());
  // "C" loses to the exact "c"; "x" names no field; "a" is null.
  EXPECT_EQ(seen, (std::vector<std::pair<size_t, std::string>>{{1, "\"two\""}, {2, "4"}}));

  seen.clear();
  // Field 0 is null and so skipped; "B" is field 1 and fails at once, so a second entry in `seen`
  // would mean the walk went on to "c".
  const Status failed = ForEachField(doc, names, [&seen](size_t field, const Json& v) -> Status {
    seen.emplace_back(field, v.dump());
    return Fail("stop at " + std::to_string(field));
  });
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "stop at 1");
  EXPECT_EQ(seen.size(), 1u);
}

TEST(JsonObjectTest, MismatchTextsNameTheValueTheFieldAndItsType) {
  // "big" is 2^64 - 1, above the largest signed 64-bit value, and must still be printed digit for
  // digit. The document is const, so indexing cannot add a key: each key read below has to be in
  // this text.
  const Json doc = object(R"({"s":"x","b":true,"o":{},"a":[],"i":7,"f":1.5,"big":18446744073709551615})");
  const auto text = [](Failure f) { return f.text; };
  EXPECT_EQ(text(TypeMismatch(doc["s"], "R.f", "int")),
            "json: cannot unmarshal string into field R.f of type int");
  EXPECT_EQ(text(TypeMismatch(doc["b"], "R.f", "string")),
            "json: cannot unmarshal boolean into field R.f of type string");
  EXPECT_EQ(text(TypeMismatch(doc["o"], "R.f", "[]T")),
            "json: cannot unmarshal object into field R.f of type []T");
  EXPECT_EQ(text(TypeMismatch(doc["i"], "R.f", "bool")),
            "json: cannot unmarshal number into field R.f of type bool");
  EXPECT_EQ(text(IntMismatch(doc["f"], "R.f")),
            "json: cannot unmarshal number 1.5 into field R.f of type int");
  EXPECT_EQ(text(IntMismatch(doc["big"], "R.f")),
            "json: cannot unmarshal number 18446744073709551615 into field R.f of type int");
  // Only a number has its value quoted in the text; an array is named by its type alone.
  EXPECT_EQ(text(IntMismatch(doc["a"], "R.f")), "json: cannot unmarshal array into field R.f of type int");
}

}  // namespace
}  // namespace platform
