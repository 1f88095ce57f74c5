// TCP port numbers as the configuration gives them: the listen addresses of the listeners (text after the
// last colon) and the console's port (a number). One rule for both, so that no value wraps round to another
// port.
//
// Thread safety: plain functions; safe to call from any thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/status.h"

namespace platform {

inline constexpr int64_t kMaxPort = 65535;

// The port, or "invalid port" when it is outside 0..65535.
[[nodiscard]] Result<uint16_t> CheckPort(int64_t port);
// A port written as text: one or more decimal digits and nothing else (no sign, no space), 0..65535; else
// "invalid port".
[[nodiscard]] Result<uint16_t> ParsePort(std::string_view text);

}  // namespace platform
