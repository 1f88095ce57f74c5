/*
 * Puts database work behind a queue: callers append operations under mu_, and one writer thread
 * takes them from the front. The writer releases mu_ around each slow back-end call, so queueing
 * goes on meanwhile, and a failed operation stays in the queue until an attempt succeeds or a stop
 * gives up. begun_ marks the front part already tried, and code that inserts out of order must
 * stay behind it. The back-end calls in through the hooks set by the constructor, to queue a
 * release, a call or the retry of a login parked in waitingLogins_.
 */
#include "store/store.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/logger.h"

namespace store {

// A limit of 0 is raised to 1, since AdmitLogin would otherwise refuse every login even with an
// empty queue.
Store::Store(std::unique_ptr<Backend> backend, size_t queueLimit)
    : backend_(std::move(backend)), queueLimit_(std::max<size_t>(queueLimit, 1)) {
  backend_->SetQueue(
      {[this](const std::string& userId, std::string token) { queueRelease(userId, std::move(token)); },
       [this](const std::string& userId) { retryLogin(userId); },
       [this](std::function<platform::Status()> call) {
         Op op;
         op.kind = Op::Kind::Call;
         op.call = std::move(call);
         put(std::move(op));
       }});
}

Store::~Store() { Stop(); }

platform::Status Store::Start() {
  const platform::Status opened = backend_->Open();
  // Only a failure other than an unreachable database ends here, before any thread exists; Stop
  // then has nothing to join.
  if (!opened.ok() && !backend_->OpenUnreachable()) return opened;
  opened_.store(opened.ok(), std::memory_order_relaxed);
  writer_ = std::thread([this, firstError = opened.ok() ? std::string() : opened.error()] {
    {
      std::unique_lock lock(mu_);
      if (!opened_.load(std::memory_order_relaxed) && !openOnWriterThread(lock, firstError)) {
        platform::log::Error("store {}: {} queued writes not stored at stop", backend_->Name(),
                             QueuedWrites());
        return;
      }
    }
    runOnWriterThread();
  });
  return {};
}

bool Store::openOnWriterThread(std::unique_lock<std::mutex>& lock, const std::string& firstError) {
  std::string error = firstError;
  for (;;) {
    // The wait comes first because the caller has just seen an attempt fail.
    if (!backOffOnWriterThread(lock, error)) return false;
    lock.unlock();
    const platform::Status opened = backend_->Open();
    lock.lock();
    if (opened.ok()) {
      opened_.store(true, std::memory_order_relaxed);
      reachableOnWriterThread();
      return true;
    }
    // A database reached at last but of another schema cannot be used, as at a start that reached it.
    if (!backend_->OpenUnreachable()) platform::log::Fatal("{}", opened.error());
    error = opened.error();
  }
}

// A repeated call returns at once. The writer is joined before the back-end is stopped, because it
// may still be storing queued operations until then.
void Store::Stop() {
  {
    std::lock_guard lock(mu_);
    if (stopping_) return;
    stopping_ = true;
    stopAt_ = std::chrono::steady_clock::now();
  }
  wake_.notify_all();
  if (writer_.joinable()) writer_.join();
  backend_->Stop();
}

void Store::SetRemoteLogin(RemoteLoginHook hook) { backend_->SetRemoteLogin(std::move(hook)); }

void Store::SetInUse(InUse inUse) { backend_->SetInUse(std::move(inUse)); }

std::deque<Store::Op>::iterator Store::aheadOfQueueLocked() {
  return queue_.begin() + static_cast<std::ptrdiff_t>(std::min(begun_, queue_.size()));
}

void Store::queueRelease(const std::string& userId, std::string token) {
  Op op;
  op.kind = Op::Kind::Call;
  // The token is held by the closure and not moved out, so a failed release can be called again
  // with it.
  op.call = [this, token = std::move(token)] { return backend_->Release(token); };
  {
    std::lock_guard lock(mu_);
    // The user's changes, in their order, then the release: the server that asked reads the record without
    // waiting for the changes of every other user queued before them.
    const auto behindMine = std::stable_partition(aheadOfQueueLocked(), queue_.end(), [&userId](const Op& o) {
      return o.kind == Op::Kind::Write && o.write.userId == userId;
    });
    // With a:1 begun and b:2, a:3, b:4 behind it, the order becomes a:1, a:3, release, b:2, b:4.
    // Only the user's writes move forward, not their logins or calls.
    queue_.insert(behindMine, std::move(op));
  }
  wake_.notify_one();
}

void Store::retryLogin(const std::string& userId) {
  {
    std::lock_guard lock(mu_);
    auto waiting = waitingLogins_.find(userId);
    if (waiting == waitingLogins_.end()) {
      // The retry can arrive after the back-end answered "waiting" but before the writer has
      // parked the login. Remembering it here keeps that login from waiting for a call that has
      // already come.
      earlyRetries_.insert(userId);
      return;
    }
    // Ahead of what was queued after them: a login waiting for another server has already waited for
    // everything this server queued before it.
    queue_.insert(aheadOfQueueLocked(), std::make_move_iterator(waiting->second.begin()),
                  std::make_move_iterator(waiting->second.end()));
    waitingLogins_.erase(waiting);
  }
  wake_.notify_one();
}

void Store::SetRefill(Refill refill) { backend_->SetRefill(std::move(refill)); }

void Store::put(Op op) {
  {
    std::lock_guard lock(mu_);
    // Counted under the same lock as the push, so the writer cannot subtract a write before it was
    // added and wrap the unsigned count.
    if (op.kind == Op::Kind::Write) queuedWrites_.fetch_add(1, std::memory_order_relaxed);
    queue_.push_back(std::move(op));
  }
  wake_.notify_one();
}

// Counts operations of every kind in the queue, but not parked logins. Admission reserves no
// place: Login itself does not check the limit, so the queue can grow past it.
bool Store::AdmitLogin() {
  std::lock_guard lock(mu_);
  if (queue_.size() < queueLimit_) return true;
  refusedLogins_.fetch_add(1, std::memory_order_relaxed);
  return false;
}

void Store::Login(const std::string& userId, const std::string& nickname,
                  std::function<void(int64_t points)> done) {
  Op op;
  op.kind = Op::Kind::Login;
  op.write.userId = userId;
  op.nickname = nickname;
  op.login = std::move(done);
  put(std::move(op));
}

bool Store::TakeRefillNotice(const std::string& userId) {
  std::lock_guard lock(mu_);
  return refillNotices_.erase(userId) > 0;
}

void Store::SaveChange(PointsChange change) {
  // Stamping happens on the caller's thread before queueing; a refused change is neither queued
  // nor counted.
  if (!backend_->StampChange(change)) return;
  Op op;
  op.write = std::move(change);
  put(std::move(op));
}

void Store::AfterQueued(std::function<void()> fn) {
  Op op;
  op.kind = Op::Kind::Call;
  op.call = [fn = std::move(fn)]() -> platform::Status {
    fn();
    return {};
  };
  put(std::move(op));
}

std::string Store::StatusText() const {
  std::string text = fmt::format("{}, {} queued writes, {} outages, {} refused logins", backend_->Name(),
                                 QueuedWrites(), Outages(), RefusedLogins());
  if (Unreachable()) text += ", unreachable now";
  return text;
}

void Store::runOnWriterThread() {
  std::unique_lock lock(mu_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    // A stop alone does not end the loop: what is still queued is worked off first.
    if (queue_.empty()) return;
    if (!runHeadOnWriterThread(lock)) {
      platform::log::Error("store {}: {} queued writes not stored at stop", backend_->Name(), QueuedWrites());
      queue_.clear();
      begun_ = 0;
      queuedWrites_.store(0, std::memory_order_relaxed);
      return;
    }
  }
}

bool Store::runHeadOnWriterThread(std::unique_lock<std::mutex>& lock) {
  const Op::Kind kind = queue_.front().kind;
  if (kind == Op::Kind::Write) {
    std::vector<PointsChange> batch;
    for (size_t i = 0; i < queue_.size() && batch.size() < MaxWritesPerCommit; ++i) {
      // The batch ends at the first other operation, so a login reads exactly the writes queued
      // before it. Write, write, login, write gives a batch of two.
      if (queue_[i].kind != Op::Kind::Write) break;
      // A retried batch keeps its numbers and its place (begun_): see PointsChange::seq.
      if (queue_[i].write.seq == 0) queue_[i].write.seq = ++lastSeq_;
      // Copied, not moved, because the queue must still hold the change if the commit fails.
      batch.push_back(queue_[i].write);
    }
    begun_ = batch.size();
    lock.unlock();
    const auto began = std::chrono::steady_clock::now();
    const platform::Status written = backend_->Write(batch);
    lock.lock();
    // begun_ stays set through the wait, so nothing slips in before the numbered changes;
    // returning true makes the loop try the head again.
    if (!written.ok()) return backOffOnWriterThread(lock, written.error());
    commitTimes_.Observe(std::chrono::steady_clock::now() - began);
    queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(batch.size()));
    begun_ = 0;
    queuedWrites_.fetch_sub(batch.size(), std::memory_order_relaxed);
    reachableOnWriterThread();
    return true;
  }
  if (kind == Op::Kind::Login) {
    // Copies, because inserts by other threads may shift the queue's elements while the lock is
    // released.
    const std::string userId = queue_.front().write.userId;
    const std::string nickname = queue_.front().nickname;
    // A later login of a user whose earlier one waits for another server waits behind it.
    if (auto waiting = waitingLogins_.find(userId); waiting != waitingLogins_.end()) {
      waiting->second.push_back(std::move(queue_.front()));
      queue_.pop_front();
      return true;
    }
    begun_ = 1;
    lock.unlock();
    const auto began = std::chrono::steady_clock::now();
    platform::Result<LoginRead> read = backend_->Login(userId, nickname);
    lock.lock();
    if (!read.ok()) return backOffOnWriterThread(lock, read.error());
    loginReadTimes_.Observe(std::chrono::steady_clock::now() - began);
    reachableOnWriterThread();
    begun_ = 0;
    // The login waits off the queue, so that the writer goes on storing the other users' changes.
    if (read->waiting) {
      // If the retry has already come, the login stays at the head and is read again in the next
      // round.
      if (earlyRetries_.erase(userId) == 0) {
        waitingLogins_[userId].push_back(std::move(queue_.front()));
        queue_.pop_front();
      }
      return true;
    }
    // A leftover early retry is dropped, or it would trigger a needless extra read at a later
    // wait.
    earlyRetries_.erase(userId);
    if (read->refilled) {
      refillNotices_.insert(userId);
      platform::log::Release("store {}: user {} was out of points, refilled to {}", backend_->Name(), userId,
                             read->points);
    } else {
      refillNotices_.erase(userId);
    }
    Op op = std::move(queue_.front());
    queue_.pop_front();
    // The completion runs unlocked, so it may call back into the store without deadlock. The
    // refill notice is already in place for it to take.
    lock.unlock();
    op.login(read->points);
    lock.lock();
    return true;
  }
  std::function<platform::Status()> call = queue_.front().call;
  begun_ = 1;
  lock.unlock();
  const platform::Status done = call();
  lock.lock();
  if (!done.ok()) return backOffOnWriterThread(lock, done.error());
  reachableOnWriterThread();
  queue_.pop_front();
  begun_ = 0;
  return true;
}

