// Game events: the Teen Patti requests that the hall and game modules hand to the table logic, through an
// EventSink. In the server the sink runs each event on the shard of the connection that sent it; EventChan is
// a bounded queue with one consumer, for a table logic that runs on a thread of its own.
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
  EventCreateTeenPattiTable = 5,
  EventClientSeed = 6,
};

struct Event {
  EventType Type;
  std::shared_ptr<google::protobuf::Message> Data;  // The client's message itself, handed over.
  platform::AgentPtr Agent;
};

// The game id that marks a Teen Patti request, compared byte for byte.
inline constexpr const char* TeenPattiGameId = "teen_patti";

inline constexpr size_t EventChanLen = 100;

// Where the producers put events. Events put by one thread are taken in the order they were put.
class EventSink {
 public:
  virtual ~EventSink() = default;
  // False when the event was dropped (the sink is closed).
  virtual bool Put(Event event) = 0;
};

// A bounded first-in-first-out queue: a full queue makes the producer wait; nothing is dropped.
class EventChan final : public EventSink {
 public:
  explicit EventChan(size_t capacity = EventChanLen) : capacity_(capacity) {}

  // Waits while the queue is full. Returns false (and drops the event) only after Close.
  bool Put(Event event) override;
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
