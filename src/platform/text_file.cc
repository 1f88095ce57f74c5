/*
 * Reads a whole file into a string, with failures naming the step, path and system error, and
 * compares strings ignoring case.
 */
#include "platform/text_file.h"

#include <fmt/format.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace platform {

Result<std::string> ReadWholeFile(const std::string& path) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec))
    return Fail(fmt::format("read {}: {}", path, std::strerror(EISDIR)));
  // Cleared so that an error left by an earlier call is not reported as this one's.
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail(fmt::format("open {}: {}", path, std::strerror(errno != 0 ? errno : ENOENT)));
  std::stringstream buf;
  // An empty file sets the fail bit on `buf` only, which is not checked, so it yields an empty
  // string.
  buf << in.rdbuf();
  if (in.bad()) return Fail(fmt::format("read {}: {}", path, std::strerror(errno != 0 ? errno : EIO)));
  return buf.str();
}

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

}  // namespace platform
