/*
 * Keeps a flat list of pending steps and hands back scheduler ids for the caller to cancel. A step
 * gets its key from Reserve, is listed by File, and leaves through Take when it runs or through
 * takeIf when its phase ends. Two flags say whether the table and the round still accept steps,
 * and chain_ tells one turn chain from the next.
 */
#include "game/room/table_timers.h"

#include <algorithm>
#include <utility>

namespace room {

bool TableTimers::IsOpen(TimerPhase phase) const {
  if (!tableOpen_) return false;
  // Turn steps depend on the table alone, so a turn time-out may still be armed while the round is
  // closed.
  return (phase != TimerPhase::Round && phase != TimerPhase::Chain) || roundOpen_;
}

std::vector<TableTimers::TimerId> TableTimers::NewChain() {
  ++chain_;
  return takeIf([](const Step& s) { return s.phase == TimerPhase::Chain; });
}

void TableTimers::File(uint64_t key, TimerPhase phase, TimerId id, int32_t seat, std::string playerId) {
  std::unique_ptr<const std::string> player;
  if (phase == TimerPhase::Turn) player = std::make_unique<const std::string>(std::move(playerId));
  steps_.push_back(Step{id, std::move(player), key, seat, phase});
}

// The pointer leads into steps_: use it before the next File, Take or phase end, which may move or
// remove the step.
TableTimers::TimerId* TableTimers::IdSlot(uint64_t key) {
  // Asked right after the entry that filed the step: it is near the back.
  auto it = std::find_if(steps_.rbegin(), steps_.rend(), [key](const Step& s) { return s.key == key; });
  return it == steps_.rend() ? nullptr : &it->id;
}

bool TableTimers::Take(uint64_t key) {
  // Steps mostly run in the order they were filed: the one running is near the front.
  auto it = std::find_if(steps_.begin(), steps_.end(), [key](const Step& s) { return s.key == key; });
  if (it == steps_.end()) return false;
  // Filling the gap with the last step avoids shifting the rest. List order is lost, which costs
  // the searches speed but not correctness.
  if (it != steps_.end() - 1) *it = std::move(steps_.back());
  steps_.pop_back();
  return true;
}

bool TableTimers::isOfRound(const Step& s) {
  return s.phase == TimerPhase::Round || s.phase == TimerPhase::Chain;
}

template <typename Pred>
std::vector<TableTimers::TimerId> TableTimers::takeIf(Pred pred) {
  std::vector<TimerId> ids;
  // remove_if tests each step exactly once, so no id is collected twice.
  auto keep = std::remove_if(steps_.begin(), steps_.end(), [&](const Step& s) {
    if (!pred(s)) return false;
    ids.push_back(s.id);
    return true;
  });
  steps_.erase(keep, steps_.end());
  return ids;
}

std::vector<TableTimers::TimerId> TableTimers::Close(TimerPhase phase) {
  switch (phase) {
    case TimerPhase::Table:
      tableOpen_ = false;
      roundOpen_ = false;
      return takeIf([](const Step&) { return true; });
    case TimerPhase::Round:
      roundOpen_ = false;
      ++chain_;
      return takeIf(isOfRound);
    case TimerPhase::Chain:
      return NewChain();
    case TimerPhase::Turn:
      break;
  }
  return takeIf([phase](const Step& s) { return s.phase == phase; });
}

std::vector<TableTimers::TimerId> TableTimers::OpenRound() {
  // A closed table stays closed: roundOpen_ is left false, though the chain still moves on.
  if (tableOpen_) roundOpen_ = true;
  ++chain_;
  return takeIf(isOfRound);
}

std::vector<TableTimers::TimerId> TableTimers::TakeTurn(int32_t seat, const std::string& playerId) {
  return takeIf([&](const Step& s) {
    // The phase is tested first because playerId is null for the other phases.
    return s.phase == TimerPhase::Turn && s.seat == seat && *s.playerId == playerId;
  });
}

size_t TableTimers::Armed(TimerPhase phase) const {
  return static_cast<size_t>(
      std::count_if(steps_.begin(), steps_.end(), [phase](const Step& s) { return s.phase == phase; }));
}

}  // namespace room
