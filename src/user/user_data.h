// The user record: one per connected user (made at login, held in the agent's user-data slot) and one per
// robot. `AddUserPoint` is the only operation that changes points.
//
// Thread safety: a record is published in the slot after its initial values are set; from then on its fields
// are read and changed only under the game lock of the shard that owns the connection.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "common.pb.h"
#include "platform/agent.h"
#include "store/backend.h"

namespace room {
class Room;
}

namespace store {
class Store;
}

namespace user {

struct UserData final : platform::AgentData {
  std::string Id;
  int64_t Status = 0;                     // 0 for a logged-in user, 1 for a robot.
  room::Room* Teen_Patti_Room = nullptr;  // None in every record the system makes.
  std::string Head_Image;
  std::string Nickname;
  std::string Room_id;
  int64_t Points = 0;
  store::Store* Store = nullptr;  // Where every change of Points is written; null keeps them in memory.
};

// The record in the agent's user-data slot, or null when the slot holds none.
std::shared_ptr<UserData> GetUserInfoById(const std::string& userId, const platform::Agent& agent);

// The record of a login: the user id and nickname it names, no room, 1000 points.
std::shared_ptr<UserData> NewLoginRecord(const std::string& userId, const std::string& nickname);
// The answer to a login with the record now bound to the connection: ReqLogin with its id, nickname and
// points.
ReqLogin LoginAnswer(const UserData& record);
// True, once, when the record's store refilled the user's points at this login's read: the record's points
// are then what the refill gave (a record kept at a table since the last session still holds the old ones).
bool TakeRefill(UserData& record);
// Sends LoginAnswer, and after it RefillTip when TakeRefill.
void SendLoginAnswer(platform::Agent& agent, UserData& record);
// The tip of a login whose points were refilled: "You were out of points: your points are back to 1000."
ReqRoomTipsMessage RefillTip();

// A change of a record's points for the record's store, made in the record already. The table logic queues
// it when the entry that made it ends, before anything the entry sends: no client hears of points that are
// not on their way to the store.
struct StoreChange {
  store::Store* to = nullptr;
  store::PointsChange change;
  // Queues the change to its store (Store::SaveChange).
  void Queue() const;
};

// Adds `betAmount` to the points of the record bound to `agent` when that record's Id is `userId` and writes
// its line to standard error; the change, with its reason, is returned for the record's store (none when
// the record has no store, or nothing changed). REQUIRES: the game lock is held.
[[nodiscard]] std::optional<StoreChange> AddUserPoint(int64_t betAmount, store::PointsReason reason,
                                                      const std::string& userId,
                                                      const platform::Agent& agent);

// Points travel to clients in 32-bit fields: a balance beyond them is sent as the nearest bound, never
// wrapped round into a figure of the other sign.
inline int32_t PointsOnWire(int64_t points) {
  return static_cast<int32_t>(
      std::clamp<int64_t>(points, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

}  // namespace user
