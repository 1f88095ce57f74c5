/*
 * Computes a table's betting figures in wide integers and cuts each result to 32 signed bits,
 * without shared state.
 */
#include "game/teen/limits.h"

namespace teen {

int32_t Low32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

BetLimits InitialLimits(int64_t boot) {
  // Multiplies unsigned, since overflow of a signed product would be undefined.
  const auto times = [boot](uint64_t k) {
    return Low32(static_cast<int64_t>(static_cast<uint64_t>(boot) * k));
  };
  const int32_t b = Low32(boot);
  return {b, times(2), b, times(2), b, times(128)};
}

BetLimits RaisedLimits(const BetLimits& limits, int32_t bet, int32_t chaalLimmit) {
  const int32_t twice = Low32(2 * int64_t{bet});
  const int32_t fourTimes = Low32(4 * int64_t{bet});
  BetLimits raised = limits;
  if (twice < chaalLimmit) {
    raised.MinBlindBet = bet;
    raised.MaxBlindBet = twice;
    raised.MinCheelBet = twice;
    raised.MaxCheelBet = twice;
  } else if (fourTimes < chaalLimmit) {
    // Reached only with a negative or wrapped product: bet -1, limit -3 gives -4.
    raised.MaxCheelBet = fourTimes;
  }
  return raised;
}

}  // namespace teen
