// The game configuration (teen_patti_conf.json): the table configurations a client can join and the turn
// length, read once at start-up, their numbers parsed then; and the lookups by configuration id that the game
// makes.
//
// Thread safety: read-only after start-up; safe to read from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common.pb.h"
#include "game/teen/config_number.h"
#include "game/teen/limits.h"
#include "platform/status.h"

namespace teen {

// The rules a table plays by: the classic ones (the default) or the standard ones, where points are real,
// stakes follow the boot and turns are enforced ("rules": "standard").
enum class RuleSet : uint8_t { Classic, Standard };

// The texts of "rules" that choose each rule set.
inline constexpr std::string_view kRulesStandard = "standard";
inline constexpr std::string_view kRulesClassic = "classic";

// Who a join of the configuration sits with: at a solo table the person and robots only, at a shared one the
// other people who join it too.
enum class Seating : uint8_t { Solo, Shared };

// The texts of "seating" that choose each.
inline constexpr std::string_view kSeatingSolo = "solo";
inline constexpr std::string_view kSeatingShared = "shared";

// How a table shuffles: from the game's generator, or provably (room/provable_deal.h: the table commits to
// a seed before the boots and reveals it after the result; "deals": "provable").
enum class Deals : uint8_t { Shuffled, Provable };

inline constexpr std::string_view kDealsProvable = "provable";

// The numbers are texts in the file and in ReqGameInfo; each keeps its text beside its value.
struct TeenPattiRoom {
  ConfigNumber Boot;
  ConfigNumber MinBuyin;
  ConfigNumber ChaalLimmit;
  ConfigNumber PotLimit;
  ConfigNumber TotalPlayers;
  std::string RoomLevel;
  std::string ConfId;
  std::string Type;
  RuleSet Rules = RuleSet::Classic;  // "rules": absent, empty or "classic" is Classic.
  Seating Seats = Seating::Solo;     // "seating": absent, empty or "solo" is Solo.
  Deals Dealing = Deals::Shuffled;   // "deals": absent or empty is Shuffled.
};

struct GameConfig {
  std::string GameId;
  std::string Name;
  int64_t Status = 0;
  std::vector<TeenPattiRoom> RoomList;  // File order.
  int64_t ThinkTime = 0;                // Seconds.
};

// Decodes the file's text; on failure, the decoder's error text. Every Boot is checked here:
// a Boot that does not parse fails with "Error converting Boot:" and the conversion error. A "rules" other
// than absent, "", "classic" or "standard" fails naming the configuration and the value, and so does a
// standard configuration whose potLimit is not a decimal number of at least 0. A "seating" other than absent,
// "", "solo" or "shared" fails naming the configuration and the value, and so does a shared configuration
// of other rules than the standard ones. A "deals" other than absent, "" or "provable" fails naming the
// configuration and the value.
[[nodiscard]] platform::Result<GameConfig> ParseGameConfig(const std::string& text);
// Reads and decodes the file; a failure is a fatal line.
GameConfig LoadGameConfig(const std::string& path);

// Whether the tables file at `path` has a shared configuration; false when it cannot be read or decoded
// (LoadGameConfig reports that). Read before the message catalogue is exported, which depends on it.
[[nodiscard]] bool SharesTables(const std::string& path);
// Whether the tables file at `path` has a configuration whose deals are provable; false as above.
[[nodiscard]] bool ProvesDeals(const std::string& path);

// Whether a reload may put `next` in the place of the running configuration: every running table
// configuration is still there (by ConfId) with the same rules, seating and deals, and no new one shares
// tables or proves deals unless one running does (their messages are registered at start only). The failure
// names the configuration and what a restart is needed for.
[[nodiscard]] platform::Status CheckReload(const GameConfig& running, const GameConfig& next);

// The first configuration in file order whose ConfId equals `confId` exactly, or null.
const TeenPattiRoom* findConf(const GameConfig& config, const std::string& confId);

int32_t getAnte(const GameConfig& config, const std::string& confId);
// The rule set of the configuration; Classic for an id that names none.
RuleSet rulesOf(const GameConfig& config, const std::string& confId);
ResBet loadTeemConf(const GameConfig& config, const std::string& confId);
// A chaalLimmit that is not a number writes "Invalid chaalLimmit value: <text>" at every call.
int32_t getRoomChaalLimmit(const GameConfig& config, const std::string& confId);

// The limits as ResBet carries them, and back.
ResBet toResBet(const BetLimits& limits);
BetLimits betLimitsOf(const ResBet& msg);

}  // namespace teen
