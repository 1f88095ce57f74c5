// Unpacking the argument list of a call: a message handler receives (message, agent), a connection notice
// ("NewAgent", "CloseAgent") receives (agent). Used by the modules' registration functions.
//
// A list of the wrong shape or type throws, which the module's run loop logs as the handler's failure; only
// the server's own code builds these lists, never a client.
#pragma once

#include <any>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/agent.h"
#include "platform/call_server.h"

namespace msg {

inline platform::AgentPtr agentAt(const platform::Args& args, size_t i) {
  platform::AgentPtr agent = std::any_cast<const platform::AgentPtr&>(args[i]);
  if (agent == nullptr) throw std::invalid_argument("call without an agent");
  return agent;
}

template <typename M>
struct MessageArgs {
  std::shared_ptr<M> message;
  platform::AgentPtr agent;
};

template <typename M>
MessageArgs<M> UnpackMessageArgs(const platform::Args& args) {
  if (args.size() != 2) throw std::invalid_argument("message handler needs (message, agent)");
  auto message =
      std::dynamic_pointer_cast<M>(std::any_cast<const std::shared_ptr<google::protobuf::Message>&>(args[0]));
  if (message == nullptr)
    throw std::invalid_argument("message handler for " + platform::KeyOf<M>() + " got another type");
  return {std::move(message), agentAt(args, 1)};
}

inline platform::AgentPtr UnpackAgentArg(const platform::Args& args) {
  if (args.size() != 1) throw std::invalid_argument("connection notice needs (agent)");
  return agentAt(args, 0);
}

}  // namespace msg
