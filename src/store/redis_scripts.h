// The Lua scripts the Redis back-end runs (see redis_backend.h for the keys they touch). Redis runs each as
// one step, so no other server's command comes between the reads and the writes of one script. Times of
// leases are Redis's own (TIME), in milliseconds, so that the servers' clocks never decide an expiry.
//
// Used by redis_backend.cc only. Thread safety: constants.
#pragma once

#include <string>
#include <string_view>

namespace store::redis_scripts {

// The start of every lease script: `now`, Redis's time in milliseconds.
inline constexpr std::string_view Now =
    "local t = redis.call('time') "
    "local now = tonumber(t[1]) * 1000 + math.floor(tonumber(t[2]) / 1000) ";

// Takes the session KEYS[1] for this server (ARGV[1]) when it is free, expired or this server's already,
// with a lease of ARGV[4] ms; a take-over raises the epoch. When another server's lease is live, asks that
// server for it, unless it was asked for this epoch already (ARGV[5]): the kick ARGV[2] with the epoch
// appended waits in its kick list, which lives ARGV[3] seconds after its last kick, and "kick" on its
// channel wakes it. A session of a server that kept plain session strings names no lease: it is free.
// Returns {1, epoch, 0} when taken, else {0, the owner's epoch, ms until its lease expires}.
inline const std::string& Claim() {
  static const std::string script =
      std::string(Now) +
      "if redis.call('type', KEYS[1]).ok ~= 'hash' then redis.call('del', KEYS[1]) end "
      "local s = redis.call('hmget', KEYS[1], 'owner', 'epoch', 'expiry') "
      "local owner, epoch, expiry = s[1] or '', tonumber(s[2]) or 0, tonumber(s[3]) or 0 "
      "if owner ~= ARGV[1] and owner ~= '' and expiry > now then "
      "if epoch ~= tonumber(ARGV[5]) then "
      "local kicks = 'teenpatti:kicks:' .. owner "
      "redis.call('rpush', kicks, ARGV[2] .. '\\n' .. epoch) "
      "redis.call('expire', kicks, ARGV[3]) "
      "redis.call('publish', 'teenpatti:server:' .. owner, 'kick') "
      "end "
      "return {0, epoch, expiry - now} "
      "end "
      "if owner ~= ARGV[1] then epoch = epoch + 1 end "
      "redis.call('hset', KEYS[1], 'owner', ARGV[1], 'epoch', epoch, 'expiry', now + tonumber(ARGV[4])) "
      "return {1, epoch, 0}";
  return script;
}

// Renews the leases KEYS of this server (ARGV[1]) for ARGV[2] ms, ARGV[2 + i] the epoch it holds KEYS[i]
// at. A session that is gone (the database lost it) is taken afresh at that epoch. Returns the indices of
// the sessions another server holds now, or this server at another epoch.
inline const std::string& Renew() {
  static const std::string script =
      std::string(Now) +
      "local lost = {} "
      "for i, key in ipairs(KEYS) do "
      "local kind = redis.call('type', key).ok "
      "if kind == 'none' then "
      "redis.call('hset', key, 'owner', ARGV[1], 'epoch', ARGV[2 + i], 'expiry', now + tonumber(ARGV[2])) "
      "elseif kind == 'hash' and redis.call('hget', key, 'owner') == ARGV[1] and "
      "redis.call('hget', key, 'epoch') == ARGV[2 + i] then "
      "redis.call('hset', key, 'expiry', now + tonumber(ARGV[2])) "
      "else lost[#lost + 1] = i end "
      "end "
      "return lost";
  return script;
}

// Frees the sessions KEYS that this server (ARGV[1]) still holds at the epochs ARGV[3 + i], keeping their
// epochs, and then publishes ARGV[3] on the channel ARGV[2] (none when it is empty): the answer to the
// server that asked for them.
inline constexpr const char* Free =
    "for i, key in ipairs(KEYS) do "
    "if redis.call('type', key).ok == 'hash' and redis.call('hget', key, 'owner') == ARGV[1] and "
    "redis.call('hget', key, 'epoch') == ARGV[3 + i] then "
    "redis.call('hset', key, 'owner', '', 'expiry', 0) end "
    "end "
    "if ARGV[2] ~= '' then redis.call('publish', ARGV[2], ARGV[3]) end "
    "return #KEYS";

// The start of both login scripts: makes the user's record if it is new and renames it.
inline constexpr std::string_view LoginRecord =
    "redis.call('hsetnx', KEYS[1], 'points', ARGV[2]) "
    "redis.call('hset', KEYS[1], 'nikeName', ARGV[1]) ";

// Makes or renames the record and returns its points, in one step.
inline const std::string& Login() {
  static const std::string script = std::string(LoginRecord) + "return redis.call('hget', KEYS[1], 'points')";
  return script;
}

// Login with refills on: in the same step, points below ARGV[3] are set to ARGV[2], the field refilledAt
// to the time ARGV[4] and the change entered in the ledger KEYS[2] (kept to about ARGV[6] entries), unless
// the last refill was less than ARGV[5] seconds before it (RefillDue, decided here so that no other
// server's login comes between the read and the refill). Returns the points and 1 when it refilled them,
// else 0; points that are not a number are returned as they are.
inline const std::string& RefillLogin() {
  static const std::string script =
      std::string(LoginRecord) +
      "local raw = redis.call('hget', KEYS[1], 'points') "
      "local points, now = tonumber(raw), tonumber(ARGV[4]) "
      "local last = tonumber(redis.call('hget', KEYS[1], 'refilledAt')) "
      "if points and points < tonumber(ARGV[3]) and (not last or now - last >= tonumber(ARGV[5])) then "
      "redis.call('hset', KEYS[1], 'points', ARGV[2], 'refilledAt', ARGV[4]) "
      "redis.call('xadd', KEYS[2], 'MAXLEN', '~', ARGV[6], '*', 'delta', tonumber(ARGV[2]) - points, "
      "'reason', 'refill') "
      "return {ARGV[2], 1} end "
      "return {raw, 0}";
  return script;
}

// Adds every change of the batch to its user's points and ledger, in one step. KEYS[1] is this server's
// mark: the highest change number it stored (kept ARGV[4] seconds after its last use); KEYS[2i] and
// KEYS[2i+1] the i-th change's user and ledger (kept to about ARGV[1] entries); ARGV[2] the points a user
// without a record starts from; ARGV[3] this server; ARGV[4i+1] to ARGV[4i+4] the change's delta, reason,
// epoch and number. A change numbered at or below the mark was stored by an earlier try of the same commit
// (whose answer was lost) and is skipped; one numbered 0 is always stored. Numbers stay strings: Lua's
// numbers would print large ones in exponent form. Returns how many changes it stored.
inline constexpr const char* Changes =
    "local mark = tonumber(redis.call('get', KEYS[1])) or 0 "
    "local top, topText, stored = mark, nil, 0 "
    "for i = 1, (#KEYS - 1) / 2 do "
    "local seqText = ARGV[4 * i + 4] "
    "local seq = tonumber(seqText) "
    "if seq == 0 or seq > mark then "
    "local user, ledger, delta = KEYS[2 * i], KEYS[2 * i + 1], ARGV[4 * i + 1] "
    "redis.call('hsetnx', user, 'points', ARGV[2]) "
    "redis.call('hincrby', user, 'points', delta) "
    "redis.call('xadd', ledger, 'MAXLEN', '~', ARGV[1], '*', 'delta', delta, 'reason', ARGV[4 * i + 2], "
    "'epoch', ARGV[4 * i + 3], 'change', ARGV[3] .. ':' .. seqText) "
    "stored = stored + 1 "
    "if seq > top then top, topText = seq, seqText end "
    "end "
    "end "
    "if topText then redis.call('set', KEYS[1], topText, 'EX', ARGV[4]) end "
    "return stored";

// A user's points so far become the opening entry of its ledger, unless it has one already: a database of
// the schema without ledgers, migrated.
inline constexpr const char* Opening =
    "if redis.call('exists', KEYS[2]) == 1 then return 0 end "
    "local points = tonumber(redis.call('hget', KEYS[1], 'points')) "
    "if not points or points == tonumber(ARGV[1]) then return 0 end "
    "redis.call('xadd', KEYS[2], '*', 'delta', points - tonumber(ARGV[1]), 'reason', ARGV[2]) "
    "return 1";

}  // namespace store::redis_scripts
