// Reading the JSON objects of the data files: a document that must be one object, and keys that match a
// field's name without regard to letter case, an exact match winning; and the decoder's texts for a value
// of the wrong type. The one place keys are matched.
//
// Thread safety: plain functions; safe to call from any thread.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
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

// Calls `set` with the field and the value of each key MatchFields keeps, in file order, and stops at the
// first failure, which it returns as `set` wrote it. A null value is passed over, so the field keeps its
// default.
[[nodiscard]] Status ForEachField(const Json& object, const std::vector<std::string_view>& names,
                                  const std::function<Status(size_t field, const Json& value)>& set);

// The decoder's text for a value of the wrong JSON type for `field` (its record and name, "Server.LogLevel"):
// "json: cannot unmarshal <the value's JSON type> into field <field> of type <type>".
[[nodiscard]] Failure TypeMismatch(const Json& value, std::string_view field, std::string_view type);
// The same for a field of type int; a number that is no integer the field can hold is named with its text
// ("number 1.5").
[[nodiscard]] Failure IntMismatch(const Json& value, std::string_view field);

}  // namespace platform
