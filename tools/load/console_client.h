// Reads the server's figures from its operator console ("status") and finds the tables it holds.
//
// Thread safety: stateless; ReadConsoleStatus blocks its caller for at most the time-out.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace load {

// The reply to "status" from the console at host:port, or nothing with `*error` set.
[[nodiscard]] std::optional<std::string> ReadConsoleStatus(const std::string& host, uint16_t port,
                                                           std::chrono::milliseconds timeout,
                                                           std::string* error);

// The number of rooms in a status reply: the figure in front of "rooms" on its "tables:" line.
[[nodiscard]] std::optional<long long> ParseRoomsHeld(std::string_view status);

}  // namespace load
