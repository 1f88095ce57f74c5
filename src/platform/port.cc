#include "platform/port.h"

#include <charconv>

namespace platform {

Result<uint16_t> CheckPort(int64_t port) {
  if (port < 0 || port > kMaxPort) return Fail("invalid port");
  return static_cast<uint16_t>(port);
}

Result<uint16_t> ParsePort(std::string_view text) {
  // from_chars takes digits only for an unsigned value: no sign, no space, nothing empty.
  const char* const end = text.data() + text.size();
  uint32_t value = 0;
  const auto [stop, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || stop != end) return Fail("invalid port");
  return CheckPort(value);
}

}  // namespace platform
