/*
 * Exercises AddUserPoint through a fake agent and checks the record, the line on standard error
 * and the user-id index; PointsOnWire is tested on its own. The index is shared by the whole
 * process, so the fixture empties it before and after each test. The records here have no store,
 * so their points stay in memory.
 */
#include "user/user_data.h"

#include <gtest/gtest.h>

#include <limits>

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

// Runs AddUserPoint and returns what it wrote to standard error.
std::string addCapturingStderr(int32_t amount, const std::string& userId, const FakeAgent& agent) {
  ::testing::internal::CaptureStderr();
  user::AddUserPoint(amount, userId, agent);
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

class AddUserPointTest : public ::testing::Test {
 protected:
  void SetUp() override { user::userStorage().clear(); }
  void TearDown() override { user::userStorage().clear(); }
};

TEST_F(AddUserPointTest, AddsSignedAmountsWithoutBounds) {
  struct Case {
    int64_t before;
    int32_t amount;
    int64_t after;
  };
  // The fourth row reaches 4294967294, which needs the 64-bit total; the others show that balances
  // may fall below zero or stay there.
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

TEST_F(AddUserPointTest, WrongUserChangesNothing) {
  // Near misses: the id must match exactly, including case and trailing space, and an empty id
  // matches no record named "u1".
  for (const std::string given : {"u2", "U1", "u1 ", ""}) {
    FakeAgent agent;
    auto record = bindRecord(agent, "u1", 1000);
    const std::string out = addCapturingStderr(500, given, agent);
    EXPECT_EQ(record->Points, 1000) << given;
    expectStderrLine(out, "UserId mismatch: expected " + given + ", got u1");
  }
  // Both failure paths return before SetUserInfo, so no index entry may appear.
  EXPECT_TRUE(user::userStorage().empty());
}

TEST_F(AddUserPointTest, AgentWithoutRecordChangesNothing) {
  FakeAgent agent;
  const std::string out = addCapturingStderr(500, "u1", agent);
  expectStderrLine(out, "Failed to assert user data for UserId u1");
  EXPECT_TRUE(user::userStorage().empty());
  EXPECT_EQ(agent.UserData(), nullptr);
}

TEST_F(AddUserPointTest, StorageHoldsTheVeryRecordOfTheSlot) {
  FakeAgent agent;
  auto record = bindRecord(agent, "u1", 1000);
  (void)addCapturingStderr(300, "u1", agent);
  (void)addCapturingStderr(-100, "u1", agent);

  ASSERT_EQ(user::userStorage().size(), 1u);
  // Comparing shared pointers tests for the same object, not for equal fields. Two updates leave
  // one entry, and 1000 + 300 - 100 gives 1200.
  EXPECT_EQ(user::userStorage().at("u1"), record);
  EXPECT_EQ(user::GetUserInfoById("ignored", agent), record);
  EXPECT_EQ(record->Points, 1200);
}

TEST(PointsOnWireTest, SendsTheLowThirtyTwoBitsSigned) {
  // The value 2^31 sets just the sign bit and so becomes the smallest 32-bit number; 2^32 + 5
  // loses its upper bit and leaves 5.
  const std::pair<int64_t, int32_t> cases[] = {
      {1000, 1000},
      {-1, -1},
      {int64_t{1} << 31, std::numeric_limits<int32_t>::min()},
      {(int64_t{1} << 32) + 5, 5},
  };
  for (const auto& [points, wire] : cases) EXPECT_EQ(user::PointsOnWire(points), wire) << points;
}

}  // namespace
