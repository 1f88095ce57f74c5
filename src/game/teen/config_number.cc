/*
 * Turns configuration text into a 64-bit number plus an optional error text, which the
 * ConfigNumber constructors store beside the text.
 */
#include "game/teen/config_number.h"

#include <fmt/format.h>

#include <limits>
#include <utility>

namespace teen {

std::optional<std::string> ParseInt(const std::string& text, int64_t* value) {
  *value = 0;
  const auto syntax = [&] { return fmt::format("parsing \"{}\": invalid syntax", text); };
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == text.size()) return syntax();
  // Accumulate towards the sign so that the lowest 64-bit number parses without overflow.
  int64_t v = 0;
  bool overflow = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return syntax();
    const int digit = c - '0';
    // Later characters are still checked after an overflow, so a long number with a stray letter
    // reports invalid syntax, not out of range.
    if (overflow) continue;
    if (negative) {
      if (v < (std::numeric_limits<int64_t>::min() + digit) / 10)
        overflow = true;
      else
        v = v * 10 - digit;
    } else {
      // Tested before multiplying, since signed overflow is undefined. With v at
      // 922337203685477580, digit 7 gives a bound equal to v and passes; digit 8 lowers the bound
      // by one and overflows.
      if (v > (std::numeric_limits<int64_t>::max() - digit) / 10)
        overflow = true;
      else
        v = v * 10 + digit;
    }
  }
  if (overflow) {
    *value = negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    return fmt::format("parsing \"{}\": value out of range", text);
  }
  *value = v;
  return std::nullopt;
}

ConfigNumber::ConfigNumber() : ConfigNumber(std::string()) {}

ConfigNumber::ConfigNumber(std::string text) : text_(std::move(text)) { error_ = ParseInt(text_, &value_); }

ConfigNumber::ConfigNumber(const char* text) : ConfigNumber(std::string(text)) {}

}  // namespace teen
