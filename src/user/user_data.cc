#include "user/user_data.h"

#include <fmt/format.h>

#include "common.pb.h"
#include "platform/logger.h"
#include "store/store.h"

namespace user {

// The cast gives null both for an empty slot and for one that holds another kind of agent data.
std::shared_ptr<UserData> GetUserInfoById(const std::string& /*userId*/, const platform::Agent& agent) {
  // The slot is the one source of a connection's record; the id only names the caller's intent.
  return std::dynamic_pointer_cast<UserData>(agent.UserData());
}

std::shared_ptr<UserData> NewLoginRecord(const std::string& userId, const std::string& nickname) {
  auto record = std::make_shared<UserData>();
  record->Id = userId;
  record->Nickname = nickname;
  record->Room_id = "0";
  record->Points = 1000;
  record->Status = 0;
  return record;
}

ReqLogin LoginAnswer(const UserData& record) {
  ReqLogin answer;
  answer.set_nikename(record.Nickname);
  answer.set_userid(record.Id);
  answer.set_gamestatus("online");
  // A total beyond 32 bits wraps here: 4294967301 is sent as 5.
  answer.set_points(PointsOnWire(record.Points));
  return answer;
}

bool TakeRefill(UserData& record) {
  if (record.Store == nullptr || !record.Store->TakeRefillNotice(record.Id)) return false;
  record.Points = store::InitialPoints;
  return true;
}

void SendLoginAnswer(platform::Agent& agent, UserData& record) {
  const bool refilled = TakeRefill(record);
  agent.Send(LoginAnswer(record));
  if (refilled) agent.Send(RefillTip());
}

ReqRoomTipsMessage RefillTip() {
  ReqRoomTipsMessage tip;
  tip.set_msg(fmt::format("You were out of points: your points are back to {}.", store::InitialPoints));
  return tip;
}

void StoreChange::Queue() const { to->SaveChange(change); }

std::optional<StoreChange> AddUserPoint(int64_t betAmount, store::PointsReason reason,
                                        const std::string& userId, const platform::Agent& agent) {
  const std::shared_ptr<UserData> record = GetUserInfoById(userId, agent);
  if (record == nullptr) {
    platform::log::Stderr("Failed to assert user data for UserId {}", userId);
    return std::nullopt;
  }
  if (record->Id != userId) {
    platform::log::Stderr("UserId mismatch: expected {}, got {}", userId, record->Id);
    return std::nullopt;
  }
  record->Points += betAmount;
  platform::log::Stderr("User {}'s points updated to: {}", userId, record->Points);
  if (record->Store == nullptr) return std::nullopt;
  return StoreChange{record->Store, {record->Id, betAmount, reason}};
}

}  // namespace user
