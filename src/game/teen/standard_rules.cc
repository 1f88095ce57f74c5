/*
 * Judges one action against a snapshot of the table and returns either an effect with its cost and
 * the stake after it, or a reason for refusal; the snapshot itself is not changed. JudgeAction
 * settles seeing cards and side show answers first, because neither depends on the turn. The other
 * actions pass the shared turn checks and then go to their own handler, which relies on the actor
 * being in. Bets and the limits sent to players both take their amounts from AmountsAt, so they
 * agree.
 */
#include "game/teen/standard_rules.h"

#include <fmt/format.h>

#include <algorithm>

#include "game/room/room.h"
#include "game/teen/standard_rank.h"

namespace teen {
namespace {

// The result points into `t.Seats`, so it lasts only as long as that vector is left alone.
const SeatState* seatOf(const TableState& t, int32_t seat) {
  for (const SeatState& s : t.Seats) {
    if (s.Seat == seat) return &s;
  }
  return nullptr;
}

int playersIn(const TableState& t) {
  return static_cast<int>(
      std::count_if(t.Seats.begin(), t.Seats.end(), [](const SeatState& s) { return s.In; }));
}

std::string amountChoice(int64_t low, int64_t high) {
  if (low == high) return fmt::format("{}", low);
  return fmt::format("{} or {}", low, high);
}

// The checks every turn action shares: the round is being played, it is the actor's turn, it is still in
// and no side show is waiting for its answer.
std::optional<Refused> turnRefusal(const TableState& t, const SeatState& s) {
  // The order decides which reason is told: a packed player hears that it has packed even when it
  // is also not its turn.
  if (t.Status != room::RoomStatusPlaying) return Refused{"The round is not being played now."};
  if (!s.In) return Refused{"You have packed in this round."};
  if (t.TurnSeat != s.Seat) return Refused{"It is not your turn."};
  if (t.Pending) return Refused{"A side show is waiting for its answer."};
  return std::nullopt;
}

std::optional<Refused> coverRefusal(const SeatState& s, int64_t pay) {
  // A seat that does not pay is not checked, and holding exactly the cost is enough.
  if (!s.Pays || s.Points >= pay) return std::nullopt;
  return Refused{fmt::format("You do not have enough points: this costs {} and you have {}.", pay, s.Points)};
}

Judgement bet(const TableState& t, const SeatState& s, PlayerOptType type, int64_t amount) {
  const StakeAmounts a = AmountsAt(t.Stake, t.ChaalLimmit);
  const bool blind = type == OPT_BLIND;
  if (blind && s.Seen) return Refused{"You have seen your cards: bet with chaal, not blind."};
  if (!blind && !s.Seen) return Refused{"You have not seen your cards: bet with blind, not chaal."};
  const int64_t low = blind ? a.BlindMin : a.SeenMin;
  const int64_t high = blind ? a.BlindMax : a.SeenMax;
  // Only the two end amounts count, not the range between them: at stake 10 a blind bet of 15 is
  // refused.
  if (amount != low && amount != high) {
    return Refused{fmt::format("A {} bet is {} now, not {}.", blind ? "blind" : "chaal",
                               amountChoice(low, high), amount)};
  }
  if (auto r = coverRefusal(s, amount)) return *r;
  // When the stake cannot double, `high` equals `low`, so matching `high` alone would wrongly
  // raise it. At stake 40 and limit 40 a chaal of 80 keeps the stake at 40.
  return Accepted{Effect::Bet, amount, amount == high && a.CanDouble() ? 2 * t.Stake : t.Stake, -1};
}

Judgement show(const TableState& t, const SeatState& s) {
  const int in = playersIn(t);
  if (in != 2) return Refused{fmt::format("A show needs exactly two players left; {} are in.", in)};
  const int64_t pay = s.Seen ? 2 * t.Stake : t.Stake;
  if (auto r = coverRefusal(s, pay)) return *r;
  // With exactly two in, one of them the actor, the other is found as long as seats lie within 0
  // to room::SelfSitPos.
  return Accepted{Effect::Show, pay, t.Stake, *PreviousInRound(t, s.Seat)};
}

Judgement askSideShow(const TableState& t, const SeatState& s) {
  if (playersIn(t) < 3) return Refused{"A side show needs three or more players in; ask for a show instead."};
  if (!s.Seen) return Refused{"Only a player who has seen its cards may ask for a side show."};
  const int32_t previous = *PreviousInRound(t, s.Seat);
  // PreviousInRound found this seat in the same table, so the lookup is not null.
  if (!seatOf(t, previous)->Seen) {
    return Refused{
        fmt::format("The previous player, at seat {}, has not seen its cards: no side show.", previous)};
  }
  const int64_t pay = 2 * t.Stake;
  if (auto r = coverRefusal(s, pay)) return *r;
  return Accepted{Effect::AskSideShow, pay, t.Stake, previous};
}

}  // namespace

StakeAmounts AmountsAt(int64_t stake, int64_t chaalLimmit) {
  // The limit bounds the doubled stake, not the bet: stake 20 under limit 40 still allows a chaal
  // of 80.
  const bool canDouble = 2 * stake <= chaalLimmit;
  return {stake, canDouble ? 2 * stake : stake, 2 * stake, canDouble ? 4 * stake : 2 * stake};
}

BetLimits StandardLimits(int64_t stake, int64_t boot, int64_t chaalLimmit) {
  const StakeAmounts a = AmountsAt(stake, chaalLimmit);
  BetLimits limits = InitialLimits(boot);
  limits.MinBlindBet = Low32(a.BlindMin);
  limits.MaxBlindBet = Low32(a.BlindMax);
  limits.MinCheelBet = Low32(a.SeenMin);
  limits.MaxCheelBet = Low32(a.SeenMax);
  return limits;
}

Judgement JudgeAction(const TableState& t, int32_t seat, PlayerOptType type, int64_t amount) {
  const SeatState* s = seatOf(t, seat);
  if (s == nullptr) return Refused{"You have no seat at this table."};
  switch (type) {
    case OPT_SEEN:
      if (t.Status != room::RoomStatusDealing && t.Status != room::RoomStatusPlaying) {
        return Refused{"The round is not being played now."};
      }
      if (!s->HasHand) return Refused{"Your cards have not been dealt yet."};
      if (s->Seen) return Refused{"You have already seen your cards."};
      return Accepted{Effect::See, 0, t.Stake, -1};
    // Must come before turnRefusal, which refuses everything while an answer is pending. The
    // player asked answers whether or not it has the turn.
    case OPT_AGREESITESHOW:
    case OPT_REFUSESITESHOW:
      if (t.Status != room::RoomStatusPlaying || !t.Pending || t.Pending->Asked != seat) {
        return Refused{"Nobody has asked you for a side show."};
      }
      return Accepted{type == OPT_AGREESITESHOW ? Effect::AcceptSideShow : Effect::RefuseSideShow, 0, t.Stake,
                      t.Pending->Requester};
    case OPT_PACKED:
    case OPT_BLIND:
    case OPT_CHAAL:
    case OPT_SHOW:
    case OPT_SITESHOW:
      break;
    default:
      return Refused{"That is not an action a player can take."};
  }
  if (auto r = turnRefusal(t, *s)) return *r;
  switch (type) {
    case OPT_PACKED:
      return Accepted{Effect::Pack, 0, t.Stake, -1};
    case OPT_SHOW:
      return show(t, *s);
    case OPT_SITESHOW:
      return askSideShow(t, *s);
    // Only blind and chaal get this far; the first switch has turned away unknown types.
    default:
      return bet(t, *s, type, amount);
  }
}

std::optional<int32_t> PreviousInRound(const TableState& t, int32_t seat) {
  for (int32_t step = 1; step <= room::SelfSitPos; ++step) {
    // In C++ the remainder of a negative number is negative, so the table size is added before the
    // second modulo: seat 0 at step 1 gives -1, which becomes room::SelfSitPos. The loop stops
    // before a full circle, so the seat itself is not returned.
    const int32_t candidate =
        ((seat - step) % (room::SelfSitPos + 1) + room::SelfSitPos + 1) % (room::SelfSitPos + 1);
    const SeatState* s = seatOf(t, candidate);
    if (s != nullptr && s->In) return candidate;
  }
  return std::nullopt;
}

bool RequesterWins(std::span<const CardValue> requester, std::span<const CardValue> other) {
  return CompareStandard(requester, other) > 0;
}

}  // namespace teen
