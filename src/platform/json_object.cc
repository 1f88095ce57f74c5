#include "platform/json_object.h"

#include <fmt/format.h>

#include "platform/text_file.h"

namespace platform {

std::optional<Json> ParseJsonObject(const std::string& text, std::string_view what, std::string* error) {
  Json doc;
  try {
    doc = Json::parse(text);
  } catch (const Json::parse_error& e) {
    *error = e.what();
    return std::nullopt;
  }
  if (!doc.is_object()) {
    *error = fmt::format("json: cannot unmarshal {} into {}", doc.type_name(), what);
    return std::nullopt;
  }
  return doc;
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
