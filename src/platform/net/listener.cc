/*
 * Assembles what a listener's connections share and takes it down in order. The set and the stats
 * go into each connection's context by shared pointer, the processor only by address, so the
 * processor must outlive its users. The accept loop is made by the derived listener; until then
 * Port gives 0 and Close skips it.
 */
#include "platform/net/listener.h"

#include "platform/net/accept_loop.h"
#include "platform/net/conn_set.h"
#include "platform/shard.h"

namespace platform::net {

Listener::Listener(std::shared_ptr<ShardPool> pool, ListenerOptions options, const Processor& processor,
                   CallServer& notify)
    : pool_(std::move(pool)),
      options_(std::move(options)),
      processor_(processor),
      set_(std::make_shared<ConnSet>(notify)),
      stats_(std::make_shared<ListenerStats>(processor.Count())) {}

Listener::~Listener() { Close(); }

Connection::Context Listener::connectionContext(size_t shard) const {
  return Connection::Context{pool_,
                             set_,
                             &processor_,
                             options_.pendingWriteNum,
                             options_.maxMsgLen,
                             shard,
                             options_.maxMsgPerSec,
                             options_.writeStallTimeout,
                             stats_};
}

void Listener::Close() {
  if (closed_) return;
  closed_ = true;
  // Accepting ends before StopAll, so that no connection can join the set behind it and be missed.
  if (accept_) accept_->Close();
  set_->StopAll();
  set_->Wait();
}

size_t Listener::ConnectionCount() const { return set_->MemberCount(); }

uint16_t Listener::Port() const { return accept_ ? accept_->Port() : 0; }

}  // namespace platform::net
