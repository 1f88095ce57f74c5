/*
 * Turns ready, answer and gone events into the join orders that fill each group's tables, and
 * times actions from their send to their announcement. An event updates its group's phase and
 * returns the orders that follow; nothing is sent from here. For public tables, active_ names the
 * group whose turn it is and queue_ those behind it, and a group that finishes frees the turn for
 * pump to pass on. Separately, senders record actions on the shared board, and each receiver's
 * matcher looks them up by the same room and user key.
 */
#include "groups.h"

#include <functional>

namespace load {
namespace {

// The newline keeps the ids apart: without it room "1" with user "23" and room "12" with user "3"
// would share the key "123".
std::string keyOf(std::string_view roomId, std::string_view userId) {
  std::string key;
  key.reserve(roomId.size() + 1 + userId.size());
  key.append(roomId).push_back('\n');
  key.append(userId);
  return key;
}

}  // namespace

JoinSequencer::JoinSequencer(size_t connections, int people, int tables, bool privateTables)
    : people_(static_cast<size_t>(people)),
      tables_(tables),
      private_(privateTables),
      groups_(connections / static_cast<size_t>(people)),
      ready_(connections),
      gone_(connections),
      awaiting_(connections) {
  for (Group& g : groups_) g.waitingFor = people_;
}

std::vector<JoinOrder> JoinSequencer::OnReady(size_t conn) {
  std::vector<JoinOrder> out;
  // A repeated ready must not count twice, or waitingFor would reach zero before the whole group
  // is there.
  if (conn >= ready_.size() || ready_[conn] || gone_[conn]) return out;
  ready_[conn] = true;
  const size_t group = groupOf(conn);
  if (--groups_[group].waitingFor == 0) gathered(group, out);
  return out;
}

std::vector<JoinOrder> JoinSequencer::OnAnswer(size_t conn, const std::optional<Seat>& seat) {
  std::vector<JoinOrder> out;
  if (conn >= awaiting_.size() || !awaiting_[conn]) return out;
  // Cleared before the group moves on: after a refused first, or in a group of one, the calls
  // below can set it again for the next table.
  awaiting_[conn] = false;
  const size_t group = groupOf(conn);
  Group& g = groups_[group];
  if (conn == leaderOf(group) && g.phase == Phase::Leader) {
    leaderAnswered(group, seat, out);
  } else if (g.phase == Phase::Members) {
    // A refused follower is not seated apart, but its answer still counts as in.
    if (seat && seat->roomId != g.leaderSeat.roomId) ++apart_;
    if (--g.waitingFor == 0) nextTable(group, out);
  }
  // run frees the turn when a group finishes but starts no other group, so the queue is served
  // here.
  pump(out);
  return out;
}

std::vector<JoinOrder> JoinSequencer::OnGone(size_t conn) {
  std::vector<JoinOrder> out;
  if (conn >= gone_.size() || gone_[conn]) return out;
  // Marked first, because run and leaderAnswered pass over connections that are gone.
  gone_[conn] = true;
  const size_t group = groupOf(conn);
  Group& g = groups_[group];
  if (!ready_[conn]) {
    // Nobody waits for it to be ready any more.
    if (g.phase == Phase::Gathering && --g.waitingFor == 0) gathered(group, out);
  } else if (awaiting_[conn]) {
    awaiting_[conn] = false;
    if (conn == leaderOf(group) && g.phase == Phase::Leader) {
      // Treated as a refusal of this table; run then finds the first gone and skips the rest. With
      // 3 people and 2 tables, connections 1 and 2 get two Skips each.
      leaderAnswered(group, std::nullopt, out);
    } else if (g.phase == Phase::Members && --g.waitingFor == 0) {
      nextTable(group, out);
    }
  }
  pump(out);
  return out;
}

void JoinSequencer::gathered(size_t group, std::vector<JoinOrder>& out) {
  if (private_) return run(group, out);
  groups_[group].phase = Phase::Queued;
  queue_.push_back(group);
  pump(out);
}

void JoinSequencer::run(size_t group, std::vector<JoinOrder>& out) {
  Group& g = groups_[group];
  const size_t leader = leaderOf(group);
  if (g.table < tables_ && !gone_[leader]) {
    out.push_back({leader, private_ ? JoinOrder::Kind::Create : JoinOrder::Kind::Join, ""});
    awaiting_[leader] = true;
    g.phase = Phase::Leader;
    return;
  }
  // Without its first the group opens no more tables: the others count the rest as refused.
  for (; g.table < tables_; ++g.table) {
    for (size_t c = leader + 1; c < leader + people_; ++c) {
      if (!gone_[c]) out.push_back({c, JoinOrder::Kind::Skip, ""});
    }
  }
  g.phase = Phase::Done;
  ++done_;
  // Private groups never set active_, and an empty optional equals no group number.
  if (active_ == group) active_.reset();
}

void JoinSequencer::leaderAnswered(size_t group, const std::optional<Seat>& seat,
                                   std::vector<JoinOrder>& out) {
  Group& g = groups_[group];
  const size_t leader = leaderOf(group);
  // A private table without a code cannot be followed to.
  const bool followed = seat && (!private_ || !seat->code.empty());
  g.waitingFor = 0;
  g.phase = Phase::Members;
  if (followed) g.leaderSeat = *seat;
  for (size_t c = leader + 1; c < leader + people_; ++c) {
    if (gone_[c]) continue;
    if (!followed) {
      out.push_back({c, JoinOrder::Kind::Skip, ""});
      continue;
    }
    out.push_back(private_ ? JoinOrder{c, JoinOrder::Kind::JoinByCode, seat->code}
                           : JoinOrder{c, JoinOrder::Kind::Join, ""});
    awaiting_[c] = true;
    ++g.waitingFor;
  }
  // With no follower to wait for, no answer would come to move the group on.
  if (g.waitingFor == 0) nextTable(group, out);
}

void JoinSequencer::nextTable(size_t group, std::vector<JoinOrder>& out) {
  ++groups_[group].table;
  run(group, out);
}

void JoinSequencer::pump(std::vector<JoinOrder>& out) {
  while (!private_ && !active_ && !queue_.empty()) {
    const size_t group = queue_.front();
    queue_.pop_front();
    // Set before run, which clears it again if the group's first is gone; the loop then takes the
    // next group.
    active_ = group;
    run(group, out);
  }
}

ActionBoard::Stripe& ActionBoard::stripeOf(const std::string& key) const {
  return stripes_[std::hash<std::string>{}(key) % kStripes];
}

void ActionBoard::Sent(std::string_view roomId, std::string_view userId, int optType, TimePoint t) {
  std::string key = keyOf(roomId, userId);
  Stripe& s = stripeOf(key);
  std::lock_guard lock(s.mu);
  // A new entry starts at seq 0, so the first action gets 1. A later action overwrites an earlier
  // one, timed or not.
  Entry& e = s.entries[std::move(key)];
  ++e.seq;
  e.optType = optType;
  e.sent = t;
}

std::optional<ActionBoard::Entry> ActionBoard::Latest(std::string_view roomId,
                                                      std::string_view userId) const {
  const std::string key = keyOf(roomId, userId);
  const Stripe& s = stripeOf(key);
  std::lock_guard lock(s.mu);
  auto it = s.entries.find(key);
  if (it == s.entries.end()) return std::nullopt;
  // Copied while the lock is held, so the caller can read it after another Sent.
  return it->second;
}

void EchoMatcher::OnSeated(std::string_view roomId, TimePoint since) {
  // Keeps the first time if we are seated at the same table again.
  seatedSince_.try_emplace(std::string(roomId), since);
}

std::optional<std::chrono::microseconds> EchoMatcher::OnAnnouncement(const ActionBoard& board,
                                                                     std::string_view roomId,
                                                                     std::string_view userId, int optType,
                                                                     TimePoint arrival) {
  auto seated = seatedSince_.find(std::string(roomId));
  if (seated == seatedSince_.end()) return std::nullopt;
  const std::optional<ActionBoard::Entry> e = board.Latest(roomId, userId);
  // The board may already hold an action sent after this announcement arrived; timing that one
  // would give a negative result.
  if (!e || e->optType != optType || e->sent < seated->second || e->sent > arrival) return std::nullopt;
  uint64_t& timed = timed_[keyOf(roomId, userId)];
  // timed starts at 0, below the first seq. Once seq 1 is timed, a repeated announcement finds 1
  // <= 1 and gives nothing until the person acts again.
  if (e->seq <= timed) return std::nullopt;
  timed = e->seq;
  return std::chrono::duration_cast<std::chrono::microseconds>(arrival - e->sent);
}

}  // namespace load
