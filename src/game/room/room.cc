/*
 * Keeps the state of one table and moves it through a round. BeginDealing counts the deal and sets
 * the turn, the deck comes from a shuffle or from the provable seeds, hands are taken off its
 * front, and SetNextRound passes the turn until NewRound puts the players back in. Most operations
 * find their player by seat through playerAt and do nothing when the seat is empty. The step
 * counter and the history move together: announced messages and new rounds raise the counter
 * before they append, and the history is trimmed after each append.
 */
#include "game/room/room.h"

#include <algorithm>
#include <limits>

#include "conf/conf.h"

namespace room {
namespace {

constexpr size_t kCardsPerHand = 3;
constexpr size_t kSeats = SelfSitPos + 1;

// The history keeps what the largest snapshot can carry, and takes one message more before it drops the
// oldest.
static_assert(2 * conf::MaxMsgLen <= RoundHistory::kMaxBytes);

// The fewest bytes entry `i` can take inside any snapshot: its own fields, an empty limits record when it
// carries limits, and its tag and length inside the history.
size_t minWireSize(const RoundHistory& h, size_t i) {
  size_t body = h.EncodedSize(i) + (h.CarriesLimits(i) ? 2 : 0);
  return LengthDelimitedFieldSize(body);
}

}  // namespace

// The sum is made in 64 bits, where it cannot overflow, and the cast to uint32_t keeps its low 32
// bits: 2147483647 becomes 2147483648 and then -2147483648. Adding in int32_t would be undefined
// at that value.
int32_t NextStep(int32_t round) {
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(int64_t{round} + 1)));
}

// The length is a varint with 7 bits in each byte, so it grows by a byte at 128: a body of 127
// bytes takes 1 + 1 + 127 = 129, one of 128 takes 1 + 2 + 128 = 131.
size_t LengthDelimitedFieldSize(size_t body) {
  size_t lengthBytes = 1;
  for (size_t v = body; v >= 0x80; v >>= 7) ++lengthBytes;
  return 1 + lengthBytes + body;
}

Room::Room(std::string id, std::string confId, bool standard)
    : id_(std::move(id)), confId_(std::move(confId)), standard_(standard) {}

Player* Room::playerAt(int32_t sitPos) {
  for (auto& p : players_) {
    if (p->SitPos == sitPos) return p.get();
  }
  return nullptr;
}

const Player* Room::GetPlayerBySitPos(int32_t sitPos) const {
  for (const auto& p : players_) {
    if (p->SitPos == sitPos) return p.get();
  }
  return nullptr;
}

// Empty seats are passed over, the start seat included: with players at 0, 1, 3 and 4, a start at
// 2 gives 3, 4, 0, 1.
std::vector<const Player*> Room::GetPlayersBySitPos(int32_t startSitPos) const {
  std::vector<const Player*> out;
  auto visit = [&](int32_t seat) {
    if (const Player* p = GetPlayerBySitPos(seat)) out.push_back(p);
  };
  // Seat 5 never holds a player; the walk goes up to it all the same.
  for (int32_t seat = startSitPos; seat <= 5; ++seat) visit(seat);
  for (int32_t seat = 0; seat < startSitPos; ++seat) visit(seat);
  return out;
}

const Player* Room::GetDealerPlayer() const {
  for (const auto& p : players_) {
    if (p->IsDealer) return p.get();
  }
  return nullptr;
}

// The seat is overwritten at each player still in, so it names the winner only when the flag is
// true.
std::pair<bool, int32_t> Room::IsOnlyOneNotPacked() const {
  int count = 0;
  int32_t seat = 0;
  for (const auto& p : players_) {
    if (!p->IsPacked()) {
      ++count;
      seat = p->SitPos;
    }
  }
  return {count == 1, seat};
}

int Room::People() const {
  const auto seated = std::count_if(players_.begin(), players_.end(), [](const std::unique_ptr<Player>& p) {
    return !p->IsRobot() && !p->StoodUp;
  });
  return static_cast<int>(waiting_.size()) + static_cast<int>(seated);
}

