/*
 * Turns the JSON text of the table configuration into a GameConfig, refuses texts the game could
 * not run on, and answers lookups by configuration id. ParseGameConfig is the centre: ForEachField
 * hands it each known field by index, readRoom fills one table, and checks over the finished list
 * follow. LoadGameConfig makes a failure fatal, while SharesTables and ProvesDeals go through
 * anyConf and take it as "no". CheckReload compares two configurations already parsed. The getters
 * at the end go through findConf, and getAnte and loadTeemConf count on the Boot check made during
 * parsing.
 */
#include "game/teen/game_config.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>
#include <utility>

#include "platform/json_object.h"
#include "platform/logger.h"
#include "platform/text_file.h"

namespace teen {
namespace {

using platform::Fail;
using platform::Json;
using platform::Status;

// Accepts JSON strings only, with no conversion: a bare 10 where "10" is expected is a mismatch.
// On failure `out` keeps its former value.
Status readString(const Json& v, std::string_view field, std::string* out) {
  if (!v.is_string()) return platform::TypeMismatch(v, field, "string");
  *out = v.get<std::string>();
  return {};
}

Status readInt(const Json& v, std::string_view field, int64_t* out) {
  // The unsigned test has to come first, because the library's is_number_integer is also true for
  // unsigned values. Taken straight as int64_t, 9223372036854775808 would turn negative; here it
  // exceeds the limit and falls through to the mismatch below.
  if (v.is_number_unsigned()) {
    auto u = v.get<uint64_t>();
    if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      *out = static_cast<int64_t>(u);
      return {};
    }
  } else if (v.is_number_integer()) {
    *out = v.get<int64_t>();
    return {};
  }
  // Reached by integers too large for int64_t and by everything that is not an integer, including
  // 30.0, which the parser holds as a floating-point number.
  return platform::IntMismatch(v, field);
}

Status readRoom(const Json& v, TeenPattiRoom* room) {
  if (!v.is_object()) return platform::TypeMismatch(v, "GameConfig.room_list", "conf.TeenPattiRoom");
  // The order is a contract with the two pointer arrays below: the first five names pair with
  // `numbers`, the other six with `texts`. A new field must take the same position in its array as
  // in its part of this list.
  static const std::vector<std::string_view> names = {"boot",         "minBuyin",  "chaalLimmit", "potLimit",
                                                      "totalPlayers", "roomLevel", "ConfId",      "type",
                                                      "rules",        "seating",   "deals"};
  ConfigNumber* const numbers[] = {&room->Boot, &room->MinBuyin, &room->ChaalLimmit, &room->PotLimit,
                                   &room->TotalPlayers};
  // These three are gathered as text and turned into enums only after the whole object is read, so
  // the order of the fields in the file does not matter and the error messages can name ConfId.
  std::string rules;
  std::string seating;
  std::string deals;
  std::string* const texts[] = {&room->RoomLevel, &room->ConfId, &room->Type, &rules, &seating, &deals};
  const size_t numberCount = std::size(numbers);
  const Status set = platform::ForEachField(v, names, [&](size_t i, const Json& value) -> Status {
    const std::string field = fmt::format("TeenPattiRoom.{}", names[i]);
    // Indexes past the numbers shift down into `texts`: "type" is name 7, and 7 - 5 = 2 selects
    // room->Type.
    if (i >= numberCount) return readString(value, field, texts[i - numberCount]);
    // The number fields must be JSON strings too. A text that is not a number does not fail here;
    // the ConfigNumber carries the error until someone asks for it.
    std::string text;
    if (Status s = readString(value, field, &text); !s.ok()) return s;
    *numbers[i] = std::move(text);
    return {};
  });
  if (!set.ok()) return set;
  // The comparison is exact, so "Standard" is refused. An empty text and "classic" leave the
  // default in place.
  if (rules == kRulesStandard) {
    room->Rules = RuleSet::Standard;
  } else if (!rules.empty() && rules != kRulesClassic) {
    return Fail(fmt::format("configuration {}: unknown rules \"{}\" (expected \"classic\" or \"standard\")",
                            room->ConfId, rules));
  }
  if (seating == kSeatingShared) {
    room->Seats = Seating::Shared;
  } else if (!seating.empty() && seating != kSeatingSolo) {
    return Fail(fmt::format("configuration {}: unknown seating \"{}\" (expected \"solo\" or \"shared\")",
                            room->ConfId, seating));
  }
  // Unlike the two settings above, the default has no text of its own: "shuffled" is refused as
  // unknown, and leaving the field out or empty selects it.
  if (deals == kDealsProvable) {
    room->Dealing = Deals::Provable;
  } else if (!deals.empty()) {
    return Fail(
        fmt::format("configuration {}: unknown deals \"{}\" (expected \"provable\")", room->ConfId, deals));
  }
  // Turn order and payments between people are what the standard rules settle.
  if (room->Seats == Seating::Shared && room->Rules != RuleSet::Standard) {
    return Fail(fmt::format("configuration {}: shared seating needs \"rules\": \"standard\"", room->ConfId));
  }
  return {};
}

}  // namespace

