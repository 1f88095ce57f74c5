// One accepted client socket and its agent: the outgoing queue with its writer chain, the closing flag, the
// decode-and-route step of the read chain, and the close and destroy operations. The transport (TCP frames or
// WebSocket messages) is a subclass; every I/O step of one connection runs on its strand, one read and one
// write in flight at most.
//
// Lifecycle: tracked by its listener's ConnSet from acceptance; admitted (a member, "NewAgent" posted) before
// its first message is read; when the read loop ends it closes gracefully and leaves ("CloseAgent"); once the
// socket is closed and no I/O is pending it is untracked. The object lives on as long as someone holds the
// agent: sends are then dropped and the user-data slot still works.
//
// Protections: the outgoing queue holds at most PendingWriteNum items and kMaxPendingWriteBytes, a send
// beyond either destroying the connection ("close conn: channel full"); a connection whose write in flight
// makes no progress for the write-stall time is destroyed ("close conn: write stalled"); with a message rate
// set, a connection that sends more, WebSocket pings and pongs included, closes gracefully ("close conn: too
// many messages"). A connection whose queue grew large gives the freed heap back to the system when it is
// gone.
//
// Thread safety: the Agent operations and Abort are safe to call from any thread and never block; functions
// named "...OnStrand" and the transport hooks run on the connection's strand only.
#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/completion_condition.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/agent.h"
#include "platform/net/frame_header.h"
#include "platform/net/listener_stats.h"
#include "platform/net/message_rate.h"
#include "platform/net/options.h"
#include "platform/processor.h"
#include "platform/shard.h"

namespace platform::net {

class ConnSet;

class Connection : public Agent, public std::enable_shared_from_this<Connection> {
 public:
  // What every connection needs from its listener.
  struct Context {
    std::shared_ptr<ShardPool> pool;  // Keeps the io_context alive as long as the socket.
    std::shared_ptr<ConnSet> set;
    const Processor* processor = nullptr;
    int pendingWriteNum = 0;
    uint32_t maxMsgLen = 0;
    size_t shard = 0;      // The shard whose io_context the socket lives on.
    int maxMsgPerSec = 0;  // 0: no limit.
    std::chrono::nanoseconds writeStallTimeout = kWriteStallTimeout;
    std::shared_ptr<ListenerStats> stats;  // Never null.
  };

  ~Connection() override;

  void Send(const google::protobuf::Message& message) override;
  void Close() override;
  void Destroy() override;
  void CloseFor(CloseReason reason) override;
  [[nodiscard]] std::string RemoteAddr() const override { return remoteAddr_; }
  [[nodiscard]] bool IsClosed() const override;

  // Closes the socket at once, without a reset and without flushing (the listener is stopping).
  void Abort();
  // Records why the connection closes, unless a reason is recorded already; counted when it is retired.
  void MarkCloseReason(CloseReason reason);

 protected:
  // `framing`: the header each queued item starts with, so that an item is a whole frame of the transport.
  Connection(Context context, Framing framing, boost::asio::any_io_executor strand, std::string remoteAddr);

  // Transport hooks, on the strand.
  // Writes every item of `batch` in order, as one gathered write: the transport starts it with
  // batchBuffers(batch), progressCondition() and writtenHandler().
  virtual void asyncWrite(const std::vector<std::string>& batch) = 0;
  // Closes the socket; with `reset` the peer gets a reset instead of an orderly end.
  virtual void closeSocket(bool reset) = 0;
  // Starts the read chain of an admitted connection.
  virtual void startRead() = 0;

