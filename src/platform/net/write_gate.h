// A stream layer that lets one write at a time reach the stream under it, each write whole. The WebSocket
// connection writes its messages as ready-made frames, many in one gathered write, under the WebSocket layer,
// which meanwhile writes frames of its own (the pong to a ping, the answer to a close): through the gate,
// the bytes of the two never interleave, and a frame is never split by another. Reads pass straight through.
//
// Thread safety: as the stream under it; every operation runs on the connection's strand.
#pragma once

#include <boost/asio/compose.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/websocket/teardown.hpp>
#include <boost/system/error_code.hpp>
#include <memory>
#include <utility>
#include <vector>

namespace platform::net {

template <typename Next>
class WriteGate {
 public:
  using executor_type = typename Next::executor_type;

  template <typename... Args>
  explicit WriteGate(Args&&... args) : next_(std::forward<Args>(args)...) {}

  executor_type get_executor() noexcept { return next_.get_executor(); }
  Next& next_layer() noexcept { return next_; }
  const Next& next_layer() const noexcept { return next_; }

  template <typename Buffers, typename Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return next_.async_read_some(buffers, std::forward<Token>(token));
  }

  // A write of the layer above: all of `buffers`, whole, when the writes before it are done.
  template <typename Buffers, typename Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return AsyncWriteWhole(buffers, boost::asio::transfer_all(), std::forward<Token>(token));
  }

  // Writes `buffers` with boost::asio::async_write and `condition` on the stream under the gate, when the
  // writes before it are done; no other write starts until it completes.
  template <typename Buffers, typename Condition, typename Token>
  auto AsyncWriteWhole(const Buffers& buffers, Condition condition, Token&& token) {
    return boost::asio::async_compose<Token, void(boost::system::error_code, size_t)>(
        WriteOp<Buffers, Condition>{this, buffers, std::move(condition)}, token, next_);
  }

 private:
  struct Waiting {
    virtual ~Waiting() = default;
    virtual void Start() = 0;
  };

  template <typename Buffers, typename Condition>
  struct WriteOp {
    enum class Step { Start, Queued, Writing };
    WriteGate* gate;
    Buffers buffers;
    Condition condition;
    Step step = Step::Start;

    template <typename Self>
    void operator()(Self& self, boost::system::error_code ec = {}, size_t n = 0) {
      switch (step) {
        case Step::Start:
          if (gate->busy_) {
            step = Step::Queued;
            gate->waiting_.push_back(std::make_unique<Resume<Self>>(std::move(self)));
            return;
          }
          [[fallthrough]];
        case Step::Queued: {
          step = Step::Writing;
          gate->busy_ = true;
          // Copied first: `self` owns this operation and moves into the write.
          WriteGate* g = gate;
          const Buffers b = buffers;
          Condition c = condition;
          boost::asio::async_write(g->next_, b, std::move(c), std::move(self));
          return;
        }
        case Step::Writing:
          gate->release();
          self.complete(ec, n);
          return;
      }
    }
  };

  // A write queued behind the one in flight; holds its operation until its turn.
  template <typename Self>
  struct Resume final : Waiting {
    explicit Resume(Self s) : self(std::move(s)) {}
    void Start() override { self(); }
    Self self;
  };

  void release() {
    busy_ = false;
    if (waiting_.empty()) return;
    std::unique_ptr<Waiting> next = std::move(waiting_.front());
    waiting_.erase(waiting_.begin());
    next->Start();
  }

  Next next_;
  bool busy_ = false;
  // At most one write of each layer; a vector allocates nothing while none waits.
  std::vector<std::unique_ptr<Waiting>> waiting_;
};

// The WebSocket layer tears down the stream under the gate.
template <typename Next, typename Handler>
void async_teardown(boost::beast::role_type role, WriteGate<Next>& stream, Handler&& handler) {
  using boost::beast::websocket::async_teardown;
  async_teardown(role, stream.next_layer(), std::forward<Handler>(handler));
}

template <typename Next>
void teardown(boost::beast::role_type role, WriteGate<Next>& stream, boost::system::error_code& ec) {
  using boost::beast::websocket::teardown;
  teardown(role, stream.next_layer(), ec);
}

}  // namespace platform::net
