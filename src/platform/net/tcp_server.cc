#include "platform/net/tcp_server.h"

#include <algorithm>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <cstring>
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

// Items gathered into one write: many small messages leave in one system call.
constexpr size_t kTcpWriteBatch = 64;
// The read buffer holds at least one whole frame of the largest length.
constexpr size_t kTcpReadBuffer = 8192;

std::string endpointText(const tcp::socket& socket) {
  boost::system::error_code ec;
  auto ep = socket.remote_endpoint(ec);
  if (ec) return "unknown";
  return fmt::format("{}:{}", ep.address().to_string(), ep.port());
}

class TcpConnection final : public Connection {
 public:
  TcpConnection(Context context, tcp::socket socket)
      : Connection(context, true, socket.get_executor(), endpointText(socket)),
        socket_(std::move(socket)),
        parser_(context.maxMsgLen),
        buffer_(std::max(kTcpReadBuffer, kFrameLenWidth + parser_.MaxLen())) {}

  void Run() {
    net::dispatch(strand(), [self = std::static_pointer_cast<TcpConnection>(shared_from_this())] {
      self->admitOnStrand();
    });
  }

 private:
  void asyncWrite(const std::vector<std::string>& batch) override {
    buffers_.clear();
    for (const auto& item : batch) buffers_.emplace_back(net::buffer(item));
    net::async_write(socket_, buffers_,
                     [self = shared_from_this()](const boost::system::error_code& ec, size_t) {
                       static_cast<TcpConnection&>(*self).onWrittenOnStrand(ec);
                     });
  }
  [[nodiscard]] size_t writeBatchLimit() const override { return kTcpWriteBatch; }

  void closeSocket(bool reset) override {
    boost::system::error_code ignored;
    if (reset) socket_.set_option(net::socket_base::linger(true, 0), ignored);
    socket_.close(ignored);
  }

  void startRead() override { doRead(); }

  void doRead() {
    socket_.async_read_some(net::buffer(buffer_.data() + used_, buffer_.size() - used_),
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
    used_ += n;
    size_t start = 0;
    for (;;) {
      const Result<FrameCut> cut =
          parser_.Next(std::span<const uint8_t>(buffer_.data() + start, used_ - start));
      if (!cut.ok()) {
        log::Debug("read message: {}", cut.error());
        if (cut.error() == kFrameTooLong) MarkCloseReason(CloseReason::FrameTooLong);
        endReadOnStrand();
        return;
      }
      if (cut->NeedMore()) break;
      if (!deliverOnStrand(cut->payload)) {
        endReadOnStrand();
        return;
      }
      start += cut->consumed;
    }
    std::memmove(buffer_.data(), buffer_.data() + start, used_ - start);
    used_ -= start;
    doRead();
  }

  tcp::socket socket_;
  const FrameParser parser_;
  // Owned by the strand.
  std::vector<uint8_t> buffer_;
  size_t used_ = 0;
  std::vector<net::const_buffer> buffers_;
};

}  // namespace

TcpServer::TcpServer(std::shared_ptr<ShardPool> pool, ListenerOptions options, const Processor& processor,
                     CallServer& notify)
    : Listener(std::move(pool), std::move(options), processor, notify) {}

TcpServer::~TcpServer() { Close(); }

Status TcpServer::Start() {
  // The loop ends before Close returns, so it never sees this server gone.
  accept_ = std::make_shared<AcceptLoop>(*pool_, [this](tcp::socket socket, size_t shard) {
    Connection::Context context = connectionContext(shard);
    auto conn = std::make_shared<TcpConnection>(std::move(context), std::move(socket));
    if (!set_->Track(conn)) return;  // Stopping: the socket closes with the refused connection.
    conn->Run();
  });
  if (Status listening = accept_->Listen(options_.addr); !listening.ok()) {
    accept_.reset();
    return listening;
  }
  ApplyFallbacks(&options_, false);
  set_->SetLimit(options_.maxConnNum);
  accept_->Start();
  return {};
}

}  // namespace platform::net
