// Logins against a store (SQLite in a temporary file): the answer waits for the read, later messages wait
// behind it, a login reads the writes of the session it closes, and a full queue refuses logins.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <random>
#include <thread>

#include "common.pb.h"
#include "game/registry.h"
#include "store/sqlite_backend.h"
#include "store/store.h"
#include "testing/fake_agent.h"
#include "user/user_data.h"

namespace {

using namespace std::chrono_literals;
using testing_support::FakeAgent;
namespace fs = std::filesystem;

class RegistryStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(dir_); }
  void TearDown() override {
    store_.reset();
    fs::remove_all(dir_);
  }

  void startStore(size_t queueLimit) {
    store_ = std::make_unique<store::Store>(std::make_unique<store::SqliteBackend>(db_.string()), queueLimit);
    ASSERT_TRUE(store_->Start().ok());
    registry_ = std::make_unique<game::Registry>(
        [this](platform::Duration d, std::function<void()> cb) { clock_.Arm(d, std::move(cb)); }, nullptr,
        store_.get(),
        [this](size_t, std::function<void()> fn) {
          std::lock_guard lock(mu_);
          posted_.push_back(std::move(fn));
          posted_cv_.notify_all();
        });
  }

  std::shared_ptr<FakeAgent> connect() {
    auto agent = std::make_shared<FakeAgent>();
    registry_->rpcNewAgent(agent);
    return agent;
  }
  void login(const std::shared_ptr<FakeAgent>& agent, const std::string& userId) {
    ResLogin m;
    m.set_userid(userId);
    m.set_nikename(userId + "-nick");
    registry_->handleAuth(m, agent);
  }
  // Runs, on the test thread (the shard), what is posted to the shards until `agent` has its answer.
  void answerLogin(const std::shared_ptr<FakeAgent>& agent) {
    const size_t answered = agent->SentOf<ReqLogin>().size();
    std::unique_lock lock(mu_);
    while (agent->SentOf<ReqLogin>().size() == answered) {
      ASSERT_TRUE(posted_cv_.wait_for(lock, 10s, [this] { return !posted_.empty(); }));
      std::function<void()> fn = std::move(posted_.front());
      posted_.pop_front();
      lock.unlock();
      fn();
      lock.lock();
    }
  }

  fs::path dir_ = fs::temp_directory_path() / ("tp_registry_store_" + std::to_string(std::random_device()()));
  fs::path db_ = dir_ / "users.db";
  platform::ManualTimerService clock_;
  std::unique_ptr<store::Store> store_;
  std::unique_ptr<game::Registry> registry_;
  std::mutex mu_;
  std::condition_variable posted_cv_;
  std::deque<std::function<void()>> posted_;
};

TEST_F(RegistryStoreTest, ALoginIsAnsweredWithTheStoredPointsAndReadsTheSessionItCloses) {
  startStore(store::DefaultQueueLimit);
  auto first = connect();
  login(first, "u1");
  EXPECT_TRUE(first->SentOf<ReqLogin>().empty()) << "answered before the read";
  answerLogin(first);
  ASSERT_EQ(first->SentOf<ReqLogin>().size(), 1u);
  EXPECT_EQ(first->SentOf<ReqLogin>()[0].points(), 1000);
  EXPECT_EQ(registry_->PendingCount(), 0u);

  // A win of the first session, then a second login: it closes the first and reads the win.
  user::AddUserPoint(250, store::PointsReason::Win, "u1", *first)->Queue();
  auto second = connect();
  login(second, "u1");
  EXPECT_EQ(first->CloseCount(), 1);
  answerLogin(second);  // The read is queued from the closed session's shard, the answer on this one.
  ASSERT_EQ(second->SentOf<ReqLogin>().size(), 1u);
  EXPECT_EQ(second->SentOf<ReqLogin>()[0].points(), 1250);
  EXPECT_EQ(user::GetUserInfoById("u1", *second)->Points, 1250);
}

TEST_F(RegistryStoreTest, AConnectionClosedWhileItsPointsAreReadGetsNoAnswer) {
  startStore(store::DefaultQueueLimit);
  auto agent = connect();
  login(agent, "u1");
  registry_->rpcCloseAgent(agent);
  {
    std::unique_lock lock(mu_);
    ASSERT_TRUE(posted_cv_.wait_for(lock, 10s, [this] { return !posted_.empty(); }));
  }
  posted_.front()();
  EXPECT_TRUE(agent->SentOf<ReqLogin>().empty());
  EXPECT_EQ(agent->UserData(), nullptr);
}

TEST_F(RegistryStoreTest, AFullQueueRefusesTheLoginAndLeavesTheConnectionPending) {
  startStore(1);
  auto holder = connect();
  login(holder, "u1");
  answerLogin(holder);
  // Another connection holds the database's write lock: the win waits in the queue, which is then full.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(db_.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  user::AddUserPoint(10, store::PointsReason::Win, "u1", *holder)->Queue();
  auto refused = connect();
  login(refused, "u2");
  ASSERT_EQ(refused->SentOf<ReqLogin>().size(), 1u);
  const ReqLogin answer = refused->SentOf<ReqLogin>()[0];
  EXPECT_EQ(answer.error().error_code(), 1);
  EXPECT_EQ(answer.error().error_msg(), "the server's user store is not keeping up; log in again later");
  EXPECT_EQ(answer.userid(), "u2");
  EXPECT_EQ(registry_->PendingCount(), 1u);
  EXPECT_EQ(store_->RefusedLogins(), 1u);

  ASSERT_EQ(sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);
  // Refused until the writer's next attempt has stored the win and the queue has room again.
  for (auto until = std::chrono::steady_clock::now() + 10s;
       store_->QueuedWrites() > 0 && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(10ms);
  ASSERT_EQ(store_->QueuedWrites(), 0u);
  login(refused, "u2");
  answerLogin(refused);
  ASSERT_EQ(refused->SentOf<ReqLogin>().size(), 2u);
  EXPECT_EQ(refused->SentOf<ReqLogin>()[1].points(), 1000);
  EXPECT_FALSE(refused->SentOf<ReqLogin>()[1].has_error());
}

}  // namespace
