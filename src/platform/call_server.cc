/*
 * Queues calls for a module's thread and runs their handlers. Post, Call and CallAsync look up the
 * handler and pass an item to put, which waits for room and then wakes the run loop; TryTake and
 * Exec are the other end. Dispatch skips the queue but shares runHandler, so a throw becomes a
 * failed Status on both paths.
 */
#include "platform/call_server.h"

#include <future>

#include "platform/agent.h"
#include "platform/logger.h"

namespace platform {

CallServer::CallServer(size_t capacity) : capacity_(capacity) {}

void CallServer::Register(const std::string& key, Handler handler) {
  if (!handlers_.emplace(key, std::move(handler)).second)
    log::Fatal("function id {}: already registered", key);
}

bool CallServer::put(Item item) {
  std::function<void()> waker;
  {
    std::unique_lock lock(mu_);
    // Close also ends this wait, so a poster blocked on a full queue returns false instead of
    // waiting forever.
    notFull_.wait(lock, [&] { return closed_ || queue_.size() < capacity_; });
    if (closed_) return false;
    queue_.push_back(std::move(item));
    waker = waker_;
  }
  // Runs on a copy with mu_ released, so the hook may use the queue itself.
  if (waker) waker();
  return true;
}

void CallServer::Post(const std::string& key, Args args) {
  auto it = handlers_.find(key);
  if (it == handlers_.end()) return;
  // The item keeps a pointer into handlers_, which stays valid because the map does not change
  // after start-up.
  put(Item{&it->second, key, std::move(args), nullptr});
}

Status CallServer::Call(const std::string& key, Args args) {
  std::promise<Status> result;
  auto future = result.get_future();
  // Capturing the local promise by reference works because get() keeps this frame alive until the
  // result is set. Called on the thread that drains this queue, it would wait for itself.
  CallAsync(key, std::move(args), [&result](Status status) { result.set_value(std::move(status)); });
  return future.get();
}

void CallServer::CallAsync(const std::string& key, Args args, CallDone done) {
  auto it = handlers_.find(key);
  if (it == handlers_.end()) {
    done(Fail("function id " + key + ": function not registered"));
    return;
  }
  // The item gets a copy of done, since the original is still needed when put refuses.
  Item item{&it->second, key, std::move(args), done};
  if (!put(std::move(item))) done(Fail("server closed"));
}

namespace {

// Runs a handler; a throw becomes its failure, logged at error.
Status runHandler(const Handler& handler, const std::string& key, const Args& args) {
  // A call about a connection (its message, its arrival or close: the agent comes last) writes its lines
  // under that connection's flood guard.
  const auto* agent = args.empty() ? nullptr : std::any_cast<AgentPtr>(&args.back());
  // The pointer form of any_cast gives null for another type instead of throwing, so calls without
  // an agent simply run with no limiter.
  log::CauseScope cause(agent != nullptr && *agent ? &(*agent)->LogLimiter() : nullptr);
  std::string failure;
  try {
    handler(args);
    return {};
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown exception";
  }
  log::Error("call {} failed: {}", key, failure);
  return Fail(std::move(failure));
}

}  // namespace

Status CallServer::Dispatch(const std::string& key, const Args& args) const {
  auto it = handlers_.find(key);
  if (it == handlers_.end()) return Fail("function id " + key + ": function not registered");
  if (!open_.load(std::memory_order_acquire)) return Fail("server closed");
  return runHandler(it->second, key, args);
}

void CallServer::Close() {
  std::deque<Item> left;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    open_.store(false, std::memory_order_release);
    // Taking the queue out under the lock lets the callbacks below run without it, so they may
    // call back into this server.
    left.swap(queue_);
  }
  notFull_.notify_all();
  for (Item& item : left) {
    if (item.done) item.done(Fail("server closed"));
  }
}

void CallServer::SetWaker(std::function<void()> waker) {
  std::lock_guard lock(mu_);
  waker_ = std::move(waker);
}

bool CallServer::TryTake(Item* item) {
  {
    std::lock_guard lock(mu_);
    if (queue_.empty()) return false;
    *item = std::move(queue_.front());
    queue_.pop_front();
  }
  // One item taken frees one place, so one waiting poster is enough.
  notFull_.notify_one();
  return true;
}

size_t CallServer::Depth() const {
  std::lock_guard lock(mu_);
  return queue_.size();
}

void CallServer::Exec(Item& item) {
  Status status = runHandler(*item.handler, item.key, item.args);
  if (item.done) item.done(std::move(status));
}

}  // namespace platform
