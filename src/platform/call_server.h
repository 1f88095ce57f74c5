// A module's call server: handlers keyed by a name ("NewAgent") or by a message type (its full name), and a
// bounded queue of calls that the module's thread takes one at a time (Skeleton::Run). The traffic of client
// connections does not queue here: it is dispatched on the connection's own shard (Dispatch), so that the
// messages of one connection take effect in the order it sent them and no connection waits for another.
//
// Thread safety: Register runs at start-up before any module thread exists; everything else is safe to call
// from any thread.
#pragma once

#include <google/protobuf/message.h>

#include <any>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/status.h"

namespace platform {

// A handler receives one ordered list of dynamically typed arguments: (message, agent) for a message handler.
using Args = std::vector<std::any>;
using Handler = std::function<void(const Args&)>;
using CallDone = std::function<void(Status)>;

// The key under which a message type's handler is filed.
template <typename M>
std::string KeyOf() {
  return M::descriptor()->full_name();
}
inline std::string KeyOf(const google::protobuf::Message& m) { return m.GetDescriptor()->full_name(); }

class CallServer {
 public:
  struct Item {
    const Handler* handler = nullptr;  // Null when the key has no handler (a Call then fails).
    std::string key;
    Args args;
    CallDone done;  // Set for waited-for and asynchronous calls.
  };

  explicit CallServer(size_t capacity);
  CallServer(const CallServer&) = delete;
  CallServer& operator=(const CallServer&) = delete;

  // Registering a key twice is a start-up failure (a fatal line).
  void Register(const std::string& key, Handler handler);

  // Queues a call and returns. Without a handler the call is dropped without a trace; a full queue makes the
  // poster wait for room; after Close the call is dropped.
  void Post(const std::string& key, Args args);
  // Queues a call and waits until the handler has run on the module's thread: its failure, "function not
  // registered" naming the key, or "server closed".
  [[nodiscard]] Status Call(const std::string& key, Args args);
  // As Call, but returns at once; `done` runs with the result on the module's thread (or, when the server is
  // closed or the key has no handler, on the calling thread). `done` must not block.
  void CallAsync(const std::string& key, Args args, CallDone done);

  // Runs the handler at once on the calling thread, which must be the thread that owns the state the
  // handler touches (a connection's shard). Returns as Call does; a throwing handler is also logged at error.
  [[nodiscard]] Status Dispatch(const std::string& key, const Args& args) const;

  // Answers every queued call with "server closed" and refuses later ones.
  void Close();

  // For the run loop (Skeleton): the wake-up hook and the queue.
  void SetWaker(std::function<void()> waker);
  [[nodiscard]] bool TryTake(Item* item);
  [[nodiscard]] size_t Depth() const;
  [[nodiscard]] size_t Capacity() const { return capacity_; }
  // Runs one taken item: the handler, then `done` with its result. A throwing handler is logged at error.
  static void Exec(Item& item);

 private:
  bool put(Item item);  // False when closed.

  const size_t capacity_;
  std::unordered_map<std::string, Handler> handlers_;  // Constant after start-up.
  mutable std::mutex mu_;
  std::condition_variable notFull_;
  std::deque<Item> queue_;        // Guarded by mu_.
  bool closed_ = false;           // Guarded by mu_.
  std::atomic<bool> open_{true};  // False once closed; read without mu_ by Dispatch.
  std::function<void()> waker_;   // Guarded by mu_.
};

}  // namespace platform
