/*
 * Checks hand-history records one at a time and then, on request, a store against what they said.
 * Add reports a record's own faults and files each seated person's net change under the user id;
 * CheckStore compares those collected rounds with the ledger, so it must come after the last Add.
 * Findings of both go through mismatch, which keeps the count equal to the lines reported.
 */
#include "auditor.h"

#include <fmt/format.h>

#include <cstdint>
#include <utility>

#include "history_line.h"
#include "round_checks.h"

namespace audit {

std::string SummaryText(const Summary& s) {
  return fmt::format(
      "rounds checked: {}\n"
      "people: {}\n"
      "provable deals verified: {}\n"
      "users checked in the store: {}\n"
      "mismatches: {}\n",
      s.rounds, s.people, s.provableVerified,
      s.storeChecked ? std::to_string(s.storeUsers) : "none (no --sqlite)", s.mismatches);
}

Auditor::Auditor(Report report) : report_(std::move(report)) {}

void Auditor::mismatch(const std::string& line) {
  ++summary_.mismatches;
  report_(line);
}

void Auditor::Add(const SourceEntry& entry) {
  ++summary_.rounds;
  if (!entry.text) {
    mismatch(fmt::format("{}: no field {}", entry.where, kRecordField));
    return;
  }
  const ParsedLine parsed = ParseHistoryLine(*entry.text);
  const std::string name = fmt::format("{}: {}", entry.where, parsed.label);
  for (const std::string& problem : parsed.problems) mismatch(fmt::format("{}: {}", name, problem));
  // Problems can be reported for a line that still yields a record; the checks go on whenever
  // there is one.
  if (!parsed.record) return;
  const HistoryRecord& r = *parsed.record;

  // emplace leaves an existing entry alone, so first->second still names the first reading when
  // the key is taken.
  const auto [first, added] = seen_.emplace(std::tuple(r.server, r.room, r.deal, r.startedAt), entry.where);
  if (!added) {
    // Counted once: the ledger has its changes once.
    mismatch(fmt::format("{}: the same round as {}", name, first->second));
    return;
  }
  const RoundFindings findings = CheckRound(r);
  for (const std::string& m : findings.mismatches) mismatch(fmt::format("{}: {}", name, m));
  if (findings.provableVerified) ++summary_.provableVerified;

  // A set, so that a user seated twice gets one entry for the round; the loop below already sums
  // all of that user's changes.
  std::set<std::string> people;
  for (const SeatRecord& s : r.seats)
    if (s.person) people.insert(s.user);
  for (const std::string& user : people) {
    // A person without a change entry (a mismatch above) changed by nothing, as far as the record says.
    int64_t change = 0;
    // Saturates instead of wrapping. A sum overflows only when both terms have the same sign, so
    // the sign of c.change picks the limit: INT64_MAX plus 1 stays INT64_MAX.
    for (const ChangeRecord& c : r.changes)
      if (c.user == user && __builtin_add_overflow(change, c.change, &change))
        change = c.change < 0 ? INT64_MIN : INT64_MAX;
    personRounds_[user].push_back({name, r.startedAt, r.endedAt, change});
  }
  summary_.people = personRounds_.size();
}

platform::Status Auditor::CheckStore(StoreFile& store) {
  platform::Result<std::vector<UserTotal>> totals = store.Totals();
  if (!totals.ok()) return totals.status();
  std::set<std::string> inStore;
  for (const UserTotal& t : *totals) {
    // Totals without a user row are not counted, yet CheckTotals still gets them.
    if (!t.inUsers) continue;
    inStore.insert(t.user);
    ++summary_.storeUsers;
  }
  summary_.storeChecked = true;
  for (const std::string& m : CheckTotals(*totals)) mismatch(m);
  for (const auto& [user, rounds] : personRounds_) {
    platform::Result<std::vector<LedgerEntry>> entries = store.EntriesOf(user);
    // A read failure here ends the check midway; mismatches already reported stay counted.
    if (!entries.ok()) return entries.status();
    for (const std::string& m : CheckPersonLedger(user, rounds, *entries, inStore.contains(user)))
      mismatch(m);
  }
  return {};
}

Summary Auditor::summary() const { return summary_; }

}  // namespace audit
