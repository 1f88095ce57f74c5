// The handle of one client connection, used by every module to send to a client, close its connection and
// find the user bound to it. Agents compare by identity (the same object).
//
// Thread safety: every operation is safe to call from any thread; Send and Close never block.
#pragma once

#include <fmt/format.h>
#include <google/protobuf/message.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/log_limiter.h"

namespace platform {

// What an agent's user-data slot holds (the user record after login).
class AgentData {
 public:
  virtual ~AgentData() = default;
};

// Why a connection closed, as the operator's figures count it.
enum class CloseReason : uint8_t {
  Normal,        // The client left, the server closed it, or a session ended before it was admitted.
  TooMany,       // Refused: the listener held its most connections.
  QueueFull,     // Its outgoing queue was full: the client did not read.
  FrameTooLong,  // It sent a message longer than the limit.
  LoginTimeout,  // It did not log in in time.
  WriteStalled,  // A write to it made no progress for the stall time: the client stopped reading.
};
inline constexpr size_t kCloseReasonCount = 6;
// "normal", "too_many", "queue_full", "frame_too_long", "login_timeout", "write_stalled".
[[nodiscard]] const char* CloseReasonName(CloseReason reason);

class Agent {
 public:
  // `shard`: the shard that owns the connection and everything bound to it.
  explicit Agent(size_t shard = 0);
  virtual ~Agent() = default;
  Agent(const Agent&) = delete;
  Agent& operator=(const Agent&) = delete;

  // Encodes the message and queues it; failures are logged, a closing connection drops it silently.
  virtual void Send(const google::protobuf::Message& message) = 0;
  // Graceful close: what is queued is written first, then the connection closes.
  virtual void Close() = 0;
  // Closes at once, dropping whatever is queued.
  virtual void Destroy() = 0;
  // Close, recording why for the figures (the first reason recorded wins).
  virtual void CloseFor(CloseReason reason);
  [[nodiscard]] virtual std::string RemoteAddr() const = 0;
  // True once the connection has begun closing (a closed connection never reopens).
  [[nodiscard]] virtual bool IsClosed() const = 0;

  // The user-data slot, read and replaced as a whole.
  [[nodiscard]] std::shared_ptr<AgentData> UserData() const;
  void SetUserData(std::shared_ptr<AgentData> data);

  // The flood guard of the lines this connection's messages cause; what it held back and has not yet
  // reported is written when the agent is gone.
  [[nodiscard]] log::LineLimiter& LogLimiter() { return logLimiter_; }

  // A short stable identity for logs.
  [[nodiscard]] uint64_t Serial() const { return serial_; }
  [[nodiscard]] size_t Shard() const { return shard_; }

 private:
  friend class Processor;  // Holds and releases the connection's messages (Processor::Hold).

  const uint64_t serial_;
  const size_t shard_;

  // Owned by the connection's shard: set while a handler holds the connection's later messages, which wait
  // here in arrival order.
  bool holding_ = false;
  // A vector allocates nothing until a message is held (at most MaxHeldMessages are).
  std::vector<std::shared_ptr<google::protobuf::Message>> held_;

  mutable std::mutex slotMu_;
  std::shared_ptr<AgentData> slot_;  // Guarded by slotMu_.
  log::LineLimiter logLimiter_;
};

using AgentPtr = std::shared_ptr<Agent>;

}  // namespace platform

// An agent prints as "agent#<serial>(<remote address>)".
template <>
struct fmt::formatter<platform::Agent> : fmt::formatter<std::string_view> {
  template <typename FormatContext>
  auto format(const platform::Agent& a, FormatContext& ctx) const {
    return fmt::format_to(ctx.out(), "agent#{}({})", a.Serial(), a.RemoteAddr());
  }
};
