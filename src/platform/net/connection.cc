#include "platform/net/connection.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <boost/asio/post.hpp>
#include <iterator>

#include "platform/logger.h"
#include "platform/net/conn_set.h"
#include "platform/send_batch.h"

namespace platform::net {
namespace {

using Clock = std::chrono::steady_clock;

// Process-wide, in clock ticks: the earliest time the next trim may run, and the time a deferred trim is set
// for.
std::atomic<Clock::rep> nextTrim{0};
std::atomic<Clock::rep> deferredTrim{-1};

void trimHeap() {
#if defined(__GLIBC__)
  ::malloc_trim(0);
#endif
}

// Gives the heap freed since the last trim back to the system: at once when the interval is up, else in the
// trim due at its end, so that the closes of a burst that follow the first are returned as well. A deferred
// trim whose io_context goes away unrun only delays the next one.
void releaseFreedMemory(const boost::asio::any_io_executor& executor) {
  const Clock::rep interval = std::chrono::duration_cast<Clock::duration>(kMemoryTrimInterval).count();
  const Clock::rep now = Clock::now().time_since_epoch().count();
  Clock::rep next = nextTrim.load(std::memory_order_relaxed);
  while (now >= next) {
    if (nextTrim.compare_exchange_weak(next, now + interval, std::memory_order_relaxed)) {
      trimHeap();
      return;
    }
  }
  if (deferredTrim.exchange(next, std::memory_order_relaxed) == next) return;  // Already on its way.
  auto timer =
      std::make_shared<boost::asio::steady_timer>(executor, Clock::time_point(Clock::duration(next)));
  timer->async_wait([timer, next, interval](const boost::system::error_code& ec) {
    // A trim that ran at or after `next` has claimed the slot and returned these frees already.
    Clock::rep due = next;
    if (!ec && nextTrim.compare_exchange_strong(due, Clock::now().time_since_epoch().count() + interval,
                                                std::memory_order_relaxed)) {
      trimHeap();
    }
  });
}

}  // namespace

Connection::Connection(Context context, Framing framing, boost::asio::any_io_executor strand,
                       std::string remoteAddr)
    : Agent(context.shard),
      pool_(std::move(context.pool)),
      set_(std::move(context.set)),
      processor_(*context.processor),
      framing_(framing),
      pendingWriteNum_(static_cast<size_t>(context.pendingWriteNum)),
      maxMsgLen_(context.maxMsgLen),
      writeStallTimeout_(context.writeStallTimeout),
      strand_(std::move(strand)),
      remoteAddr_(std::move(remoteAddr)),
      stats_(std::move(context.stats)),
      stallTimer_(strand_),
      rate_(context.maxMsgPerSec) {
  stats_->accepted.Add(0);
}

Connection::~Connection() = default;

void Connection::Send(const google::protobuf::Message& message) {
  // The item is built in one buffer (frame header, id, body) and moved, never copied, on its way to the
  // socket.
  const size_t prefix = FrameHeaderSize(framing_, kMsgIdWidth + message.ByteSizeLong());
  std::string item;
  item.reserve(prefix + kMsgIdWidth + message.ByteSizeLong());
  item.resize(prefix);
  if (Status encoded = processor_.Encode(message, &item); !encoded.ok()) {
    log::Error("marshal message {} error: {}", message.GetTypeName(), encoded.error());
    return;
  }
  const size_t n = item.size() - prefix;
  // Read before the item moves to the queue.
  const size_t id =
      (static_cast<size_t>(static_cast<uint8_t>(item[prefix])) << 8) | static_cast<uint8_t>(item[prefix + 1]);
  bool tooLong = false;
  bool full = false;
  bool queued = false;
  bool schedule = false;
  {
    std::lock_guard lock(mu_);
    if (closing_) return;
    if (n > maxMsgLen_) {
      tooLong = true;
    } else if (queueFullLocked(item.size())) {
      full = true;
    } else {
      PutFrameHeader(framing_, n, item.data());
      queueBytes_ += item.size();
      if (queueBytes_ + heldBackBytes_ > kTrimAfterPendingBytes) trimWhenGone_ = true;
      queue_.push_back(std::move(item));
      queued = true;
      schedule = !writerActive_;
      writerActive_ = true;
    }
  }
  if (tooLong) {
    log::Error("write message {} error: message too long", message.GetTypeName());
  } else if (full) {
    // A client that does not read must not hold server memory: it loses its connection instead.
    log::Debug("close conn: channel full");
    MarkCloseReason(CloseReason::QueueFull);
    Destroy();
  } else if (queued) {
    stats_->messagesOut.Add(id);
    stats_->bytesOut.Add(0, n);
    if (schedule) scheduleWrite();
  }
}

void Connection::Close() {
  bool full = false;
  bool schedule = false;
  {
    std::lock_guard lock(mu_);
    if (closing_) return;
    if (queueFullLocked(0)) {
      full = true;
    } else {
      endQueued_ = true;
      closing_ = true;
      schedule = !writerActive_;
      writerActive_ = true;
    }
  }
  if (full) {
    log::Debug("close conn: channel full");
    MarkCloseReason(CloseReason::QueueFull);
    Destroy();
  } else if (schedule) {
    scheduleWrite();
  }
}

void Connection::CloseFor(CloseReason reason) {
  MarkCloseReason(reason);
  Close();
}

void Connection::MarkCloseReason(CloseReason reason) {
  CloseReason unset = CloseReason::Normal;
  closeReason_.compare_exchange_strong(unset, reason, std::memory_order_relaxed);
}

void Connection::Destroy() { closeNow(true); }

void Connection::Abort() { closeNow(false); }

bool Connection::IsClosed() const {
  std::lock_guard lock(mu_);
  return closing_;
}

bool Connection::queueFullLocked(size_t bytes) const {
  // The writer holds one item at a time; the rest of a batch it has taken that the socket has not is still
  // waiting and counts as queued, so batching never lets more items or bytes pile up than a one-at-a-time
  // writer would.
  const size_t heldBack = inFlight_ > 0 ? inFlight_ - 1 : 0;
  return queue_.size() + heldBack >= pendingWriteNum_ ||
         queueBytes_ + heldBackBytes_ + bytes > kMaxPendingWriteBytes;
}

void Connection::closeNow(bool reset) {
  {
    std::lock_guard lock(mu_);
    if (!closing_) {
      queue_.clear();
      queueBytes_ = 0;
      closing_ = true;
    }
    // Once a close is on its way nothing else is posted, so a connection whose gate has stopped never touches
    // the io_context again.
    if (closeScheduled_) return;
    closeScheduled_ = true;
  }
  boost::asio::post(strand_, [self = shared_from_this(), reset] { self->closeSocketOnStrand(reset); });
}

void Connection::scheduleWrite() {
  // On the connection's own shard the write starts at the end of the send batch, which may have more for this
  // connection, or at once outside one: an answer leaves before the handlers already queued there for other
  // connections, instead of behind them.
  if (platform::Shard* current = platform::Shard::Current();
      current != nullptr &&
      &current->Context() == &boost::asio::query(strand_, boost::asio::execution::context)) {
    const auto flush = [](void* self) { static_cast<Connection*>(self)->doWriteOnStrand(); };
    if (!SendBatch::Join(shared_from_this(), flush)) doWriteOnStrand();
    return;
  }
  boost::asio::post(strand_, [self = shared_from_this()] { self->doWriteOnStrand(); });
}

void Connection::doWriteOnStrand() {
  batch_.clear();
  bool finish = false;
  {
    std::lock_guard lock(mu_);
    // Usually the whole queue: the two vectors trade buffers, so that neither allocates once both have
    // grown.
    if (queue_.size() <= kWriteBatch) {
      batch_.swap(queue_);
    } else {
      const auto end = queue_.begin() + static_cast<std::ptrdiff_t>(kWriteBatch);
      std::move(queue_.begin(), end, std::back_inserter(batch_));
      queue_.erase(queue_.begin(), end);
    }
    const size_t take = batch_.size();
    size_t bytes = 0;
    for (const std::string& item : batch_) bytes += item.size();
    inFlight_ = take;
    queueBytes_ -= bytes;
    heldBackBytes_ = take > 0 ? bytes - batch_.front().size() : 0;
    batchBytes_ = bytes;
    if (batch_.empty()) {
      writerActive_ = false;
      // The end marker is reached: everything queued before the close has been written.
      if (endQueued_ && !closeScheduled_) {
        closeScheduled_ = true;
        finish = true;
      }
    }
  }
  if (finish) {
    closeSocketOnStrand(false);
    return;
  }
  if (batch_.empty()) {
    // A write that completed just before a destroy closed the socket may have been the last pending I/O.
    maybeRetireOnStrand();
    return;
  }
  writeInFlight_ = true;
  lastWriteProgress_ = Clock::now();  // The write before it, if any, has completed.
  batchTaken_ = 0;
  batchTakenBytes_ = 0;
  armStallTimerOnStrand();
  stats_->writes.Add(0);
  asyncWrite(batch_);
}

const std::vector<boost::asio::const_buffer>& Connection::batchBuffers(
    const std::vector<std::string>& batch) {
  buffers_.clear();
  for (const std::string& item : batch) buffers_.emplace_back(boost::asio::buffer(item));
  return buffers_;
}

void Connection::noteWriteProgressOnStrand(size_t written) {
  lastWriteProgress_ = Clock::now();
  const size_t before = batchTaken_;
  while (batchTaken_ < batch_.size() && batchTakenBytes_ + batch_[batchTaken_].size() <= written) {
    batchTakenBytes_ += batch_[batchTaken_].size();
    ++batchTaken_;
  }
  if (batchTaken_ == before) return;
  std::lock_guard lock(mu_);
  inFlight_ = batch_.size() - batchTaken_;
  heldBackBytes_ = inFlight_ > 0 ? batchBytes_ - batchTakenBytes_ - batch_[batchTaken_].size() : 0;
}

void Connection::armStallTimerOnStrand() {
  if (stallTimerPending_ || socketClosed_) return;
  stallTimerPending_ = true;
  stallTimer_.expires_at(lastWriteProgress_ + writeStallTimeout_);
  stallTimer_.async_wait(
      [self = shared_from_this()](const boost::system::error_code& ec) { self->onStallTimerOnStrand(ec); });
}

void Connection::onStallTimerOnStrand(const boost::system::error_code& ec) {
  stallTimerPending_ = false;
  // Only a write in flight can stall; the next write after an idle spell arms the timer again.
  if (!ec && !socketClosed_ && writeInFlight_) {
    if (std::chrono::steady_clock::now() - lastWriteProgress_ >= writeStallTimeout_) {
      // Like a full queue: a client that does not read must not hold the connection's buffers for ever.
      // Unlike it, the client may have read once and then stopped: the operator sees each one.
      log::Release("close conn: write stalled");
      MarkCloseReason(CloseReason::WriteStalled);
      Destroy();
    } else {
      armStallTimerOnStrand();
    }
  }
  maybeRetireOnStrand();
}

void Connection::onWrittenOnStrand(const boost::system::error_code& ec) {
  writeInFlight_ = false;
  batch_.clear();
  if (!ec) {
    doWriteOnStrand();
    return;
  }
  bool close = false;
  {
    std::lock_guard lock(mu_);
    closing_ = true;
    queue_.clear();
    queueBytes_ = 0;
    inFlight_ = 0;
    heldBackBytes_ = 0;
    writerActive_ = false;
    close = !closeScheduled_;
    closeScheduled_ = true;
  }
  if (close) closeSocketOnStrand(false);
  maybeRetireOnStrand();
}

void Connection::closeSocketOnStrand(bool reset) {
  if (!socketClosed_) {
    socketClosed_ = true;
    stallTimer_.cancel();
    closeSocket(reset);
  }
  maybeRetireOnStrand();
}

void Connection::admitOnStrand() {
  if (!set_->Admit(shared_from_this())) {
    abandonOnStrand();
    return;
  }
  startRead();
}

bool Connection::withinRateOnStrand() {
  if (overRate_) return false;
  if (!rate_.Limited() || rate_.Admit(Clock::now())) return true;
  overRate_ = true;
  log::Debug("close conn: too many messages");
  return false;
}

void Connection::countControlMessageOnStrand() {
  if (overRate_ || withinRateOnStrand()) return;
  // The transport's read goes on after the frame: the graceful close ends it when the socket closes, once the
  // answers already queued are written, as for a message over the rate. Posted, so that the socket never
  // closes in the middle of the read's own step.
  boost::asio::post(strand_, [self = shared_from_this()] { self->Close(); });
}

bool Connection::deliverOnStrand(std::span<const uint8_t> data) {
  if (!withinRateOnStrand()) return false;
  auto message = processor_.Decode(data);
  if (!message.ok()) {
    log::Debug("unmarshal message error: {}", message.error());
    return false;
  }
  // A decoded message has its 2-byte id in front.
  stats_->messagesIn.Add((static_cast<size_t>(data[0]) << 8) | data[1]);
  stats_->bytesIn.Add(0, data.size());
  // Routed before the next read, so the messages of one connection reach each module in arrival order.
  processor_.Route(std::move(message).value(), shared_from_this());
  return true;
}

void Connection::endReadOnStrand() {
  readActive_ = false;
  Close();
  set_->Leave(shared_from_this());
  maybeRetireOnStrand();
}

void Connection::abandonOnStrand() {
  readActive_ = false;
  {
    std::lock_guard lock(mu_);
    closing_ = true;
    closeScheduled_ = true;
  }
  closeSocketOnStrand(false);
}

void Connection::maybeRetireOnStrand() {
  if (retired_ || !socketClosed_ || readActive_ || writeInFlight_ || stallTimerPending_) return;
  retired_ = true;
  stats_->closed.Add(static_cast<size_t>(closeReason_.load(std::memory_order_relaxed)));
  bool trim = false;
  {
    std::lock_guard lock(mu_);
    // The socket is closed: nothing queued can be written any more.
    queue_.clear();
    queueBytes_ = 0;
    trim = trimWhenGone_;
  }
  if (trim) releaseFreedMemory(strand_);
  set_->Untrack(this);
}

}  // namespace platform::net
