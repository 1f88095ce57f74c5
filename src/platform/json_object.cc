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
  if (!doc.is_object()) return Fail(fmt::format("json: cannot unmarshal {} into {}", doc.type_name(), what));
  return doc;
}

std::optional<Json> ParseJsonObject(const std::string& text, std::string_view what, std::string* error) {
  Result<Json> r = ParseJsonObject(text, what);
  if (!r.ok()) {
    *error = r.error();
    return std::nullopt;
  }
  return std::move(r).value();
}

int FieldIndex(std::string_view key, const std::vector<std::string_view>& names) {
  for (size_t i = 0; i < names.size(); ++i) {
    if (key == names[i]) return static_cast<int>(i);
  }
  for (size_t i = 0; i < names.size(); ++i) {
    if (EqualFold(key, names[i])) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace platform
