#include "game/room/round_history.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/room/card.h"

namespace room {
namespace {

ReqRound fullRound(int32_t round, const std::string& userId, bool limits) {
  ReqRound msg;
  msg.set_round(round);
  msg.set_roundsitpos(3);
  msg.set_userid(userId);
  PlayerOpt* opt = msg.mutable_playeropt();
  opt->set_opt_type(OPT_SHOW);
  opt->set_bet_amount(-7);
  opt->set_timestamp(1766300000123);
  for (int point : {1, 12, 13}) *opt->add_seencards() = ToReqCard({3, static_cast<uint8_t>(point)});
  if (limits) {
    ResBet* bet = msg.mutable_resbet();
    bet->set_minblindbet(50);
    bet->set_roommaxbet(100000);
  }
  return msg;
}

std::string withoutLimits(ReqRound msg) {
  msg.clear_resbet();
  return msg.SerializeAsString();
}

// A snapshot re-encodes what the history decodes: the bytes must be those of the announced message without
// its limits, for every entry left after the oldest are dropped.
TEST(RoundHistoryTest, EntriesDecodeToTheAnnouncedMessagesWithoutTheirLimits) {
  const std::vector<ReqRound> announced = {fullRound(1, "robot_1", true),
                                           fullRound(2, std::string(300, 'u'), false),
                                           ReqRound(),  // Every field at its default.
                                           fullRound(4, "u1", true)};
  ReqRound emptyLimits;
  emptyLimits.set_round(5);
  emptyLimits.mutable_resbet();  // Present but empty: it is still noted, and still left out.

  RoundHistory history;
  for (const ReqRound& m : announced) history.Append(m);
  history.Append(emptyLimits);
  ASSERT_EQ(history.size(), 5u);
  const std::vector<bool> carries = {true, false, false, true, true};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(history.Decode(i).SerializeAsString(), withoutLimits(announced[i])) << i;
    EXPECT_EQ(history.EncodedSize(i), withoutLimits(announced[i]).size()) << i;
  }
  EXPECT_EQ(history.Decode(4).SerializeAsString(), withoutLimits(emptyLimits));
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(history.CarriesLimits(i), carries[i]) << i;

  history.DropOldest(2);
  ASSERT_EQ(history.size(), 3u);
  EXPECT_EQ(history.Decode(0).SerializeAsString(), withoutLimits(announced[2]));
  EXPECT_EQ(history.Decode(1).SerializeAsString(), withoutLimits(announced[3]));
  EXPECT_TRUE(history.CarriesLimits(1));
  history.Append(fullRound(6, "u2", false));
  EXPECT_EQ(history.Decode(3).SerializeAsString(), withoutLimits(fullRound(6, "u2", false)));
  history.DropOldest(10);
  EXPECT_TRUE(history.empty());
}

// The user ids are held once each, in slots that entries share and that dropping frees for new ids: every
// entry still decodes to its own id.
TEST(RoundHistoryTest, EntriesKeepTheirUserIdsWhileOlderOnesAreDropped) {
  const std::vector<std::string> ids = {"robot_1", "u1",      "",        "robot_1", "robot_2",
                                        "u1",      "robot_3", "robot_4", "",        "robot_3",
                                        "robot_5", "u1",      "robot_6", "robot_7", "robot_8"};
  RoundHistory history;
  std::vector<ReqRound> kept;
  for (size_t i = 0; i < ids.size(); ++i) {
    history.Append(fullRound(static_cast<int32_t>(i), ids[i], i % 2 == 0));
    kept.push_back(fullRound(static_cast<int32_t>(i), ids[i], i % 2 == 0));
    if (i % 3 == 2) {
      history.DropOldest(2);
      kept.erase(kept.begin(), kept.begin() + 2);
    }
    ASSERT_EQ(history.size(), kept.size());
    for (size_t k = 0; k < kept.size(); ++k) {
      EXPECT_EQ(history.Decode(k).SerializeAsString(), withoutLimits(kept[k])) << i << " " << k;
      EXPECT_EQ(history.EncodedSize(k), withoutLimits(kept[k]).size()) << i << " " << k;
    }
  }
}

// Users come and go for a long time (a shared table): the ids of the users gone make way for new ones, and
// every entry kept still decodes to its own id.
TEST(RoundHistoryTest, ManyUsersComingAndGoingKeepEveryEntrysId) {
  RoundHistory history;
  std::vector<ReqRound> kept;
  for (int i = 0; i < 500; ++i) {
    // Ids of every length from 1 to 40, a few of them again while still named by kept entries.
    const std::string id =
        i % 7 == 3 ? kept.front().userid() : fmt::format("{}{}", std::string(1 + i % 40, 'p'), i);
    const ReqRound msg = fullRound(i, id, i % 3 == 0);
    history.Append(msg);
    kept.push_back(msg);
    const size_t keep = 1 + static_cast<size_t>(i % 9);
    if (kept.size() > keep) {
      history.DropOldest(kept.size() - keep);
      kept.erase(kept.begin(), kept.end() - static_cast<std::ptrdiff_t>(keep));
    }
    ASSERT_EQ(history.size(), kept.size());
    for (size_t k = 0; k < kept.size(); ++k) {
      ASSERT_EQ(history.Decode(k).SerializeAsString(), withoutLimits(kept[k])) << i << " " << k;
      ASSERT_EQ(history.EncodedSize(k), withoutLimits(kept[k]).size()) << i << " " << k;
    }
  }
}

}  // namespace
}  // namespace room
