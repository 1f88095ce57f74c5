// The room and player model: one Teen Patti table with up to five seats (0 to 4), its players, the pot, the
// betting limits and the history of announced round messages.
//
// Thread safety: none of its own. Every operation runs inside an entry of the table logic, which holds the
// game lock (teen::GameGuard).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common.pb.h"
#include "game/room/card.h"
#include "game/room/round_history.h"
#include "game/room/table_timers.h"
#include "platform/agent.h"
#include "platform/timer_service.h"
#include "user/user_data.h"

namespace room {

// The seat of the connected player.
inline constexpr int32_t SelfSitPos = 4;

inline constexpr int32_t RoomStatusWaiting = 0;
inline constexpr int32_t RoomStatusDealing = 1;
inline constexpr int32_t RoomStatusPlaying = 2;
inline constexpr int32_t RoomStatusEnd = 3;

struct Player {
  std::string Id;
  platform::AgentPtr Agent;  // Set for the connected player only; not owned by the room.
  bool IsRobot = false;
  std::shared_ptr<user::UserData> UserData;  // Shared with the connection for the connected player.
  Hand HandCards;
  int32_t SitPos = 0;
  bool IsSeen = false;
  bool IsPacked = false;
  bool IsShow = false;
  bool IsDealer = false;
  bool IsWin = false;
  bool CanShow = false;
  // Non-zero while the player's connection has dropped and its seat is kept for the user's next login: the
  // number of that keeping, so that a window that has ended cannot end a later one.
  uint64_t KeptSerial = 0;

  [[nodiscard]] const std::string& GetUserId() const { return Id; }
};

struct GameRound {
  int32_t TotalBet = 0;
  RoundHistory Rounds;
  ResBet Limits;  // The table's current limits ("ResBet"): one record for the room's whole life.
};

// A side show asked at a standard table: the seat that asked and the seat whose answer it waits for.
struct SideShowAsk {
  int32_t Requester = 0;
  int32_t Asked = 0;
};

class Room : public std::enable_shared_from_this<Room> {
 public:
  std::string Id;
  std::string ConfId;
  std::vector<std::unique_ptr<Player>> Players;
  int32_t Status = RoomStatusWaiting;
  int32_t Round = 1;
  int32_t RoundSitPos = 0;
  room::GameRound GameRound;
  std::vector<Card> CardDeck;  // The undealt rest of the round's deck.
  // The standard rules' state (see teen/standard_rules.h); a classic table leaves it alone. The stake starts
  // at the boot at every round; a side show waits for its answer from the seat asked.
  bool StandardRules = false;
  int64_t Stake = 0;
  std::optional<SideShowAsk> PendingSideShow;
  platform::Duration TurnDue{};  // At a standard table: when the current turn times out (the game's clock).
  // Set when the room has left the registry (its timers have been cancelled then).
  bool Retired = false;
  // The steps armed for the table, by phase; a phase's steps are cancelled when it ends.
  TableTimers Timers;

  // The first player in list order at the seat, or null.
  Player* GetPlayerBySitPos(int32_t sitPos);
  // The players in seat order from startSitPos up to seat 5, then from seat 0.
  std::vector<Player*> GetPlayersBySitPos(int32_t startSitPos);
  Player* GetDealerPlayer();
  // Passes the turn from RoundSitPos to the next seat whose player has not packed; sorts Players by seat.
  void SetNextRound();
  // Round + 1, in 32-bit arithmetic that wraps round: clients may make the table count any number of steps.
  void RaiseRound();
  // Round + 1, then the message joins the history.
  void AddPlayerOpt(const ReqRound& msg);
  // Appends to the history without counting a step (the new-round marker). The history keeps only the newest
  // entries that a snapshot could still carry; older ones are dropped.
  void AppendHistory(const ReqRound& msg);
  // TotalBet + bet in 32-bit arithmetic (wraps round).
  void AddBet(int32_t bet);
  // True when exactly one player has not packed; the seat of the last such player in list order (0 if none).
  [[nodiscard]] std::pair<bool, int32_t> IsOnlyOneNotPacked() const;
  // Sets IsWin on the player at the seat (if any) and Status to RoomStatusEnd.
  void PlayerWin(int32_t sitPos);
};

// Bytes of a length-delimited protobuf field with a one-byte tag and a body of `body` bytes (history entries
// and snapshots are sized with it).
size_t LengthDelimitedFieldSize(size_t body);

std::string GetNickname(const Player& p);
std::string GetAvatar(const Player& p);

}  // namespace room
