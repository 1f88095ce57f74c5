#include "platform/net/connection.h"

#include <gtest/gtest.h>

#include <boost/asio/strand.hpp>

#include "platform/net/conn_set.h"
#include "platform/shard.h"
#include "testing/fake_agent.h"
#include "testing/net_test_support.h"

namespace platform::net {
namespace {

// A transport whose writes never complete (a peer that stopped reading) and that takes up to kBatch items per
// write. The io_context is run by the test itself, so every step is deterministic.
class StalledConnection final : public Connection {
 public:
  static constexpr size_t kBatch = 64;

  StalledConnection(Context context, boost::asio::any_io_executor strand)
      : Connection(std::move(context), true, std::move(strand), "stalled") {}

  size_t written = 0;  // Items handed to the socket.
  bool reset = false;

 private:
  void asyncWrite(const std::vector<std::string>& batch) override { written += batch.size(); }
  [[nodiscard]] size_t writeBatchLimit() const override { return kBatch; }
  void closeSocket(bool r) override { reset = r; }
  void startRead() override {}
};

TEST(ConnectionQueueTest, ItemsTakenByTheWriterStillCountTowardTheBound) {
  testing_support::LogCapture log;
  Processor processor;
  testing::RegisterTestTypes(&processor);
  CallServer game(10);
  auto set = std::make_shared<ConnSet>(game);
  auto stats = std::make_shared<ListenerStats>(processor.Count());
  constexpr int kPending = 2000;
  auto pool = std::make_shared<ShardPool>();
  auto& ioc = pool->At(0).Context();
  auto conn = std::make_shared<StalledConnection>(
      Connection::Context{pool, set, &processor, kPending, 4096, 0, 0, kWriteStallTimeout, stats},
      boost::asio::make_strand(ioc));

  ReqRoomTipsMessage m;
  m.set_msg("x");
  // The writer takes a whole batch and then hangs on it.
  for (size_t i = 0; i < StalledConnection::kBatch; ++i) conn->Send(m);
  ioc.restart();
  ioc.poll();
  ASSERT_EQ(conn->written, StalledConnection::kBatch);

  // As with a writer that holds one item: one is being written, PendingWriteNum wait, and the next send
  // destroys.
  int accepted = static_cast<int>(StalledConnection::kBatch);
  while (!conn->IsClosed() && accepted < 10 * kPending) {
    conn->Send(m);
    ++accepted;
  }
  EXPECT_EQ(accepted, kPending + 2);  // 2001 kept, the last one lost with the connection.
  EXPECT_EQ(log.Count("[debug  ] close conn: channel full"), 1);
  ioc.restart();
  ioc.poll();
  EXPECT_TRUE(conn->reset);
}

}  // namespace
}  // namespace platform::net
