// The I/O threads of the gate: one io_context run by a pool of threads. Every connection holds the pool by
// shared pointer, so that its socket never outlives the io_context it was made on, even when an agent is kept
// by the game logic after the gate has stopped.
//
// Thread safety: Context is safe to call from any thread; Start and Join are called by the owner only, never
// from one of the pool's threads.
#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <cstddef>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace platform::net {

class IoPool {
 public:
  IoPool();
  ~IoPool();  // Joins the threads if Join has not run.
  IoPool(const IoPool&) = delete;
  IoPool& operator=(const IoPool&) = delete;

  // At least two threads, one per hardware thread otherwise.
  [[nodiscard]] static size_t DefaultThreads();

  boost::asio::io_context& Context() { return ioc_; }

  // Starts `threads` threads running the io_context.
  void Start(size_t threads);
  // Lets the threads end once no handler is left, and waits for them. The owner must first have closed every
  // socket and listener, or this waits for them to end by themselves.
  void Join();

 private:
  boost::asio::io_context ioc_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  std::vector<std::thread> threads_;
};

}  // namespace platform::net
