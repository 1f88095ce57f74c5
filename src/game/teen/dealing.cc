#include "game/teen/dealing.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "game/teen/broadcast.h"
#include "game/teen/cards.h"
#include "game/teen/game_config.h"
#include "game/teen/standard_turn.h"
#include "game/teen/turn.h"
#include "platform/logger.h"
#include "platform/random.h"

namespace teen {

namespace {

using namespace std::chrono_literals;

constexpr platform::Duration kBootDelay = 300ms;
constexpr platform::Duration kHandsDelay = 2s;
constexpr platform::Duration kDealNoticeGap = 300ms;
constexpr platform::Duration kFirstTurnAfterHands = 3s;
constexpr platform::Duration kDealAfterNextRound = 2s;
constexpr int kCardsPerHand = 3;

// The dealer of the coming round. When the population step has just removed the robot made dealer, nobody is
// marked: the seated player with the lowest seat then deals, so that every round has a first turn.
room::Player* dealerOf(room::Room& room) {
  if (room::Player* dealer = room.GetDealerPlayer()) return dealer;
  room::Player* lowest = nullptr;
  for (auto& p : room.Players) {
    if (lowest == nullptr || p->SitPos < lowest->SitPos) lowest = p.get();
  }
  if (lowest != nullptr) {
    lowest->IsDealer = true;
    platform::log::Debug("Dealer left the table, setting player {} at seat {} as dealer", lowest->Id,
                         lowest->SitPos);
  }
  return lowest;
}

// Step B: the hands, then the deal notices three times round the table, then the first turn. The order is
// the seats fixed at step A; a seat left since then still takes its three cards off the deck.
void dealHands(GameGuard& g, room::Room& room, const std::vector<int32_t>& order, int32_t dealerSitPos) {
  for (int32_t sitPos : order) {
    room::Hand hand = getThreeCards(room);
    if (room::Player* p = room.GetPlayerBySitPos(sitPos)) {
      p->HandCards = std::move(hand);
      p->WaitCard = false;
    }
  }
  const int n = static_cast<int>(order.size());
  for (int index = 0; index < kCardsPerHand; ++index) {
    for (int i = 0; i < n; ++i) {
      const int32_t sitPos = order[static_cast<size_t>(i)];
      g.game().After(
          g, kDealNoticeGap * (index * n + i), room.shared_from_this(),
          [sitPos, index](GameGuard& g2, room::Room& r) { notifyPlayerDealCard(g2, r, sitPos, index); });
    }
  }
  // Armed after the notices: the notice due at the same instant goes out first. The first turn begins the
  // round's turn chain (a notice scheduled since, by an action out of turn, replaces it); the end of the
  // dealing is a round step right after it. A round decided while it was being dealt (the connected player
  // packed) gets neither, and as only that step ends the dealing, the round is still being dealt when the
  // first turn is announced.
  g.game().AfterInChain(
      g, kFirstTurnAfterHands, room.shared_from_this(), g.game().NewTurnChain(g, room),
      [dealerSitPos](GameGuard& g2, room::Room& r) { notifyPlayerAction(g2, r, dealerSitPos, OPT_SELECT); });
  g.game().After(
      g, kFirstTurnAfterHands, room.shared_from_this(),
      [](GameGuard&, room::Room& r) { r.Status = room::RoomStatusPlaying; }, room::TimerPhase::Round);
}

}  // namespace

void initCardDeck(room::Room& room) { room.CardDeck = orderedDeck(); }

void shuffleCardDeck(room::Room& room, platform::Random& random) {
  auto& deck = room.CardDeck;
  for (size_t i = deck.size(); i > 1; --i) {
    const size_t j = static_cast<size_t>(random.Uniform(i));
    std::swap(deck[i - 1], deck[j]);
  }
}

room::Hand getThreeCards(room::Room& room) {
  auto& deck = room.CardDeck;
  const auto take = static_cast<std::ptrdiff_t>(std::min<size_t>(kCardsPerHand, deck.size()));
  room::Hand hand(deck.begin(), deck.begin() + take);
  deck.erase(deck.begin(), deck.begin() + take);
  return hand;
}

void startDealCard(GameGuard& g, room::Room& room) {
  initCardDeck(room);
  shuffleCardDeck(room, g.game().Rng(g));
  platform::log::Debug("r.Status: {}", room.Status);
  if (room.Status != room::RoomStatusWaiting) return;
  room::Player* dealer = dealerOf(room);
  if (dealer == nullptr) return;  // Nobody seated: no round to deal.
  room.Status = room::RoomStatusDealing;
  room.RoundSitPos = dealer->SitPos;

  std::vector<int32_t> order;
  for (room::Player* p : room.GetPlayersBySitPos(dealer->SitPos)) order.push_back(p->SitPos);

  const int32_t boot = getAnte(g.game().Config(), room.ConfId);
  for (int32_t sitPos : order) {
    g.game().After(g, kBootDelay, room.shared_from_this(),
                   [sitPos, boot](GameGuard& g2, room::Room& r) { ante(g2, r, sitPos, boot); });
  }
  g.game().After(g, kHandsDelay, room.shared_from_this(),
                 [order, dealerSitPos = dealer->SitPos](GameGuard& g2, room::Room& r) {
                   dealHands(g2, r, order, dealerSitPos);
                 });
}

void ante(GameGuard& g, room::Room& room, int32_t sitPos, int32_t betAmount) {
  room::Player* p = room.GetPlayerBySitPos(sitPos);
  if (p == nullptr) return;
  if (room.StandardRules && !payBoot(g, room, *p, betAmount)) return;
  room.AddBet(betAmount);
  SendRoundMsgToAll(g, room, newRoundMsg(room, sitPos, p->Id, OPT_ANTE));
  if (!p->IsRobot) sendPlayerPoints(g, room, *p);
  scheduleRoomBet(g, room);
}

void notifyPlayerDealCard(GameGuard& g, room::Room& room, int32_t sitPos, int32_t index) {
  ReqDealCard msg;
  msg.set_sitpos(sitPos);
  msg.set_index(index);
  sendToPlayers(g, room, std::move(msg));
}

void setNextDealer(GameGuard&, room::Room& room, int32_t) {
  if (room.Players.empty()) return;
  room::Player& first = *room.Players.front();
  first.IsDealer = true;
  platform::log::Debug("No dealer found, setting player {} as dealer", first.Id);
}

void startNextRound(GameGuard& g, room::Room& room) {
  room.Status = room::RoomStatusWaiting;
  for (auto& p : room.Players) {
    p->IsSeen = false;
    p->IsPacked = false;
    p->IsShow = false;
    p->IsDealer = false;
    p->CanShow = false;
    p->HandCards.clear();
  }
  room.RaiseRound();
  g.game().OpenRound(g, room);
  // The marker of a new round is kept but not sent, and counts no step of its own.
  ReqRound marker;
  marker.set_round(room.Round);
  room.AppendHistory(marker);
  room.GameRound.TotalBet = 0;
  room.RoundSitPos = 0;
  if (room.StandardRules) openStandardRound(g, room);
  setNextDealer(g, room, -1);
  platform::log::Debug("Starting round {} for room {}", room.Round, room.Id);
  sendCurrentRoundInfo(g, room);
  // The dump, then dealing as an entry of its own.
  g.game().After(g, kDealAfterNextRound, room.shared_from_this(), [](GameGuard& g2, room::Room& r) {
    printPlayersInfo(g2, r);
    g2.game().After(g2, platform::Duration::zero(), r.shared_from_this(),
                    [](GameGuard& g3, room::Room& r3) { startDealCard(g3, r3); });
  });
}

}  // namespace teen
