#include "game/teen/game_config.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/json_object.h"
#include "platform/logger.h"
#include "platform/text_file.h"

namespace teen {
namespace {

using platform::Json;

// Low 32 bits of a 64-bit number, read as signed: how every lookup narrows a parsed value.
int32_t low32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

std::string typeMismatch(const Json& v, std::string_view field, std::string_view type) {
  return fmt::format("json: cannot unmarshal {} into field {} of type {}",
                     v.is_number() ? "number" : v.type_name(), field, type);
}

// Applies each key of `object` in file order to the field it names (an exact name first, else one equal
// without regard to case); a later key for the same field wins. `set` returns an error text.
template <typename Set>
std::optional<std::string> forEachField(const Json& object, const std::vector<std::string_view>& names,
                                        Set set) {
  for (auto it = object.begin(); it != object.end(); ++it) {
    const int field = platform::FieldIndex(it.key(), names);
    if (field < 0 || it.value().is_null()) continue;
    if (auto err = set(field, it.value())) return err;
  }
  return std::nullopt;
}

std::optional<std::string> readString(const Json& v, std::string_view field, std::string* out) {
  if (!v.is_string()) return typeMismatch(v, field, "string");
  *out = v.get<std::string>();
  return std::nullopt;
}

std::optional<std::string> readInt(const Json& v, std::string_view field, int64_t* out) {
  if (v.is_number_unsigned()) {
    auto u = v.get<uint64_t>();
    if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      *out = static_cast<int64_t>(u);
      return std::nullopt;
    }
  } else if (v.is_number_integer()) {
    *out = v.get<int64_t>();
    return std::nullopt;
  }
  if (v.is_number())
    return fmt::format("json: cannot unmarshal number {} into field {} of type int", v.dump(), field);
  return typeMismatch(v, field, "int");
}

std::optional<std::string> readRoom(const Json& v, TeenPattiRoom* room) {
  if (!v.is_object()) return typeMismatch(v, "GameConfig.room_list", "conf.TeenPattiRoom");
  static const std::vector<std::string_view> names = {"boot",         "minBuyin",  "chaalLimmit", "potLimit",
                                                      "totalPlayers", "roomLevel", "ConfId",      "type"};
  std::string* const fields[] = {&room->Boot,         &room->MinBuyin,  &room->ChaalLimmit, &room->PotLimit,
                                 &room->TotalPlayers, &room->RoomLevel, &room->ConfId,      &room->Type};
  return forEachField(v, names, [&](int i, const Json& value) {
    return readString(value, fmt::format("TeenPattiRoom.{}", names[static_cast<size_t>(i)]),
                      fields[static_cast<size_t>(i)]);
  });
}

}  // namespace

std::optional<std::string> ParseInt(const std::string& text, int64_t* value) {
  *value = 0;
  const auto syntax = [&] { return fmt::format("parsing \"{}\": invalid syntax", text); };
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == text.size()) return syntax();
  // Accumulate towards the sign so that the lowest 64-bit number parses without overflow.
  int64_t v = 0;
  bool overflow = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return syntax();
    const int digit = c - '0';
    if (overflow) continue;
    if (negative) {
      if (v < (std::numeric_limits<int64_t>::min() + digit) / 10)
        overflow = true;
      else
        v = v * 10 - digit;
    } else {
      if (v > (std::numeric_limits<int64_t>::max() - digit) / 10)
        overflow = true;
      else
        v = v * 10 + digit;
    }
  }
  if (overflow) {
    *value = negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    return fmt::format("parsing \"{}\": value out of range", text);
  }
  *value = v;
  return std::nullopt;
}

