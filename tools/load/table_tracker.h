// What one connection of the load tool knows about its tables, built from the messages it receives, and the
// lateness of every timed step against the promised schedule.
//
// The table messages mostly carry no room id: a deal notice names a seat and a card, a turn notice a seat, a
// result a seat and a pot. With several tables on one connection, the tracker attributes each such message
// to the room that expects it next, the one whose step falls due first; the server runs every room's steps
// in the order they fall due, so that is the room the message came from. Messages that name a player (round
// announcements) are attributed by the player's id: robot ids are the server's and differ between rooms;
// the connection's own announcements follow the table text of its own action, which comes in the order its
// actions were sent. A result follows the announcements of the same server step and belongs to their room.
//
// At a shared table every table message names its room, so the tracker attributes it by that name; our seat
// there is the one the snapshot gives, and the other people learn of a newcomer from a player list.
//
// Pure: plain values and arrival times in, samples out; no I/O, so tests can drive it with a known schedule.
//
// Thread safety: belongs to one connection's thread.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lateness.h"
#include "options.h"
#include "stats.h"

namespace load {

// A player of a room snapshot.
struct SeatView {
  int32_t sitPos = 0;
  std::string id;
  bool isDealer = false;
  bool isPacked = false;
};

// The seat every connected player takes.
inline constexpr int32_t kSelfSitPos = 4;

// The PlayerOptType value to answer our `turnInRound`-th turn of a round with (counted from 1): chaal always
// plays chaal, pack always packs, mixed plays chaal on the first turn and packs on any later one, so that its
// rounds end and new ones are dealt.
[[nodiscard]] int ActionFor(Strategy strategy, int turnInRound);

// What the snapshot tells beyond the players. The defaults are a solo table's.
struct SnapshotInfo {
  int32_t selfSeat = kSelfSitPos;
  bool named = false;      // the room's messages carry its id
  bool opensRound = true;  // the round's schedule starts with this snapshot (see OpensRound)
};

// Whether the snapshot answering our join (`joinAnswer`) or opening a new round starts the round's schedule.
// A later round always starts with its snapshot. A join starts it only at the table the join opened (we are
// its only person) or, at a private table, which deals once two people sit, as its second person; a join
// into a table that others sit at finds its round under way or about to deal on the schedule of an earlier
// join.
[[nodiscard]] bool OpensRound(bool joinAnswer, bool privateTable, int people);

class TableTracker {
 public:
  struct Counters {
    uint64_t tables = 0;            // rooms joined
    uint64_t rounds = 0;            // snapshots that opened a round, the join's included
    uint64_t unmatchedDeals = 0;    // deal notices no room expected
    uint64_t unmatchedTurns = 0;    // turn notices no room expected
    uint64_t unmatchedResults = 0;  // results with no room to belong to
    uint64_t seatMispredicted = 0;  // turn notices for a seat other than the one predicted
    uint64_t unknownRooms = 0;      // messages naming a room we do not sit at (also counted above)
  };

  TableTracker(std::string selfId, std::string selfNick, Schedule schedule = kPromisedSchedule);

  // A room snapshot (ReqJoinRoom): a join when the room is new, otherwise the opening of its next round.
  // Returns the room's index.
  // Every other message takes the room id it carries (`roomId`, empty where it has none) and, with one, is
  // attributed to that room alone.
  size_t OnSnapshot(TimePoint t, std::string_view roomId, const std::vector<SeatView>& players,
                    const SnapshotInfo& info = {});
  // The players of a named room changed (a person took a seat); the round's timing stays.
  void OnPlayerList(std::string_view roomId, const std::vector<SeatView>& players);
  void OnDealNotice(TimePoint t, int32_t sitPos, int32_t index, std::string_view roomId = {});
  // A turn notice. When it names our seat, the room where we are to act.
  std::optional<size_t> OnTurnNotice(TimePoint t, int32_t sitPos, std::string_view roomId = {});
  // Table text; our own action's text opens the server step that carries its announcement.
  void OnTips(std::string_view text, std::string_view roomId = {});
  // A round announcement: `optType` is a PlayerOptType value.
  void OnRoundMsg(TimePoint t, std::string_view userId, int32_t sitPos, int optType,
                  std::string_view roomId = {});
  void OnResult(TimePoint t, std::string_view roomId = {});
  // We sent an action to `room`; its announcement comes after the ones of actions sent before it.
  void OnActionSent(size_t room);

  [[nodiscard]] size_t RoomCount() const { return rooms_.size(); }
  [[nodiscard]] const std::string& RoomId(size_t room) const { return rooms_[room].id; }
  [[nodiscard]] std::optional<size_t> RoomIndex(std::string_view roomId) const;
  [[nodiscard]] int32_t SelfSeat(size_t room) const { return rooms_[room].selfSeat; }
  // Our turns in the room's current round so far, the one just announced included.
  [[nodiscard]] int OurTurnsThisRound(size_t room) const { return rooms_[room].ourTurns; }
  [[nodiscard]] const Samples& LatenessOf(StepKind kind) const { return samples_[static_cast<size_t>(kind)]; }
  // From now on only the steps that begin at `t` or later are counted.
  void CountFrom(TimePoint t) { countFrom_ = t; }
  [[nodiscard]] const Counters& counters() const { return counters_; }

 private:
  struct Room {
    std::string id;
    int32_t selfSeat = kSelfSitPos;
    bool named = false;
    std::vector<int32_t> seats;
    std::vector<bool> packed;  // parallel to seats
    std::vector<std::string> playerIds;
    int32_t roundSitPos = 0;  // whose turn it is, as far as we know
    // Dealing of the current round.
    bool dealing = false;
    std::vector<int32_t> dealOrder;
    size_t dealt = 0;
    TimePoint dealDue{};  // when the next deal notice is due
    TimePoint lastDeal{};
    // The next turn notice, when one is due.
    bool turnExpected = false;
    StepKind turnKind = StepKind::Turn;
    TimePoint turnStart{};
    int32_t turnSeat = 0;
    std::optional<TimePoint> resultAt;
    int ourTurns = 0;
  };

  void record(StepKind kind, TimePoint arrival, TimePoint start);
  void setPlayers(size_t index, const std::vector<SeatView>& players);
  // The named room a message names: nullopt, counted in `unmatched`, when we do not sit there.
  std::optional<size_t> named(std::string_view roomId, uint64_t* unmatched);
  void expectTurn(Room& room, StepKind kind, TimePoint start, int32_t seat);
  std::optional<size_t> fallbackTurnRoom(int32_t sitPos) const;

  const std::string selfId_;
  const std::string selfTips_;  // the prefix of the table text of our own actions
  const Schedule schedule_;
  std::vector<Room> rooms_;
  std::map<std::string, size_t, std::less<>> roomById_;
  std::map<std::string, size_t, std::less<>> roomByRobot_;
  std::deque<size_t> actionsInFlight_;
  std::optional<size_t> context_;  // the room of the server step being read
  std::array<Samples, kStepKinds> samples_;
  TimePoint countFrom_{};
  Counters counters_;
};

}  // namespace load
