// The steps a table has armed, filed by the phase of the table they belong to, so that the table logic
// cancels a phase's steps when the phase ends instead of every step checking, when it runs, whether it is
// still wanted. Only the bookkeeping lives here: the ids are those of the scheduler that armed the steps
// (teen::Game arms them and cancels what Close and TakeTurn hand back).
//
// Thread safety: none of its own; a table's timers are used inside the table's entries (the game lock).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace room {

enum class TimerPhase : uint8_t {
  // A seat's turn time-out: it ends when that seat's player acts, leaves or is given a new time-out.
  Turn,
  // The table's turn chain: the pending turn notice and the robot's moves that the notice before it set
  // off. A part of the round (closed, and its steps cancelled, with it); it ends, and the next one begins,
  // each time a turn notice is scheduled, so that a table never runs two chains at once.
  Chain,
  // The round being played: it ends when the round is decided and again when the next round begins; steps
  // offered between the decision and the next round are not armed at all.
  Round,
  // The table's life: it ends when the table is retired, and with it every other phase for good.
  Table,
};

class TableTimers {
 public:
  using TimerId = uint64_t;
  using ChainId = uint64_t;
  // The id of a step filed by an entry that has not ended yet: the scheduler arms it when the entry ends.
  static constexpr TimerId Unarmed = 0;

  // True while steps of `phase` may be armed.
  [[nodiscard]] bool IsOpen(TimerPhase phase) const;
  // The turn chain now running; a Chain step is armed only for it.
  [[nodiscard]] ChainId Chain() const { return chain_; }
  // Ends the turn chain and begins the next: the chain's steps are forgotten and their ids returned for
  // cancelling.
  [[nodiscard]] std::vector<TimerId> NewChain();
  // A key for a step about to be armed; the step hands it to Take when it runs.
  uint64_t Reserve() {
    const uint64_t key = nextKey_;
    nextKey_ = (nextKey_ + 1) & kKeyMask;
    return key;
  }
  // Files the armed step. A Turn step names its player and seat.
  void File(uint64_t key, TimerPhase phase, TimerId id, int32_t seat = -1, std::string playerId = {});
  // Where the scheduler's id of the step filed under `key` goes once it is armed; null when the step is no
  // longer filed (its phase ended before the entry that filed it did: it is not to be armed).
  [[nodiscard]] TimerId* IdSlot(uint64_t key);
  // The step with this key is running: true, and it is forgotten, when it was still filed (false when its
  // phase was closed while it was on its way).
  bool Take(uint64_t key);
  // Ends `phase`: its steps are forgotten and their ids returned for cancelling. Round (with the turn chain)
  // stays closed until OpenRound; Table closes every phase for good and returns every step.
  [[nodiscard]] std::vector<TimerId> Close(TimerPhase phase);
  // Begins the next round: what is left of the previous one (its turn chain too) is returned for
  // cancelling.
  [[nodiscard]] std::vector<TimerId> OpenRound();
  // The turn time-out of the player at the seat, forgotten, if one is filed.
  [[nodiscard]] std::vector<TimerId> TakeTurn(int32_t seat, const std::string& playerId);
  // Steps filed under `phase`.
  [[nodiscard]] size_t Armed(TimerPhase phase) const;
  [[nodiscard]] size_t Armed() const { return steps_.size(); }

 private:
  static constexpr uint64_t kKeyMask = (uint64_t{1} << 40) - 1;  // Keys wrap at 40 bits: in millennia.
  // 24 bytes: a table keeps room for the most steps it has had armed at once.
  struct Step {
    TimerId id;
    std::unique_ptr<const std::string> playerId;  // A Turn step's player; null for the other phases.
    uint64_t key : 40;
    int64_t seat : 16;
    TimerPhase phase : 8;
  };
  static_assert(sizeof(Step) == 24);
  static bool isOfRound(const Step& s);
  template <typename Pred>
  std::vector<TimerId> takeIf(Pred pred);

  // A table has a few dozen steps at most, so a flat list beats any index.
  std::vector<Step> steps_;
  uint64_t nextKey_ = 1;
  ChainId chain_ = 1;
  bool roundOpen_ = true;
  bool tableOpen_ = true;
};

}  // namespace room