platform::Result<GameConfig> ParseGameConfig(const std::string& text) {
  // Not platform::ParseJsonObject: a document that is JSON null is an empty configuration here, and a
  // non-object is refused in this file's own words.
  Json doc;
  try {
    doc = Json::parse(text);
  } catch (const Json::exception& e) {  // A syntax error, or a number too large for a double.
    return Fail(e.what());
  }
  GameConfig config;
  if (doc.is_null()) return config;
  if (!doc.is_object())
    return Fail(fmt::format("json: cannot unmarshal {} into the game configuration", doc.type_name()));
  static const std::vector<std::string_view> names = {"game_id", "name", "status", "room_list", "think_time"};
  // The case numbers are positions in `names`, so the two must change together; think_time, the
  // last name, is the default case.
  const Status set = platform::ForEachField(doc, names, [&config](size_t i, const Json& v) -> Status {
    switch (i) {
      case 0:
        return readString(v, "GameConfig.game_id", &config.GameId);
      case 1:
        return readString(v, "GameConfig.name", &config.Name);
      case 2:
        return readInt(v, "GameConfig.status", &config.Status);
      case 3: {
        if (!v.is_array()) return platform::TypeMismatch(v, "GameConfig.room_list", "[]conf.TeenPattiRoom");
        // Makes a list replace what was read before it instead of adding to it.
        config.RoomList.clear();
        for (const Json& element : v) {
          TeenPattiRoom room;
          // A null element still becomes a table, with every field at its default, and goes
          // through the checks after the loop like the others.
          if (!element.is_null()) {
            if (Status s = readRoom(element, &room); !s.ok()) return s;
          }
          config.RoomList.push_back(std::move(room));
        }
        return {};
      }
      default:
        return readInt(v, "GameConfig.think_time", &config.ThinkTime);
    }
  });
  if (!set.ok()) return Fail(set.error());
  // A boot that does not parse would end the process at the first join to its table; it is refused here
  // instead, before the server opens.
  for (const TeenPattiRoom& room : config.RoomList) {
    if (const auto& e = room.Boot.Error()) return Fail("Error converting Boot: " + *e);
    // A standard table ends its round when the pot reaches the limit, so the limit must be a number.
    if (room.Rules == RuleSet::Standard && (room.PotLimit.Error() || room.PotLimit.Value() < 0)) {
      return Fail(fmt::format(
          "configuration {}: potLimit \"{}\" of a standard table is not a decimal number of 0 or more",
          room.ConfId, room.PotLimit.Text()));
    }
  }
  return config;
}

GameConfig LoadGameConfig(const std::string& path) {
  platform::Result<std::string> text = platform::ReadWholeFile(path);
  // Dereferencing `text` below relies on Fatal not returning.
  if (!text.ok()) platform::log::Fatal("{}", text.error());
  platform::Result<GameConfig> config = ParseGameConfig(*text);
  if (!config.ok()) platform::log::Fatal("{}", config.error());
  return std::move(config).value();
}

