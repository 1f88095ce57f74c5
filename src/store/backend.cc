/*
 * Maps the reason for a points change to the text its ledger entry carries.
 */
#include "store/backend.h"

namespace store {

std::string_view ReasonName(PointsReason reason) {
  switch (reason) {
    case PointsReason::Boot:
      return "boot";
    case PointsReason::Blind:
      return "blind";
    case PointsReason::Chaal:
      return "chaal";
    case PointsReason::Show:
      return "show";
    case PointsReason::SideShow:
      return "side show";
    case PointsReason::Win:
      return "win";
    // Leaves the switch so that the function ends in a return on every path.
    case PointsReason::Refill:
      break;
  }
  return "refill";
}

}  // namespace store
