// Where the hand history is read from: a file of one JSON record a line, or the Redis stream the servers
// append their records to (each entry's field "record" holds one line). Every entry is handed on with the
// place it came from, so that a mismatch can be found again: "line 12" in a file, "entry 1700000000000-3"
// in the stream.
//
// Used by the tool's main and the tests. Thread safety: a source is used by one thread.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/status.h"

namespace audit {

inline constexpr std::string_view kHandsStream = "teenpatti:hands";
inline constexpr std::string_view kRecordField = "record";
// Entries asked for by one XRANGE: large enough to keep round trips few, small enough that one reply of the
// biggest records stays a few megabytes.
inline constexpr size_t kRedisBatch = 1000;

struct RedisTarget {
  std::string host;  // an IPv6 address without its brackets
  int port = 0;
  int db = 0;
  bool operator==(const RedisTarget&) const = default;
};

// HOST:PORT or HOST:PORT/DB, the host of an IPv6 address in brackets; nothing for other text.
[[nodiscard]] std::optional<RedisTarget> ParseRedisTarget(std::string_view text);

struct SourceEntry {
  std::string where;
  std::optional<std::string> text;  // none: a stream entry without the record field
};
using EntrySink = std::function<void(const SourceEntry&)>;

class RecordSource {
 public:
  virtual ~RecordSource() = default;
  // Hands every entry to `sink`, oldest first; fails when the input cannot be read to its end.
  [[nodiscard]] virtual platform::Status ReadAll(const EntrySink& sink) = 0;
};

// Fails when the file cannot be opened.
[[nodiscard]] platform::Result<std::unique_ptr<RecordSource>> OpenFileSource(const std::string& path);
// Fails when the server cannot be reached or the database selected. `batch`: entries per XRANGE.
[[nodiscard]] platform::Result<std::unique_ptr<RecordSource>> ConnectRedisSource(const RedisTarget& target,
                                                                                 size_t batch = kRedisBatch);

}  // namespace audit
