// The server.json key Store: which back-end keeps the user records, if any.
//
// Thread safety: a pure function.
#pragma once

#include <memory>
#include <string>

#include "platform/status.h"
#include "store/backend.h"

namespace store {

// "", "memory": null (points live as long as the process). "sqlite:PATH": an SQLite file, PATH relative to
// `root` unless absolute. "redis://HOST:PORT[/DB]": a Redis server. Anything else fails with a text that
// names the value.
[[nodiscard]] platform::Result<std::unique_ptr<Backend>> BackendFor(const std::string& setting,
                                                                    const std::string& root);

}  // namespace store
