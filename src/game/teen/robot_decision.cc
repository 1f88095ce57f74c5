#include "game/teen/robot_decision.h"

#include <chrono>

#include "game/teen/turn.h"
#include "platform/logger.h"
#include "platform/random.h"

namespace teen {

namespace {

using namespace std::chrono_literals;

constexpr platform::Duration kSeeDelay = 1s;
constexpr uint64_t kChaalDelaySpread = 5;  // The chaal follows the see step after 1 to 5 s.

PlayerOpt robotMove(PlayerOptType type) {
  PlayerOpt opt;
  opt.set_opt_type(type);
  return opt;
}

}  // namespace

// The selection itself is a table step: it runs, and logs, even when the round is decided meanwhile; the
// see and the chaal are round steps, so a move whose round has ended (decided, or a new round begun) is
// never made. Robots leave only when a new round begins, so the robot is still at its seat when its move
// runs. A turn announced while the round is still being dealt (a client may act out of turn) is played like
// any other.
void robotOpt(GameGuard& g, room::Room& room, int32_t sitPos, PlayerOptType optType) {
  if (optType != OPT_SELECT) return;
  g.game().After(g, platform::Duration::zero(), room.shared_from_this(),
                 [sitPos](GameGuard& g2, room::Room& r) { robotSelect(g2, r, sitPos); });
}

void robotSelect(GameGuard& g, room::Room& room, int32_t sitPos) {
  platform::log::Debug("robotSelect, sitPos: {}", sitPos);
  g.game().After(
      g, kSeeDelay, room.shared_from_this(),
      [sitPos](GameGuard& g2, room::Room& r) {
        if (g2.game().Rng(g2).Uniform(2) == 0) {
          const bool isSeen = r.GetPlayerBySitPos(sitPos)->IsSeen;
          platform::log::Debug("isSeen: {}", isSeen);
          if (!isSeen) recvPlayerOptAction(g2, r, sitPos, robotMove(OPT_SEEN));
        }
        platform::log::Debug("robotChaal, sitPos: {}", sitPos);
        robotChaal(g2, r, sitPos);
      },
      room::TimerPhase::Round);
}

void robotChaal(GameGuard& g, room::Room& room, int32_t sitPos) {
  const auto extra = static_cast<int64_t>(g.game().Rng(g).Uniform(kChaalDelaySpread));
  g.game().After(
      g, std::chrono::seconds(extra + 1), room.shared_from_this(),
      [sitPos](GameGuard& g2, room::Room& r) {
        PlayerOpt chaalMove = robotMove(OPT_CHAAL);
        chaalMove.set_bet_amount(RobotChaalBet);
        recvPlayerOptAction(g2, r, sitPos, chaalMove);
      },
      room::TimerPhase::Round);
}

}  // namespace teen
