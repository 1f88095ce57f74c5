// A number of the table configuration that the file holds as text ("boot": "50"). It is parsed once, when it
// is set, and keeps its text, which ReqGameInfo sends as it was in the file, and its parse error, which the
// lookups that use the number report each time they use it (a bad chaalLimmit is a line at every bet).
//
// Thread safety: a value; read-only once the configuration is loaded, then safe to read from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace teen {

// Base-10 integer with an optional sign and nothing else. On failure returns the error text; `value` is then
// 0, or the nearest 64-bit bound for a number too large.
[[nodiscard]] std::optional<std::string> ParseInt(const std::string& text, int64_t* value);

class ConfigNumber {
 public:
  // The empty text, as for a key the file does not have: not a number.
  ConfigNumber();
  // Implicit: a configuration field is set from its text.
  ConfigNumber(std::string text);  // NOLINT(google-explicit-constructor)
  ConfigNumber(const char* text);  // NOLINT(google-explicit-constructor)

  [[nodiscard]] const std::string& Text() const { return text_; }
  // What ParseInt made of the text (see there for a text that does not parse).
  [[nodiscard]] int64_t Value() const { return value_; }
  // ParseInt's error text; nullopt when the text is a number.
  [[nodiscard]] const std::optional<std::string>& Error() const { return error_; }

  // The text, where a message or a comparison wants the field as the file had it.
  operator const std::string&() const { return text_; }  // NOLINT(google-explicit-constructor)
  bool operator==(std::string_view text) const { return text_ == text; }
  friend std::ostream& operator<<(std::ostream& os, const ConfigNumber& n) { return os << n.text_; }

 private:
  std::string text_;
  int64_t value_ = 0;
  std::optional<std::string> error_;
};

}  // namespace teen
