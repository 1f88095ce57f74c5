/*
 * Turns one JSON line into a HistoryRecord, or into a list of problems when the line departs from
 * the format. ParseHistoryLine parses the text, labels the round and passes a top-level
 * FieldReader through the read functions, which fill one record and open further readers on nested
 * objects. They all report into one problem list. Reading goes on after a problem, with a
 * placeholder in the failed field, and the record is handed out only if the list is still empty at
 * the end.
 */
#include "history_line.h"

#include <fmt/format.h>

#include <array>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>
#include <span>
#include <utility>

namespace audit {
namespace {

using Json = nlohmann::json;

constexpr int64_t kFormatVersion = 1;
constexpr int64_t kLowestSeat = 0;
constexpr int64_t kHighestSeat = 4;
constexpr size_t kCardsPerHand = 3;
constexpr int64_t kLowestColor = 0;
constexpr int64_t kHighestColor = 3;
constexpr int64_t kLowestPoint = 1;
constexpr int64_t kHighestPoint = 13;
// SHA-256 digests and 32-byte seeds, in hexadecimal.
constexpr size_t kHexDigestLength = 64;
// As the default bounds of FieldReader::Int these two let every int64_t through. kNoHigh also
// tells Problems::Int that there is no upper bound to print.
constexpr int64_t kNoLow = std::numeric_limits<int64_t>::min();
constexpr int64_t kNoHigh = std::numeric_limits<int64_t>::max();

constexpr std::array<std::string_view, 2> kRules = {"classic", "standard"};
constexpr std::array<std::string_view, 2> kSeatings = {"solo", "shared"};
constexpr std::array<std::string_view, 2> kKinds = {"person", "robot"};
constexpr std::array<std::string_view, 11> kActions = {"boot",
                                                       "blind",
                                                       "chaal",
                                                       "seen",
                                                       "packed",
                                                       "show",
                                                       "side show",
                                                       "accept side show",
                                                       "refuse side show",
                                                       "lost side show",
                                                       "other"};
// In the order of DecidedBy.
constexpr std::array<std::string_view, 5> kDecidedByNames = {"show", "side show", "last one in", "pot limit",
                                                             "abandoned"};

// The names carry their article because WrongType sets them into a sentence, as in "a string where
// an integer belongs". The library's two integer types share one name, since the parser picks
// between them by sign alone.
std::string_view typeName(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "a boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "an integer";
    case Json::value_t::number_float:
      return "a fractional number";
    case Json::value_t::string:
      return "a string";
    case Json::value_t::array:
      return "an array";
    case Json::value_t::object:
      return "an object";
    default:
      return "an odd value";
  }
}

// An array's elements, each with its path.
using ElementList = std::vector<std::pair<const Json*, std::string>>;

// The top-level reader has an empty path, so its fields get no leading dot: "deal", but
// "result.pot" one level down.
std::string join(const std::string& path, std::string_view key) {
  return path.empty() ? std::string(key) : fmt::format("{}.{}", path, key);
}

std::string indexed(const std::string& path, size_t i) { return fmt::format("{}[{}]", path, i); }

// True for an empty text too, so Hex checks the length as well.
bool isLowerHex(std::string_view text) {
  for (const char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// The problems of one line, each under the path of the value it is about.
class Problems {
 public:
  explicit Problems(std::vector<std::string>* out) : out_(out) {}
  // An empty path stands for the whole line, and its message goes out without a prefix.
  void Add(const std::string& path, std::string_view what) {
    out_->push_back(path.empty() ? std::string(what) : fmt::format("{}: {}", path, what));
  }
  void WrongType(const std::string& path, const Json& v, std::string_view wanted) {
    Add(path, fmt::format("{} where {} belongs", typeName(v), wanted));
  }

  // Gives the value if it is an integer in lo..hi, both ends included, and otherwise records one
  // problem. A fraction such as 80.5 is refused, not rounded.
  std::optional<int64_t> Int(const Json& v, const std::string& path, int64_t lo, int64_t hi) {
    int64_t x = 0;
    // is_number_integer is true for unsigned values too, so this test has to come first. Otherwise
    // 18446744073709551615 would skip the size check and turn into -1.
    if (v.is_number_unsigned()) {
      const uint64_t u = v.get<uint64_t>();
      if (u > static_cast<uint64_t>(kNoHigh)) {
        Add(path, fmt::format("{} is too large", u));
        return std::nullopt;
      }
      x = static_cast<int64_t>(u);
    } else if (v.is_number_integer()) {
      x = v.get<int64_t>();
    } else {
      WrongType(path, v, "an integer");
      return std::nullopt;
    }
    if (x < lo || x > hi) {
      // Without an upper bound only the lower one can have failed, so it alone is named: "0 is
      // below 1", but "14 is outside 1..13".
      Add(path, hi == kNoHigh ? fmt::format("{} is below {}", x, lo)
                              : fmt::format("{} is outside {}..{}", x, lo, hi));
      return std::nullopt;
    }
    return x;
  }

  std::optional<int> Seat(const Json& v, const std::string& path) {
    const std::optional<int64_t> seat = Int(v, path, kLowestSeat, kHighestSeat);
    if (!seat) return std::nullopt;
    return static_cast<int>(*seat);
  }

 private:
  std::vector<std::string>* out_;
};

// Reads the fields of one JSON object. Every field asked for counts as known, so that Finish can name the
// ones the format does not have (it allows no others). A value that is not an object is one problem, and
// every field of it reads as absent without more.
class FieldReader {
 public:
  // Keeps a reference to v, not a copy, so the JSON value must outlive the reader. The body uses
  // path_ because path has been moved from by then.
  FieldReader(const Json& v, std::string path, Problems* problems)
      : v_(v), path_(std::move(path)), problems_(problems), object_(v.is_object()) {
    if (!object_) problems_->WrongType(path_, v, "an object");
  }

  // The field, or null when it is absent (a problem when it is `required`).
  const Json* Field(std::string_view key, bool required = true) {
    // Noted whatever the value turns out to be, so that a field of the wrong type is not reported
    // a second time by Finish as unknown.
    known_.emplace(key);
    if (!object_) return nullptr;
    const auto it = v_.find(key);
    if (it == v_.end()) {
      if (required) problems_->Add(join(path_, key), "missing");
      return nullptr;
    }
    // Points into the document, so it is valid only while that stays unchanged. A field holding
    // null counts as present and gives a pointer to a null value.
    return &*it;
  }

  std::optional<int64_t> Int(std::string_view key, int64_t lo = kNoLow, int64_t hi = kNoHigh) {
    const Json* v = Field(key);
    if (v == nullptr) return std::nullopt;
    return problems_->Int(*v, join(path_, key), lo, hi);
  }

  std::optional<int> Seat(std::string_view key) {
    const Json* v = Field(key);
    if (v == nullptr) return std::nullopt;
    return problems_->Seat(*v, join(path_, key));
  }

  // For an optional field nullopt can simply mean absent, with no problem recorded. The word
  // "empty" fits a minLength of 1, the only one above 0 used here.
  std::optional<std::string> Text(std::string_view key, size_t minLength = 0, bool required = true) {
    const Json* v = Field(key, required);
    if (v == nullptr) return std::nullopt;
    if (!v->is_string()) {
      problems_->WrongType(join(path_, key), *v, "a string");
      return std::nullopt;
    }
    std::string text = v->get<std::string>();
    if (text.size() < minLength) {
      problems_->Add(join(path_, key), "empty");
      return std::nullopt;
    }
    return text;
  }

  // A digest or seed: exactly kHexDigestLength lowercase hex digits.
  std::optional<std::string> Hex(std::string_view key) {
    std::optional<std::string> text = Text(key);
    if (text && (text->size() != kHexDigestLength || !isLowerHex(*text))) {
      problems_->Add(join(path_, key),
                     fmt::format("'{}' is not {} lowercase hex digits", *text, kHexDigestLength));
      return std::nullopt;
    }
    return text;
  }

  std::optional<std::string> OneOf(std::string_view key, std::span<const std::string_view> names) {
    std::optional<std::string> text = Text(key);
    if (!text) return std::nullopt;
    for (const std::string_view name : names)
      if (name == *text) return text;
    problems_->Add(join(path_, key), fmt::format("'{}' is not a value the format has", *text));
    return std::nullopt;
  }

  // The elements of an array field, each with its path; none when the field is absent or not an array.
  std::optional<ElementList> Elements(std::string_view key) {
    const Json* v = Field(key);
    if (v == nullptr) return std::nullopt;
    const std::string path = join(path_, key);
    if (!v->is_array()) {
      problems_->WrongType(path, *v, "an array");
      return std::nullopt;
    }
    // An empty array is no problem and gives an empty list, unlike nullopt. The pointers lead into
    // the document, which must not change while the list is in use.
    ElementList elements;
    for (size_t i = 0; i < v->size(); ++i) elements.emplace_back(&(*v)[i], indexed(path, i));
    return elements;
  }

  [[nodiscard]] std::string PathOf(std::string_view key) const { return join(path_, key); }

  // Call this after every field has been asked for, since one requested later would be reported as
  // unknown. A value that is no object was already reported by the constructor.
  void Finish() {
    if (!object_) return;
    for (const auto& [key, value] : v_.items()) {
      if (!known_.contains(key)) problems_->Add(join(path_, key), "not a field of the format");
    }
  }

 private:
  const Json& v_;
  const std::string path_;
  Problems* problems_;
  const bool object_;
  std::set<std::string, std::less<>> known_;
};

// Both numbers are read and Finish runs before the early return, so a card with color 4 and point
// 14 has both faults reported.
std::optional<room::Card> readCard(const Json& v, const std::string& path, Problems* problems) {
  FieldReader r(v, path, problems);
  const std::optional<int64_t> color = r.Int("color", kLowestColor, kHighestColor);
  const std::optional<int64_t> point = r.Int("point", kLowestPoint, kHighestPoint);
  r.Finish();
  if (!color || !point) return std::nullopt;
  return room::Card{static_cast<uint8_t>(*color), static_cast<uint8_t>(*point)};
}

// The value_or fallbacks for required fields, here and in the other read functions, are
// placeholders. Each goes with a recorded problem that holds the record back, so a caller never
// sees seat 0 in place of a bad seat.
void readSeats(FieldReader& top, Problems* problems, HistoryRecord* r) {
  for (const auto& [v, path] : top.Elements("seats").value_or(ElementList{})) {
    FieldReader s(*v, path, problems);
    SeatRecord seat;
    seat.seat = s.Seat("seat").value_or(0);
    seat.user = s.Text("user").value_or("");
    seat.nickname = s.Text("nickname").value_or("");
    seat.person = s.OneOf("kind", kKinds).value_or("person") == "person";
    seat.pointsBefore = s.Int("pointsBefore").value_or(0);
    if (const Json* out = s.Field("sitsOut", /*required=*/false)) {
      // Only the boolean true will do: false, null and 1 are each a problem.
      if (*out == Json(true)) {
        seat.sitsOut = true;
      } else {
        problems->Add(join(path, "sitsOut"), "not true (the field is absent when the seat plays)");
      }
    }
    s.Finish();
    r->seats.push_back(std::move(seat));
  }
}

void readHands(FieldReader& top, Problems* problems, HistoryRecord* r) {
  for (const auto& [v, path] : top.Elements("hands").value_or(ElementList{})) {
    FieldReader h(*v, path, problems);
    HandOfSeat hand;
    hand.seat = h.Seat("seat").value_or(0);
    if (const auto cards = h.Elements("cards")) {
      // The cards present are still read after a wrong count, so their own faults show up as well.
      // Two good cards give just this one message.
      if (cards->size() != kCardsPerHand)
        problems->Add(h.PathOf("cards"),
                      fmt::format("{} cards, a hand has {}", cards->size(), kCardsPerHand));
      for (const auto& [c, cardPath] : *cards) {
        if (std::optional<room::Card> card = readCard(*c, cardPath, problems)) hand.cards.push_back(*card);
      }
    }
    h.Finish();
    r->hands.push_back(std::move(hand));
  }
}

void readActions(FieldReader& top, Problems* problems, HistoryRecord* r) {
  for (const auto& [v, path] : top.Elements("actions").value_or(ElementList{})) {
    FieldReader a(*v, path, problems);
    ActionRecord action;
    action.ms = a.Int("ms", 0).value_or(0);
    action.seat = a.Seat("seat").value_or(0);
    action.action = a.OneOf("action", kActions).value_or("");
    action.amount = a.Int("amount").value_or(0);
    // The field's presence is what marks the action refused, an empty reason included.
    action.refused = a.Text("refused", 0, /*required=*/false);
    a.Finish();
    r->actions.push_back(std::move(action));
  }
}

void readResult(FieldReader& top, Problems* problems, HistoryRecord* r) {
  const Json* v = top.Field("result");
  if (v == nullptr) return;
  FieldReader res(*v, top.PathOf("result"), problems);
  // The winners are bare integers, not objects, so they go straight to Problems::Seat instead of
  // through a FieldReader of their own.
  for (const auto& [w, path] : res.Elements("winners").value_or(ElementList{})) {
    if (std::optional<int> seat = problems->Seat(*w, path)) r->winners.push_back(*seat);
  }
  r->pot = res.Int("pot").value_or(0);
  if (std::optional<std::string> name = res.OneOf("decidedBy", kDecidedByNames)) {
    // OneOf took the name from this same table, so one index matches, and that index is the enum
    // value: "pot limit" is at 3, which is DecidedBy::PotLimit. A new enumerator needs its name at
    // the same position.
    for (size_t i = 0; i < kDecidedByNames.size(); ++i)
      if (kDecidedByNames[i] == *name) r->decidedBy = static_cast<DecidedBy>(i);
  }
  res.Finish();
}

void readChanges(FieldReader& top, Problems* problems, HistoryRecord* r) {
  for (const auto& [v, path] : top.Elements("changes").value_or(ElementList{})) {
    FieldReader c(*v, path, problems);
    ChangeRecord change;
    change.seat = c.Seat("seat").value_or(0);
    change.user = c.Text("user").value_or("");
    change.paid = c.Int("paid").value_or(0);
    change.won = c.Int("won").value_or(0);
    change.change = c.Int("change").value_or(0);
    c.Finish();
    r->changes.push_back(std::move(change));
  }
}

// An absent field leaves r->provable empty and is no problem. Once the field is there, even as
// null, it must be an object with all three values.
void readProvable(FieldReader& top, Problems* problems, HistoryRecord* r) {
  const Json* v = top.Field("provable", /*required=*/false);
  if (v == nullptr) return;
  FieldReader p(*v, top.PathOf("provable"), problems);
  ProvableRecord provable;
  provable.commitment = p.Hex("commitment").value_or("");
  provable.serverSeed = p.Hex("serverSeed").value_or("");
  provable.clientSeed = p.Text("clientSeed").value_or("");
  p.Finish();
  r->provable = std::move(provable);
}

// "server S room R deal D" from whatever of the three the value holds with its right type: a value of
// another type would name a round the line does not hold.
std::string labelOf(const Json& doc) {
  // Works on the raw document, ahead of the range checks, so a line refused for a deal of 0 is
  // still labelled "deal 0".
  auto part = [&doc](const char* key, bool integer) -> std::string {
    if (!doc.is_object()) return "?";
    const auto it = doc.find(key);
    if (it == doc.end()) return "?";
    if (!integer && it->is_string()) return it->get<std::string>();
    if (integer && it->is_number_integer()) return it->dump();
    return "?";
  };
  return fmt::format("server {} room {} deal {}", part("server", false), part("room", false),
                     part("deal", true));
}

}  // namespace

std::string_view DecidedByName(DecidedBy decidedBy) {
  // For a number without a name, at throws std::out_of_range where [] would read past the table.
  return kDecidedByNames.at(static_cast<size_t>(decidedBy));
}

std::string CardText(room::Card card) { return fmt::format("({},{})", card.Color, card.Point); }

// Keeps the order of the hand and puts one space between cards, as in "(1,2) (2,9) (0,6)". An
// empty hand gives an empty text.
std::string HandText(const room::Hand& hand) {
  std::string text;
  for (const room::Card c : hand) text += (text.empty() ? "" : " ") + CardText(c);
  return text;
}

// Problems come out in the order of the reads below, with unknown top-level fields last.
ParsedLine ParseHistoryLine(std::string_view line) {
  ParsedLine out;
  Json doc;
  try {
    doc = Json::parse(line);
  } catch (const Json::parse_error& e) {
    // Nothing was parsed, so a null value stands in and all three parts of the label are "?".
    out.label = labelOf(Json());
    out.problems.push_back(fmt::format("not valid JSON (at byte {})", e.byte));
    return out;
  }
  out.label = labelOf(doc);
  Problems problems(&out.problems);
  HistoryRecord r;
  FieldReader top(doc, "", &problems);
  if (const Json* version = top.Field("version")) {
    // The type is tested first because get would throw on a string. After a wrong version the rest
    // of the line is still read, by the rules of version 1.
    if (!version->is_number_integer() || version->get<int64_t>() != kFormatVersion)
      problems.Add("version", fmt::format("{}, this tool reads version {}", version->dump(), kFormatVersion));
  }
  r.server = top.Text("server", 1).value_or("");
  r.room = top.Text("room", 1).value_or("");
  r.conf = top.Text("conf").value_or("");
  r.standard = top.OneOf("rules", kRules).value_or("standard") == "standard";
  r.shared = top.OneOf("seating", kSeatings).value_or("solo") == "shared";
  r.code = top.Text("code", 0, /*required=*/false);
  r.deal = top.Int("deal", 1).value_or(1);
  r.startedAt = top.Int("startedAt").value_or(0);
  r.endedAt = top.Int("endedAt").value_or(0);
  readSeats(top, &problems, &r);
  r.dealer = top.Seat("dealer").value_or(0);
  readHands(top, &problems, &r);
  readActions(top, &problems, &r);
  r.actionsOmitted = top.Int("actionsOmitted", 0).value_or(0);
  readResult(top, &problems, &r);
  readChanges(top, &problems, &r);
  readProvable(top, &problems, &r);
  top.Finish();
  if (out.problems.empty()) out.record = std::move(r);
  return out;
}

}  // namespace audit
