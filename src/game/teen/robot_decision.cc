#include "game/teen/robot_decision.h"

#include <chrono>
#include <variant>

#include "game/teen/cards.h"
#include "game/teen/game_config.h"
#include "game/teen/robot_strategy.h"
#include "game/teen/standard_turn.h"
#include "game/teen/turn.h"
#include "platform/logger.h"
#include "platform/random.h"

namespace teen {

namespace {

using namespace std::chrono_literals;

constexpr platform::Duration kSeeDelay = 1s;
constexpr uint64_t kChaalDelaySpread = 5;  // The chaal follows the see step after 1 to 5 s.
constexpr platform::Duration kAnswerDelayMin = 2s;
constexpr uint64_t kAnswerDelaySpread = 5;  // A side-show answer comes 2 to 6 s after the request.
constexpr uint64_t kDrawSteps = 1000;       // Chances are drawn in steps of a thousandth.

PlayerOpt robotMove(PlayerOptType type) {
  PlayerOpt opt;
  opt.set_opt_type(type);
  return opt;
}

double draw(GameGuard& g) { return static_cast<double>(g.game().Rng(g).Uniform(kDrawSteps)) / kDrawSteps; }

double strengthOf(const room::Player& p) { return HandStrength(rankStandard(p.HandCards)); }

// The robot's move at a standard table, judged like any other: a move the rules would refuse becomes a pack.
PlayerOpt standardMove(GameGuard& g, room::Room& room, const room::Player& robot) {
  const TableState table = tableStateOf(g, room);
  RobotView view;
  view.Strength = strengthOf(robot);
  view.Seen = robot.IsSeen;
  view.Stake = room.Stake;
  view.Boot = getAnte(g.game().Config(), room.ConfId);
  view.Amounts = AmountsAt(table.Stake, table.ChaalLimmit);
  for (const SeatState& s : table.Seats) view.PlayersIn += s.In ? 1 : 0;
  view.SideShowOpen = std::holds_alternative<Accepted>(JudgeAction(table, robot.SitPos, OPT_SITESHOW, 0));
  const double packDraw = draw(g);
  const RobotMove move = ChooseRobotMove(view, packDraw, draw(g));
  PlayerOpt opt = robotMove(move.Type);
  opt.set_bet_amount(static_cast<int32_t>(move.Amount));
  if (std::holds_alternative<Refused>(JudgeAction(table, robot.SitPos, move.Type, move.Amount))) {
    platform::log::Error("robot move {} of {} refused at room {}: it packs", static_cast<int>(move.Type),
                         move.Amount, room.Id);
    opt = robotMove(OPT_PACKED);
  }
  return opt;
}

}  // namespace

// The selection itself is a table step: it runs, and logs, even when the round is decided meanwhile; the
// see and the chaal are steps of the turn chain the notice belongs to, so a move whose round has ended
// (decided, or a new round begun) or whose turn has been announced again since (an action out of turn) is
// never made. Robots leave only when a new round begins, so the robot is still at its seat when its move
// runs. A turn announced while the round is still being dealt (a client may act out of turn) is played like
// any other.
void robotOpt(GameGuard& g, room::Room& room, int32_t sitPos, PlayerOptType optType) {
  if (optType != OPT_SELECT) return;
  g.game().After(g, platform::Duration::zero(), room.shared_from_this(),
                 [sitPos, chain = room.Timers.Chain()](GameGuard& g2, room::Room& r) {
                   robotSelect(g2, r, sitPos, chain);
                 });
}

void robotSelect(GameGuard& g, room::Room& room, int32_t sitPos, room::TableTimers::ChainId chain) {
  platform::log::Debug("robotSelect, sitPos: {}", sitPos);
  g.game().AfterInChain(g, kSeeDelay, room.shared_from_this(), chain,
                        [sitPos, chain](GameGuard& g2, room::Room& r) {
                          if (g2.game().Rng(g2).Uniform(2) == 0) {
                            const bool isSeen = r.GetPlayerBySitPos(sitPos)->IsSeen;
                            platform::log::Debug("isSeen: {}", isSeen);
                            if (!isSeen) recvPlayerOptAction(g2, r, sitPos, robotMove(OPT_SEEN));
                          }
                          platform::log::Debug("robotChaal, sitPos: {}", sitPos);
                          robotChaal(g2, r, sitPos, chain);
                        });
}

void robotChaal(GameGuard& g, room::Room& room, int32_t sitPos, room::TableTimers::ChainId chain) {
  const auto extra = static_cast<int64_t>(g.game().Rng(g).Uniform(kChaalDelaySpread));
  g.game().AfterInChain(g, std::chrono::seconds(extra + 1), room.shared_from_this(), chain,
                        [sitPos](GameGuard& g2, room::Room& r) {
                          if (r.StandardRules) {
                            if (const room::Player* robot = r.GetPlayerBySitPos(sitPos)) {
                              recvPlayerOptAction(g2, r, sitPos, standardMove(g2, r, *robot));
                            }
                            return;
                          }
                          PlayerOpt chaalMove = robotMove(OPT_CHAAL);
                          chaalMove.set_bet_amount(RobotChaalBet);
                          recvPlayerOptAction(g2, r, sitPos, chaalMove);
                        });
}

void robotAnswerSideShow(GameGuard& g, room::Room& room, int32_t sitPos) {
  const auto extra = static_cast<int64_t>(g.game().Rng(g).Uniform(kAnswerDelaySpread));
  g.game().After(
      g, kAnswerDelayMin + std::chrono::seconds(extra), room.shared_from_this(),
      [sitPos](GameGuard& g2, room::Room& r) {
        const room::Player* robot = r.GetPlayerBySitPos(sitPos);
        if (robot == nullptr) return;
        const bool accept = RobotAcceptsSideShow(strengthOf(*robot), draw(g2));
        recvPlayerOptAction(g2, r, sitPos, robotMove(accept ? OPT_AGREESITESHOW : OPT_REFUSESITESHOW));
      },
      room::TimerPhase::Round);
}

}  // namespace teen
