#include "conf/conf.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>
#include <vector>

#include "platform/json_object.h"
#include "platform/logger.h"
#include "platform/text_file.h"

namespace conf {
namespace {

using platform::Json;

struct Field {
  const char* name;
  std::function<std::optional<std::string>(const Json&, Server&)> set;  // Returns an error text.
};

Field stringField(const char* name, std::string Server::*member) {
  return {name, [name, member](const Json& v, Server& s) -> std::optional<std::string> {
            if (!v.is_string())
              return fmt::format("json: cannot unmarshal {} into field Server.{} of type string",
                                 v.type_name(), name);
            s.*member = v.get<std::string>();
            return std::nullopt;
          }};
}

// Accepts only an integer that fits the field: a fraction, a string or an out-of-range number is an error.
Field intField(const char* name, int Server::*member) {
  return {
      name, [name, member](const Json& v, Server& s) -> std::optional<std::string> {
        if (v.is_number_integer()) {
          const bool fits = v.is_number_unsigned()
                                ? v.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int>::max())
                                : v.get<int64_t>() >= std::numeric_limits<int>::min() &&
                                      v.get<int64_t>() <= std::numeric_limits<int>::max();
          if (fits) {
            s.*member = v.get<int>();
            return std::nullopt;
          }
        }
        if (v.is_number()) {
          return fmt::format("json: cannot unmarshal number {} into field Server.{} of type int", v.dump(),
                             name);
        }
        return fmt::format("json: cannot unmarshal {} into field Server.{} of type int", v.type_name(), name);
      }};
}

const std::vector<Field>& fields() {
  static const std::vector<Field> f = {
      stringField("LogLevel", &Server::LogLevel),       stringField("LogPath", &Server::LogPath),
      stringField("WSAddr", &Server::WSAddr),           stringField("CertFile", &Server::CertFile),
      stringField("KeyFile", &Server::KeyFile),         stringField("TCPAddr", &Server::TCPAddr),
      intField("MaxConnNum", &Server::MaxConnNum),      intField("ConsolePort", &Server::ConsolePort),
      stringField("ProfilePath", &Server::ProfilePath),
  };
  return f;
}

// The field a key sets: the exact name first, else a name equal without regard to case.
const Field* fieldFor(const std::string& key) {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> n;
    for (const Field& f : fields()) n.push_back(f.name);
    return n;
  }();
  const int i = platform::FieldIndex(key, names);
  return i < 0 ? nullptr : &fields()[static_cast<size_t>(i)];
}

}  // namespace

std::optional<Server> ParseServer(const std::string& text, std::string* error) {
  std::optional<Json> doc = platform::ParseJsonObject(text, "conf.Server", error);
  if (!doc) return std::nullopt;
  Server s;
  // Keys apply in the order they are written, so a later key for the same field wins.
  for (auto it = doc->begin(); it != doc->end(); ++it) {
    const Field* f = fieldFor(it.key());
    if (f == nullptr || it.value().is_null()) continue;
    if (auto err = f->set(it.value(), s)) {
      *error = *err;
      return std::nullopt;
    }
  }
  return s;
}

Server LoadServer(const std::string& path) {
  std::string text;
  if (auto err = platform::ReadWholeFile(path, &text)) platform::log::Fatal("{}", *err);
  std::string error;
  auto server = ParseServer(text, &error);
  if (!server) platform::log::Fatal("{}", error);
  return *server;
}

}  // namespace conf
