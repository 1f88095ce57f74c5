/*
 * Collects the events of one round in a plain record and turns the finished record into a line of
 * JSON. Actions come in through Add and points through ChangeOf while the round is played;
 * RecordJson then reads the record without altering it. Some facts are written as keys only when
 * they apply, so a reader must take a missing "sitsOut", "refused", "code" or "provable" as not
 * applying.
 */
#include "game/room/round_record.h"

#include <nlohmann/json.hpp>
#include <utility>

namespace room {

void RoundRecord::Add(RecordedAction action) {
  // Accepted actions count towards the bound but are not turned away by it: with 1000 listed, an
  // accepted one becomes the 1001st, while a refused one only raises ActionsOmitted.
  if (!action.Refused.empty() && Actions.size() >= kMaxRecordedActions) {
    ++ActionsOmitted;
    return;
  }
  Actions.push_back(std::move(action));
}

// Seat and user must both match, so a second person in the same seat gets an entry of their own.
// The reference points into Changes: a later call that adds an entry may move the storage, so
// don't keep it across calls.
RecordedChange& RoundRecord::ChangeOf(int32_t seat, const std::string& user) {
  for (RecordedChange& c : Changes) {
    if (c.Seat == seat && c.User == user) return c;
  }
  Changes.push_back(RecordedChange{seat, user, 0, 0});
  return Changes.back();
}

std::string RecordJson(const RoundRecord& r, const std::string& server) {
  using nlohmann::json;
  // Starting from json::array() makes an empty list print as []; a default json value would print
  // as null.
  json seats = json::array();
  for (const RecordedSeat& s : r.Seats) {
    json seat = {{"seat", s.Seat},
                 {"user", s.User},
                 {"nickname", s.Nickname},
                 {"kind", s.Robot ? "robot" : "person"},
                 {"pointsBefore", s.PointsBefore}};
    if (s.SitsOut) seat["sitsOut"] = true;
    seats.push_back(std::move(seat));
  }
  json hands = json::array();
  for (const RecordedHand& h : r.Hands) {
    json cards = json::array();
    for (Card c : h.Cards) cards.push_back({{"color", c.Color}, {"point", c.Point}});
    hands.push_back({{"seat", h.Seat}, {"cards", std::move(cards)}});
  }
  json actions = json::array();
  for (const RecordedAction& a : r.Actions) {
    json action = {{"ms", a.Ms}, {"seat", a.Seat}, {"action", a.Action}, {"amount", a.Amount}};
    if (!a.Refused.empty()) action["refused"] = a.Refused;
    actions.push_back(std::move(action));
  }
  json changes = json::array();
  // The net change is derived here, not stored: paid 300 and won 800 gives 500, paid 300 and won 0
  // gives -300.
  for (const RecordedChange& c : r.Changes) {
    changes.push_back(
        {{"seat", c.Seat}, {"user", c.User}, {"paid", c.Paid}, {"won", c.Won}, {"change", c.Won - c.Paid}});
  }
  json line = {{"version", kRoundRecordVersion},
               {"server", server},
               {"room", r.Room},
               {"conf", r.Conf},
               {"rules", r.Standard ? "standard" : "classic"},
               {"seating", r.Shared ? "shared" : "solo"},
               {"deal", r.Deal},
               {"startedAt", r.StartedAt},
               {"endedAt", r.EndedAt},
               {"seats", std::move(seats)},
               {"dealer", r.Dealer},
               {"hands", std::move(hands)},
               {"actions", std::move(actions)},
               {"actionsOmitted", r.ActionsOmitted},
               {"result", {{"winners", r.Winners}, {"pot", r.Pot}, {"decidedBy", r.DecidedBy}}},
               {"changes", std::move(changes)}};
  if (!r.Code.empty()) line["code"] = r.Code;
  if (r.Proof) {
    line["provable"] = {{"commitment", r.Proof->Commitment},
                        {"serverSeed", r.Proof->ServerSeed},
                        {"clientSeed", r.Proof->ClientSeed}};
  }
  // Nicknames come from users: bytes that are not UTF-8 are replaced rather than failing the line.
  return line.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace room