std::optional<GameConfig> ParseGameConfig(const std::string& text, std::string* error) {
  Json doc;
  try {
    doc = Json::parse(text);
  } catch (const Json::parse_error& e) {
    *error = e.what();
    return std::nullopt;
  }
  GameConfig config;
  if (doc.is_null()) return config;
  if (!doc.is_object()) {
    *error = fmt::format("json: cannot unmarshal {} into the game configuration", doc.type_name());
    return std::nullopt;
  }
  static const std::vector<std::string_view> names = {"game_id", "name", "status", "room_list", "think_time"};
  auto err = forEachField(doc, names, [&](int i, const Json& v) -> std::optional<std::string> {
    switch (i) {
      case 0:
        return readString(v, "GameConfig.game_id", &config.GameId);
      case 1:
        return readString(v, "GameConfig.name", &config.Name);
      case 2:
        return readInt(v, "GameConfig.status", &config.Status);
      case 3: {
        if (!v.is_array()) return typeMismatch(v, "GameConfig.room_list", "[]conf.TeenPattiRoom");
        config.RoomList.clear();
        for (const Json& element : v) {
          TeenPattiRoom room;
          if (!element.is_null()) {
            if (auto e = readRoom(element, &room)) return e;
          }
          config.RoomList.push_back(std::move(room));
        }
        return std::nullopt;
      }
      default:
        return readInt(v, "GameConfig.think_time", &config.ThinkTime);
    }
  });
  if (err) {
    *error = *err;
    return std::nullopt;
  }
  // A boot that does not parse would end the process at the first join to its table; it is refused here
  // instead, before the server opens.
  for (const TeenPattiRoom& room : config.RoomList) {
    int64_t boot = 0;
    if (auto e = ParseInt(room.Boot, &boot)) {
      *error = "Error converting Boot: " + *e;
      return std::nullopt;
    }
  }
  return config;
}

GameConfig LoadGameConfig(const std::string& path) {
  std::string text;
  if (auto err = platform::ReadWholeFile(path, &text)) platform::log::Fatal("{}", *err);
  std::string error;
  auto config = ParseGameConfig(text, &error);
  if (!config) platform::log::Fatal("{}", error);
  return *config;
}

const TeenPattiRoom* findConf(const GameConfig& config, const std::string& confId) {
  for (const TeenPattiRoom& room : config.RoomList) {
    if (room.ConfId == confId) return &room;
  }
  return nullptr;
}

// Every Boot was checked when the configuration was read, so the parses below cannot fail.
int32_t getAnte(const GameConfig& config, const std::string& confId) {
  const TeenPattiRoom* room = findConf(config, confId);
  if (room == nullptr) return 10;
  int64_t boot = 0;
  (void)ParseInt(room->Boot, &boot);
  return low32(boot);
}

ResBet loadTeemConf(const GameConfig& config, const std::string& confId) {
  ResBet limits;
  const TeenPattiRoom* room = findConf(config, confId);
  if (room == nullptr) {
    limits.set_minblindbet(10);
    limits.set_maxblindbet(20);
    limits.set_mincheelbet(10);
    limits.set_maxcheelbet(20);
    limits.set_roomminbet(1);
    limits.set_roommaxbet(128);
    return limits;
  }
  int64_t b = 0;
  (void)ParseInt(room->Boot, &b);
  // Products in 64 bits (wrapping), stored as their low 32 bits.
  const auto times = [b](uint64_t k) { return low32(static_cast<int64_t>(static_cast<uint64_t>(b) * k)); };
  limits.set_minblindbet(low32(b));
  limits.set_maxblindbet(times(2));
  limits.set_mincheelbet(low32(b));
  limits.set_maxcheelbet(times(2));
  limits.set_roomminbet(low32(b));
  limits.set_roommaxbet(times(128));
  return limits;
}

int32_t getRoomChaalLimmit(const GameConfig& config, const std::string& confId) {
  const TeenPattiRoom* room = findConf(config, confId);
  if (room == nullptr) return 0;
  int64_t limit = 0;
  if (ParseInt(room->ChaalLimmit, &limit))
    platform::log::Error("Invalid chaalLimmit value: {}", room->ChaalLimmit);
  return low32(limit);
}

}  // namespace teen
