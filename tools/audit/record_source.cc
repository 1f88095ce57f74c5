/*
 * Turns a text file or a Redis stream into entries pushed one at a time into the caller's sink,
 * each labelled with its place. The two opening functions do what can fail early, such as opening
 * the file or connecting and selecting the database, and only then hand out a source. ReadAll
 * reports what goes wrong later, when the sink may already have received earlier entries. The
 * Redis source owns its connection and pages through the stream by entry id.
 */
#include "record_source.h"

#include <fmt/format.h>
#include <hiredis/hiredis.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <vector>

#include "store/redis_endpoint.h"

namespace audit {
namespace {

using platform::Fail;

constexpr timeval kRedisConnectTimeout = {5, 0};
// One XRANGE of a full batch is answered in milliseconds; this is for a server that has stopped answering.
constexpr timeval kRedisCommandTimeout = {30, 0};
constexpr int kLargestPort = 65535;

// Accepts the text only as a whole: from_chars stops at the first foreign character, so "6379x" is
// caught by comparing ptr with the end. Empty text, overflow and values outside lo to hi are
// refused too, and *out is written only on success.
template <typename T>
bool parseNumber(std::string_view text, T lo, T hi, T* out) {
  T v{};
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || ptr != text.data() + text.size() || v < lo || v > hi) return false;
  *out = v;
  return true;
}

class FileSource : public RecordSource {
 public:
  FileSource(std::string path, std::ifstream in) : path_(std::move(path)), in_(std::move(in)) {}

  platform::Status ReadAll(const EntrySink& sink) override {
    std::string line;
    for (size_t number = 1; std::getline(in_, line); ++number) sink({fmt::format("line {}", number), line});
    // getline ends the loop at the end of the file and on a read error alike; bad() tells the
    // error apart.
    if (in_.bad()) return Fail(fmt::format("cannot read {}: {}", path_, std::strerror(errno)));
    return {};
  }

 private:
  const std::string path_;
  std::ifstream in_;
};

class RedisSource : public RecordSource {
 public:
  // A batch of 0 becomes 1: ReadAll takes a reply shorter than the batch as the end, and an empty
  // reply must count as shorter.
  RedisSource(std::string name, redisContext* c, size_t batch)
      : name_(std::move(name)), c_(c), batch_(std::max<size_t>(batch, 1)) {}
  ~RedisSource() override { redisFree(c_); }
  RedisSource(const RedisSource&) = delete;
  RedisSource& operator=(const RedisSource&) = delete;

  // The reply, or the failure of the command or of the connection.
  platform::Result<store::RedisReply> Command(const std::vector<std::string>& args) {
    std::vector<const char*> argv;
    std::vector<size_t> lengths;
    for (const std::string& a : args) {
      argv.push_back(a.data());
      lengths.push_back(a.size());
    }
    store::RedisReply reply(static_cast<redisReply*>(
        redisCommandArgv(c_, static_cast<int>(argv.size()), argv.data(), lengths.data())));
    // hiredis returns no reply when the connection fails or times out, and the reason is then in
    // the context; an error sent by the server arrives as a reply of its own type.
    if (!reply) return Fail(fmt::format("redis {}: {}: {}", name_, args.front(), c_->errstr));
    if (reply->type == REDIS_REPLY_ERROR)
      return Fail(fmt::format("redis {}: {}: {}", name_, args.front(), std::string(reply->str, reply->len)));
    return reply;
  }

  platform::Status ReadAll(const EntrySink& sink) override {
    std::string start = "-";
    for (;;) {
      platform::Result<store::RedisReply> reply =
          Command({"XRANGE", std::string(kHandsStream), start, "+", "COUNT", std::to_string(batch_)});
      if (!reply.ok()) return reply.status();
      const redisReply* entries = reply->get();
      if (entries->type != REDIS_REPLY_ARRAY) return malformed();
      std::string last;
      for (size_t i = 0; i < entries->elements; ++i) {
        const redisReply* entry = entries->element[i];
        if (entry->type != REDIS_REPLY_ARRAY || entry->elements != 2 || !isText(entry->element[0]) ||
            entry->element[1]->type != REDIS_REPLY_ARRAY)
          return malformed();
        last.assign(entry->element[0]->str, entry->element[0]->len);
        SourceEntry e{fmt::format("entry {}", last), std::nullopt};
        const redisReply* fields = entry->element[1];
        // Names and values alternate, so the step is two, and the bound on f + 1 leaves out a name
        // without a value. If the field is repeated, the last value stays.
        for (size_t f = 0; f + 1 < fields->elements; f += 2) {
          if (isText(fields->element[f]) && isText(fields->element[f + 1]) &&
              std::string_view(fields->element[f]->str, fields->element[f]->len) == kRecordField)
            e.text.emplace(fields->element[f + 1]->str, fields->element[f + 1]->len);
        }
        sink(e);
      }
      // A short batch is the end of the stream. Past this line at least one entry was read, so
      // last holds an id.
      if (entries->elements < batch_) return {};
      std::optional<std::string> next = after(last);
      if (!next)
        return Fail(
            fmt::format("redis {}: {} has an entry id '{}' of no known form", name_, kHandsStream, last));
      start = *next;
    }
  }

