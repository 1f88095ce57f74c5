#include "groups.h"

#include <gtest/gtest.h>

#include "common.pb.h"

namespace load {
namespace {

using namespace std::chrono_literals;
using Kind = JoinOrder::Kind;
using Seat = JoinSequencer::Seat;

const TimePoint t0{std::chrono::seconds(1000)};

std::vector<JoinOrder> orders(std::initializer_list<size_t> conns, Kind kind, const std::string& code = "") {
  std::vector<JoinOrder> out;
  for (size_t c : conns) out.push_back({c, kind, code});
  return out;
}

std::vector<JoinOrder> readyAll(JoinSequencer& q, size_t from, size_t to) {
  std::vector<JoinOrder> out;
  for (size_t c = from; c < to; ++c) {
    for (JoinOrder& o : q.OnReady(c)) out.push_back(std::move(o));
  }
  return out;
}

std::vector<JoinOrder> answerAll(JoinSequencer& q, std::initializer_list<size_t> conns, const Seat& seat) {
  std::vector<JoinOrder> out;
  for (size_t c : conns) {
    for (JoinOrder& o : q.OnAnswer(c, seat)) out.push_back(std::move(o));
  }
  return out;
}

TEST(JoinSequencerTest, PublicGroupsFillTheirTablesOneGroupAtATime) {
  JoinSequencer q(10, 5, 2, false);
  // The second group is all there first and goes first; the first waits while it fills its tables.
  EXPECT_EQ(readyAll(q, 5, 10), orders({5}, Kind::Join));
  EXPECT_TRUE(readyAll(q, 0, 5).empty());
  // The others follow only once the first is seated.
  EXPECT_EQ(q.OnAnswer(5, Seat{"A", ""}), orders({6, 7, 8, 9}, Kind::Join));
  EXPECT_TRUE(answerAll(q, {6, 7, 8}, Seat{"A", ""}).empty());
  // Its second table, then the other group.
  EXPECT_EQ(q.OnAnswer(9, Seat{"A", ""}), orders({5}, Kind::Join));
  EXPECT_EQ(q.OnAnswer(5, Seat{"B", ""}), orders({6, 7, 8, 9}, Kind::Join));
  EXPECT_EQ(answerAll(q, {6, 7, 8, 9}, Seat{"B", ""}), orders({0}, Kind::Join));
  EXPECT_EQ(q.GroupsDone(), 1u);

  EXPECT_EQ(q.OnAnswer(0, Seat{"C", ""}), orders({1, 2, 3, 4}, Kind::Join));
  // One landed elsewhere; a second answer of one connection (a later round's snapshot) changes nothing.
  EXPECT_TRUE(q.OnAnswer(1, Seat{"D", ""}).empty());
  EXPECT_TRUE(q.OnAnswer(1, Seat{"C", ""}).empty());
  EXPECT_EQ(q.SeatedApart(), 1u);
  EXPECT_EQ(answerAll(q, {2, 3, 4}, Seat{"C", ""}), orders({0}, Kind::Join));
}

TEST(JoinSequencerTest, PrivateGroupsGoAtOnceAndFollowTheCode) {
  JoinSequencer q(6, 3, 2, true);
  std::vector<JoinOrder> want = orders({0}, Kind::Create);
  want.push_back({3, Kind::Create, ""});
  EXPECT_EQ(readyAll(q, 0, 6), want);
  EXPECT_EQ(q.OnAnswer(3, Seat{"B", "QWERTY"}), orders({4, 5}, Kind::JoinByCode, "QWERTY"));
  EXPECT_EQ(q.OnAnswer(0, Seat{"A", "ZXCVBN"}), orders({1, 2}, Kind::JoinByCode, "ZXCVBN"));
  EXPECT_TRUE(q.OnAnswer(1, Seat{"A", "ZXCVBN"}).empty());
  EXPECT_EQ(q.OnAnswer(2, Seat{"A", "ZXCVBN"}), orders({0}, Kind::Create));
  // A table without a code cannot be followed to: the others count it as refused.
  EXPECT_EQ(q.OnAnswer(0, Seat{"C", ""}), orders({1, 2}, Kind::Skip));
  EXPECT_EQ(q.GroupsDone(), 1u);
}

TEST(JoinSequencerTest, RefusalsAndLostConnectionsNeverStallTheOthers) {
  {
    // The first is refused: the others skip that table, and the next table (or group) goes on.
    JoinSequencer q(6, 3, 1, false);
    readyAll(q, 0, 6);
    EXPECT_EQ(q.OnAnswer(0, std::nullopt), [] {
      std::vector<JoinOrder> want = orders({1, 2}, Kind::Skip);
      want.push_back({3, Kind::Join, ""});
      return want;
    }());
  }
  {
    // A connection lost before it was ready: its group goes without it.
    JoinSequencer q(3, 3, 1, false);
    EXPECT_TRUE(readyAll(q, 0, 2).empty());
    EXPECT_EQ(q.OnGone(2), orders({0}, Kind::Join));
    EXPECT_EQ(q.OnAnswer(0, Seat{"A", ""}), orders({1}, Kind::Join));
  }
  {
    // A follower lost while its answer is awaited: the next group starts all the same.
    JoinSequencer q(6, 3, 1, false);
    readyAll(q, 0, 6);
    EXPECT_EQ(q.OnAnswer(0, Seat{"A", ""}), orders({1, 2}, Kind::Join));
    EXPECT_TRUE(q.OnAnswer(1, Seat{"A", ""}).empty());
    EXPECT_EQ(q.OnGone(2), orders({3}, Kind::Join));
  }
  {
    // The first lost: its group opens no tables, and the others count every one of them as refused.
    JoinSequencer q(6, 3, 2, false);
    EXPECT_EQ(q.OnGone(3), std::vector<JoinOrder>{});
    EXPECT_EQ(readyAll(q, 4, 6), orders({4, 5, 4, 5}, Kind::Skip));
    EXPECT_EQ(readyAll(q, 0, 3), orders({0}, Kind::Join));
    // The group that lost its first had already gone through the queue, ahead of the other.
    EXPECT_EQ(q.GroupsDone(), 1u);
  }
  {
    // The first lost while its answer is awaited.
    JoinSequencer q(3, 3, 2, true);
    readyAll(q, 0, 3);
    EXPECT_EQ(q.OnGone(0), orders({1, 2, 1, 2}, Kind::Skip));
    EXPECT_EQ(q.GroupsDone(), 1u);
  }
}

TEST(EchoMatcherTest, TimesEachActionOnceFromItsSendToItsAnnouncement) {
  ActionBoard board;
  EchoMatcher m;
  m.OnSeated("A", t0);
  m.OnSeated("B", t0);
  board.Sent("A", "p1", OPT_BLIND, t0 + 1s);
  board.Sent("B", "p1", OPT_PACKED, t0 + 1s + 100us);
  EXPECT_EQ(m.OnAnnouncement(board, "A", "p1", OPT_BLIND, t0 + 1s + 700us), 700us);
  // The same announcement again, or the same person at another table with another action.
  EXPECT_EQ(m.OnAnnouncement(board, "A", "p1", OPT_BLIND, t0 + 1s + 900us), std::nullopt);
  EXPECT_EQ(m.OnAnnouncement(board, "B", "p1", OPT_BLIND, t0 + 1s + 900us), std::nullopt);
  EXPECT_EQ(m.OnAnnouncement(board, "B", "p1", OPT_PACKED, t0 + 1s + 400us), 300us);
  // The server packs a person whose turn timed out: no action of theirs is announced.
  EXPECT_EQ(m.OnAnnouncement(board, "A", "p1", OPT_PACKED, t0 + 20s), std::nullopt);
  // The next action of the person is timed again.
  board.Sent("A", "p1", OPT_BLIND, t0 + 30s);
  EXPECT_EQ(m.OnAnnouncement(board, "A", "p1", OPT_BLIND, t0 + 30s + 2ms), 2000us);
}

TEST(EchoMatcherTest, TimesOnlyTablesWeSitAtFromWhenWeSatThere) {
  ActionBoard board;
  EchoMatcher m;
  board.Sent("A", "p1", OPT_BLIND, t0);
  // Not seated there at all, then seated after the action was sent.
  EXPECT_EQ(m.OnAnnouncement(board, "A", "p1", OPT_BLIND, t0 + 1ms), std::nullopt);
  m.OnSeated("A", t0 + 500us);
  EXPECT_EQ(m.OnAnnouncement(board, "A", "p1", OPT_BLIND, t0 + 1ms), std::nullopt);
  // Nobody sent anything as p2.
  EXPECT_EQ(m.OnAnnouncement(board, "A", "p2", OPT_BLIND, t0 + 1ms), std::nullopt);
}

}  // namespace
}  // namespace load
