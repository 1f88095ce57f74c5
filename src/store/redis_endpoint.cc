/*
 * Turns a store URL into an endpoint and an endpoint into a blocking hiredis connection. Parsing
 * is strict and touches no network: it cuts the credentials off first, then the host or the
 * sentinel list, then the database, and words each failure around a redacted copy of the URL.
 * Connecting goes straight to a fixed primary, or asks the sentinels in order and checks the role
 * of the address one gives. Both ways end in the same sequence of commands, and each failure text
 * starts with the address it concerns, so that callers can join them. Nothing is kept between
 * calls.
 */
#include "store/redis_endpoint.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <hiredis/hiredis.h>
#include <sys/time.h>

#include <charconv>
#include <climits>
#include <initializer_list>
#include <optional>

namespace store {
namespace {

using platform::Fail;

constexpr std::string_view kDirectScheme = "redis://";
constexpr std::string_view kSentinelScheme = "redis-sentinel://";
constexpr std::string_view kDirectForm = "redis://[[USER]:PASSWORD@]HOST:PORT[/DB]";
constexpr std::string_view kSentinelForm =
    "redis-sentinel://[[USER]:PASSWORD@]HOST:PORT[,HOST:PORT...]/MASTER[/DB]";
constexpr std::string_view kHidden = "***";
constexpr int kMaxPort = 65535;

using Reply = RedisReply;

// Digits only, at most `max`.
std::optional<int> decimal(std::string_view s, int max) {
  // The digit check comes first because from_chars would take a leading minus. from_chars then
  // reports a number too large for an int, such as 99999999999, through `ec`. Leading zeros pass:
  // "007" is 7.
  int value = 0;
  if (s.empty() || s.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || value > max) return std::nullopt;
  return value;
}

bool hasSpaceOrControl(std::string_view s) {
  // The cast matters where char is signed: a byte from 0x80 up would be negative there and count
  // as a control character.
  for (const char ch : s)
    if (static_cast<unsigned char>(ch) <= ' ' || ch == '\x7f') return true;
  return false;
}

// "HOST:PORT" or "[IPV6]:PORT".
platform::Result<RedisHostPort> parseHostPort(std::string_view s) {
  RedisHostPort a;
  // Stays npos for each form that is not HOST:PORT, so one check below refuses them all.
  size_t colon = std::string_view::npos;
  if (!s.empty() && s.front() == '[') {
    const size_t close = s.find(']');
    // For "[::1]:6379", `close` is 4, the host is "::1" and the port starts after the colon at 5.
    if (close != std::string_view::npos && close + 1 < s.size() && s[close + 1] == ':') {
      a.host = s.substr(1, close - 1);
      colon = close + 1;
    }
  } else if (s.find(':') == s.rfind(':')) {
    colon = s.find(':');
    a.host = s.substr(0, colon);
  }
  if (colon == std::string_view::npos)
    return Fail(fmt::format("\"{}\" is not HOST:PORT (an IPv6 host goes in brackets)", s));
  if (a.host.empty() || hasSpaceOrControl(a.host)) return Fail(fmt::format("\"{}\" has no valid host", s));
  const std::optional<int> port = decimal(s.substr(colon + 1), kMaxPort);
  // decimal() accepts 0, which is no port to connect to, so it is refused here.
  if (!port || *port == 0) return Fail(fmt::format("\"{}\" has no port from 1 to {}", s, kMaxPort));
  a.port = *port;
  return a;
}

timeval toTimeval(std::chrono::milliseconds d) {
  // 1500 ms becomes 1 s and 500000 us; the microseconds must stay below a million.
  return timeval{static_cast<time_t>(d.count() / 1000), static_cast<suseconds_t>((d.count() % 1000) * 1000)};
}

std::string addressOf(const RedisHostPort& a) {
  // Puts back the brackets that parsing took off, so that the port stays distinguishable from an
  // IPv6 host.
  return a.host.find(':') == std::string::npos ? fmt::format("{}:{}", a.host, a.port)
                                               : fmt::format("[{}]:{}", a.host, a.port);
}

// The reply to one command, or why there is none: the connection's failure (it is unusable then) or the
// error reply. Arguments go as they are, so a password is never read as a format.
platform::Result<Reply> run(redisContext* c, std::initializer_list<std::string_view> args) {
  Reply r = RedisCommand(c, std::vector<std::string>(args.begin(), args.end()));
  if (r == nullptr) return Fail(c->err != 0 ? c->errstr : "no reply");
  // An error reply becomes a failure here, so callers only have to check the type of the replies
  // they expect.
  if (r->type == REDIS_REPLY_ERROR) return Fail(std::string(r->str, r->len));
  return r;
}

platform::Result<RedisConnection> open(const RedisHostPort& at, std::chrono::milliseconds timeout) {
  // hiredis returns a context even when connecting fails, with the reason in `err`; null means
  // that none could be allocated. The owning pointer frees it on the early returns.
  RedisConnection c(redisConnectWithTimeout(at.host.c_str(), at.port, toTimeval(timeout)));
  if (c == nullptr) return Fail(fmt::format("{}: cannot allocate a Redis context", addressOf(at)));
  if (c->err != 0) return Fail(fmt::format("{}: {}", addressOf(at), c->errstr));
  // The time-out given at connect covers only the connecting; this one covers the reads and writes
  // of later commands.
  if (redisSetTimeout(c.get(), toTimeval(timeout)) != REDIS_OK)
    return Fail(fmt::format("{}: cannot set the time-out: {}", addressOf(at), c->errstr));
  return c;
}

// A connection to `at` ready for the store's commands: AUTH when the endpoint has a password, then, when
// `mustBeMaster`, ROLE (after AUTH, which a server with a password wants first), then SELECT, so that a
// connection is returned only once the server has accepted a command.
platform::Result<RedisConnection> connectTo(const RedisHostPort& at, const RedisEndpoint& e,
                                            std::chrono::milliseconds timeout, bool mustBeMaster) {
  platform::Result<RedisConnection> c = open(at, timeout);
  // The failure already names the address, so it goes up unchanged.
  if (!c.ok()) return c;
  const auto fail = [&at](std::string_view step, const std::string& why) {
    return Fail(fmt::format("{}: {}: {}", addressOf(at), step, why));
  };
  if (!e.password.empty()) {
    // The one-argument AUTH logs in as the default user; a named user needs the two-argument form.
    platform::Result<Reply> auth =
        e.user.empty() ? run(c->get(), {"AUTH", e.password}) : run(c->get(), {"AUTH", e.user, e.password});
    if (!auth.ok()) return fail("AUTH", auth.error());
  }
  if (mustBeMaster) {
    platform::Result<Reply> role = run(c->get(), {"ROLE"});
    if (!role.ok()) return fail("ROLE", role.error());
    // Points into the reply that `role` owns, as does `name` below, so `role` must outlive both.
    const redisReply* r = role->get();
    if (r->type != REDIS_REPLY_ARRAY || r->elements == 0 || r->element[0]->type != REDIS_REPLY_STRING)
      return fail("ROLE", "unexpected reply");
    const std::string_view name(r->element[0]->str, r->element[0]->len);
    if (name != "master") return fail("ROLE", fmt::format("{}, not master", name));
  }
  // Sent for database 0 too: without a password or a role check it is the only command, and a
  // server that wants a password refuses it here rather than at the store's first command.
  const std::string db = std::to_string(e.db);
  if (platform::Result<Reply> select = run(c->get(), {"SELECT", db}); !select.ok())
    return fail("SELECT " + db, select.error());
  return c;
}

// The address the sentinel at `s` gives for `master`.
platform::Result<RedisHostPort> askSentinel(const RedisHostPort& s, const std::string& master,
                                            std::chrono::milliseconds timeout) {
  platform::Result<RedisConnection> c = open(s, timeout);
  if (!c.ok()) return Fail(c.error());
  platform::Result<Reply> r = run(c->get(), {"SENTINEL", "get-master-addr-by-name", master});
  if (!r.ok()) return Fail(fmt::format("{}: {}", addressOf(s), r.error()));
  const redisReply* a = r->get();
  if (a->type == REDIS_REPLY_NIL) return Fail(fmt::format("{}: knows no master {}", addressOf(s), master));
  // Stays empty when the reply has another shape or its port is not a number, so one check covers
  // both.
  std::optional<int> port;
  if (a->type == REDIS_REPLY_ARRAY && a->elements == 2 && a->element[0]->type == REDIS_REPLY_STRING &&
      a->element[1]->type == REDIS_REPLY_STRING)
    port = decimal(std::string_view(a->element[1]->str, a->element[1]->len), kMaxPort);
  if (!port) return Fail(fmt::format("{}: unexpected reply", addressOf(s)));
  return RedisHostPort{std::string(a->element[0]->str, a->element[0]->len), *port};
}

}  // namespace

platform::Result<RedisEndpoint> ParseRedisEndpoint(std::string_view url) {
  const bool sentinel = url.substr(0, kSentinelScheme.size()) == kSentinelScheme;
  const std::string_view form = sentinel ? kSentinelForm : kDirectForm;
  const auto bad = [url, form](std::string_view why) {
    return Fail(fmt::format("store {}: {}; use {}", RedactRedisUrl(url), why, form));
  };
  if (!sentinel && url.substr(0, kDirectScheme.size()) != kDirectScheme)
    return bad(fmt::format("neither {} nor {}", kDirectScheme, kSentinelScheme));
  std::string_view rest = url.substr(sentinel ? kSentinelScheme.size() : kDirectScheme.size());
  RedisEndpoint e;
  // With the last '@' as the end, ":p@ss@h:1" gives the password "p@ss" and the host "h".
  if (const size_t at = rest.rfind('@'); at != std::string_view::npos) {
    const std::string_view credentials = rest.substr(0, at);
    rest = rest.substr(at + 1);
    const size_t colon = credentials.find(':');
    if (colon == std::string_view::npos) return bad("the credentials have no ':' before the password");
    e.user = credentials.substr(0, colon);
    e.password = credentials.substr(colon + 1);
    if (e.password.empty()) return bad("the password is empty");
  }
  // Looked for only after the credentials are cut off, so a '/' in the password does not end the
  // host. Without a slash, npos makes the substr below take the whole rest.
  size_t slash = rest.find('/');
  if (!sentinel) {
    platform::Result<RedisHostPort> primary = parseHostPort(rest.substr(0, slash));
    if (!primary.ok()) return bad(primary.error());
    e.where = std::move(primary).value();
  } else {
    if (slash == std::string_view::npos) return bad("no /MASTER after the sentinels");
    RedisSentinels s;
    // Takes one address a turn. An empty piece, as after a trailing comma, reaches parseHostPort
    // and fails the whole URL.
    for (std::string_view hosts = rest.substr(0, slash);;) {
      const size_t comma = hosts.find(',');
      platform::Result<RedisHostPort> one = parseHostPort(hosts.substr(0, comma));
      if (!one.ok()) return bad(one.error());
      s.sentinels.push_back(std::move(one).value());
      if (comma == std::string_view::npos) break;
      hosts = hosts.substr(comma + 1);
    }
    // Moves past the master name's slash so that `slash` means the one before the database, as in
    // the direct form: "h:1/m/2" leaves "m/2" with `slash` at 1.
    rest = rest.substr(slash + 1);
    slash = rest.find('/');
    s.masterName = rest.substr(0, slash);
    if (s.masterName.empty() || hasSpaceOrControl(s.masterName)) return bad("no valid master name");
    e.where = std::move(s);
  }
  // Without a slash the database stays 0; a slash with nothing after it is refused, as decimal()
  // takes no empty text.
  if (slash != std::string_view::npos) {
    const std::string_view db = rest.substr(slash + 1);
    const std::optional<int> number = decimal(db, INT_MAX);
    if (!number) return bad(fmt::format("the database \"{}\" is not a number", db));
    e.db = *number;
  }
  return e;
}

std::string RedactRedisUrl(std::string_view url) {
  const size_t scheme = url.find("://");
  const size_t at = url.rfind('@');
  if (scheme == std::string_view::npos || at == std::string_view::npos || at < scheme + 3)
    return std::string(url);
  const size_t start = scheme + 3;
  const size_t colon = url.substr(start, at - start).find(':');
  const size_t hidden = colon == std::string_view::npos ? start : start + colon + 1;
  return fmt::format("{}{}{}", url.substr(0, hidden), kHidden, url.substr(at));
}

void RedisContextFree::operator()(redisContext* c) const { redisFree(c); }

void RedisReplyFree::operator()(redisReply* r) const { freeReplyObject(r); }

RedisReply RedisCommand(redisContext* c, const std::vector<std::string>& args) {
  // Holds pointers into `args`, which must stay unchanged until the call returns. The lengths
  // beside them let an argument contain zero bytes.
  std::vector<const char*> argv;
  std::vector<size_t> lengths;
  for (const std::string& a : args) {
    argv.push_back(a.data());
    lengths.push_back(a.size());
  }
  return RedisReply(static_cast<redisReply*>(
      redisCommandArgv(c, static_cast<int>(argv.size()), argv.data(), lengths.data())));
}

platform::Result<RedisConnection> ConnectRedis(const RedisEndpoint& endpoint,
                                               std::chrono::milliseconds timeout) {
  // A fixed address is taken at its word, without a role check.
  if (const auto* primary = std::get_if<RedisHostPort>(&endpoint.where))
    return connectTo(*primary, endpoint, timeout, false);
  const RedisSentinels& s = std::get<RedisSentinels>(endpoint.where);
  std::vector<std::string> failures;
  for (const RedisHostPort& sentinel : s.sentinels) {
    platform::Result<RedisHostPort> primary = askSentinel(sentinel, s.masterName, timeout);
    if (!primary.ok()) {
      failures.push_back("sentinel " + primary.error());
      continue;
    }
    // The role check is on, since a sentinel may still name the old primary; such an address
    // counts as a failure and the loop goes on.
    platform::Result<RedisConnection> c = connectTo(*primary, endpoint, timeout, true);
    if (c.ok()) return c;
    // The connection's failure starts with the address tried, so it reads on after "named", as in
    // "sentinel a:1 named b:2: ROLE: slave, not master".
    failures.push_back(fmt::format("sentinel {} named {}", addressOf(sentinel), c.error()));
  }
  return Fail(fmt::format("no master {} found: {}", s.masterName, fmt::join(failures, "; ")));
}

}  // namespace store
