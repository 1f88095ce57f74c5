#include "store/store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "testing/fake_agent.h"

namespace store {
namespace {

using namespace std::chrono_literals;

// A back-end in memory that can be taken down and can hold its next commit until the test lets it go.
class FakeBackend final : public Backend {
 public:
  platform::Status Open() override { return {}; }
  platform::Result<LoginRead> Login(const std::string& userId, const std::string&) override {
    std::lock_guard lock(mu_);
    if (down_) return platform::Fail("down");
    if (refillNext_.erase(userId) > 0) {
      points_[userId] = InitialPoints;
      return LoginRead{InitialPoints, true};
    }
    auto it = points_.find(userId);
    return LoginRead{it == points_.end() ? InitialPoints : it->second, false};
  }
  platform::Status Write(const std::vector<PointsChange>& batch) override {
    std::unique_lock lock(mu_);
    ++attempts_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return !holding_; });
    if (down_) return platform::Fail("down");
    batches_.push_back(batch);
    for (const PointsChange& c : batch) {
      auto [it, added] = points_.try_emplace(c.userId, InitialPoints);
      it->second += c.delta;
      stored_.push_back(c.delta);
    }
    changed_.notify_all();
    return {};
  }
  std::string Name() const override { return "fake"; }

  void SetDown(bool down) {
    std::lock_guard lock(mu_);
    down_ = down;
  }
  // The user's next login read refills its points.
  void RefillAtNextLogin(const std::string& userId) {
    std::lock_guard lock(mu_);
    refillNext_.insert(userId);
  }
  void SetHolding(bool holding) {
    std::lock_guard lock(mu_);
    holding_ = holding;
    changed_.notify_all();
  }
  // Waits until the writer has tried `n` commits in all.
  void WaitAttempts(int n) {
    std::unique_lock lock(mu_);
    ASSERT_TRUE(changed_.wait_for(lock, 10s, [&] { return attempts_ >= n; }));
  }
  // The deltas stored, in order.
  std::vector<int64_t> Stored() {
    std::lock_guard lock(mu_);
    return stored_;
  }
  std::vector<std::vector<PointsChange>> Batches() {
    std::lock_guard lock(mu_);
    return batches_;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  bool down_ = false;
  bool holding_ = false;
  int attempts_ = 0;
  std::map<std::string, int64_t> points_;
  std::set<std::string> refillNext_;
  std::vector<int64_t> stored_;
  std::vector<std::vector<PointsChange>> batches_;
};

struct StoreTest : ::testing::Test {
  FakeBackend* backend = new FakeBackend;
  Store store{std::unique_ptr<Backend>(backend), 3};

  void SetUp() override { ASSERT_TRUE(store.Start().ok()); }

  void save(const std::string& userId, int64_t delta) {
    store.SaveChange({userId, delta, PointsReason::Win});
  }

