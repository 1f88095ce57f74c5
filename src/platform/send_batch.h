// A send batch: while one is open on a thread, a connection of that thread's shard that is sent a message
// does not write at once but joins the batch, and when the outermost batch closes each connection that
// joined writes everything it was sent in one write. An entry of the table logic, or a run of due timers,
// opens one, so that the messages one entry sends to one client (a round message, the player list, the
// limits) leave in one system call and arrive in the order sent, within the entry's own time.
//
// Thread safety: a batch belongs to the thread that opened it; batches nest on one thread.
#pragma once

#include <memory>

namespace platform {

class SendBatch {
 public:
  // Called for each connection that joined, once the outermost batch closes.
  using Flush = void (*)(void* writer);

  SendBatch();
  ~SendBatch();
  SendBatch(const SendBatch&) = delete;
  SendBatch& operator=(const SendBatch&) = delete;

  // True when a batch is open on the calling thread: `writer` is then flushed, once, at its end, and held
  // until then. False when none is open: the caller writes at once.
  [[nodiscard]] static bool Join(std::shared_ptr<void> writer, Flush flush);
};

}  // namespace platform
