// Small helpers for the data files the server reads: whole-file reads with the file system's error text, and
// the letter-case-blind key comparison their JSON keys use.
//
// Thread safety: plain functions; safe to call from any thread.
#pragma once

#include <string>
#include <string_view>

#include "platform/status.h"

namespace platform {

// Reads a whole file; the error text names the path ("open <path>: <reason>").
[[nodiscard]] Result<std::string> ReadWholeFile(const std::string& path);

// True when the two texts are equal without regard to ASCII letter case.
bool EqualFold(std::string_view a, std::string_view b);

}  // namespace platform
