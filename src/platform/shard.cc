#include "platform/shard.h"

#include <sched.h>

#include <boost/asio/post.hpp>

#include "platform/send_batch.h"

namespace platform {
namespace {

thread_local Shard* currentShard = nullptr;

}  // namespace

ShardTimers::ShardTimers(Shard& shard, metrics::Histogram& lateness)
    : shard_(shard), lateness_(lateness), start_(std::chrono::steady_clock::now()), wake_(shard.Context()) {}

TimerService::TimerId ShardTimers::Reserve(size_t n) {
  std::lock_guard lock(mu_);
  return queue_.Reserve(n);
}

void ShardTimers::ArmReservedAt(TimerId id, Duration due, Callback cb) {
  {
    std::lock_guard lock(mu_);
    queue_.AddReserved(id, due, std::move(cb));
  }
  if (shard_.OnThread()) {
    rearmOnThread();
  } else {
    shard_.Post([this] { rearmOnThread(); });
  }
}

bool ShardTimers::Cancel(TimerId id) {
  // A wait that outlives its timer only wakes the thread once for nothing.
  std::lock_guard lock(mu_);
  return queue_.Remove(id);
}

Duration ShardTimers::Now() const { return std::chrono::steady_clock::now() - start_; }

size_t ShardTimers::Pending() const {
  std::lock_guard lock(mu_);
  return queue_.Size();
}

void ShardTimers::rearmOnThread() {
  Duration next{0};
  {
    std::lock_guard lock(mu_);
    if (queue_.Empty()) return;
    next = queue_.NextDue();
  }
  if (waiting_ && waitingFor_ <= next) return;
  waiting_ = true;
  waitingFor_ = next;
  const uint64_t generation = ++waitGeneration_;
  wake_.expires_at(start_ + next);
  wake_.async_wait([this, generation](const boost::system::error_code& ec) {
    // A wait replaced by an earlier one completes as aborted, or late with an old generation.
    if (ec || generation != waitGeneration_) return;
    waiting_ = false;
    fireDueOnThread();
    rearmOnThread();
  });
}

void ShardTimers::fireDueOnThread() {
  // Timers armed by the callbacks for "now" fire on the next wake-up, after the I/O that waits meanwhile.
  const Duration now = Now();
  // Several timers' messages to one client leave together, once the due timers have run.
  SendBatch batch;
  for (;;) {
    Callback cb;
    Duration due{0};
    {
      std::lock_guard lock(mu_);
      if (!queue_.PopDue(now, &cb, &due)) return;
    }
    // Measured at the callback's start, so that the callbacks before it in the batch count too.
    lateness_.Observe(Now() - due);
    RunTimerCallback(cb);
  }
}

Shard::Shard(size_t index, metrics::Histogram& lateness)
    : index_(index), ioc_(1), work_(boost::asio::make_work_guard(ioc_)), timers_(*this, lateness) {}

void Shard::Post(std::function<void()> fn) { boost::asio::post(ioc_, std::move(fn)); }

Shard* Shard::Current() { return currentShard; }

void Shard::start() {
  thread_ = std::thread([this] {
    currentShard = this;
    metrics::SetThreadStripe(index_ + 1);
    ioc_.run();
    currentShard = nullptr;
  });
}

void Shard::join() {
  work_.reset();
  ioc_.stop();
  if (thread_.joinable()) thread_.join();
}

ShardPool::ShardPool(size_t shards) {
  shards_.reserve(std::max<size_t>(shards, 1));
  for (size_t i = 0; i < std::max<size_t>(shards, 1); ++i)
    shards_.push_back(std::make_unique<Shard>(i, lateness_));
}

ShardPool::~ShardPool() { Join(); }

size_t ShardPool::DefaultShards() {
  // The cores the process may run on (taskset narrows them), not every core of the machine.
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof(set), &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max<size_t>(1, std::thread::hardware_concurrency());
}

Shard& ShardPool::Next() { return *shards_[next_.fetch_add(1, std::memory_order_relaxed) % shards_.size()]; }

void ShardPool::Start() {
  if (started_) return;
  started_ = true;
  for (auto& shard : shards_) shard->start();
}

void ShardPool::Join() {
  for (auto& shard : shards_) shard->join();
}

}  // namespace platform
