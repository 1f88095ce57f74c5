// The betting-limit arithmetic of a table, on plain numbers: the limits a table opens with, drawn from its
// boot, and how a chaal or a blind raises them under the configuration's chaal limit. Every figure is a
// 32-bit signed number that wraps round, as clients receive it.
//
// Thread safety: pure functions on values; safe to call from any thread.
#pragma once

#include <cstdint>

namespace teen {

// The six figures of ResBet, in its field order.
struct BetLimits {
  int32_t MinBlindBet = 0;
  int32_t MaxBlindBet = 0;
  int32_t MinCheelBet = 0;
  int32_t MaxCheelBet = 0;
  int32_t RoomMinBet = 0;
  int32_t RoomMaxBet = 0;

  friend bool operator==(const BetLimits&, const BetLimits&) = default;
};

// The boot and the limits of a table whose configuration id names no configuration.
inline constexpr int32_t kUnknownConfAnte = 10;
inline constexpr BetLimits kUnknownConfLimits = {10, 20, 10, 20, 1, 128};
// The chaal limit of a table whose configuration id names no configuration.
inline constexpr int32_t kUnknownConfChaalLimmit = 0;

// The low 32 bits of a 64-bit number, read as signed: how a configured number becomes a 32-bit figure.
[[nodiscard]] int32_t Low32(int64_t v);

// A table's opening limits from its boot: the boot, twice the boot and 128 times the boot, the products in
// 64 bits (wrapping) before they are cut to 32.
[[nodiscard]] BetLimits InitialLimits(int64_t boot);

// The limits after a chaal or blind of `bet`. When twice the bet is below the chaal limit, the blind range
// becomes bet to twice the bet and the chaal range twice the bet; otherwise, when four times the bet is
// below it, only the chaal maximum becomes four times the bet; otherwise nothing changes. The room figures
// never change.
[[nodiscard]] BetLimits RaisedLimits(const BetLimits& limits, int32_t bet, int32_t chaalLimmit);

}  // namespace teen
