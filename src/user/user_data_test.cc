#include "user/user_data.h"

#include <gtest/gtest.h>

#include <future>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "store/store.h"
#include "testing/fake_agent.h"

namespace {

using testing_support::FakeAgent;
using user::UserData;

// Returns the same pointer that it puts in the slot, so a test sees later changes and can compare
// identity.
std::shared_ptr<UserData> bindRecord(FakeAgent& agent, const std::string& id, int64_t points) {
  auto record = std::make_shared<UserData>();
  record->Id = id;
  record->Points = points;
  agent.SetUserData(record);
  return record;
}

// Runs AddUserPoint and returns what it wrote to standard error; `change` takes what it returned.
std::string addCapturingStderr(int32_t amount, const std::string& userId, const FakeAgent& agent,
                               std::optional<user::StoreChange>* change = nullptr) {
  ::testing::internal::CaptureStderr();
  std::optional<user::StoreChange> made = user::AddUserPoint(amount, store::PointsReason::Win, userId, agent);
  if (change != nullptr) *change = made;
  return ::testing::internal::GetCapturedStderr();
}

// "YYYY/MM/DD hh:mm:ss " then the text and one line end, without a level tag.
void expectStderrLine(const std::string& out, const std::string& text) {
  // The time stamp and its space take 20 characters and the line end takes one. Asserting the size
  // first keeps the fixed positions below within the string.
  ASSERT_EQ(out.size(), 20 + text.size() + 1) << out;
  EXPECT_EQ(out[4], '/');
  EXPECT_EQ(out[13], ':');
  EXPECT_EQ(out[19], ' ');
  EXPECT_EQ(out.substr(20), text + "\n");
}

TEST(AddUserPointTest, AddsSignedAmountsWithoutBounds) {
  struct Case {
    int64_t before;
    int32_t amount;
    int64_t after;
  };
  const Case cases[] = {
      {1000, 250, 1250},
      {1000, -1500, -500},
      {-500, -1, -501},
      {std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::max(), 2 * int64_t{INT32_MAX}},
      {0, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::min()},
  };
  for (const Case& c : cases) {
    FakeAgent agent;
    auto record = bindRecord(agent, "u1", c.before);
    const std::string out = addCapturingStderr(c.amount, "u1", agent);
    EXPECT_EQ(record->Points, c.after) << c.before << " + " << c.amount;
    expectStderrLine(out, "User u1's points updated to: " + std::to_string(c.after));
  }
}

TEST(AddUserPointTest, WrongUserChangesNothing) {
  for (const std::string given : {"u2", "U1", "u1 ", ""}) {
    FakeAgent agent;
    auto record = bindRecord(agent, "u1", 1000);
    record->Store = reinterpret_cast<store::Store*>(&agent);  // Never reached: nothing changes.
    std::optional<user::StoreChange> change;
    const std::string out = addCapturingStderr(500, given, agent, &change);
    EXPECT_EQ(record->Points, 1000) << given;
    EXPECT_FALSE(change.has_value()) << given;
    expectStderrLine(out, "UserId mismatch: expected " + given + ", got u1");
  }
}

TEST(AddUserPointTest, AgentWithoutRecordChangesNothing) {
  FakeAgent agent;
  std::optional<user::StoreChange> change;
  const std::string out = addCapturingStderr(500, "u1", agent, &change);
  expectStderrLine(out, "Failed to assert user data for UserId u1");
  EXPECT_FALSE(change.has_value());
  EXPECT_EQ(agent.UserData(), nullptr);
}

TEST(AddUserPointTest, TheChangeOfTheRecordOfTheSlotIsForItsStore) {
  FakeAgent agent;
  auto record = bindRecord(agent, "u1", 1000);
  std::optional<user::StoreChange> change;
  (void)addCapturingStderr(300, "u1", agent, &change);
  EXPECT_FALSE(change.has_value()) << "a record without a store keeps its points in memory";

  store::Store* const where = reinterpret_cast<store::Store*>(&agent);  // Only compared, never used.
  record->Store = where;
  (void)addCapturingStderr(-100, "u1", agent, &change);
  ASSERT_TRUE(change.has_value());
  EXPECT_EQ(change->to, where);
  EXPECT_EQ(change->change.userId, "u1");
  EXPECT_EQ(change->change.delta, -100);
  EXPECT_EQ(change->change.reason, store::PointsReason::Win);
  EXPECT_EQ(user::GetUserInfoById("ignored", agent), record);
  EXPECT_EQ(record->Points, 1200);
}

// A back-end whose every login read refills the points, or none does.
class ReadsBackend final : public store::Backend {
 public:
  explicit ReadsBackend(bool refills) : refills_(refills) {}
  platform::Status Open() override { return {}; }
  platform::Result<store::LoginRead> Login(const std::string&, const std::string&) override {
    return store::LoginRead{refills_ ? store::InitialPoints : 40, refills_};
  }
  platform::Status Write(const std::vector<store::PointsChange>&) override { return {}; }
  std::string Name() const override { return "reads"; }

