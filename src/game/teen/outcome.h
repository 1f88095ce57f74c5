// What one entry of the table logic did that others see: its log lines, the changes of points for the store,
// the messages to send, each with its receiver, and the steps handed to other shards, in the order the logic
// produced them. The table logic only records them (GameGuard::Debug and its kin, GameGuard::Store,
// GameGuard::Send, Game::Forward); when the entry ends, the game carries them out, still under the game lock:
// the log lines first, as the entry wrote them, then the changes, so that no client
// hears of points that are not queued to the store, then the messages, so that what a connection receives
// keeps the order of the entries that produced it, then the hand-overs, so that a step on another shard
// sees everything the entry sent. The steps the entry armed or cancelled go to the scheduler right after
// (Game keeps them: they name its tables' timers).
//
// Thread safety: none of its own; owned by a Game and used by the holder of its game lock.
#pragma once

#include <google/protobuf/message.h>

#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/agent.h"
#include "platform/logger.h"
#include "user/user_data.h"

namespace teen {

class Outcome {
 public:
  struct Message {
    platform::AgentPtr to;
    std::unique_ptr<const google::protobuf::Message> body;
  };

  // Records `body` for `to`; a player without a connection (null) receives nothing.
  template <typename M>
  void Send(const platform::AgentPtr& to, M body) {
    static_assert(std::is_base_of_v<google::protobuf::Message, M>);
    if (to) messages_.push_back(Message{to, std::make_unique<const M>(std::move(body))});
  }
  // Records a log line (one that passed the level gate).
  void Log(platform::log::Level level, std::string line) { lines_.push_back({level, std::move(line)}); }
  // Records a change of points for its store.
  void Store(user::StoreChange change) { changes_.push_back(std::move(change)); }
  // Records a step to hand over once the messages are sent.
  void Then(std::function<void()> handOver) { handOvers_.push_back(std::move(handOver)); }

  [[nodiscard]] const std::vector<Message>& Messages() const { return messages_; }
  [[nodiscard]] const std::vector<user::StoreChange>& Changes() const { return changes_; }
  // Writes the lines, queues the changes, sends every message in order, then hands the steps over, and
  // forgets them all.
  void CarryOut();

 private:
  struct Line {
    platform::log::Level level;
    std::string text;
  };
  std::vector<Line> lines_;
  std::vector<user::StoreChange> changes_;
  std::vector<Message> messages_;
  std::vector<std::function<void()>> handOvers_;
};

}  // namespace teen