 private:
  static bool isText(const redisReply* r) {
    return r->type == REDIS_REPLY_STRING || r->type == REDIS_REPLY_STATUS;
  }

  platform::Status malformed() const {
    return Fail(fmt::format("redis {}: XRANGE {} answered in an unexpected form", name_, kHandsStream));
  }

  // The smallest id after "MS-SEQ", where the next batch starts (an exclusive range needs Redis 6.2).
  static std::optional<std::string> after(std::string_view id) {
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    const size_t dash = id.find('-');
    uint64_t ms = 0;
    uint64_t seq = 0;
    if (dash == std::string_view::npos || !parseNumber<uint64_t>(id.substr(0, dash), 0, kMax, &ms) ||
        !parseNumber<uint64_t>(id.substr(dash + 1), 0, kMax, &seq))
      return std::nullopt;
    // 1700000000000-3 gives 1700000000000-4. At the largest sequence number the next id is the
    // following millisecond with sequence 0, and after the largest id of all there is none.
    if (seq < kMax) return fmt::format("{}-{}", ms, seq + 1);
    if (ms < kMax) return fmt::format("{}-0", ms + 1);
    return std::nullopt;
  }

  const std::string name_;
  redisContext* const c_;
  const size_t batch_;
};

}  // namespace

// Cuts from the right: "[::1]:6380/1" loses "/1" as the database, then splits at its last colon
// into "[::1]" and 6380, and the brackets go. Without a slash the database stays 0. "[]:6380"
// leaves an empty host and is refused.
std::optional<RedisTarget> ParseRedisTarget(std::string_view text) {
  RedisTarget target;
  std::string_view hostPort = text;
  if (const size_t slash = text.rfind('/'); slash != std::string_view::npos) {
    if (!parseNumber(text.substr(slash + 1), 0, std::numeric_limits<int>::max(), &target.db))
      return std::nullopt;
    hostPort = text.substr(0, slash);
  }
  const size_t colon = hostPort.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = hostPort.substr(0, colon);
  if (host.starts_with('[')) {
    if (!host.ends_with(']')) return std::nullopt;
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string_view::npos) {
    return std::nullopt;  // an IPv6 address goes in brackets
  }
  if (host.empty() || !parseNumber(hostPort.substr(colon + 1), 1, kLargestPort, &target.port))
    return std::nullopt;
  target.host = std::string(host);
  return target;
}

platform::Result<std::unique_ptr<RecordSource>> OpenFileSource(const std::string& path) {
  std::error_code ec;
  // Opening a directory for reading can succeed on Linux and fail only at the first read, so it is
  // refused here.
  if (std::filesystem::is_directory(path, ec)) return Fail(fmt::format("cannot read {}: a directory", path));
  std::ifstream in(path);
  if (!in) return Fail(fmt::format("cannot open {}: {}", path, std::strerror(errno)));
  return std::unique_ptr<RecordSource>(std::make_unique<FileSource>(path, std::move(in)));
}

platform::Result<std::unique_ptr<RecordSource>> ConnectRedisSource(const RedisTarget& target, size_t batch) {
  const std::string name = target.host.find(':') != std::string::npos
                               ? fmt::format("[{}]:{}/{}", target.host, target.port, target.db)
                               : fmt::format("{}:{}/{}", target.host, target.port, target.db);
  redisContext* c = redisConnectWithTimeout(target.host.c_str(), target.port, kRedisConnectTimeout);
  if (c == nullptr) return Fail(fmt::format("cannot reach redis {}: out of memory", name));
  if (c->err != 0) {
    // The text lives inside the context, so it is copied before the context is freed.
    const std::string why = c->errstr;
    redisFree(c);
    return Fail(fmt::format("cannot reach redis {}: {}", name, why));
  }
  redisSetTimeout(c, kRedisCommandTimeout);
  // From here the source owns the connection, and the early returns below free it through the
  // destructor.
  auto source = std::make_unique<RedisSource>(name, c, batch);
  // A server that wants a password, or a database it lacks, fails here rather than at the first read.
  if (platform::Result<store::RedisReply> ping = source->Command({"PING"}); !ping.ok())
    return Fail(ping.error());
  if (target.db != 0) {
    if (platform::Result<store::RedisReply> select = source->Command({"SELECT", std::to_string(target.db)});
        !select.ok())
      return Fail(select.error());
  }
  return std::unique_ptr<RecordSource>(std::move(source));
}

}  // namespace audit
