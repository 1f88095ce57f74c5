// Reading the JSON objects of the data files: a document that must be one object, and keys that match a
// field's name without regard to letter case (an exact match preferred).
//
// Thread safety: plain functions; safe to call from any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"

namespace platform {

// Keeps the keys in file order, so that a later key for the same field wins.
using Json = nlohmann::ordered_json;

// Parses `text` as one JSON object; the error is the parser's text (`what` names the record a non-object
// could not be read into).
[[nodiscard]] Result<Json> ParseJsonObject(const std::string& text, std::string_view what);
// The same, in the form src/game/teen/game_config.cc still calls.
// FIXME: goes when game_config.cc, being rewritten on another branch, moves to the Result form.
[[nodiscard]] std::optional<Json> ParseJsonObject(const std::string& text, std::string_view what,
                                                  std::string* error);

// The index in `names` of the field a key sets: the exact name first, else one equal without regard to case;
// -1 when none.
int FieldIndex(std::string_view key, const std::vector<std::string_view>& names);

}  // namespace platform
