// What the audit's tests share: one valid record of each rules, both provable with the worked example's
// seeds, the helper that runs a record through the checks, and a temporary directory.
//
// Their deal: server seed bytes 0x00..0x1f, client seed "alice:bob", room "1000001", deal 1, whose deck
// begins (3,8) (1,8) (0,9) | (1,2) (2,9) (0,6) | (3,12) (0,10) (3,9), as tests/e2e/provable.py agrees. So
// seat 4 holds a pair of eights, seat 0 a nine high and seat 1 a queen high.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>
#include <vector>

#include "history_line.h"
#include "round_checks.h"

namespace audit::test {

using Json = nlohmann::json;

inline constexpr const char* kCommitment = "630dcd2966c4336691125448bbb25b4ff412a49c732db2c8abc1b8581bd710dd";
inline constexpr const char* kServerSeed = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

inline Json Card(int color, int point) { return {{"color", color}, {"point", point}}; }

inline Json Action(int ms, int seat, const char* action, int amount) {
  return {{"ms", ms}, {"seat", seat}, {"action", action}, {"amount", amount}};
}

// Alice (seat 4) and Bob (seat 0) with a robot (seat 1) at a provable table: boots of 10, Bob bets blind,
// the robot tries to bet out of turn and is refused, then packs; Alice looks and bets 20, Bob asks for the
// show at 20 and loses to her pair. Pot 80.
inline Json StandardRecord() {
  return {
      {"version", 1},
      {"server", "s1"},
      {"room", "1000001"},
      {"conf", "1"},
      {"rules", "standard"},
      {"seating", "shared"},
      {"deal", 1},
      {"startedAt", 1700000000250},
      {"endedAt", 1700000004750},
      {"seats",
       {{{"seat", 0}, {"user", "bob"}, {"nickname", "Bob"}, {"kind", "person"}, {"pointsBefore", 1000}},
        {{"seat", 1}, {"user", "robot-7"}, {"nickname", "Ravi"}, {"kind", "robot"}, {"pointsBefore", 2500}},
        {{"seat", 4}, {"user", "alice"}, {"nickname", "Alice"}, {"kind", "person"}, {"pointsBefore", 1000}}}},
      {"dealer", 4},
      {"hands",
       {{{"seat", 4}, {"cards", {Card(3, 8), Card(1, 8), Card(0, 9)}}},
        {{"seat", 0}, {"cards", {Card(1, 2), Card(2, 9), Card(0, 6)}}},
        {{"seat", 1}, {"cards", {Card(3, 12), Card(0, 10), Card(3, 9)}}}}},
      {"actions",
       {Action(0, 4, "boot", 10), Action(0, 0, "boot", 10), Action(0, 1, "boot", 10),
        Action(900, 0, "blind", 10),
        [] {
          Json refused = Action(1500, 1, "chaal", 5);
          refused["refused"] = "not your turn";
          return refused;
        }(),
        Action(2000, 1, "packed", 0), Action(2500, 4, "seen", 0), Action(3000, 4, "chaal", 20),
        Action(4000, 0, "show", 20)}},
      {"actionsOmitted", 0},
      {"result", {{"winners", {4}}, {"pot", 80}, {"decidedBy", "show"}}},
      {"changes",
       {{{"seat", 0}, {"user", "bob"}, {"paid", 40}, {"won", 0}, {"change", -40}},
        {{"seat", 4}, {"user", "alice"}, {"paid", 30}, {"won", 80}, {"change", 50}}}},
      {"provable", {{"commitment", kCommitment}, {"serverSeed", kServerSeed}, {"clientSeed", "alice:bob"}}},
  };
}

// The same people and deal at a classic table of another server: bets cost nothing, the show goes to the
// pair again and Alice is credited the pot of 60.
inline Json ClassicRecord() {
  Json r = StandardRecord();
  r["server"] = "s2";
  r["rules"] = "classic";
  r["startedAt"] = 1700000010250;
  r["endedAt"] = 1700000013750;
  r["actions"] = {Action(0, 4, "boot", 10),    Action(0, 0, "boot", 10),     Action(0, 1, "boot", 10),
                  Action(800, 0, "chaal", 10), Action(1600, 1, "packed", 0), Action(2400, 4, "chaal", 10),
                  Action(3200, 0, "show", 10)};
  r["result"] = {{"winners", {4}}, {"pot", 60}, {"decidedBy", "show"}};
  r["changes"] = {{{"seat", 0}, {"user", "bob"}, {"paid", 0}, {"won", 0}, {"change", 0}},
                  {{"seat", 4}, {"user", "alice"}, {"paid", 0}, {"won", 60}, {"change", 60}}};
  return r;
}

// Every format problem and every mismatch of the record, in the order found.
inline std::vector<std::string> Findings(const Json& record) {
  ParsedLine parsed = ParseHistoryLine(record.dump());
  std::vector<std::string> all = parsed.problems;
  if (parsed.record) {
    const RoundFindings findings = CheckRound(*parsed.record);
    all.insert(all.end(), findings.mismatches.begin(), findings.mismatches.end());
  }
  return all;
}

// A directory of the test's own, removed with everything in it when the test ends.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "audit_test.XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  [[nodiscard]] std::string File(const char* name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace audit::test
