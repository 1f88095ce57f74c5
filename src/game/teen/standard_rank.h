// The ranking of the game as people play it, used at standard tables (classic tables keep hand_rank.h).
// Six categories, strongest first: trail (three of one point), pure sequence (a run of one suit), sequence
// (a run), colour (one suit), pair, high card. The ace is high. Runs, from the highest down: A-K-Q, A-2-3,
// K-Q-J, Q-J-10, ..., 3-4-5, 2-3-4; K-A-2 is no run. Within a category trails go by their point, runs by
// that order, colours and high cards by their highest card, then the second, then the third, and pairs by
// the pair's point, then the odd card. Suits never rank and the order of the cards never matters: hands
// equal in every respect tie.
//
// Thread safety: pure functions on values; safe to call from any thread.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <span>

#include "game/teen/hand_rank.h"

namespace teen {

// Weakest first, so that the enumerators compare as the categories do.
enum class StandardCategory : uint8_t { HighCard, Pair, Colour, Sequence, PureSequence, Trail };

// A hand's place in the order: its category, then up to three keys, compared in turn. Two hands of equal
// StandardRank tie.
struct StandardRank {
  StandardCategory Category = StandardCategory::HighCard;
  std::array<uint8_t, kHandSize> Keys{};
  friend auto operator<=>(const StandardRank&, const StandardRank&) = default;
};

// The rank of a hand of three cards with points 1 (ace) to 13 (king). Another number of cards ranks as a
// high card of the cards it has.
[[nodiscard]] StandardRank RankStandard(std::span<const CardValue> cards);
// Positive when `a` is the stronger hand, negative when `b` is, 0 when they tie.
[[nodiscard]] int CompareStandard(std::span<const CardValue> a, std::span<const CardValue> b);

}  // namespace teen
