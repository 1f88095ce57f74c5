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
// `root` unless absolute. "redis://..." and "redis-sentinel://...": a Redis primary, named directly or by
// its sentinels, with or without credentials (the forms of redis_endpoint.h); the back-end's Name is the
// setting with its password hidden. Anything else fails with a text that names the value, password hidden.
[[nodiscard]] platform::Result<std::unique_ptr<Backend>> BackendFor(const std::string& setting,
                                                                    const std::string& root);

}  // namespace store