  // For the transport, on the strand.
  // Admits the connection (posting "NewAgent") and starts reading; closes the socket when it is refused.
  void admitOnStrand();
  // Decodes one message and routes it. False when it cannot be decoded: the read loop must end.
  [[nodiscard]] bool deliverOnStrand(std::span<const uint8_t> data);
  // The read loop ended: closes gracefully, leaves the set, calls "CloseAgent".
  void endReadOnStrand();
  // A session that was never admitted (refused request, failed handshake) ends: the socket closes at once.
  void abandonOnStrand();
  // A message the transport handles itself (a WebSocket ping) counts toward the rate like a delivered one;
  // over it, the connection closes gracefully.
  void countControlMessageOnStrand();
  // Part of the write in flight has reached the socket, `written` bytes of the batch so far; the items it
  // has wholly taken no longer count toward the queue's bound.
  void noteWriteProgressOnStrand(size_t written);
  // The parts of a write of `batch`: its items as one gather of buffers (valid until the write completes);
  // the completion condition, which notes each step that moved bytes as progress; the handler that ends it.
  const std::vector<boost::asio::const_buffer>& batchBuffers(const std::vector<std::string>& batch);
  auto progressCondition() {
    return [this, done = size_t{0}](const boost::system::error_code& ec, size_t n) mutable -> size_t {
      if (n > done) noteWriteProgressOnStrand(n);
      done = n;
      return boost::asio::transfer_all()(ec, n);
    };
  }
  auto writtenHandler() {
    return [self = shared_from_this()](const boost::system::error_code& ec, size_t) {
      self->onWrittenOnStrand(ec);
    };
  }

  [[nodiscard]] uint32_t maxMsgLen() const { return maxMsgLen_; }
  [[nodiscard]] const boost::asio::any_io_executor& strand() const { return strand_; }

 private:
  void closeNow(bool reset);
  void onWrittenOnStrand(const boost::system::error_code& ec);
  // Whether the outgoing queue has no room for one more item of `bytes`: it holds PendingWriteNum items, or
  // the item would take it over kMaxPendingWriteBytes. REQUIRES: mu_ held.
  [[nodiscard]] bool queueFullLocked(size_t bytes) const;
  // False once the connection has sent more than its rate allows (the line is written once).
  [[nodiscard]] bool withinRateOnStrand();
  void scheduleWrite();
  void doWriteOnStrand();
  void closeSocketOnStrand(bool reset);
  void maybeRetireOnStrand();
  void armStallTimerOnStrand();
  void onStallTimerOnStrand(const boost::system::error_code& ec);

  // Constant after construction. The pool is declared first so that it goes last, after the transport's
  // socket.
  const std::shared_ptr<ShardPool> pool_;
  const std::shared_ptr<ConnSet> set_;
  const Processor& processor_;
  const Framing framing_;
  const size_t pendingWriteNum_;
  const uint32_t maxMsgLen_;
  const std::chrono::nanoseconds writeStallTimeout_;
  const boost::asio::any_io_executor strand_;
  const std::string remoteAddr_;
  const std::shared_ptr<ListenerStats> stats_;

  std::atomic<CloseReason> closeReason_{CloseReason::Normal};
  mutable std::mutex mu_;
  // Guarded by mu_. Encoded items not yet taken by the writer, oldest first; a vector allocates nothing until
  // the first send.
  std::vector<std::string> queue_;
  size_t inFlight_ = 0;       // Guarded by mu_. Items of the write in flight the socket has not wholly taken.
  size_t queueBytes_ = 0;     // Guarded by mu_. Bytes of queue_.
  size_t heldBackBytes_ = 0;  // Guarded by mu_. Bytes of those items after the first.
  bool trimWhenGone_ = false;    // Guarded by mu_. The queue once held over kTrimAfterPendingBytes.
  bool closing_ = false;         // Guarded by mu_. Set once; later sends are dropped.
  bool endQueued_ = false;       // Guarded by mu_. The end marker: close once the queue is written.
  bool writerActive_ = false;    // Guarded by mu_. A write step is scheduled or in flight.
  bool closeScheduled_ = false;  // Guarded by mu_. A socket close is on its way; nothing more to post.

  // Owned by the strand.
  std::vector<std::string> batch_;                  // The items of the write in flight,
  std::vector<boost::asio::const_buffer> buffers_;  // and their buffers.
  size_t batchBytes_ = 0;
  size_t batchTaken_ = 0;       // Items at the front of batch_ the socket has wholly taken,
  size_t batchTakenBytes_ = 0;  // and their bytes.
  bool readActive_ = true;      // The request or read chain is running.
  bool writeInFlight_ = false;
  std::chrono::steady_clock::time_point lastWriteProgress_{};  // Of the write in flight.
  boost::asio::steady_timer stallTimer_;  // Armed while writes are pending; a wait counts as pending I/O.
  bool stallTimerPending_ = false;
  MessageRate rate_;
  bool overRate_ = false;  // The rate was exceeded: the connection is closing.
  bool socketClosed_ = false;
  bool retired_ = false;
};

}  // namespace platform::net
