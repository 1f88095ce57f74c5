/*
 * Turns a JSON text into field settings in three stages: ParseJsonObject accepts only an object,
 * MatchFields decides which key sets each field, and ForEachField passes the chosen values to the
 * caller's setter. The mismatch functions only build the error texts, for setters to return.
 */
#include "platform/json_object.h"

#include <fmt/format.h>

#include "platform/text_file.h"

namespace platform {

Result<Json> ParseJsonObject(const std::string& text, std::string_view what) {
  Json doc;
  try {
    doc = Json::parse(text);
  } catch (const Json::exception& e) {  // A syntax error, or a number too large for a double.
    return Fail(e.what());
  }
  // Valid JSON can still be the wrong kind: "[1]" parses and is refused here as an array.
  if (!doc.is_object()) return Fail(fmt::format("json: cannot unmarshal {} into {}", doc.type_name(), what));
  return doc;
}

std::vector<FieldValue> MatchFields(const Json& object, const std::vector<std::string_view>& names) {
  constexpr size_t kNone = static_cast<size_t>(-1);
  struct Key {
    size_t field = kNone;
    const Json* value = nullptr;
  };
  std::vector<Key> keys;
  std::vector<size_t> winner(names.size(), kNone);  // Per field, the index in `keys` of the key that sets it.
  std::vector<bool> exact(names.size(), false);     // Per field, whether that key is the exact name.
  for (auto it = object.begin(); it != object.end(); ++it) {
    const std::string& key = it.key();
    size_t field = kNone;
    // All names are tried for an exact match first, so a key is not claimed by an earlier name
    // that differs only in case.
    for (size_t i = 0; i < names.size() && field == kNone; ++i) {
      if (key == names[i]) field = i;
    }
    const bool isExact = field != kNone;
    for (size_t i = 0; i < names.size() && field == kNone; ++i) {
      if (EqualFold(key, names[i])) field = i;
    }
    // For the field "Port", keys "port" then "PORT" leave "PORT" the winner; "Port" then "PORT"
    // leaves "Port", as a folded key cannot replace an exact one.
    if (field != kNone && (isExact || !exact[field])) {
      winner[field] = keys.size();
      exact[field] = isExact;
    }
    // Keys without a field are stored too; the winner index taken above counts on one entry per
    // key.
    keys.push_back(Key{field, &it.value()});
  }
  std::vector<FieldValue> out;
  for (size_t k = 0; k < keys.size(); ++k) {
    if (keys[k].field != kNone && winner[keys[k].field] == k)
      out.push_back(FieldValue{keys[k].field, keys[k].value});
  }
  return out;
}

Status ForEachField(const Json& object, const std::vector<std::string_view>& names,
                    const std::function<Status(size_t field, const Json& value)>& set) {
  for (const FieldValue& key : MatchFields(object, names)) {
    // Tested after the winner is chosen: with "Port": null and "port": 5, the exact key wins and
    // the field keeps its default.
    if (key.value->is_null()) continue;
    if (Status s = set(key.field, *key.value); !s.ok()) return s;
  }
  return {};
}

Failure TypeMismatch(const Json& value, std::string_view field, std::string_view type) {
  return Fail(
      fmt::format("json: cannot unmarshal {} into field {} of type {}", value.type_name(), field, type));
}

Failure IntMismatch(const Json& value, std::string_view field) {
  if (value.is_number())
    return Fail(
        fmt::format("json: cannot unmarshal number {} into field {} of type int", value.dump(), field));
  return TypeMismatch(value, field, "int");
}

}  // namespace platform
