#include "platform/net/connection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/strand.hpp>
#include <string>

#include "platform/net/conn_set.h"
#include "platform/shard.h"
#include "testing/fake_agent.h"
#include "testing/net_test_support.h"

namespace platform::net {
namespace {

// A transport whose writes never complete (a peer that stopped reading). The io_context is run by the test
// itself, so every step is deterministic.
class StalledConnection final : public Connection {
 public:
  StalledConnection(Context context, boost::asio::any_io_executor strand)
      : Connection(std::move(context), Framing::TcpLength, std::move(strand), "stalled") {}

  size_t written = 0;  // Items handed to the socket.
  bool reset = false;

  // The socket takes the first `bytes` of the write in flight, and then no more.
  void Take(size_t bytes) {
    boost::asio::post(strand(), [this, bytes] { noteWriteProgressOnStrand(bytes); });
  }

 private:
  void asyncWrite(const std::vector<std::string>& batch) override { written += batch.size(); }
  void closeSocket(bool r) override { reset = r; }
  void startRead() override {}
};

TEST(ConnectionQueueTest, BoundCountsItemsAndBytesTheWriterHasTakenButNotWritten) {
  constexpr int kPending = 2000;
  struct Case {
    const char* name;
    size_t body;   // Characters of the message text.
    size_t taken;  // Items of the batch the socket takes wholly, besides half of the next one.
  };
  const Case cases[] = {
      {"small items: the item bound", 1, 0},
      {"large items: the byte bound", 4000, 0},
      {"the taken batch alone under the byte bound", 1000, 0},
      {"small items the socket has partly taken", 1, 10},
      {"large items the socket has partly taken", 4000, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::LogCapture log;
    Processor processor;
    testing::RegisterTestTypes(&processor);
    CallServer game(10);
    auto set = std::make_shared<ConnSet>(game);
    auto stats = std::make_shared<ListenerStats>(processor.Count());
    auto pool = std::make_shared<ShardPool>();
    auto& ioc = pool->At(0).Context();
    auto conn = std::make_shared<StalledConnection>(
        Connection::Context{pool, set, &processor, kPending, 4096, 0, 0, kWriteStallTimeout, stats},
        boost::asio::make_strand(ioc));

    ReqRoomTipsMessage m;
    m.set_msg(std::string(c.body, 'x'));
    // Frame length, message id, body.
    const size_t item = 2 + 2 + m.ByteSizeLong();
    // As with a writer that holds one item: what the socket took is gone, one is being written, and behind it
    // PendingWriteNum items or kMaxPendingWriteBytes, whichever is fewer; the next send destroys.
    const size_t kept = c.taken + 1 + std::min<size_t>(kPending, kMaxPendingWriteBytes / item);
    // The writer takes a whole batch and then hangs on it.
    const size_t first = std::min(kWriteBatch, kept);
    for (size_t i = 0; i < first; ++i) conn->Send(m);
    ioc.restart();
    ioc.poll();
    ASSERT_EQ(conn->written, first);
    if (c.taken > 0) {
      conn->Take(c.taken * item + item / 2);
      ioc.restart();
      ioc.poll();
    }

    size_t accepted = first;
    while (!conn->IsClosed() && accepted < 10 * kPending) {
      conn->Send(m);
      ++accepted;
    }
    EXPECT_EQ(accepted, kept + 1) << "the last one is lost with the connection";
    EXPECT_EQ(log.Count("[debug  ] close conn: channel full"), 1);
    ioc.restart();
    ioc.poll();
    EXPECT_TRUE(conn->reset);
  }
}

}  // namespace
}  // namespace platform::net
