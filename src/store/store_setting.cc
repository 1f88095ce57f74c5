/*
 * Turns the store setting into an unopened back-end, chosen by the setting's prefix, or into an
 * error for text that fits no form.
 */
#include "store/store_setting.h"

#include <fmt/format.h>

#include <filesystem>

#include "store/redis_backend.h"
#include "store/redis_endpoint.h"
#include "store/sqlite_backend.h"

namespace store {

platform::Result<std::unique_ptr<Backend>> BackendFor(const std::string& setting, const std::string& root) {
  // Success with a null pointer: callers must check for it before building a Store, which uses its
  // back-end at once.
  if (setting.empty() || setting == "memory") return std::unique_ptr<Backend>();
  if (setting.rfind("sqlite:", 0) == 0 && setting.size() > 7) {
    std::filesystem::path path = setting.substr(7);
    // With root "/srv", "sqlite:data/u.db" becomes "/srv/data/u.db"; an absolute path ignores
    // root.
    if (path.is_relative()) path = std::filesystem::path(root) / path;
    return std::unique_ptr<Backend>(std::make_unique<SqliteBackend>(path.string()));
  }
  if (setting.rfind("redis://", 0) == 0 || setting.rfind("redis-sentinel://", 0) == 0) {
    platform::Result<RedisEndpoint> endpoint = ParseRedisEndpoint(setting);
    if (!endpoint.ok()) return platform::Fail(endpoint.error());
    // The back-end gets the redacted URL beside the parsed endpoint.
    return std::unique_ptr<Backend>(
        std::make_unique<RedisBackend>(RedactRedisUrl(setting), std::move(endpoint).value()));
  }
  return platform::Fail(
      fmt::format("unknown Store \"{}\": use \"memory\", \"sqlite:PATH\", \"redis://HOST:PORT[/DB]\" or "
                  "\"redis-sentinel://HOST:PORT[,HOST:PORT...]/MASTER[/DB]\"",
                  RedactRedisUrl(setting)));
}

}  // namespace store
