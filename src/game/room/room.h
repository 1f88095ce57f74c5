// One Teen Patti table: up to five seats (0 to 4) and the players on them, the round being played (status,
// dealer, turn, pot, limits, stake, the side show waiting for its answer, the deck), the history of
// announced round messages and the table's armed steps by phase. The room is the one owner of that state:
// its fields are private, everything outside reads it through the views below and changes it through the
// operations, each a step of the game's own (a bet, a pack, the turn passing on, a new round).
//
// A seat's player is a plain value (Player): who holds the seat (a person or a robot), its cards and where it
// stands in the round (Play). The room hands out players only as const views.
//
// Thread safety: none of its own. Every operation runs inside an entry of the table logic, which holds the
// game lock (teen::GameGuard).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common.pb.h"
#include "game/room/card.h"
#include "game/room/provable_deal.h"
#include "game/room/round_history.h"
#include "game/room/round_record.h"
#include "game/room/table_timers.h"
#include "platform/agent.h"
#include "platform/random.h"
#include "platform/timer_service.h"
#include "user/user_data.h"

namespace room {

// The seat of the connected player.
inline constexpr int32_t SelfSitPos = 4;

// A private table's code: kTableCodeLength characters of an alphabet without look-alikes (no I, O, 0 or 1).
inline constexpr std::string_view kTableCodeAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
inline constexpr size_t kTableCodeLength = 6;

inline constexpr int32_t RoomStatusWaiting = 0;
inline constexpr int32_t RoomStatusDealing = 1;
inline constexpr int32_t RoomStatusPlaying = 2;
inline constexpr int32_t RoomStatusEnd = 3;

// The step after `round`, in 32-bit arithmetic that wraps round: clients may make a table count any number
// of steps.
int32_t NextStep(int32_t round);

// Who holds a seat.
enum class Holder : uint8_t { Person, Robot };

// Where a seat's player stands in the round: in it without having looked at its cards (blind) or having
// looked (seen), or out of it (packed), remembering whether it had looked, which the player list shows. A
// person who sat down at a shared table while a round was played sits it out (out) and is dealt in at the
// next; the round treats that seat as packed.
enum class Play : uint8_t { Blind, Seen, PackedBlind, PackedSeen, Out };

// The fields are ordered by size, so that a player takes no padding it can do without.
struct Player {
  std::string Id;
  platform::AgentPtr Agent;  // A person's connection (null for a robot); not owned by the room.
  std::shared_ptr<user::UserData> UserData;  // Shared with the connection for a person.
  Hand HandCards;
  // Non-zero while a person's connection has dropped and its seat is kept for the user's next login: the
  // number of that keeping, so that a window that has ended cannot end a later one.
  uint64_t KeptSerial = 0;
  int32_t SitPos = 0;
  // At a shared table: the turns in a row the person let time out, and whether the person has been stood up
  // (no longer reached; the seat frees when the next round begins).
  int MissedTurns = 0;
  bool StoodUp = false;
  Holder Kind = Holder::Person;
  Play State = Play::Blind;
  bool IsDealer = false;
  bool HadTurn = false;  // The turn has passed on from this player in the round ("canShow" on the wire).

  [[nodiscard]] bool IsRobot() const { return Kind == Holder::Robot; }
  [[nodiscard]] bool IsSeen() const { return State == Play::Seen || State == Play::PackedSeen; }
  [[nodiscard]] bool IsPacked() const {
    return State == Play::PackedBlind || State == Play::PackedSeen || State == Play::Out;
  }
  [[nodiscard]] const std::string& GetUserId() const { return Id; }
};

// The round's provable deal (provable_deal.h): the server seed committed to before the boots, and the client
// seeds people sent for it, which count until the hands are dealt.
struct DealProof {
  std::string ServerSeed;  // The raw bytes.
  std::string Commitment;
  struct Seed {
    int32_t Seat = 0;
    std::string User;
    std::string Text;
  };
  std::vector<Seed> ClientSeeds;  // The latest of each seat's person.
  bool Open = true;               // Client seeds still count.
  std::string ClientSeed;         // Once dealt: the counted seeds in seat order, joined by ":".
};

// A side show asked at a standard table: the seat that asked and the seat whose answer it waits for.
struct SideShowAsk {
  int32_t Requester = 0;
  int32_t Asked = 0;
};

class Room : public std::enable_shared_from_this<Room> {
 public:
  // `standard`: the table plays the standard rules (see teen/standard_rules.h), whose stake and side show
  // a classic table leaves alone.
  Room(std::string id, std::string confId, bool standard);

