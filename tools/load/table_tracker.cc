/*
 * Turns one connection's table messages into lateness samples. Each handler first finds the room a
 * message belongs to, then closes the step that room was waiting for and, where the message starts
 * another, opens the next one. Rooms with named messages are looked up by id; for the others the
 * handlers compare predicted seats and due times, or follow context_, which one message leaves
 * behind for the next. Messages therefore have to be fed in arrival order. Rooms are never
 * removed, so an index stays valid for the tracker's life.
 */
#include "table_tracker.h"

#include <algorithm>

#include "common.pb.h"

namespace load {
namespace {

// Ends the dealing of an unnamed room: with five seats, after 15 notices.
constexpr size_t kCardsPerHand = 3;

}  // namespace

int ActionFor(Strategy strategy, int turnInRound) {
  switch (strategy) {
    case Strategy::Chaal:
      return OPT_CHAAL;
    case Strategy::Pack:
      return OPT_PACKED;
    case Strategy::Mixed:
      return turnInRound <= 1 ? OPT_CHAAL : OPT_PACKED;
  }
  // A value outside the cases above plays chaal.
  return OPT_CHAAL;
}

bool OpensRound(bool joinAnswer, bool privateTable, int people) {
  if (!joinAnswer) return true;
  return people == (privateTable ? 2 : 1);
}

// selfTips_ stops just before the action's name, so a single prefix matches the text of whichever
// action we took.
TableTracker::TableTracker(std::string selfId, std::string selfNick, Schedule schedule)
    : selfId_(std::move(selfId)), selfTips_("玩家" + selfNick + "选择了"), schedule_(schedule) {}

void TableTracker::record(StepKind kind, TimePoint arrival, TimePoint start) {
  // The start decides, not the arrival: a step already running when the count begins is dropped
  // even if it ends later.
  if (start < countFrom_) return;
  samples_[static_cast<size_t>(kind)].Add(Lateness(arrival, start, PromisedDelay(schedule_, kind)));
}

void TableTracker::expectTurn(Room& room, StepKind kind, TimePoint start, int32_t seat) {
  // A room holds one pending turn; a new expectation replaces the old one without recording it.
  room.turnExpected = true;
  room.turnKind = kind;
  room.turnStart = start;
  room.turnSeat = seat;
}

std::optional<size_t> TableTracker::RoomIndex(std::string_view roomId) const {
  auto it = roomById_.find(roomId);
  if (it == roomById_.end()) return std::nullopt;
  return it->second;
}

std::optional<size_t> TableTracker::named(std::string_view roomId, uint64_t* unmatched) {
  std::optional<size_t> index = RoomIndex(roomId);
  if (!index) {
    ++*unmatched;
    ++counters_.unknownRooms;
  }
  return index;
}

void TableTracker::setPlayers(size_t index, const std::vector<SeatView>& players) {
  Room& room = rooms_[index];
  // Drops only the ids that still point here, since another room may have registered the same id
  // later. This has to happen before playerIds is cleared.
  for (const std::string& id : room.playerIds) {
    if (auto it = roomByRobot_.find(id); it != roomByRobot_.end() && it->second == index)
      roomByRobot_.erase(it);
  }
  room.seats.clear();
  room.packed.clear();
  room.playerIds.clear();
  for (const SeatView& p : players) {
    room.seats.push_back(p.sitPos);
    room.packed.push_back(p.isPacked);
    room.playerIds.push_back(p.id);
    // A named room's messages are attributed by its name; its players may sit at our other tables too.
    if (p.id != selfId_ && !room.named) roomByRobot_[p.id] = index;
  }
}

size_t TableTracker::OnSnapshot(TimePoint t, std::string_view roomId, const std::vector<SeatView>& players,
                                const SnapshotInfo& info) {
  size_t index = 0;
  if (auto it = roomById_.find(roomId); it != roomById_.end()) {
    index = it->second;
  } else {
    index = rooms_.size();
    rooms_.emplace_back().id = std::string(roomId);
    roomById_.emplace(std::string(roomId), index);
    ++counters_.tables;
  }
  // Taken only after the possible emplace_back, which may move the rooms and leave an earlier
  // reference dangling.
  Room& room = rooms_[index];
  room.selfSeat = info.selfSeat;
  // Set before setPlayers, which reads it to decide whether player ids are registered.
  room.named = info.named;
  ++counters_.rounds;
  // The result time is used once: it is cleared below so that a further snapshot without a new
  // result adds no sample.
  if (room.resultAt) record(StepKind::NextRound, t, *room.resultAt);
  room.resultAt.reset();

  setPlayers(index, players);
  std::optional<int32_t> dealer;
  for (const SeatView& p : players) {
    if (p.isDealer && !dealer) dealer = p.sitPos;
  }
  // Without a dealer (the population step removed it) the lowest seat deals.
  if (!dealer && !room.seats.empty()) dealer = *std::min_element(room.seats.begin(), room.seats.end());
  room.roundSitPos = dealer.value_or(0);
  room.dealOrder = DealingOrder(room.seats, room.roundSitPos);
  // Only unnamed rooms need their deal notices predicted.
  room.dealing = !room.named && !room.dealOrder.empty();
  room.dealt = 0;
  room.dealDue = t + schedule_.firstDealAfterSnapshot;
  if (info.opensRound) {
    expectTurn(room, StepKind::FirstTurn, t, room.roundSitPos);
  } else {
    // Nothing is timed until an announcement we see ourselves sets an expectation.
    room.turnExpected = false;
  }
  room.ourTurns = 0;
  context_ = index;
  return index;
}

// Refreshes seats, packed flags and ids only; the deal order and any pending turn are kept.
// Unnamed and unknown rooms are ignored without being counted.
void TableTracker::OnPlayerList(std::string_view roomId, const std::vector<SeatView>& players) {
  if (std::optional<size_t> index = RoomIndex(roomId); index && rooms_[*index].named)
    setPlayers(*index, players);
}

void TableTracker::OnDealNotice(TimePoint t, int32_t sitPos, int32_t index, std::string_view roomId) {
  if (!roomId.empty()) {
    const std::optional<size_t> named = this->named(roomId, &counters_.unmatchedDeals);
    if (!named) return;
    Room& room = rooms_[*named];
    if (room.dealt > 0) record(StepKind::Deal, t, room.lastDeal);
    room.lastDeal = t;
    ++room.dealt;
    context_ = *named;
    return;
  }
  std::optional<size_t> best;
  for (size_t i = 0; i < rooms_.size(); ++i) {
    const Room& r = rooms_[i];
    if (!r.dealing) continue;
    // Not zero, because dealing is set only when dealOrder has entries.
    const size_t n = r.dealOrder.size();
    // dealt counts the notices so far, which gives the next seat and card. With the order 4, 0, 1,
    // 2, 3 and dealt at 7, 7 % 5 = 2 expects seat 1 and 7 / 5 = 1 expects index 1.
    if (r.dealOrder[r.dealt % n] != sitPos || static_cast<int32_t>(r.dealt / n) != index) continue;
    if (!best || r.dealDue < rooms_[*best].dealDue) best = i;
  }
  if (!best) {
    ++counters_.unmatchedDeals;
    return;
  }
  Room& room = rooms_[*best];
  if (room.dealt > 0) record(StepKind::Deal, t, room.lastDeal);
  room.lastDeal = t;
  // Counted from the actual arrival, so a room that runs late is also expected late and its drift
  // does not build up.
  room.dealDue = t + schedule_.dealGap;
  if (++room.dealt == kCardsPerHand * room.dealOrder.size()) room.dealing = false;
  context_ = *best;
}

// Places a turn notice that no room expected, so that our own turn is still reported; the caller
// records no sample for it.
std::optional<size_t> TableTracker::fallbackTurnRoom(int32_t sitPos) const {
  if (rooms_.size() == 1) return 0;
  for (size_t i = 0; i < rooms_.size(); ++i) {
    if (!rooms_[i].named && rooms_[i].roundSitPos == sitPos && !rooms_[i].resultAt) return i;
  }
  return std::nullopt;
}

std::optional<size_t> TableTracker::OnTurnNotice(TimePoint t, int32_t sitPos, std::string_view roomId) {
  if (!roomId.empty()) {
    const std::optional<size_t> named = this->named(roomId, &counters_.unmatchedTurns);
    if (!named) return std::nullopt;
    Room& room = rooms_[*named];
    // A turn that no announcement we saw passed (our join came during the round) is not timed.
    if (room.turnExpected) {
      if (room.turnSeat != sitPos) ++counters_.seatMispredicted;
      record(room.turnKind, t, room.turnStart);
      room.turnExpected = false;
    }
    // Follows the seat the server named, even after a wrong prediction, so the next prediction
    // starts from the right place.
    room.roundSitPos = sitPos;
    context_ = *named;
    if (sitPos != room.selfSeat) return std::nullopt;
    ++room.ourTurns;
    return *named;
  }
  std::optional<size_t> exact;
  std::optional<size_t> any;
  auto due = [this](const Room& r) { return r.turnStart + PromisedDelay(schedule_, r.turnKind); };
  for (size_t i = 0; i < rooms_.size(); ++i) {
    const Room& r = rooms_[i];
    if (!r.turnExpected || r.named) continue;
    if (r.turnSeat == sitPos && (!exact || due(r) < due(rooms_[*exact]))) exact = i;
    if (!any || due(r) < due(rooms_[*any])) any = i;
  }
  // A room predicting this very seat wins even if another is due sooner. If two rooms expect seat
  // 0 at 8.3 s and 8.4 s, the first notice goes to the earlier one and clears its expectation,
  // leaving the second notice to the other.
  std::optional<size_t> match = exact ? exact : any;
  if (match) {
    Room& room = rooms_[*match];
    if (!exact) ++counters_.seatMispredicted;
    record(room.turnKind, t, room.turnStart);
    room.turnExpected = false;
  } else {
    ++counters_.unmatchedTurns;
    match = fallbackTurnRoom(sitPos);
    if (!match) return std::nullopt;
  }
  Room& room = rooms_[*match];
  room.roundSitPos = sitPos;
  context_ = *match;
  if (sitPos != kSelfSitPos) return std::nullopt;
  ++room.ourTurns;
  return *match;
}

void TableTracker::OnTips(std::string_view text, std::string_view roomId) {
  if (!roomId.empty()) {
    context_ = RoomIndex(roomId);
    return;
  }
  // Actions are paired first in, first out, which makes the front entry the room of this text.
  if (text.starts_with(selfTips_) && !actionsInFlight_.empty()) {
    context_ = actionsInFlight_.front();
    actionsInFlight_.pop_front();
    return;
  }
  // A robot's action: its announcement names it.
  context_.reset();
}

void TableTracker::OnRoundMsg(TimePoint t, std::string_view userId, int32_t sitPos, int optType,
                              std::string_view roomId) {
  std::optional<size_t> index;
  if (!roomId.empty()) {
    index = RoomIndex(roomId);
  } else if (userId == selfId_) {
    // Our id is the same at every table, so the room comes from the table text handled just
    // before.
    index = context_;
  } else if (auto it = roomByRobot_.find(userId); it != roomByRobot_.end()) {
    index = it->second;
  }
  // An announcement that cannot be placed is dropped uncounted and leaves context_ as it was.
  if (!index) return;
  context_ = index;
  Room& room = rooms_[*index];
  switch (optType) {
    // The seat is marked packed before the turn moves on, so that the prediction passes over it
    // from now on.
    case OPT_PACKED:
      for (size_t i = 0; i < room.seats.size(); ++i) {
        if (room.seats[i] == sitPos) room.packed[i] = true;
      }
      [[fallthrough]];
    case OPT_CHAAL:
    case OPT_BLIND:
      // The turn passes before the next notice, which comes a promised delay after this announcement.
      if (!room.seats.empty()) room.roundSitPos = NextTurnSeat(room.seats, room.packed, room.roundSitPos);
      expectTurn(room, StepKind::Turn, t, room.roundSitPos);
      break;
    case OPT_SHOW:
      room.turnExpected = false;
      break;
    // Where messages are named, the side shows are followed too: the ask waits for an answer of no set
    // time, and an answer passes the turn on (to a seat only the loser of an accepted one would tell).
    case OPT_SITESHOW:
      if (room.named) room.turnExpected = false;
      break;
    case OPT_REFUSESITESHOW:
      if (room.named) {
        if (!room.seats.empty()) room.roundSitPos = NextTurnSeat(room.seats, room.packed, room.roundSitPos);
        expectTurn(room, StepKind::Turn, t, room.roundSitPos);
      }
      break;
    case OPT_AGREESITESHOW:
      if (room.named) expectTurn(room, StepKind::Turn, t, room.roundSitPos);
      break;
    default:
      break;
  }
}

void TableTracker::OnResult(TimePoint t, std::string_view roomId) {
  // An unknown name empties context_ and is already counted by named(), hence the separate return
  // below, which avoids counting it twice.
  if (!roomId.empty()) context_ = named(roomId, &counters_.unmatchedResults);
  if (!roomId.empty() && !context_) return;
  if (!context_) {
    ++counters_.unmatchedResults;
    return;
  }
  Room& room = rooms_[*context_];
  // Kept until the next snapshot measures from it; meanwhile fallbackTurnRoom skips this room
  // unless it is the only one.
  room.resultAt = t;
  room.turnExpected = false;
  room.dealing = false;
}

// OnTips never takes an entry for text that carries a room id, so a named room's entry would stay
// queued and be paired with another room's text. The index must be one the tracker returned.
void TableTracker::OnActionSent(size_t room) {
  // A named room's announcements name it: nothing to pair them with.
  if (!rooms_[room].named) actionsInFlight_.push_back(room);
}

}  // namespace load
