/*
 * Checks one recorded round against itself and the game's rules, adding a line of text for each
 * mismatch instead of stopping at the first. CheckRound runs the bookkeeping first, because the
 * later checks look hands and seats up by number, then the seeds if the record has them, then the
 * winners and the points. The winner is worked out again from the hands that SeatsIn finds still
 * in at the end, using the game's own comparison functions. The pot and each seat's change are
 * added up again from the accepted actions.
 */
#include "round_checks.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <string_view>

#include "game/room/provable_deal.h"
#include "game/teen/cards.h"

namespace audit {
namespace {

// The actions a standard table charges the seat for; the others move no points.
constexpr std::array<std::string_view, 5> kPaidActions = {"boot", "blind", "chaal", "show", "side show"};
// The accepted actions that take a seat out of the round.
constexpr std::array<std::string_view, 2> kLeavingActions = {"packed", "lost side show"};
// Hand i of the record is compared with the deck's cards from 3 * i on, so hand 4 is cards 12 to
// 14.
constexpr size_t kCardsPerHand = 3;

template <size_t N>
bool isOneOf(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

bool contains(const std::vector<int>& seats, int seat) {
  return std::find(seats.begin(), seats.end(), seat) != seats.end();
}

std::string seatList(const std::vector<int>& seats) { return fmt::format("[{}]", fmt::join(seats, ", ")); }

// The first hand recorded for the seat, or null; the pointer is into the record. Callers that
// dereference it at once pass seats taken from SeatsIn, which lists only seats with a hand.
const HandOfSeat* handOf(const HistoryRecord& r, int seat) {
  for (const HandOfSeat& h : r.hands)
    if (h.seat == seat) return &h;
  return nullptr;
}

const SeatRecord* seatOf(const HistoryRecord& r, int seat) {
  for (const SeatRecord& s : r.seats)
    if (s.seat == seat) return &s;
  return nullptr;
}

// Works on its own copy, so the record keeps its order. Sorting by Color and then Point gives
// equal hands the same sequence, whatever order they were dealt in.
room::Hand sortedHand(room::Hand hand) {
  std::sort(hand.begin(), hand.end(), [](room::Card a, room::Card b) {
    return a.Color != b.Color ? a.Color < b.Color : a.Point < b.Point;
  });
  return hand;
}

// Every seat, hand and change named once and seated, no card twice. False when a seat is dealt two hands:
// the other checks look hands up by seat and would judge the first of the two.
bool checkBookkeeping(const HistoryRecord& r, std::vector<std::string>* out) {
  bool handsUnique = true;
  std::set<int> seated;
  for (const SeatRecord& s : r.seats) {
    if (!seated.insert(s.seat).second)
      out->push_back(fmt::format("seat {} is listed twice in seats", s.seat));
  }
  if (!seated.contains(r.dealer)) out->push_back(fmt::format("the dealer, seat {}, is not seated", r.dealer));
  if (r.endedAt < r.startedAt)
    out->push_back(fmt::format("endedAt {} is before startedAt {}", r.endedAt, r.startedAt));
  std::set<int> dealt;
  // Maps each card to the seat that first held it, so that a repeat can name both seats; emplace
  // leaves the first entry in place.
  std::map<std::pair<int, int>, int> cardSeat;
  for (const HandOfSeat& h : r.hands) {
    if (!dealt.insert(h.seat).second) {
      out->push_back(fmt::format("seat {} is dealt two hands", h.seat));
      handsUnique = false;
    }
    if (!seated.contains(h.seat))
      out->push_back(fmt::format("seat {} is dealt a hand but not seated", h.seat));
    for (const room::Card c : h.cards) {
      const auto [it, added] = cardSeat.emplace(std::pair<int, int>(c.Color, c.Point), h.seat);
      if (!added)
        out->push_back(
            fmt::format("card {} is dealt twice, to seats {} and {}", CardText(c), it->second, h.seat));
    }
  }
  // A refused action may come from someone who sat down after the round began.
  for (size_t i = 0; i < r.actions.size(); ++i) {
    const ActionRecord& a = r.actions[i];
    if (a.accepted() && !seated.contains(a.seat))
      out->push_back(
          fmt::format("actions[{}]: accepted {} of seat {}, which is not seated", i, a.action, a.seat));
  }
  std::set<int> winners;
  for (const int w : r.winners) {
    if (!winners.insert(w).second) out->push_back(fmt::format("result.winners names seat {} twice", w));
  }
  std::set<int> changed;
  for (size_t i = 0; i < r.changes.size(); ++i) {
    const ChangeRecord& c = r.changes[i];
    if (!changed.insert(c.seat).second)
      out->push_back(fmt::format("changes[{}]: seat {} has a second change", i, c.seat));
    const SeatRecord* s = seatOf(r, c.seat);
    // The user can be compared only when the seat exists, so a change yields one of these two
    // mismatches at most.
    if (s == nullptr) {
      out->push_back(fmt::format("changes[{}]: seat {} is not seated", i, c.seat));
    } else if (s->user != c.user) {
      out->push_back(fmt::format("changes[{}]: user {} at seat {}, where seats has user {}", i, c.user,
                                 c.seat, s->user));
    }
  }
  for (const SeatRecord& s : r.seats) {
    // Only persons need a change; a seat that is not a person's may go without one.
    if (s.person && !changed.contains(s.seat))
      out->push_back(fmt::format("user {} at seat {} is a person without a change", s.user, s.seat));
  }
  return handsUnique;
}

// True when both the commitment and every hand follow from the seeds.
bool checkProvable(const HistoryRecord& r, std::vector<std::string>* out) {
  // The caller makes sure that the record has a provable part.
  const ProvableRecord& p = *r.provable;
  const std::optional<std::string> seed = room::FromHex(p.serverSeed);
  // Without the seed's bytes neither the commitment nor the deck can be computed, so nothing more
  // is compared.
  if (!seed) {
    out->push_back("provable.serverSeed is not hexadecimal");
    return false;
  }
  bool verified = true;
  // A wrong commitment does not end the check: the hands are still compared with the deck, and
  // both kinds of mismatch can be reported.
  if (const std::string commitment = room::SeedCommitment(*seed); commitment != p.commitment) {
    out->push_back(
        fmt::format("provable: the commitment is {}, the server seed's is {}", p.commitment, commitment));
    verified = false;
  }
  const std::vector<room::Card> deck = room::ProvableDeck({*seed, p.clientSeed, r.room, r.deal});
  for (size_t i = 0; i < r.hands.size(); ++i) {
    const HandOfSeat& h = r.hands[i];
    const size_t top = i * kCardsPerHand;
    // Keeps the iterators below inside the deck when a record lists too many hands.
    if (top + kCardsPerHand > deck.size()) {
      out->push_back(fmt::format("hands[{}]: more hands than one deck deals", i));
      return false;
    }
    const room::Hand dealt(deck.begin() + static_cast<ptrdiff_t>(top),
                           deck.begin() + static_cast<ptrdiff_t>(top + kCardsPerHand));
    // Compared as sets: a showdown decided by the suits leaves the hands sorted by point.
    if (sortedHand(h.cards) != sortedHand(dealt)) {
      out->push_back(fmt::format("hands[{}]: seat {} holds {}, the seeds deal it {}", i, h.seat,
                                 HandText(h.cards), HandText(dealt)));
      verified = false;
    }
  }
  return verified;
}

// Judges a show on a standard table, where `in` must be the asker and one other seat. The asker's
// hand goes first to requesterWins, so the roles matter, and a draw falls to whichever side that
// function picks. The record must name exactly that one seat.
void checkShow(const ActionRecord& show, const HistoryRecord& r, const std::vector<int>& in,
               std::vector<std::string>* out) {
  const int requester = show.seat;
  if (in.size() != 2 || !contains(in, requester)) {
    out->push_back(
        fmt::format("a show by seat {} with seats {} in: a show is between the asker and one other",
                    requester, seatList(in)));
    return;
  }
  const int other = in[0] == requester ? in[1] : in[0];
  const int expected =
      teen::requesterWins(handOf(r, requester)->cards, handOf(r, other)->cards) ? requester : other;
  if (r.winners != std::vector<int>{expected}) {
    out->push_back(fmt::format("result.winners {}, but the show of seat {} against seat {} goes to seat {}",
                               seatList(r.winners), requester, other, expected));
  }
}

// Collects every seat that shares the highest rank. If seats 1 and 4 rank equal and seat 3 lower,
// best goes from [1] past seat 3 to [1, 4], and the record must name both. A higher rank found
// later starts the list afresh.
void checkBestStandard(const HistoryRecord& r, const std::vector<int>& in, std::vector<std::string>* out) {
  std::vector<int> best;
  teen::StandardRank bestRank;
  for (const int seat : in) {
    const teen::StandardRank rank = teen::rankStandard(handOf(r, seat)->cards);
    // The empty list is tested first, so the default bestRank is never compared.
    if (best.empty() || rank > bestRank) {
      best.assign(1, seat);
      bestRank = rank;
    } else if (rank == bestRank) {
      best.push_back(seat);
    }
  }
  // Sorted copies, because the order of the winners is no mismatch here; the record's own order
  // still matters to checkPoints, which gives the remainder to the first.
  std::vector<int> winners = r.winners;
  std::sort(winners.begin(), winners.end());
  std::sort(best.begin(), best.end());
  if (winners != best) {
    out->push_back(fmt::format("result.winners {}, but the best hands in ({} in) are seats {}",
                               seatList(r.winners), seatList(in), seatList(best)));
  }
}

void checkBestClassic(const HistoryRecord& r, const std::vector<int>& in, std::vector<std::string>* out) {
  if (r.winners.size() != 1) {
    out->push_back(fmt::format("result.winners {}: a classic round has one winner", seatList(r.winners)));
    return;
  }
  const int winner = r.winners.front();
  if (!contains(in, winner)) {
    out->push_back(fmt::format("the winner, seat {}, is not in (in: {})", winner, seatList(in)));
    return;
  }
  // The winner is compared with each other seat in turn, so a wrong one yields a line for every
  // hand that beats it.
  for (const int seat : in) {
    if (seat == winner) continue;
    // Copies: the comparison may sort the hands it is given.
    std::vector<room::Hand> pair = {handOf(r, winner)->cards, handOf(r, seat)->cards};
    // The winner's hand is at index 0, and any other result counts as a loss.
    if (teen::compareCards(pair) != 0) {
      out->push_back(fmt::format("the winner, seat {} with {}, loses to seat {} with {}", winner,
                                 HandText(handOf(r, winner)->cards), seat, HandText(handOf(r, seat)->cards)));
    }
  }
}

// Picks the rule by how the round was decided. An abandoned round has no winner and a last one in
// wins whatever the cards; the other cases compare hands. Classic tables then use a single rule,
// while standard ones tell a show between two seats from a comparison of all the hands in.
void checkWinners(const HistoryRecord& r, std::vector<std::string>* out) {
  const std::vector<int> in = SeatsIn(r);
  switch (r.decidedBy) {
    case DecidedBy::Abandoned:
      if (!r.winners.empty())
        out->push_back(
            fmt::format("result.winners {} for an abandoned round, which has none", seatList(r.winners)));
      return;
    case DecidedBy::LastOneIn:
      if (in.size() != 1) {
        out->push_back(fmt::format("decided by last one in, but seats {} are in", seatList(in)));
      } else if (r.winners != in) {
        out->push_back(fmt::format("result.winners {}, but the last one in is seat {}", seatList(r.winners),
                                   in.front()));
      }
      return;
    case DecidedBy::Show:
    case DecidedBy::SideShow:
    case DecidedBy::PotLimit:
      break;
  }
  if (!r.standard) {
    checkBestClassic(r, in, out);
  } else if (r.decidedBy == DecidedBy::Show) {
    // A show settles at once, so it is the round's last accepted action. A pack that leaves nobody connected
    // in shows every hand still in, and is named a show too.
    const ActionRecord* last = nullptr;
    for (const ActionRecord& a : r.actions)
      if (a.accepted()) last = &a;
    if (last != nullptr && last->action == "show") {
      checkShow(*last, r, in, out);
    } else if (last != nullptr && last->action == "packed") {
      checkBestStandard(r, in, out);
    } else {
      out->push_back(
          fmt::format("decided by show, but the last accepted action is {}, neither a show nor a pack",
                      last == nullptr ? "none" : last->action));
    }
  } else {
    checkBestStandard(r, in, out);
  }
}

// Adds up the accepted actions twice: all of them into the pot, and only the paid kinds into each
// seat's bets. Overflow is caught before a wrapped sum is used, and ends the check, since
// everything after it rests on these totals.
void checkPoints(const HistoryRecord& r, std::vector<std::string>* out) {
  int64_t putIn = 0;
  std::map<int, int64_t> paidBySeat;
  for (const ActionRecord& a : r.actions) {
    if (!a.accepted()) continue;
    if (__builtin_add_overflow(putIn, a.amount, &putIn)) {
      out->push_back("the accepted actions' amounts overflow 64 bits");
      return;
    }
    if (isOneOf(kPaidActions, a.action) &&
        __builtin_add_overflow(paidBySeat[a.seat], a.amount, &paidBySeat[a.seat])) {
      out->push_back(fmt::format("the accepted bets of seat {} overflow 64 bits", a.seat));
      return;
    }
  }
  if (r.pot != putIn)
    out->push_back(fmt::format("result.pot {}, but the accepted actions put in {}", r.pot, putIn));

  const int64_t winners = static_cast<int64_t>(r.winners.size());
  for (size_t i = 0; i < r.changes.size(); ++i) {
    const ChangeRecord& c = r.changes[i];
    int64_t won = 0;
    // The split rounds down and the first winner listed takes the rest: a pot of 100 with winners
    // [4, 1, 2] gives seat 4 34 points and the others 33. A seat found among the winners also
    // means that the divisor is not 0.
    if (contains(r.winners, c.seat))
      won = r.pot / winners + (c.seat == r.winners.front() ? r.pot % winners : 0);
    if (c.won != won)
      out->push_back(
          fmt::format("changes[{}]: user {} won {}, but the pot's split gives {}", i, c.user, c.won, won));
    // Classic tables charge nothing for a bet.
    const int64_t paid = r.standard ? paidBySeat[c.seat] : 0;
    if (c.paid != paid) {
      out->push_back(fmt::format("changes[{}]: user {} paid {}, but the seat's accepted bets come to {}", i,
                                 c.user, c.paid, paid));
    }
    int64_t change = 0;
    // Uses the recorded won and paid, not the computed ones, so an error there is not reported
    // again here.
    if (__builtin_sub_overflow(c.won, c.paid, &change) || c.change != change)
      out->push_back(fmt::format("changes[{}]: user {} has change {}, but won - paid is {} - {}", i, c.user,
                                 c.change, c.won, c.paid));
  }
}

}  // namespace

// Lists the seats still in at the end, in the order of the record's hands. A hand drops out if its
// seat sits out or has an accepted "packed" or "lost side show"; a refused pack changes nothing. A
// hand whose seat is missing from seats stays in, as checkBookkeeping reports that on its own.
std::vector<int> SeatsIn(const HistoryRecord& record) {
  std::vector<int> in;
  for (const HandOfSeat& h : record.hands) {
    const SeatRecord* seat = seatOf(record, h.seat);
    if (seat != nullptr && seat->sitsOut) continue;
    const bool left = std::any_of(record.actions.begin(), record.actions.end(), [&h](const ActionRecord& a) {
      return a.accepted() && a.seat == h.seat && isOneOf(kLeavingActions, a.action);
    });
    if (!left) in.push_back(h.seat);
  }
  return in;
}

// Two hands for one seat end the audit of the round, with the bookkeeping mismatches found so far;
// other bookkeeping faults let it go on. provableVerified is set from the check only when the
// record has a provable part.
RoundFindings CheckRound(const HistoryRecord& record) {
  RoundFindings findings;
  if (!checkBookkeeping(record, &findings.mismatches)) return findings;
  if (record.provable) findings.provableVerified = checkProvable(record, &findings.mismatches);
  checkWinners(record, &findings.mismatches);
  checkPoints(record, &findings.mismatches);
  return findings;
}

}  // namespace audit