// Called with the lock held after each failed attempt. Waits run 100, 200, 400, 800, 1600, then
// 2000 ms; only the first failure counts and logs the outage.
bool Store::backOffOnWriterThread(std::unique_lock<std::mutex>& lock, const std::string& error) {
  if (retryWait_.count() == 0) {
    outages_.fetch_add(1, std::memory_order_relaxed);
    unreachable_.store(true, std::memory_order_relaxed);
    platform::log::Error("store {} unreachable, retrying: {}", backend_->Name(), error);
    retryWait_ = FirstRetryWait;
  } else {
    retryWait_ =
        std::min(retryWait_ * 2, std::chrono::duration_cast<std::chrono::milliseconds>(LongestRetryWait));
  }
  // Measured from the call of Stop, not from the start of the outage, so a long outage before the
  // stop still leaves the full limit for retries.
  if (stopping_ && std::chrono::steady_clock::now() - stopAt_ > StopFlushLimit) return false;
  // There is no condition on this wait: a notify, such as the one from Stop, just brings the next
  // attempt sooner.
  wake_.wait_for(lock, retryWait_);
  return true;
}

void Store::reachableOnWriterThread() {
  // Runs after every success, so it does nothing unless an outage was going on. Zeroing the wait
  // makes the next failure a new outage.
  if (retryWait_.count() == 0) return;
  retryWait_ = std::chrono::milliseconds{0};
  unreachable_.store(false, std::memory_order_relaxed);
  platform::log::Release("store {} reachable again, {} queued writes", backend_->Name(), QueuedWrites());
}

}  // namespace store