  // ---- Views.
  [[nodiscard]] const std::string& id() const { return id_; }
  [[nodiscard]] const std::string& confId() const { return confId_; }
  [[nodiscard]] bool standard() const { return standard_; }
  // A table people share (public, or private by its code); a solo table seats one person and robots.
  [[nodiscard]] bool shared() const { return shared_; }
  // The code of a private table; empty at a public or solo one.
  [[nodiscard]] const std::string& code() const { return code_; }
  // At a shared table, the people waiting for a robot's seat, which is theirs from the next round on: each
  // with the seat it will take (SitPos), hearing the table meanwhile.
  [[nodiscard]] const std::vector<std::unique_ptr<Player>>& waiting() const { return waiting_; }
  // The people at the table, seated or waiting (a person stood up no longer counts).
  [[nodiscard]] int People() const;
  // The players in list order: the order they were seated in until the turn first passes on, by seat after.
  [[nodiscard]] const std::vector<std::unique_ptr<Player>>& players() const { return players_; }
  [[nodiscard]] int32_t status() const { return status_; }
  // The table's step counter: every announced round message counts one, every new round one.
  [[nodiscard]] int32_t round() const { return round_; }
  [[nodiscard]] int32_t turnSeat() const { return turnSeat_; }
  [[nodiscard]] int32_t pot() const { return pot_; }
  // The table's current limits ("ResBet"): one record for the room's whole life.
  [[nodiscard]] const ResBet& limits() const { return limits_; }
  [[nodiscard]] const RoundHistory& history() const { return history_; }
  [[nodiscard]] int64_t stake() const { return stake_; }
  [[nodiscard]] const std::optional<SideShowAsk>& pendingSideShow() const { return pendingSideShow_; }
  // At a standard table: when the current turn times out (the game's clock).
  [[nodiscard]] const platform::Duration& turnDue() const { return turnDue_; }
  // Set when the room has left the registry (its timers have been cancelled then).
  [[nodiscard]] bool retired() const { return retired_; }
  // The undealt rest of the round's deck.
  [[nodiscard]] const std::vector<Card>& deck() const { return deck_; }
  // The rounds dealt at the table, the one being played included.
  [[nodiscard]] int64_t deals() const { return deals_; }
  // The provable deal of the round, when the table proves its deals (CommitDeal); else null.
  [[nodiscard]] const DealProof* proof() const { return proof_.get(); }
  // The hand history's record of the round being played, or null when nothing is recorded.
  [[nodiscard]] RoundRecord* recording() { return record_.get(); }
  [[nodiscard]] TableTimers& timers() { return timers_; }
  [[nodiscard]] const TableTimers& timers() const { return timers_; }

  // The first player in list order at the seat, or null.
  [[nodiscard]] const Player* GetPlayerBySitPos(int32_t sitPos) const;
  // The players in seat order from startSitPos up to seat 5, then from seat 0.
  [[nodiscard]] std::vector<const Player*> GetPlayersBySitPos(int32_t startSitPos) const;
  [[nodiscard]] const Player* GetDealerPlayer() const;
  // True when exactly one player has not packed; the seat of the last such player in list order (0 if none).
  [[nodiscard]] std::pair<bool, int32_t> IsOnlyOneNotPacked() const;

  // ---- Seats.
  // Makes the table a shared one, private when `code` is not empty. Once, before anyone sits.
  void Share(std::string code);
  // Appends the player to the list.
  const Player& Seat(Player player);
  // Takes the player at `index` of the list off the table.
  Player Unseat(size_t index);
  // The person waits for the robot's seat at its SitPos (see waiting()).
  void Wait(Player person);
  // The waiting person at `index` goes.
  Player Unwait(size_t index);
  // The waiting people, off the list, to be seated.
  std::vector<Player> TakeWaiting();
  // The person whose record is `record` takes its seat back on a new connection; null when it has none.
  const Player* Reconnect(const user::UserData& record, platform::AgentPtr agent);
  // Marks the seat of the player on `agent` kept for its next login as keeping `serial`; false when that
  // connection holds no seat here.
  bool Keep(const platform::Agent& agent, uint64_t serial);
  // Ends the keeping `serial` (false: no seat keeps it), or every keeping of the person whose record is
  // `record`.
  bool EndKeep(uint64_t serial);
  void EndKeepOf(const std::shared_ptr<user::UserData>& record);

