// The resident memory of a process, from /proc/PID/status.
//
// Thread safety: stateless.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace load {

// The VmRSS line of a /proc/PID/status text, in bytes.
[[nodiscard]] std::optional<int64_t> ParseVmRss(std::string_view status);
// The resident memory of `pid`, or nothing when it cannot be read.
[[nodiscard]] std::optional<int64_t> ReadResidentBytes(int pid);

}  // namespace load
