// Reading the JSON objects of the data files: a document that must be one object, and keys that match a
// field's name without regard to letter case, an exact match winning. The one place keys are matched.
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

// Keeps the keys in file order, so that a later key for the same field can win.
using Json = nlohmann::ordered_json;

// Parses `text` as one JSON object; the error is the parser's text (`what` names the record a non-object
// could not be read into).
[[nodiscard]] Result<Json> ParseJsonObject(const std::string& text, std::string_view what);
// The same, in the form src/game/teen/game_config.cc still calls.
// FIXME: goes when game_config.cc, being rewritten on another branch, moves to the Result form.
[[nodiscard]] std::optional<Json> ParseJsonObject(const std::string& text, std::string_view what,
                                                  std::string* error);

// A key of an object and the field it sets: the field's index in the caller's list of names.
struct FieldValue {
  size_t field;
  const Json* value;
};

// The keys of `object` that set the fields `names`, in file order. A key names the field it equals, else one
// it equals without regard to case. A key equal to the field's name wins over every case-folded one,
// wherever it stands; only among case-folded keys does the later win. Losing keys and keys that name no
// field are left out (their values are not read).
[[nodiscard]] std::vector<FieldValue> MatchFields(const Json& object,
                                                  const std::vector<std::string_view>& names);

}  // namespace platform
