/*
 * A work guard taken with the io_context keeps the started threads running while there is nothing
 * to do, until Join resets it and waits for them.
 */
#include "platform/net/io_pool.h"

#include <algorithm>

namespace platform::net {

IoPool::IoPool() : work_(boost::asio::make_work_guard(ioc_)) {}

IoPool::~IoPool() { Join(); }

size_t IoPool::DefaultThreads() { return std::max<size_t>(2, std::thread::hardware_concurrency()); }

void IoPool::Start(size_t threads) {
  for (size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { ioc_.run(); });
}

void IoPool::Join() {
  work_.reset();
  for (auto& t : threads_) t.join();
  threads_.clear();
}

}  // namespace platform::net
