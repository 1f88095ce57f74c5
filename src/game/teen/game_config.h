// The game configuration (teen_patti_conf.json): the table configurations a client can join and the turn
// length, read once at start-up; and the lookups by configuration id that the game makes.
//
// Thread safety: read-only after start-up; safe to read from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common.pb.h"

namespace teen {

struct TeenPattiRoom {
  std::string Boot;
  std::string MinBuyin;
  std::string ChaalLimmit;
  std::string PotLimit;
  std::string TotalPlayers;
  std::string RoomLevel;
  std::string ConfId;
  std::string Type;
};

struct GameConfig {
  std::string GameId;
  std::string Name;
  int64_t Status = 0;
  std::vector<TeenPattiRoom> RoomList;  // File order.
  int64_t ThinkTime = 0;                // Seconds.
};

// Decodes the file's text; nullopt with the decoder's error text on failure. Every Boot is checked here:
// a Boot that does not parse fails with "Error converting Boot:" and the conversion error.
[[nodiscard]] std::optional<GameConfig> ParseGameConfig(const std::string& text, std::string* error);
// Reads and decodes the file; a failure is a fatal line.
GameConfig LoadGameConfig(const std::string& path);

// Base-10 integer with an optional sign and nothing else. On failure returns the error text; `value` is then
// 0, or the nearest 64-bit bound for a number too large.
[[nodiscard]] std::optional<std::string> ParseInt(const std::string& text, int64_t* value);

// The first configuration in file order whose ConfId equals `confId` exactly, or null.
const TeenPattiRoom* findConf(const GameConfig& config, const std::string& confId);

int32_t getAnte(const GameConfig& config, const std::string& confId);
ResBet loadTeemConf(const GameConfig& config, const std::string& confId);
int32_t getRoomChaalLimmit(const GameConfig& config, const std::string& confId);

}  // namespace teen
