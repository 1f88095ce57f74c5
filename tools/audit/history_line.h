// One line of the hand history (docs/hand-history.schema.json) read into a typed round, and every way the
// line departs from that format: a field missing, of another type, out of its range or not in its list, a
// field the format does not know. Only a line without any such problem becomes a HistoryRecord, so that the
// checks of round_checks.h never meet a value the format rules out.
//
// Used by the auditor (auditor.h) and its tests. Thread safety: pure functions on values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "game/room/card.h"

namespace audit {

enum class DecidedBy { Show, SideShow, LastOneIn, PotLimit, Abandoned };

// The record's name of the way a round was decided ("side show", "last one in", ...).
[[nodiscard]] std::string_view DecidedByName(DecidedBy decidedBy);

struct SeatRecord {
  int seat = 0;
  std::string user;
  std::string nickname;
  bool person = true;  // "kind": person, or robot
  int64_t pointsBefore = 0;
  bool sitsOut = false;  // "sitsOut": dealt and booted, but out of the round from its start
};

struct HandOfSeat {
  int seat = 0;
  room::Hand cards;  // three cards
};

struct ActionRecord {
  int64_t ms = 0;
  int seat = 0;
  std::string action;  // one of the format's names: "boot", "chaal", "lost side show", ...
  int64_t amount = 0;
  std::optional<std::string> refused;  // why the table refused it; none: accepted

  [[nodiscard]] bool accepted() const { return !refused.has_value(); }
};

struct ChangeRecord {
  int seat = 0;
  std::string user;
  int64_t paid = 0;
  int64_t won = 0;
  int64_t change = 0;
};

struct ProvableRecord {
  std::string commitment;  // 64 lowercase hex digits
  std::string serverSeed;  // 64 lowercase hex digits: the seed's 32 bytes
  std::string clientSeed;
};

struct HistoryRecord {
  std::string server;
  std::string room;
  std::string conf;
  bool standard = true;  // "rules": standard, or classic
  bool shared = false;   // "seating": shared, or solo
  std::optional<std::string> code;
  int64_t deal = 1;
  int64_t startedAt = 0;  // Unix milliseconds
  int64_t endedAt = 0;    // Unix milliseconds
  std::vector<SeatRecord> seats;
  int dealer = 0;
  std::vector<HandOfSeat> hands;  // in the order dealt
  std::vector<ActionRecord> actions;
  int64_t actionsOmitted = 0;
  std::vector<int> winners;  // the first takes the remainder of an uneven split
  int64_t pot = 0;
  DecidedBy decidedBy = DecidedBy::Show;
  std::vector<ChangeRecord> changes;
  std::optional<ProvableRecord> provable;
};

// What a line gave: the round when it follows the format, and otherwise each problem as "PATH: what is
// wrong" (PATH such as "hands[1].cards[0].point"). `label` names the round as "server S room R deal D" with
// whatever of the three the line holds ("?" for the others), so that a broken line is still found.
struct ParsedLine {
  std::optional<HistoryRecord> record;
  std::string label;
  std::vector<std::string> problems;
};

[[nodiscard]] ParsedLine ParseHistoryLine(std::string_view line);

// "(color,point)", as the mismatches show cards.
[[nodiscard]] std::string CardText(room::Card card);
[[nodiscard]] std::string HandText(const room::Hand& hand);

}  // namespace audit
