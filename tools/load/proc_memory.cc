/*
 * Finds a process's resident memory by loading its whole status text and scanning it line by line
 * for one key.
 */
#include "proc_memory.h"

#include <charconv>
#include <fstream>
#include <sstream>
#include <string>

namespace load {

std::optional<int64_t> ParseVmRss(std::string_view status) {
  constexpr std::string_view kKey = "VmRSS:";
  size_t pos = 0;
  while (pos < status.size()) {
    size_t eol = status.find('\n', pos);
    // A last line without a newline still counts.
    if (eol == std::string_view::npos) eol = status.size();
    std::string_view line = status.substr(pos, eol - pos);
    pos = eol + 1;
    if (!line.starts_with(kKey)) continue;
    line.remove_prefix(kKey.size());
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    int64_t kb = 0;
    auto [ptr, ec] = std::from_chars(line.data(), line.data() + line.size(), kb);
    // Exactly " kB" must follow the number: "VmRSS:  1234 kB" gives 1234 * 1024 = 1263616, while a
    // missing number or another unit gives nothing.
    if (ec != std::errc() ||
        std::string_view(ptr, static_cast<size_t>(line.data() + line.size() - ptr)) != " kB") {
      return std::nullopt;
    }
    return kb * 1024;
  }
  return std::nullopt;
}

std::optional<int64_t> ReadResidentBytes(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return ParseVmRss(text.str());
}

}  // namespace load
