/*
 * Builds a round's record inside the room while the round is played. recordRoundStart fills a new
 * record and hands it to the room; the other functions then fetch it through room.recording() and
 * append to it, doing nothing when there is none. Actions carry a time relative to the start,
 * while hands and points carry none.
 */
#include "game/teen/hand_record.h"

#include <chrono>
#include <utility>

#include "platform/random.h"

namespace teen {
namespace {

int64_t clockMs(GameGuard& g) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(g.game().Now(g)).count();
}

void add(GameGuard& g, room::Room& room, int32_t seat, std::string_view action, int64_t amount,
         std::string refused) {
  // With StartedOnClock at 12000, an action at clock 12300 is stored with 300 ms.
  room::RoundRecord* record = room.recording();
  if (record == nullptr) return;
  record->Add(room::RecordedAction{clockMs(g) - record->StartedOnClock, seat, std::string(action), amount,
                                   std::move(refused)});
}

}  // namespace

std::string_view RecordedActionName(PlayerOptType type) {
  switch (type) {
    case OPT_ANTE:
      return "boot";
    case OPT_BLIND:
      return "blind";
    case OPT_CHAAL:
      return "chaal";
    case OPT_SEEN:
      return "seen";
    case OPT_PACKED:
      return "packed";
    case OPT_SHOW:
      return "show";
    case OPT_SITESHOW:
      return "side show";
    case OPT_AGREESITESHOW:
      return "accept side show";
    case OPT_REFUSESITESHOW:
      return "refuse side show";
    default:
      return "other";
  }
}

// Must run before the boots are taken, since the points read here stand as those before the round.
// A record still open is ended first, so that the new one does not replace it unwritten.
void recordRoundStart(GameGuard& g, room::Room& room) {
  if (!g.game().RecordsHands()) return;
  // A round that ended without a result (every hand packed at once) is over all the same.
  if (room.recording() != nullptr) g.game().EndRecord(g, room, {}, "abandoned");
  room::RoundRecord record;
  record.Room = room.id();
  record.Conf = room.confId();
  record.Code = room.code();
  record.Standard = room.standard();
  record.Shared = room.shared();
  record.Deal = room.deals();
  record.StartedAt = platform::UnixNanos() / 1'000'000;
  // Offsets are measured from this reading of the game clock; StartedAt comes from a different
  // clock and must not be mixed with it.
  record.StartedOnClock = clockMs(g);
  for (const room::Player* p : room.GetPlayersBySitPos(0)) {
    // Packed before the first boot: a robot the population step seated, which sits this round out.
    record.Seats.push_back(room::RecordedSeat{p->SitPos, p->Id, room::GetNickname(*p), p->IsRobot(),
                                              p->UserData ? p->UserData->Points : 0, p->IsPacked()});
    if (p->IsDealer) record.Dealer = p->SitPos;
    if (!p->IsRobot()) record.ChangeOf(p->SitPos, p->Id);
  }
  room.Record(std::move(record));
}

void recordAction(GameGuard& g, room::Room& room, int32_t seat, PlayerOptType type, int64_t amount,
                  std::string refused) {
  add(g, room, seat, RecordedActionName(type), amount, std::move(refused));
}

void recordSideShowLost(GameGuard& g, room::Room& room, int32_t seat) {
  add(g, room, seat, "lost side show", 0, {});
}

void recordHand(room::Room& room, int32_t seat, const room::Hand& cards) {
  if (room::RoundRecord* record = room.recording()) record->Hands.push_back({seat, cards});
}

// Sums over the round: a boot of 10 and a chaal of 20 leave Paid at 30. Robots are not filtered
// out here or in recordWon, so callers must pass people only.
void recordPaid(room::Room& room, const room::Player& p, int64_t amount) {
  if (room::RoundRecord* record = room.recording()) record->ChangeOf(p.SitPos, p.Id).Paid += amount;
}

void recordWon(room::Room& room, const room::Player& p, int64_t amount) {
  if (room::RoundRecord* record = room.recording()) record->ChangeOf(p.SitPos, p.Id).Won += amount;
}

}  // namespace teen
