// What the hand history keeps of one round of one table: who sat where with how many points, the dealer,
// every hand, every action in order (refused ones with the reason), the result, each person's payments and
// winnings and, for a provable deal, its commitment and seeds. The table fills it in as the round is played
// (Room::recording) and hands it over when the round is decided or abandoned, as one JSON line
// (docs/hand-history.schema.json).
//
// Thread safety: a plain value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "game/room/card.h"

namespace room {

// The format of the record's line; a reader refuses a version it does not know.
inline constexpr int kRoundRecordVersion = 1;
// Refused actions beyond this many in one round are counted, not listed: a client may send as many as it
// likes.
inline constexpr size_t kMaxRecordedActions = 1000;

struct RecordedSeat {
  int32_t Seat = 0;
  std::string User;
  std::string Nickname;
  bool Robot = false;
  int64_t PointsBefore = 0;
  bool SitsOut =
      false;  // Seated between rounds: dealt a hand and booted, but out of this round from its start.
};

struct RecordedHand {
  int32_t Seat = 0;
  Hand Cards;
};

struct RecordedAction {
  int64_t Ms = 0;  // Since the round began.
  int32_t Seat = 0;
  std::string Action;
  int64_t Amount = 0;
  std::string Refused;  // Empty for an accepted action.
};

// A person's points in the round.
struct RecordedChange {
  int32_t Seat = 0;
  std::string User;
  int64_t Paid = 0;
  int64_t Won = 0;
};

struct RecordedProof {
  std::string Commitment;
  std::string ServerSeed;  // Lowercase hex.
  std::string ClientSeed;
};

struct RoundRecord {
  std::string Room;
  std::string Conf;
  std::string Code;  // A private table's code.
  bool Standard = false;
  bool Shared = false;
  int64_t Deal = 0;
  int64_t StartedAt = 0;  // Unix milliseconds.
  int64_t EndedAt = 0;
  int64_t StartedOnClock =
      0;  // The game's clock in milliseconds when the round began; actions count from it.
  std::vector<RecordedSeat> Seats;
  int32_t Dealer = 0;
  std::vector<RecordedHand> Hands;
  std::vector<RecordedAction> Actions;
  size_t ActionsOmitted = 0;
  std::vector<int32_t> Winners;
  int64_t Pot = 0;
  std::string DecidedBy;
  std::vector<RecordedChange> Changes;
  std::optional<RecordedProof> Proof;

  // Appends the action; a refused one past kMaxRecordedActions only counts.
  void Add(RecordedAction action);
  // The person's entry among Changes, made when it has none.
  RecordedChange& ChangeOf(int32_t seat, const std::string& user);
};

// The record as one line of JSON (no newline), naming `server` as the server that played it.
[[nodiscard]] std::string RecordJson(const RoundRecord& record, const std::string& server);

}  // namespace room
