// The message processor: gives each registered protobuf message type a 16-bit id by registration order,
// decodes "id (2 bytes, most significant first) + body" into a new message of that type, encodes messages the
// same way, and routes decoded messages to the call server of the module that receives their type.
//
// Thread safety: Register and SetRoute run at start-up; afterwards the tables are only read, and Decode,
// Encode and Route are safe to call from any thread.
#pragma once

#include <google/protobuf/message.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/agent.h"
#include "platform/call_server.h"
#include "platform/status.h"

namespace platform {

// The most messages a held connection may send before it is closed.
inline constexpr size_t MaxHeldMessages = 64;
// The bytes of the id in front of every encoded message.
inline constexpr size_t kMsgIdWidth = 2;

class Processor {
 public:
  // Appends the type to the id table and returns its id. Registering a type twice, or more than 65535
  // types, is a fatal start-up failure.
  uint16_t Register(const google::protobuf::Message& prototype);
  // Records the module that receives the type; the type must be registered (fatal otherwise).
  void SetRoute(const google::protobuf::Descriptor* type, CallServer* server);

  // Decodes one message (id and body), never null. The failures: "protobuf data too short", "message id N
  // not registered", or the codec's error.
  [[nodiscard]] Result<std::shared_ptr<google::protobuf::Message>> Decode(
      std::span<const uint8_t> data) const;
  // Appends the 2-byte id and the body to `out`. The failures ("message T not registered" or the codec's
  // error) leave `out` as it was.
  [[nodiscard]] Status Encode(const google::protobuf::Message& message, std::string* out) const;
  // Hands (message, agent) to the module recorded for the message's type, keyed by the type, on the calling
  // thread (the connection's shard); does nothing for a type without a route.
  // While the agent is held, its messages wait in arrival order instead.
  void Route(std::shared_ptr<google::protobuf::Message> message, const AgentPtr& agent) const;
  // Holds the agent's later messages until Release: a handler that finishes its work later (a login that
  // waits for a read) keeps the connection's next messages behind it. A connection that sends more than
  // MaxHeldMessages meanwhile is closed and the surplus dropped. REQUIRES: on the connection's shard.
  void Hold(Agent& agent) const;
  // Routes the held messages in order, until one of them holds the agent again. REQUIRES: on the
  // connection's shard.
  void Release(const AgentPtr& agent) const;

  [[nodiscard]] size_t Count() const { return types_.size(); }
  [[nodiscard]] bool Registered(const google::protobuf::Descriptor* type) const {
    return ids_.count(type) != 0;
  }
  [[nodiscard]] const google::protobuf::Descriptor* TypeAt(uint16_t id) const {
    return types_[id]->GetDescriptor();
  }

 private:
  std::vector<const google::protobuf::Message*> types_;  // Prototypes by id; each New() is the factory.
  std::unordered_map<const google::protobuf::Descriptor*, uint16_t> ids_;
  std::unordered_map<const google::protobuf::Descriptor*, CallServer*> routes_;

  void routeNow(std::shared_ptr<google::protobuf::Message> message, const AgentPtr& agent) const;
};

}  // namespace platform
