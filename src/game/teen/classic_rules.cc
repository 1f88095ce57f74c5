#include "game/teen/classic_rules.h"

#include <fmt/format.h>

#include <algorithm>

#include "game/room/room.h"

namespace teen {
namespace {

constexpr int kShowPlayersIn = 2;
constexpr int kSideShowPlayersIn = 3;
// The seat whose player a side show is always compared with at a classic table.
constexpr int32_t kSideShowPreviousSeat = 3;

// The first seat state of the seat in list order, as the table finds a player, or null.
const SeatState* seatOf(const TableState& table, int32_t seat) {
  auto it = std::find_if(table.Seats.begin(), table.Seats.end(),
                         [seat](const SeatState& s) { return s.Seat == seat; });
  return it == table.Seats.end() ? nullptr : &*it;
}

int playersIn(const TableState& table) {
  return static_cast<int>(
      std::count_if(table.Seats.begin(), table.Seats.end(), [](const SeatState& s) { return s.In; }));
}

ClassicCheck refused(std::string trace) { return {false, std::move(trace)}; }

}  // namespace

ClassicCheck CheckClassicShow(const TableState& table, int32_t seat) {
  const SeatState* p = seatOf(table, seat);
  if (p == nullptr) return refused(fmt::format("Player with SitPos {} not found.", seat));
  if (!p->In) return refused(fmt::format("Player {} has packed, cannot show cards.", p->Id));
  // The winner has been paid already: a second show would pay again and start the next round twice.
  if (table.Status == room::RoomStatusEnd) return refused("The round has been decided, cannot show cards.");
  if (playersIn(table) == kShowPlayersIn)
    return {true, "There are two players left, showing cards is allowed."};
  return refused("There are not two players left, cannot show cards.");
}

ClassicCheck CheckClassicSideShow(const TableState& table, int32_t seat) {
  const SeatState* current = seatOf(table, seat);
  if (current == nullptr) return refused(fmt::format("currentPlayer Player with SitPos {} not found.", seat));
  if (!current->In) return refused(fmt::format("Player {} has packed, cannot show cards.", current->Id));
  if (playersIn(table) < kSideShowPlayersIn)
    return refused("Not enough active players (less than 3). Cannot show cards.");
  const SeatState* previous = seatOf(table, kSideShowPreviousSeat);
  if (previous == nullptr)
    return refused(fmt::format("previousPlayer1 Player with SitPos {} not found.", kSideShowPreviousSeat));
  if (previous->Seen && current->Seen)
    return {true, fmt::format("Player ture {} can show cards.", current->Id)};
  return refused(fmt::format("Either player {} or previous player {} has not seen their cards.", current->Id,
                             previous->Id));
}

}  // namespace teen
