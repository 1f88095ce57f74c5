// Which file of a web root a request target names, and its content type. Pure functions of the target and
// the file system, used by the HTTP server and its tests.
//
// Thread safety: stateless; safe to call from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace platform::net {

// The regular file under `root` that `target` (the request target: path, then an optional query) names, or
// nullopt when there is none to serve. "/" names index.html. Refused: a target that is not an absolute path,
// a malformed or NUL percent escape, an empty segment ("//x", "/x/"), a segment that starts with a dot
// ("..", ".git"), a backslash, and any path whose real location (symbolic links followed) leaves `root`.
[[nodiscard]] std::optional<std::filesystem::path> ResolveWebPath(const std::filesystem::path& root,
                                                                  std::string_view target);

// The content type sent for a file, by its extension (application/octet-stream for an unknown one).
[[nodiscard]] std::string_view ContentTypeFor(const std::filesystem::path& file);

}  // namespace platform::net
