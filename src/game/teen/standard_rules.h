// The standard rules on plain values: the stake arithmetic, whether an action is allowed at the table as it
// stands (and what it costs), who may be asked for a side show and who wins a show. The turn engine
// (standard_turn.h) gathers the table into a TableState, asks JudgeAction, and either applies the accepted
// effect or tells the player the refusal's reason.
//
// Thread safety: pure functions on values; safe to call from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "common.pb.h"
#include "game/room/room.h"
#include "game/teen/hand_rank.h"
#include "game/teen/limits.h"

namespace teen {

// The amounts allowed at stake s: a blind player bets s or 2s, a seen player 2s or 4s. The larger amount
// doubles the stake, so it is allowed only while 2s stays within the chaal limit.
struct StakeAmounts {
  int64_t BlindMin = 0;
  int64_t BlindMax = 0;  // BlindMin when the stake cannot double.
  int64_t SeenMin = 0;
  int64_t SeenMax = 0;  // SeenMin when the stake cannot double.
  [[nodiscard]] bool CanDouble() const { return BlindMax != BlindMin; }
};
[[nodiscard]] StakeAmounts AmountsAt(int64_t stake, int64_t chaalLimmit);

// ResBet of a standard table at stake s: the four amounts of AmountsAt, and the room figures from the boot
// as at a classic table.
[[nodiscard]] BetLimits StandardLimits(int64_t stake, int64_t boot, int64_t chaalLimmit);

// One seat as the rules see it.
struct SeatState {
  int32_t Seat = 0;
  bool In = true;        // Not packed.
  bool Seen = false;     // Has looked at its cards.
  bool HasHand = false;  // Its three cards are assigned.
  bool Pays = false;     // A connected player: pays from its points (robots play from the house).
  int64_t Points = 0;    // What a paying player holds.
  std::string Id;        // The player's id, for the trace lines.
};

struct TableState {
  int32_t Status = 0;  // room::RoomStatus*.
  int32_t TurnSeat = 0;
  int64_t Stake = 0;
  int64_t ChaalLimmit = 0;
  std::vector<SeatState> Seats;
  std::optional<room::SideShowAsk> Pending;
};

enum class Effect { See, Pack, Bet, Show, AskSideShow, AcceptSideShow, RefuseSideShow };

// An allowed action: what it does, what the actor pays into the pot, the stake after it, and the other seat
// it involves (the show's opponent, the player asked for a side show, the requester answered).
struct Accepted {
  Effect What = Effect::See;
  int64_t Pay = 0;
  int64_t Stake = 0;
  int32_t Other = -1;
};
// A refused action changes nothing; the reason is told to the actor in plain words.
struct Refused {
  std::string Reason;
};
using Judgement = std::variant<Accepted, Refused>;

// Whether the player at `seat` may take the action `type` with `bet` (only blind and chaal read it).
[[nodiscard]] Judgement JudgeAction(const TableState& table, int32_t seat, PlayerOptType type, int64_t bet);

// The player a side show of `seat` asks: the nearest seat before it, counting down and round the table,
// whose player is still in; nullopt when nobody else is in.
[[nodiscard]] std::optional<int32_t> PreviousInRound(const TableState& table, int32_t seat);

// A show or side show asked by `requester` against `other`: true when the requester's hand ranks strictly
// higher by the standard ranking (standard_rank.h); on equal hands the requester loses.
[[nodiscard]] bool RequesterWins(std::span<const CardValue> requester, std::span<const CardValue> other);

}  // namespace teen
