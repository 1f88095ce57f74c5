// What one entry of the table logic did that others see: the messages to send, each with its receiver, and
// the steps handed to other shards, in the order the logic produced them. The table logic only records
// them (GameGuard::Send, Game::Forward); when the entry ends, the game carries them out in that order, still
// under the game lock, so that what a connection receives keeps the order of the entries that produced it
// and a step on another shard sees everything the entry sent.
//
// Thread safety: none of its own; owned by a Game and used by the holder of its game lock.
#pragma once

#include <google/protobuf/message.h>

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/agent.h"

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
  // Records a step to hand over once the messages are sent.
  void Then(std::function<void()> handOver) { handOvers_.push_back(std::move(handOver)); }

  [[nodiscard]] const std::vector<Message>& Messages() const { return messages_; }
  // Sends every message in order, then hands the steps over, and forgets them all.
  void CarryOut();

 private:
  std::vector<Message> messages_;
  std::vector<std::function<void()>> handOvers_;
};

}  // namespace teen
