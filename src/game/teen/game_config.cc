/*
 * Turns configuration text into a GameConfig and answers lookups by configuration id.
 * ParseGameConfig walks the known keys through forEachField, whose callbacks pass each value to a
 * typed reader; an error text from a reader travels back through the optional returns and ends the
 * decoding. Checks that need a whole room, such as the Boot check, run once the room list is
 * complete. The lookups go through findConf and put a fixed answer in place of an unknown id, so
 * their callers get no null to handle.
 */
#include "game/teen/game_config.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/json_object.h"
#include "platform/logger.h"
#include "platform/text_file.h"

namespace teen {
namespace {

using platform::Json;

std::string typeMismatch(const Json& v, std::string_view field, std::string_view type) {
  return fmt::format("json: cannot unmarshal {} into field {} of type {}",
                     v.is_number() ? "number" : v.type_name(), field, type);
}

// Applies the keys of `object` that set the fields `names` (platform::MatchFields) in file order; a null
// value keeps the field's default. `set` returns an error text.
template <typename Set>
std::optional<std::string> forEachField(const Json& object, const std::vector<std::string_view>& names,
                                        Set set) {
  for (const platform::FieldValue& key : platform::MatchFields(object, names)) {
    if (key.value->is_null()) continue;
    // The first error ends the walk. Fields set before it stay set, so the caller has to discard
    // the half-filled target, as ParseGameConfig does by returning nullopt.
    if (auto err = set(static_cast<int>(key.field), *key.value)) return err;
  }
  return std::nullopt;
}

std::optional<std::string> readString(const Json& v, std::string_view field, std::string* out) {
  if (!v.is_string()) return typeMismatch(v, field, "string");
  *out = v.get<std::string>();
  return std::nullopt;
}

std::optional<std::string> readInt(const Json& v, std::string_view field, int64_t* out) {
  // The parser stores a non-negative integer as unsigned, so a plain 15 comes through here. A
  // value above 9223372036854775807 fails the range test and drops to the number error below
  // instead of wrapping to a negative.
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
  // Reached by a fraction such as 1.5 and by an integer too large for int64_t; the text quotes the
  // number itself.
  if (v.is_number())
    return fmt::format("json: cannot unmarshal number {} into field {} of type int", v.dump(), field);
  return typeMismatch(v, field, "int");
}

std::optional<std::string> readRoom(const Json& v, TeenPattiRoom* room) {
  if (!v.is_object()) return typeMismatch(v, "GameConfig.room_list", "conf.TeenPattiRoom");
  // The order ties this list to the two arrays below: indices 0 to 4 go to `numbers` and 5 to 8 to
  // `texts`. "rules" at index 8, for example, lands in texts[8 - 5], the local `rules`. A new name
  // must go in at the matching place.
  static const std::vector<std::string_view> names = {
      "boot", "minBuyin", "chaalLimmit", "potLimit", "totalPlayers", "roomLevel", "ConfId", "type", "rules"};
  ConfigNumber* const numbers[] = {&room->Boot, &room->MinBuyin, &room->ChaalLimmit, &room->PotLimit,
                                   &room->TotalPlayers};
  // Kept aside until every key is applied, so the error below can name ConfId even when the file
  // puts it after "rules".
  std::string rules;
  std::string* const texts[] = {&room->RoomLevel, &room->ConfId, &room->Type, &rules};
  const int numberCount = static_cast<int>(std::size(numbers));
  auto err = forEachField(v, names, [&](int i, const Json& value) -> std::optional<std::string> {
    const std::string field = fmt::format("TeenPattiRoom.{}", names[static_cast<size_t>(i)]);
    if (i >= numberCount) return readString(value, field, texts[static_cast<size_t>(i - numberCount)]);
    // A number field must be a JSON string as well. A string that is no number passes here; its
    // error stays in the ConfigNumber for later checks.
    std::string text;
    if (auto e = readString(value, field, &text)) return e;
    *numbers[static_cast<size_t>(i)] = std::move(text);
    return std::nullopt;
  });
  if (err) return err;
  // The match is case-sensitive, unlike that of the keys. An empty or "classic" text changes
  // nothing, since Rules starts as Classic.
  if (rules == kRulesStandard) {
    room->Rules = RuleSet::Standard;
  } else if (!rules.empty() && rules != kRulesClassic) {
    return fmt::format("configuration {}: unknown rules \"{}\" (expected \"classic\" or \"standard\")",
                       room->ConfId, rules);
  }
  return std::nullopt;
}

}  // namespace

// `error` must not be null; it is written on failure only.
std::optional<GameConfig> ParseGameConfig(const std::string& text, std::string* error) {
  Json doc;
  try {
    doc = Json::parse(text);
  } catch (const Json::exception& e) {  // A syntax error, or a number too large for a double.
    *error = e.what();
    return std::nullopt;
  }
  GameConfig config;
  // A document that is just null gives the defaults with no rooms.
  if (doc.is_null()) return config;
  if (!doc.is_object()) {
    *error = fmt::format("json: cannot unmarshal {} into the game configuration", doc.type_name());
    return std::nullopt;
  }
  // A position here is the case number in the switch. think_time falls to `default`, so a name
  // added without its own case would be read into ThinkTime.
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
        // When a second spelling of the key is applied, its list replaces the earlier one instead
        // of adding to it.
        config.RoomList.clear();
        for (const Json& element : v) {
          TeenPattiRoom room;
          // A null element still becomes a room, but its unset Boot carries the parse error of an
          // empty text, so the check after decoding refuses it.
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
    // The first bad room in file order decides the error, and within a room Boot comes before
    // potLimit.
    if (const auto& e = room.Boot.Error()) {
      *error = "Error converting Boot: " + *e;
      return std::nullopt;
    }
    // A standard table ends its round when the pot reaches the limit, so the limit must be a number.
    if (room.Rules == RuleSet::Standard && (room.PotLimit.Error() || room.PotLimit.Value() < 0)) {
      *error = fmt::format(
          "configuration {}: potLimit \"{}\" of a standard table is not a decimal number of 0 or more",
          room.ConfId, room.PotLimit.Text());
      return std::nullopt;
    }
  }
  return config;
}

GameConfig LoadGameConfig(const std::string& path) {
  std::string text;
  // Both Fatal calls must end the process: the dereference on the last line relies on it.
  if (auto err = platform::ReadWholeFile(path, &text)) platform::log::Fatal("{}", *err);
  std::string error;
  auto config = ParseGameConfig(text, &error);
  if (!config) platform::log::Fatal("{}", error);
  return *config;
}

// The pointer leads into config.RoomList, so it holds only while `config` lives and its list is
// unchanged.
const TeenPattiRoom* findConf(const GameConfig& config, const std::string& confId) {
  for (const TeenPattiRoom& room : config.RoomList) {
    if (room.ConfId == confId) return &room;
  }
  return nullptr;
}

// Every Boot was checked when the configuration was read, so the boots below are numbers.
int32_t getAnte(const GameConfig& config, const std::string& confId) {
  const TeenPattiRoom* room = findConf(config, confId);
  if (room == nullptr) return kUnknownConfAnte;
  // Keeps the low 32 bits: a Boot of 4294967396, which is 2^32 + 100, gives 100.
  return Low32(room->Boot.Value());
}

RuleSet rulesOf(const GameConfig& config, const std::string& confId) {
  const TeenPattiRoom* room = findConf(config, confId);
  return room == nullptr ? RuleSet::Classic : room->Rules;
}

ResBet loadTeemConf(const GameConfig& config, const std::string& confId) {
  const TeenPattiRoom* room = findConf(config, confId);
  // The limits follow from the boot alone; the room's ChaalLimmit and PotLimit play no part.
  return toResBet(room == nullptr ? kUnknownConfLimits : InitialLimits(room->Boot.Value()));
}

int32_t getRoomChaalLimmit(const GameConfig& config, const std::string& confId) {
  const TeenPattiRoom* room = findConf(config, confId);
  if (room == nullptr) return kUnknownConfChaalLimmit;
  // The error is logged but does not stop the lookup, which still returns the low 32 bits of
  // whatever value the failed conversion left.
  if (room->ChaalLimmit.Error())
    platform::log::Error("Invalid chaalLimmit value: {}", room->ChaalLimmit.Text());
  return Low32(room->ChaalLimmit.Value());
}

ResBet toResBet(const BetLimits& limits) {
  ResBet msg;
  msg.set_minblindbet(limits.MinBlindBet);
  msg.set_maxblindbet(limits.MaxBlindBet);
  msg.set_mincheelbet(limits.MinCheelBet);
  msg.set_maxcheelbet(limits.MaxCheelBet);
  msg.set_roomminbet(limits.RoomMinBet);
  msg.set_roommaxbet(limits.RoomMaxBet);
  return msg;
}

BetLimits betLimitsOf(const ResBet& msg) {
  // Filled by position, so the order must follow the members of BetLimits; a swapped pair would
  // still compile.
  return {msg.minblindbet(), msg.maxblindbet(), msg.mincheelbet(),
          msg.maxcheelbet(), msg.roomminbet(),  msg.roommaxbet()};
}

}  // namespace teen