void Room::Wait(Player person) { waiting_.push_back(std::make_unique<Player>(std::move(person))); }

// The index must lie inside the waiting list. The person is moved out first because the erase
// destroys the object the list holds.
Player Room::Unwait(size_t index) {
  Player out = std::move(*waiting_[index]);
  waiting_.erase(waiting_.begin() + static_cast<std::ptrdiff_t>(index));
  return out;
}

std::vector<Player> Room::TakeWaiting() {
  std::vector<Player> out;
  for (auto& p : waiting_) out.push_back(std::move(*p));
  waiting_.clear();
  return out;
}

void Room::Share(std::string code) {
  shared_ = true;
  code_ = std::move(code);
}

// The list holds pointers, so the returned reference survives later seating and sorting. It ends
// when the player is taken off the table.
const Player& Room::Seat(Player player) {
  // Room for every seat at once: a table that fills up does not keep twice as many.
  if (players_.capacity() == 0) players_.reserve(kSeats);
  return *players_.emplace_back(std::make_unique<Player>(std::move(player)));
}

Player Room::Unseat(size_t index) {
  Player out = std::move(*players_[index]);
  players_.erase(players_.begin() + static_cast<std::ptrdiff_t>(index));
  return out;
}

const Player* Room::Reconnect(const user::UserData& record, platform::AgentPtr agent) {
  for (auto& p : players_) {
    // A person stood up has left the table, though the seat frees only at the next round.
    if (p->IsRobot() || p->StoodUp || p->UserData.get() != &record) continue;
    p->Agent = std::move(agent);
    // With the serial cleared, the end of the old keeping finds no seat and cannot touch the
    // player who is back.
    p->KeptSerial = 0;
    return p.get();
  }
  return nullptr;
}

// Connections are compared by address. A robot's is null and so never matches.
bool Room::Keep(const platform::Agent& agent, uint64_t serial) {
  for (auto& p : players_) {
    if (p->Agent.get() != &agent) continue;
    p->KeptSerial = serial;
    return true;
  }
  return false;
}

// The serial must not be 0, the value every seat that is not kept holds.
bool Room::EndKeep(uint64_t serial) {
  for (auto& p : players_) {
    if (p->KeptSerial != serial) continue;
    p->KeptSerial = 0;
    return true;
  }
  return false;
}

void Room::EndKeepOf(const std::shared_ptr<user::UserData>& record) {
  for (auto& p : players_) {
    if (!p->IsRobot() && p->UserData == record) p->KeptSerial = 0;
  }
}

// Each pass settles position i - 1 with a card drawn from the first i positions, itself included,
// so a card may stay where it is. A deck of 52 takes 51 draws; an empty deck or a single card
// takes none.
void Room::NewDeck(std::vector<Card> ordered, platform::Random& random) {
  deck_ = std::move(ordered);
  for (size_t i = deck_.size(); i > 1; --i) {
    const auto j = static_cast<size_t>(random.Uniform(i));
    std::swap(deck_[i - 1], deck_[j]);
  }
}

// A short deck gives a short hand rather than an error: 52 cards make 17 full hands, then one of a
// single card, then empty ones.
Hand Room::TakeHand() {
  const auto take = static_cast<std::ptrdiff_t>(std::min(kCardsPerHand, deck_.size()));
  Hand hand(deck_.begin(), deck_.begin() + take);
  deck_.erase(deck_.begin(), deck_.begin() + take);
  return hand;
}

void Room::BeginDealing(int32_t dealerSeat) {
  status_ = RoomStatusDealing;
  turnSeat_ = dealerSeat;
  // The number identifies the deal from here on: TakeClientSeed compares against it and
  // DealProvably feeds it into the deck, so both belong after this call.
  ++deals_;
}

