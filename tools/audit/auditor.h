// The audit of a hand history: every record read as it comes (history_line.h) and checked against itself
// (round_checks.h) and against the records before it (the same round twice), then, given the server's
// store, the store against itself and against the records (store_check.h). Each mismatch is reported as one
// line at once, naming where the record was read and the round it holds.
//
// Thread safety: used by one thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "platform/status.h"
#include "record_source.h"
#include "store_check.h"

namespace audit {

struct Summary {
  uint64_t rounds = 0;  // entries read, broken ones included
  uint64_t people = 0;  // distinct user ids seated as persons
  uint64_t provableVerified = 0;
  uint64_t storeUsers = 0;  // users whose points were checked against the ledger
  bool storeChecked = false;
  uint64_t mismatches = 0;
};

// The lines that end a run on standard output.
[[nodiscard]] std::string SummaryText(const Summary& summary);

class Auditor {
 public:
  using Report = std::function<void(const std::string& line)>;
  explicit Auditor(Report report);

  void Add(const SourceEntry& entry);
  // The store's totals, and every person of the records added so far against the store's ledger. Fails only
  // when the store cannot be read.
  [[nodiscard]] platform::Status CheckStore(StoreFile& store);

  [[nodiscard]] Summary summary() const;

 private:
  void mismatch(const std::string& line);

  const Report report_;
  Summary summary_;
  // Where each round was first read, by server, room, deal and start: a server that restarts numbers its
  // rooms afresh, so only the start tells its rounds from the ones before.
  std::map<std::tuple<std::string, std::string, int64_t, int64_t>, std::string> seen_;
  std::map<std::string, std::vector<PersonRound>> personRounds_;
};

}  // namespace audit
