/*
 * Accepts plain TCP sockets and turns each into a connection whose incoming bytes are cut into
 * length-prefixed frames. The accept callback builds the connection, registers it with the
 * connection set, and runs it only if it was admitted there. Reading is then a chain: each
 * completed read hands its frames on and starts the next, until an error or a false result ends
 * it.
 */
#include "platform/net/tcp_server.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <vector>

#include "platform/logger.h"
#include "platform/net/accept_loop.h"
#include "platform/net/conn_set.h"
#include "platform/net/connection.h"
#include "platform/net/frame.h"
#include "platform/shard.h"

namespace platform::net {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;

// The read buffer holds at least one whole frame of the largest length.
constexpr size_t kTcpReadBuffer = 8192;

class TcpConnection final : public Connection {
 public:
  // The base is initialized before socket_, so the executor and peer text are taken while the
  // socket has not yet been moved from.
  TcpConnection(Context context, tcp::socket socket)
      : Connection(context, Framing::TcpLength, socket.get_executor(), PeerText(socket)),
        socket_(std::move(socket)),
        reader_(context.maxMsgLen, kTcpReadBuffer) {}

  void Run() {
    net::dispatch(strand(), [self = std::static_pointer_cast<TcpConnection>(shared_from_this())] {
      self->admitOnStrand();
    });
  }

 private:
  void asyncWrite(const std::vector<std::string>& batch) override {
    // async_write does not own the bytes, so the batch must stay unchanged until the written
    // handler runs.
    net::async_write(socket_, batchBuffers(batch), progressCondition(), writtenHandler());
  }

  void closeSocket(bool reset) override {
    boost::system::error_code ignored;
    // Linger with a zero timeout makes the close send a reset and drop unsent data, so it has to
    // be set first.
    if (reset) socket_.set_option(net::socket_base::linger(true, 0), ignored);
    socket_.close(ignored);
  }

  void startRead() override { doRead(); }

  void doRead() {
    const std::span<uint8_t> space = reader_.Space();
    // The captured pointer keeps the connection, and with it the reader's buffer, alive while the
    // read is pending.
    socket_.async_read_some(net::buffer(space.data(), space.size()),
                            [self = shared_from_this()](const boost::system::error_code& ec, size_t n) {
                              static_cast<TcpConnection&>(*self).onRead(ec, n);
                            });
  }

  void onRead(const boost::system::error_code& ec, size_t n) {
    if (ec) {
      log::Debug("read message: {}", ec.message());
      endReadOnStrand();
      return;
    }
    const Result<bool> more =
        reader_.Received(n, [this](std::span<const uint8_t> payload) { return deliverOnStrand(payload); });
    if (!more.ok()) {
      log::Debug("read message: {}", more.error());
      if (more.error() == kFrameTooLong) MarkCloseReason(CloseReason::FrameTooLong);
    }
    // The error test comes first, because a failed result has no value to look at.
    if (!more.ok() || !*more) {
      endReadOnStrand();
      return;
    }
    doRead();
  }

  tcp::socket socket_;
  // Owned by the strand.
  FrameReader reader_;
};

}  // namespace

TcpServer::TcpServer(std::shared_ptr<ShardPool> pool, ListenerOptions options, const Processor& processor,
                     CallServer& notify)
    : Listener(std::move(pool), std::move(options), processor, notify) {}

TcpServer::~TcpServer() { Close(); }

Status TcpServer::Start() {
  // The loop ends before Close returns, so it never sees this server gone.
  accept_ = std::make_shared<AcceptLoop>(*pool_, [this](tcp::socket socket, size_t shard) {
    // Taken before the move below empties the socket.
    const auto peer = PeerAddress(socket);
    auto conn = std::make_shared<TcpConnection>(connectionContext(shard), std::move(socket));
    if (!set_->Track(conn, peer)) return;  // The socket closes with the refused connection.
    conn->Run();
  });
  if (Status listening = accept_->Listen(options_.addr); !listening.ok()) {
    accept_.reset();
    return listening;
  }
  // Limits are set before accepting begins, so the first connection already meets them.
  ApplyFallbacks(&options_, false);
  set_->SetLimits(options_.maxConnNum, options_.maxConnPerIP);
  accept_->Start();
  return {};
}

}  // namespace platform::net