  // The points a login reads, once the store has answered it.
  int64_t login(const std::string& userId) {
    std::promise<int64_t> read;
    store.Login(userId, "nick", [&](int64_t points) { read.set_value(points); });
    auto future = read.get_future();
    EXPECT_EQ(future.wait_for(10s), std::future_status::ready);
    return future.get();
  }
};

TEST_F(StoreTest, LoginReadsTheWritesQueuedBeforeItAndWaitingWritesShareOneCommit) {
  EXPECT_EQ(login("u1"), InitialPoints);
  backend->SetHolding(true);
  save("u1", 100);
  backend->WaitAttempts(1);  // The first commit is under way; the next writes queue behind it.
  save("u1", 200);
  save("u1", -50);
  backend->SetHolding(false);
  EXPECT_EQ(login("u1"), 1250);
  EXPECT_EQ(backend->Stored(), (std::vector<int64_t>{100, 200, -50}));
  const auto batches = backend->Batches();
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_EQ(batches[1].size(), 2u);
  EXPECT_EQ(store.QueuedWrites(), 0u);
}

TEST_F(StoreTest, AnOutageIsOneErrorLineAndItsWritesArriveInOrderWhenItEnds) {
  testing_support::LogCapture log;
  backend->SetDown(true);
  for (int64_t delta : {10, 20, 30}) save("u1", delta);
  backend->WaitAttempts(3);  // Retried with back-off, not given up.
  EXPECT_EQ(store.Outages(), 1u);
  EXPECT_TRUE(store.Unreachable());
  EXPECT_EQ(store.QueuedWrites(), 3u);
  EXPECT_NE(store.StatusText().find("3 queued writes, 1 outages, 0 refused logins, unreachable now"),
            std::string::npos)
      << store.StatusText();
  backend->SetDown(false);
  EXPECT_EQ(login("u1"), 1060);
  EXPECT_EQ(backend->Stored(), (std::vector<int64_t>{10, 20, 30}));
  EXPECT_FALSE(store.Unreachable());
  EXPECT_EQ(log.Count("store fake unreachable, retrying: down"), 1);
  EXPECT_EQ(log.Count("store fake reachable again"), 1);
}

TEST_F(StoreTest, AFullQueueRefusesLoginsButKeepsEveryWrite) {
  backend->SetDown(true);
  save("u1", 1);
  save("u1", 2);
  EXPECT_TRUE(store.AdmitLogin());
  save("u1", 3);
  EXPECT_FALSE(store.AdmitLogin());
  save("u1", 4);
  EXPECT_EQ(store.RefusedLogins(), 1u);
  EXPECT_EQ(store.QueuedWrites(), 4u);
  backend->SetDown(false);
  EXPECT_EQ(login("u1"), InitialPoints + 10);
  EXPECT_TRUE(store.AdmitLogin());
}

TEST_F(StoreTest, ARefillIsNoticedOnceAndOnlyUntilTheUsersNextRead) {
  save("u1", 40 - InitialPoints);
  backend->RefillAtNextLogin("u1");
  EXPECT_EQ(login("u1"), InitialPoints);
  EXPECT_FALSE(store.TakeRefillNotice("u2"));
  EXPECT_TRUE(store.TakeRefillNotice("u1"));
  EXPECT_FALSE(store.TakeRefillNotice("u1")) << "told twice";

  // A read that did not refill replaces the notice of one whose answer never went out.
  backend->RefillAtNextLogin("u1");
  EXPECT_EQ(login("u1"), InitialPoints);
  save("u1", 40 - InitialPoints);
  EXPECT_EQ(login("u1"), 40);
  EXPECT_FALSE(store.TakeRefillNotice("u1"));
}

TEST_F(StoreTest, StopStoresWhatIsQueued) {
  backend->SetHolding(true);
  save("u1", 1);
  backend->WaitAttempts(1);
  save("u1", 2);
  std::thread release([this] {
    std::this_thread::sleep_for(50ms);
    backend->SetHolding(false);
  });
  store.Stop();
  release.join();
  EXPECT_EQ(backend->Stored(), (std::vector<int64_t>{1, 2}));
}

// A database that cannot be reached until the test brings it up; or one that cannot be used at all.
class LateBackend final : public Backend {
 public:
  explicit LateBackend(bool usable) : usable_(usable) {}
  platform::Status Open() override {
    if (up_.load()) return {};
    return platform::Fail(usable_ ? "connection refused" : "wrong schema");
  }
  bool OpenUnreachable() const override { return usable_; }
  platform::Result<LoginRead> Login(const std::string&, const std::string&) override {
    return LoginRead{InitialPoints, false};
  }
  platform::Status Write(const std::vector<PointsChange>&) override { return {}; }
  std::string Name() const override { return "late"; }
  void BringUp() { up_.store(true); }

 private:
  const bool usable_;
  std::atomic<bool> up_{false};
};

TEST(StoreStartTest, AnUnreachableDatabaseIsOpenedByTheWriterWhileLoginsWait) {
  testing_support::LogCapture log;
  auto* backend = new LateBackend(true);
  Store store{std::unique_ptr<Backend>(backend)};
  ASSERT_TRUE(store.Start().ok());
  EXPECT_FALSE(store.Opened());
  std::promise<int64_t> read;
  store.Login("u1", "nick", [&read](int64_t points) { read.set_value(points); });
  auto answered = read.get_future();
  EXPECT_EQ(answered.wait_for(300ms), std::future_status::timeout);
  EXPECT_TRUE(store.Unreachable());
  backend->BringUp();
  ASSERT_EQ(answered.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(answered.get(), InitialPoints);
  EXPECT_TRUE(store.Opened());
  EXPECT_FALSE(store.Unreachable());
  EXPECT_EQ(log.Count("store late unreachable, retrying: connection refused"), 1);
  EXPECT_EQ(log.Count("store late reachable again"), 1);
  store.Stop();

  Store unusable(std::make_unique<LateBackend>(false));
  const platform::Status started = unusable.Start();
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error(), "wrong schema");
}

}  // namespace
}  // namespace store
