/*
 * Maps an HTTP request target to a file below a web root in two stages. The text stage cuts off
 * the query, decodes the percent escapes once and checks every segment without touching the disk;
 * the file-system stage then follows links and confirms that the result is still below the root.
 * Decoding comes before the segment checks, so an escaped dot or slash is judged like a literal
 * one. The content type is a separate lookup that uses only the extension.
 */
#include "platform/net/web_path.h"

#include <array>
#include <string>
#include <system_error>
#include <utility>

namespace platform::net {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The path with its percent escapes decoded; nullopt for a malformed escape or a NUL.
std::optional<std::string> percentDecode(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] != '%') {
      out += path[i];
      continue;
    }
    // Both digits must exist before they are read: in "/app.js%2" the '%' is at 7 and the size is
    // 9, so 7 + 2 >= 9 refuses it.
    if (i + 2 >= path.size()) return std::nullopt;
    const int hi = hexValue(path[i + 1]);
    const int lo = hexValue(path[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    const char c = static_cast<char>(hi * 16 + lo);
    if (c == '\0') return std::nullopt;
    out += c;
    i += 2;
  }
  return out;
}

// Whether `inner` is `outer` or lies below it; both canonical.
bool isWithin(const std::filesystem::path& inner, const std::filesystem::path& outer) {
  // Compares whole path components, so /srv/web2 is not within /srv/web although its text starts
  // the same way.
  auto o = outer.begin();
  auto i = inner.begin();
  for (; o != outer.end(); ++o, ++i) {
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

}  // namespace

std::optional<std::filesystem::path> ResolveWebPath(const std::filesystem::path& root,
                                                    std::string_view target) {
  std::string_view path = target.substr(0, target.find_first_of("?#"));
  if (path.empty() || path.front() != '/') return std::nullopt;
  std::optional<std::string> decoded = percentDecode(path);
  if (!decoded) return std::nullopt;
  std::string rel = decoded->substr(1);
  if (rel.empty()) rel = "index.html";
  if (rel.find('\\') != std::string::npos) return std::nullopt;
  std::filesystem::path relative;
  size_t start = 0;
  for (;;) {
    const size_t slash = rel.find('/', start);
    // In the last segment slash is npos; the oversized count is clamped by substr to the end of
    // the string.
    const std::string_view segment = std::string_view(rel).substr(start, slash - start);
    if (segment.empty() || segment.front() == '.') return std::nullopt;
    relative /= std::filesystem::path(segment);
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  std::error_code ec;
  // The root may itself be reached through a link, so it is resolved too; otherwise the component
  // comparison below would refuse files that are inside.
  const std::filesystem::path realRoot = std::filesystem::canonical(root, ec);
  if (ec) return std::nullopt;
  const std::filesystem::path real = std::filesystem::canonical(realRoot / relative, ec);
  if (ec || !isWithin(real, realRoot) || real == realRoot) return std::nullopt;
  if (!std::filesystem::is_regular_file(real, ec)) return std::nullopt;
  return real;
}

std::string_view ContentTypeFor(const std::filesystem::path& file) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kTypes = {{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".ico", "image/x-icon"},
      {".txt", "text/plain; charset=utf-8"},
      {".woff2", "font/woff2"},
      {".webp", "image/webp"},
  }};
  // Only the last extension counts, so "main.js.map" gives ".map". The comparison is
  // case-sensitive: ".HTML" gets the fallback type.
  const std::string ext = file.extension().string();
  for (const auto& [e, type] : kTypes) {
    if (e == ext) return type;
  }
  return "application/octet-stream";
}

}  // namespace platform::net
