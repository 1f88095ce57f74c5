// A playing card as a table holds it, in two bytes: Color 0 (the strongest suit) to 3, Point 1 (the ace) to
// 13 (the king). Messages carry cards as ReqCard, made from these when the message is built.
//
// Thread safety: a plain value.
#pragma once

#include <cstdint>
#include <vector>

#include "common.pb.h"

namespace room {

struct Card {
  uint8_t Color = 0;
  uint8_t Point = 0;

  bool operator==(const Card&) const = default;
};

// A player's cards in the order they were dealt (or sorted by the suit comparison).
using Hand = std::vector<Card>;

[[nodiscard]] inline ReqCard ToReqCard(Card c) {
  ReqCard msg;
  msg.set_color(c.Color);
  msg.set_point(c.Point);
  return msg;
}

}  // namespace room