  // ---- The round.
  // A fresh deck of 52 in deck order, shuffled by Fisher-Yates from the last position down.
  void NewDeck(std::vector<Card> ordered, platform::Random& random);
  // Up to three cards off the top of the deck.
  Hand TakeHand();
  // The dealing begins at `dealerSeat`, whose player has the first turn: one more round dealt.
  void BeginDealing(int32_t dealerSeat);
  // The round's deal is provable: the table commits to `serverSeed` (kServerSeedBytes bytes).
  void CommitDeal(std::string serverSeed);
  // A client seed of the person at the seat for deal `deal`: false, and ignored, unless the round's deal is
  // provable, still takes seeds, is that deal, and the seed is one (IsClientSeed).
  bool TakeClientSeed(int32_t seat, int64_t deal, std::string seed);
  // The deck follows from the committed seed and the client seeds of the people still at their seats, which
  // count no more. REQUIRES: proof().
  void DealProvably();
  // The hand history records the round from now on (`record` as it begins), or stops recording it and hands
  // back what it recorded.
  void Record(RoundRecord record) { record_ = std::make_unique<RoundRecord>(std::move(record)); }
  std::optional<RoundRecord> TakeRecord();
  // The dealing is over: the players may act.
  void StartPlaying();
  void MakeDealer(int32_t seat);
  // The cards of the player at the seat (dealt, or put in the order a showdown left them).
  void SetCards(int32_t seat, Hand cards);
  void See(int32_t seat);
  void Pack(int32_t seat);
  // A turn of the person at the seat timed out: the turns in a row it has let go by now. An action of its
  // own starts the count again.
  int MissTurn(int32_t seat);
  void ActedAt(int32_t seat);
  // The person at the seat no longer takes part: the connection is let go, and the seat frees when the next
  // round begins (TakeStoodUp).
  void StandUp(int32_t seat);
  // The players stood up, off the table.
  std::vector<Player> TakeStoodUp();
  // Passes the turn from turnSeat to the next seat whose player has not packed; sorts the list by seat.
  void SetNextRound();
  // Round + 1, then the message joins the history.
  void AddPlayerOpt(const ReqRound& msg);
  // pot + bet, stopping at the 32-bit bounds.
  void AddBet(int32_t bet);
  void SetLimits(ResBet limits) { limits_ = std::move(limits); }
  void SetStake(int64_t stake) { stake_ = stake; }
  void AskSideShow(SideShowAsk ask) { pendingSideShow_ = ask; }
  void EndSideShow() { pendingSideShow_.reset(); }
  void SetTurnDue(platform::Duration due) { turnDue_ = due; }
  // The round is decided (RoomStatusEnd).
  void EndRound() { status_ = RoomStatusEnd; }
  // Clears the decided round: every player back in (blind, no cards, no dealer), the step counter raised,
  // the pot and the turn at 0, and the new round's marker in the history (it counts no step of its own).
  void NewRound();
  // The room has left the registry.
  void Retire() { retired_ = true; }

 private:
  Player* playerAt(int32_t sitPos);
  void raiseRound() { round_ = NextStep(round_); }
  // Appends to the history; it keeps only the newest entries that a snapshot could still carry.
  void appendHistory(const ReqRound& msg);

  std::string id_;
  std::string confId_;
  bool standard_ = false;
  bool shared_ = false;
  bool retired_ = false;
  std::string code_;
  std::vector<std::unique_ptr<Player>> players_;
  std::vector<std::unique_ptr<Player>> waiting_;
  int32_t status_ = RoomStatusWaiting;
  int32_t round_ = 1;
  int32_t turnSeat_ = 0;
  int32_t pot_ = 0;
  ResBet limits_;
  RoundHistory history_;
  std::vector<Card> deck_;
  int64_t stake_ = 0;  // The stake starts at the boot at every round.
  std::optional<SideShowAsk> pendingSideShow_;
  platform::Duration turnDue_{};
  int64_t deals_ = 0;
  // Held apart from the room: most tables neither prove their deals nor record their rounds.
  std::unique_ptr<DealProof> proof_;
  std::unique_ptr<RoundRecord> record_;
  TableTimers timers_;
};

// Bytes of a length-delimited protobuf field with a one-byte tag and a body of `body` bytes (history entries
// and snapshots are sized with it).
size_t LengthDelimitedFieldSize(size_t body);

std::string GetNickname(const Player& p);
std::string GetAvatar(const Player& p);

}  // namespace room
