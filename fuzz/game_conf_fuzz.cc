// The game configuration reader (teen_patti_conf.json) on any text: it returns a configuration or an error;
// a configuration it returns has a number for every boot, serves every lookup the tables make, and reads
// back the same from its own canonical form (every field written once under its exact name).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "game/teen/game_config.h"
#include "platform/logger.h"

namespace {

void check(bool ok, const char* what) {
  if (ok) return;
  fprintf(stderr, "game_conf_fuzz: %s\n", what);
  abort();
}

std::string canonical(const teen::GameConfig& c) {
  nlohmann::json rooms = nlohmann::json::array();
  for (const teen::TeenPattiRoom& r : c.RoomList) {
    rooms.push_back({{"boot", r.Boot.Text()},
                     {"minBuyin", r.MinBuyin.Text()},
                     {"chaalLimmit", r.ChaalLimmit.Text()},
                     {"potLimit", r.PotLimit.Text()},
                     {"totalPlayers", r.TotalPlayers.Text()},
                     {"roomLevel", r.RoomLevel},
                     {"ConfId", r.ConfId},
                     {"type", r.Type}});
  }
  nlohmann::json j = {{"game_id", c.GameId},
                      {"name", c.Name},
                      {"status", c.Status},
                      {"room_list", rooms},
                      {"think_time", c.ThinkTime}};
  return j.dump();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A bad chaalLimmit is an error line at every lookup: keep them off the fuzzer's output.
  (void)platform::log::Reset(platform::log::Level::Fatal, "");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const platform::Result<teen::GameConfig> parsed = teen::ParseGameConfig(text);
  if (!parsed.ok()) {
    check(!parsed.error().empty(), "a failure without its text");
    return 0;
  }
  for (const teen::TeenPattiRoom& room : parsed->RoomList) {
    check(!room.Boot.Error(), "a boot that is not a number was accepted");
    check(teen::findConf(*parsed, room.ConfId) != nullptr, "a configuration id that finds nothing");
    (void)teen::getAnte(*parsed, room.ConfId);
    (void)teen::loadTeemConf(*parsed, room.ConfId);
    (void)teen::getRoomChaalLimmit(*parsed, room.ConfId);
  }
  const platform::Result<teen::GameConfig> again = teen::ParseGameConfig(canonical(*parsed));
  check(again.ok(), "the canonical form of a configuration does not read");
  check(canonical(*again) == canonical(*parsed), "the canonical form reads differently");
  return 0;
}