 private:
  const bool refills_;
};

// The login answer, sent twice for one read: the tip follows the first answer after a read that refilled.
TEST(SendLoginAnswerTest, TellsOfARefillRightAfterTheAnswerOnce) {
  using Types = std::vector<std::string>;
  const struct {
    const char* name;
    bool store, refills;
    int64_t points;
    Types sent;
    int64_t held = -1;  // A record kept at a table with these points, resumed by the login; -1: a new one.
  } cases[] = {
      {"refilled", true, true, 1000, {"ReqLogin", "ReqRoomTipsMessage", "ReqLogin"}},
      {"read, not refilled", true, false, 40, {"ReqLogin", "ReqLogin"}},
      {"no store", false, false, 1000, {"ReqLogin", "ReqLogin"}},
      {"kept record refilled", true, true, 1000, {"ReqLogin", "ReqRoomTipsMessage", "ReqLogin"}, 40},
      {"kept record not refilled", true, false, 35, {"ReqLogin", "ReqLogin"}, 35},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store::Store userStore(std::make_unique<ReadsBackend>(c.refills));
    ASSERT_TRUE(userStore.Start().ok());
    FakeAgent agent;
    std::shared_ptr<UserData> record = user::NewLoginRecord("u1", "nick");
    if (c.store) {
      std::promise<int64_t> read;
      userStore.Login("u1", "nick", [&read](int64_t points) { read.set_value(points); });
      record->Points = read.get_future().get();
      if (c.held >= 0) record->Points = c.held;
      record->Store = &userStore;
    }
    agent.SetUserData(record);
    user::SendLoginAnswer(agent, *record);
    user::SendLoginAnswer(agent, *record);
    EXPECT_EQ(agent.SentTypes(), c.sent);
    for (const ReqLogin& answer : agent.SentOf<ReqLogin>()) EXPECT_EQ(answer.points(), c.points);
    for (const ReqRoomTipsMessage& tip : agent.SentOf<ReqRoomTipsMessage>())
      EXPECT_EQ(tip.msg(), "You were out of points: your points are back to 1000.");
  }
}

TEST(PointsOnWireTest, SendsTheNearestThirtyTwoBitValue) {
  const std::pair<int64_t, int32_t> cases[] = {
      {1000, 1000},
      {-1, -1},
      {std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::max()},
      {int64_t{1} << 31, std::numeric_limits<int32_t>::max()},
      {(int64_t{1} << 32) + 5, std::numeric_limits<int32_t>::max()},
      {-(int64_t{1} << 40), std::numeric_limits<int32_t>::min()},
  };
  for (const auto& [points, wire] : cases) EXPECT_EQ(user::PointsOnWire(points), wire) << points;
}

}  // namespace