void Room::CommitDeal(std::string serverSeed) {
  DealProof proof;
  // The commitment is taken before the next line moves the seed away.
  proof.Commitment = SeedCommitment(serverSeed);
  proof.ServerSeed = std::move(serverSeed);
  // A new proof replaces the last round's, which also drops the old client seeds and opens the
  // deal for new ones.
  proof_ = std::make_unique<DealProof>(std::move(proof));
}

bool Room::TakeClientSeed(int32_t seat, int64_t deal, std::string seed) {
  if (!proof_ || !proof_->Open || status_ != RoomStatusDealing || deal != deals_ || !IsClientSeed(seed))
    return false;
  const Player* p = GetPlayerBySitPos(seat);
  if (p == nullptr || p->IsRobot()) return false;
  auto& seeds = proof_->ClientSeeds;
  auto same =
      std::find_if(seeds.begin(), seeds.end(), [&](const DealProof::Seed& s) { return s.Seat == seat; });
  // The insert may move the whole vector, so the iterator is taken from its result. A seat that
  // sends again reuses its entry, and the later text wins.
  if (same == seeds.end()) same = seeds.insert(seeds.end(), DealProof::Seed{seat, p->Id, {}});
  // The seat may have changed hands since its first seed. DealProvably compares this id to decide
  // whether the seed still counts.
  same->User = p->Id;
  same->Text = std::move(seed);
  return true;
}

void Room::DealProvably() {
  DealProof& proof = *proof_;
  // Closed before the deck is known, so that no later seed can be added to a deal already made.
  proof.Open = false;
  // Seat order makes the joined seed independent of who sent first: "bob" from seat 4 followed by
  // "alice" from seat 0 still gives "alice:bob".
  std::sort(proof.ClientSeeds.begin(), proof.ClientSeeds.end(),
            [](const DealProof::Seed& a, const DealProof::Seed& b) { return a.Seat < b.Seat; });
  std::string joined;
  for (const DealProof::Seed& s : proof.ClientSeeds) {
    const Player* p = GetPlayerBySitPos(s.Seat);
    if (p == nullptr || p->Id != s.User) continue;  // Gone since: the seed goes with its sender.
    if (!joined.empty()) joined += ':';
    joined += s.Text;
  }
  // A copy, because the next line moves the joined text into the deck's seeds.
  proof.ClientSeed = joined;
  deck_ = ProvableDeck(DealSeeds{proof.ServerSeed, std::move(joined), id_, deals_});
}

std::optional<RoundRecord> Room::TakeRecord() {
  if (!record_) return std::nullopt;
  std::optional<RoundRecord> taken = std::move(*record_);
  record_.reset();
  return taken;
}

void Room::StartPlaying() { status_ = RoomStatusPlaying; }

void Room::MakeDealer(int32_t seat) {
  if (Player* p = playerAt(seat)) p->IsDealer = true;
}

void Room::SetCards(int32_t seat, Hand cards) {
  if (Player* p = playerAt(seat)) p->HandCards = std::move(cards);
}

// Looking changes only whether the cards were seen, never whether the player is in. A seat in Out
// matches neither test and stays as it is.
void Room::See(int32_t seat) {
  Player* p = playerAt(seat);
  if (p == nullptr) return;
  if (p->State == Play::Blind) p->State = Play::Seen;
  if (p->State == Play::PackedBlind) p->State = Play::PackedSeen;
}

// At most one of the two tests applies, since PackedBlind is not Seen. Packing twice changes
// nothing.
void Room::Pack(int32_t seat) {
  Player* p = playerAt(seat);
  if (p == nullptr) return;
  if (p->State == Play::Blind) p->State = Play::PackedBlind;
  if (p->State == Play::Seen) p->State = Play::PackedSeen;
}

int Room::MissTurn(int32_t seat) {
  Player* p = playerAt(seat);
  return p == nullptr ? 0 : ++p->MissedTurns;
}

void Room::ActedAt(int32_t seat) {
  if (Player* p = playerAt(seat)) p->MissedTurns = 0;
}

