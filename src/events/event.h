// Game events: the Teen Patti requests that the hall and game modules queue for the one dispatcher.
//
// Thread safety: EventChan is safe for several producers and one consumer.
#pragma once

#include <google/protobuf/message.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/agent.h"

namespace events {

enum EventType : int {
  EventTeenPattiGameInfo = 0,
  EventGetTeenPattiRoomId = 1,
  EventJoinTeenPattiRoom = 2,
  EventLeaveTeenPattiRoom = 3,
  EventTeenPattiPlayerOptAction = 4,
};

struct Event {
  EventType Type;
  std::shared_ptr<google::protobuf::Message> Data;  // The client's message itself, handed over.
  platform::AgentPtr Agent;
};

// The game id that marks a Teen Patti request, compared byte for byte.
inline constexpr const char* TeenPattiGameId = "teen_patti";

inline constexpr size_t EventChanLen = 100;

// A bounded first-in-first-out queue: a full queue makes the producer wait; nothing is dropped.
class EventChan {
 public:
  explicit EventChan(size_t capacity = EventChanLen) : capacity_(capacity) {}

  // Waits while the queue is full. Returns false (and drops the event) only after Close.
  bool Put(Event event);
  // Waits for the next event; nullopt once the queue is closed and empty.
  std::optional<Event> Take();
  // Wakes the consumer and refuses later puts; used when the process stops.
  void Close();
  [[nodiscard]] size_t Depth() const;

 private:
  const size_t capacity_;
  mutable std::mutex mu_;
  std::condition_variable notEmpty_;
  std::condition_variable notFull_;
  std::deque<Event> queue_;  // Guarded by mu_.
  bool closed_ = false;      // Guarded by mu_.
};

}  // namespace events