namespace {

// Reads and parses the file afresh at each call. One invalid table anywhere makes the answer
// false, even when another table satisfies `has`.
bool anyConf(const std::string& path, bool (*has)(const TeenPattiRoom&)) {
  platform::Result<std::string> text = platform::ReadWholeFile(path);
  if (!text.ok()) return false;
  platform::Result<GameConfig> config = ParseGameConfig(*text);
  return config.ok() && std::any_of(config->RoomList.begin(), config->RoomList.end(), has);
}

}  // namespace

bool SharesTables(const std::string& path) {
  return anyConf(path, [](const TeenPattiRoom& room) { return room.Seats == Seating::Shared; });
}

bool ProvesDeals(const std::string& path) {
  return anyConf(path, [](const TeenPattiRoom& room) { return room.Dealing == Deals::Provable; });
}

Status CheckReload(const GameConfig& running, const GameConfig& next) {
  // Only rules, seating and deals are held fixed for an existing id; boots, limits and the other
  // fields may differ in `next`.
  for (const TeenPattiRoom& was : running.RoomList) {
    const TeenPattiRoom* now = findConf(next, was.ConfId);
    if (now == nullptr)
      return Fail(fmt::format("configuration {} is gone: removing one takes a restart", was.ConfId));
    if (now->Rules != was.Rules || now->Seats != was.Seats || now->Dealing != was.Dealing) {
      return Fail(fmt::format(
          "configuration {} changes its rules, seating or deals: the tables open at it keep theirs until a "
          "restart",
          was.ConfId));
    }
  }
  // Asked of the running configuration, not of `next`, where the table under test would itself
  // satisfy the question. With only solo tables running, a new shared one is refused; with one
  // shared table running, a second is accepted.
  const auto any = [](const GameConfig& c, auto has) {
    return std::any_of(c.RoomList.begin(), c.RoomList.end(), has);
  };
  const auto shares = [](const TeenPattiRoom& r) { return r.Seats == Seating::Shared; };
  const auto proves = [](const TeenPattiRoom& r) { return r.Dealing == Deals::Provable; };
  for (const TeenPattiRoom& room : next.RoomList) {
    if ((shares(room) && !any(running, shares)) || (proves(room) && !any(running, proves))) {
      return Fail(fmt::format(
          "configuration {} needs messages this server registers only at start (shared tables or provable "
          "deals): add it with a restart",
          room.ConfId));
    }
  }
  return {};
}

// The pointer leads into config.RoomList, so it holds only while that configuration lives and its
// list is unchanged. When two tables have the same ConfId, the later one is never returned.
const TeenPattiRoom* findConf(const GameConfig& config, const std::string& confId) {
  for (const TeenPattiRoom& room : config.RoomList) {
    if (room.ConfId == confId) return &room;
  }
  return nullptr;
}

// Every Boot was checked when the configuration was read, so the boots below are numbers.
int32_t getAnte(const GameConfig& config, const std::string& confId) {
  const TeenPattiRoom* room = findConf(config, confId);
  // An unknown id is not an error for the getters: each answers with a fixed fallback.
  if (room == nullptr) return kUnknownConfAnte;
  return Low32(room->Boot.Value());
}

RuleSet rulesOf(const GameConfig& config, const std::string& confId) {
  const TeenPattiRoom* room = findConf(config, confId);
  return room == nullptr ? RuleSet::Classic : room->Rules;
}

ResBet loadTeemConf(const GameConfig& config, const std::string& confId) {
  const TeenPattiRoom* room = findConf(config, confId);
  // The limits start from the boot alone; the table's ChaalLimmit and PotLimit play no part here.
  return toResBet(room == nullptr ? kUnknownConfLimits : InitialLimits(room->Boot.Value()));
}

int32_t getRoomChaalLimmit(const GameConfig& config, const std::string& confId) {
  const TeenPattiRoom* room = findConf(config, confId);
  if (room == nullptr) return kUnknownConfChaalLimmit;
  // Parsing does not check this number as it does Boot, so a bad text can get this far. It is
  // logged and the call still returns what Value() holds.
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
  // The values are matched by position, so this order must follow that of BetLimits; toResBet sets
  // fields by name and does not depend on it.
  return {msg.minblindbet(), msg.maxblindbet(), msg.mincheelbet(),
          msg.maxcheelbet(), msg.roomminbet(),  msg.roommaxbet()};
}

}  // namespace teen