// The player stays in the list, in whatever state of play it had, until TakeStoodUp. Without a
// connection or a serial, neither Keep nor EndKeep finds the seat any more.
void Room::StandUp(int32_t seat) {
  Player* p = playerAt(seat);
  if (p == nullptr) return;
  p->StoodUp = true;
  p->Agent.reset();
  p->KeptSerial = 0;
}

std::vector<Player> Room::TakeStoodUp() {
  std::vector<Player> out;
  // Walks from the back because Unseat closes the gap: only indexes already visited shift. The
  // players therefore come out in reverse list order.
  for (size_t i = players_.size(); i-- > 0;) {
    if (players_[i]->StoodUp) out.push_back(Unseat(i));
  }
  return out;
}

void Room::SetNextRound() {
  if (players_.empty()) return;
  const int32_t current = turnSeat_;
  if (Player* p = playerAt(current)) p->HadTurn = true;
  // Sorted before the search below, since the walk takes neighbours in the list for neighbours at
  // the table.
  std::stable_sort(players_.begin(), players_.end(),
                   [](const std::unique_ptr<Player>& a, const std::unique_ptr<Player>& b) {
                     return a->SitPos < b->SitPos;
                   });
  const auto n = static_cast<int64_t>(players_.size());
  // Stays -1 when nobody sits at the turn seat, which makes the walk start at index 0, the lowest
  // seat.
  int64_t c = -1;
  for (int64_t i = 0; i < n; ++i) {
    if (players_[static_cast<size_t>(i)]->SitPos == current) {
      c = i;
      break;
    }
  }
  // The players after the current one come first, wrapping round; the current player is examined last and
  // keeps the turn when everyone else has packed.
  int64_t k = 0;
  for (int64_t i = 0; i < n; ++i) {
    // With seats 0, 2, 3, 4, seat 4 packed and the turn at 3, c is 2: k is first 3, the packed
    // seat, then 4 % 4 = 0, and seat 0 gets the turn.
    k = (c + i + 1) % n;
    if (!players_[static_cast<size_t>(k)]->IsPacked()) break;
  }
  turnSeat_ = players_[static_cast<size_t>(k)]->SitPos;
}

void Room::AddPlayerOpt(const ReqRound& msg) {
  raiseRound();
  appendHistory(msg);
}

void Room::appendHistory(const ReqRound& msg) {
  history_.Append(msg);
  // Entries older than what the smallest possible snapshot could carry can never be sent again.
  const size_t budget = conf::MaxMsgLen - conf::LenMsgLen;
  size_t used = 0;
  size_t keep = 0;
  // Runs from the newest entry back and stops at the first that no longer fits, so what stays is
  // an unbroken run of the latest messages.
  for (size_t i = history_.size(); i > 0; --i) {
    used += minWireSize(history_, i - 1);
    if (used > budget) break;
    ++keep;
  }
  history_.DropOldest(history_.size() - keep);
}

// A pot that wrapped round would pay its winner a negative or tiny amount: it stops at the 32-bit bounds.
void Room::AddBet(int32_t bet) {
  // Two 32-bit values cannot overflow the 64-bit sum, so the clamp sees the true total: 2147483646
  // + 100000000 becomes 2147483647.
  pot_ = static_cast<int32_t>(std::clamp<int64_t>(int64_t{pot_} + bet, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

void Room::NewRound() {
  status_ = RoomStatusWaiting;
  for (auto& p : players_) {
    // This also brings in a person who sat the last round out, as Out becomes Blind like every
    // other state.
    p->State = Play::Blind;
    p->IsDealer = false;
    p->HadTurn = false;
    p->HandCards.clear();
  }
  raiseRound();
  ReqRound marker;
  marker.set_round(round_);
  // Appended directly, since AddPlayerOpt would raise the counter a second time. The marker
  // carries the number raised just above.
  appendHistory(marker);
  pot_ = 0;
  turnSeat_ = 0;
}

std::string GetNickname(const Player& p) { return p.UserData ? p.UserData->Nickname : std::string(); }
std::string GetAvatar(const Player& p) { return p.UserData ? p.UserData->Head_Image : std::string(); }

}  // namespace room
