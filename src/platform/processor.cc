/*
 * Turns protobuf messages into id-prefixed bytes and back, and passes decoded ones to the call
 * server recorded for their type. A type's id is its index in the prototype table, so decoding is
 * an array lookup and encoding a map lookup by descriptor. Routing either dispatches at once or,
 * while the agent is held, queues on the agent itself; the processor's own tables stay unchanged.
 * Types are registered before their routes are set.
 */
#include "platform/processor.h"

#include <limits>

#include "platform/logger.h"

namespace platform {

// Both ends must agree on the registration order, since it fixes the ids on the wire. Only the
// prototype's address is kept, so it must outlive the processor.
uint16_t Processor::Register(const google::protobuf::Message& prototype) {
  const auto* type = prototype.GetDescriptor();
  if (ids_.count(type) != 0) log::Fatal("message {} is already registered", type->full_name());
  // The last id handed out is 65534, so the cast below never wraps.
  if (types_.size() >= std::numeric_limits<uint16_t>::max())
    log::Fatal("too many protobuf messages (max = 65535)");
  auto id = static_cast<uint16_t>(types_.size());
  types_.push_back(&prototype);
  ids_.emplace(type, id);
  return id;
}

void Processor::SetRoute(const google::protobuf::Descriptor* type, CallServer* server) {
  if (ids_.count(type) == 0) log::Fatal("message {} not registered", type->full_name());
  routes_[type] = server;
}

Result<std::shared_ptr<google::protobuf::Message>> Processor::Decode(std::span<const uint8_t> data) const {
  if (data.size() < kMsgIdWidth) return Fail("protobuf data too short");
  // Bytes 0x01 0x02 give 1 * 256 + 2 = 258.
  const unsigned id = (unsigned{data[0]} << 8) | unsigned{data[1]};
  if (id >= types_.size()) return Fail(fmt::format("message id {} not registered", id));
  std::shared_ptr<google::protobuf::Message> message(types_[id]->New());
  const auto body = data.subspan(kMsgIdWidth);
  if (!message->ParseFromArray(body.data(), static_cast<int>(body.size())))
    return Fail(fmt::format("proto: cannot parse invalid wire-format data for {}", message->GetTypeName()));
  return message;
}

Status Processor::Encode(const google::protobuf::Message& message, std::string* out) const {
  auto it = ids_.find(message.GetDescriptor());
  if (it == ids_.end()) return Fail(fmt::format("message {} not registered", message.GetTypeName()));
  // `out` may already hold earlier bytes; a failed encode cuts back to this length, removing the
  // id and any partial body.
  const size_t start = out->size();
  out->push_back(static_cast<char>(it->second >> 8));
  out->push_back(static_cast<char>(it->second & 0xff));
  if (!message.AppendToString(out)) {
    out->resize(start);
    return Fail(fmt::format("proto: cannot encode {}", message.GetTypeName()));
  }
  return {};
}

void Processor::Route(std::shared_ptr<google::protobuf::Message> message, const AgentPtr& agent) const {
  if (!agent->holding_) return routeNow(std::move(message), agent);
  // With 64 messages waiting, the 65th closes the agent and is dropped.
  if (agent->held_.size() >= MaxHeldMessages) {
    log::Debug("{} sent more than {} messages while held, closing", *agent, MaxHeldMessages);
    agent->Close();
    return;
  }
  agent->held_.push_back(std::move(message));
}

void Processor::Hold(Agent& agent) const { agent.holding_ = true; }

void Processor::Release(const AgentPtr& agent) const {
  agent->holding_ = false;
  // The flag is read again each round because a handler run by routeNow may call Hold; the rest
  // then stay queued.
  while (!agent->holding_ && !agent->held_.empty()) {
    // Taken off the queue before routing, so the handler sees only the messages still waiting.
    std::shared_ptr<google::protobuf::Message> next = std::move(agent->held_.front());
    agent->held_.erase(agent->held_.begin());
    routeNow(std::move(next), agent);
  }
}

void Processor::routeNow(std::shared_ptr<google::protobuf::Message> message, const AgentPtr& agent) const {
  auto it = routes_.find(message->GetDescriptor());
  if (it == routes_.end() || it->second == nullptr) return;
  // The name belongs to the descriptor, not the message, so the reference outlives the move below.
  const std::string& key = message->GetDescriptor()->full_name();
  // A type without a handler, or a module that has stopped, drops the message as a post would.
  (void)it->second->Dispatch(key, Args{std::move(message), agent});
}

}  // namespace platform
