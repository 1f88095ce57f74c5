#include "store/store.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "testing/thread_state.h"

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
  // The store owns the back-end; this raw pointer is for the test's access and is valid while the
  // store keeps it. It must be declared before the store, whose initializer uses it.
  FakeBackend* backend = new FakeBackend;
  // The 3 is the queue length at which logins are refused.
  Store store{std::unique_ptr<Backend>(backend), 3};

  void SetUp() override { ASSERT_TRUE(store.Start().ok()); }

  void save(const std::string& userId, int64_t delta) {
    store.SaveChange({userId, delta, PointsReason::Win});
  }

  // The points a login reads, once the store has answered it.
  int64_t login(const std::string& userId) {
    std::promise<int64_t> read;
    // The callback refers to the local promise, so this function has to wait for the answer before
    // it returns.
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

TEST_F(StoreTest, AnOutageIsCountedOnceAndItsWritesArriveInOrderWhenItEnds) {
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
  EXPECT_EQ(store.Outages(), 1u) << "the retries and the recovery belong to the one outage";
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
  const pid_t stopper = ::gettid();
  std::atomic<bool> stopping{false};
  std::thread release([&] {
    // Stop has begun once its thread sleeps after the flag: it waits for the writer, which waits for this
    // release.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!(stopping.load() && testing_support::Asleep(stopper)) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
    EXPECT_TRUE(testing_support::Asleep(stopper));
    backend->SetHolding(false);
  });
  stopping = true;
  store.Stop();
  release.join();
  EXPECT_EQ(backend->Stored(), (std::vector<int64_t>{1, 2}));
}

// A database that cannot be reached until the attempt the test names; or one that cannot be used at all.
class LateBackend final : public Backend {
 public:
  explicit LateBackend(bool usable) : usable_(usable) {}
  platform::Status Open() override {
    const int attempt = ++attempts_;
    if (onOpen) onOpen(attempt);
    const int upFrom = upFrom_.load();
    if (upFrom > 0 && attempt >= upFrom) return {};
    return platform::Fail(usable_ ? "connection refused" : "wrong schema");
  }
  bool OpenUnreachable() const override { return usable_; }
  platform::Result<LoginRead> Login(const std::string&, const std::string&) override {
    return LoginRead{InitialPoints, false};
  }
  platform::Status Write(const std::vector<PointsChange>&) override { return {}; }
  std::string Name() const override { return "late"; }
  // Open succeeds from attempt `n` on.
  void UpFrom(int n) { upFrom_.store(n); }
  [[nodiscard]] int Attempts() const { return attempts_.load(); }

  std::function<void(int attempt)> onOpen;  // Set before the store starts.

 private:
  const bool usable_;
  std::atomic<int> attempts_{0};
  std::atomic<int> upFrom_{0};
};

TEST(StoreStartTest, AnUnreachableDatabaseIsOpenedByTheWriterWhileLoginsWait) {
  auto* backend = new LateBackend(true);
  Store store{std::unique_ptr<Backend>(backend)};
  std::vector<bool> unreachable;  // At each retry, as the store says it; written by the writer.
  backend->onOpen = [&](int attempt) {
    if (attempt > 1) unreachable.push_back(store.Unreachable());
  };
  ASSERT_TRUE(store.Start().ok());
  EXPECT_FALSE(store.Opened());
  struct Answer {
    int64_t points;
    int attempts;  // Made when the login was answered.
    bool opened;
  };
  std::promise<Answer> read;
  store.Login("u1", "nick", [&](int64_t points) {
    read.set_value({points, backend->Attempts(), store.Opened()});
  });
  // The next attempt begins after the login was queued and fails; the one after it opens the database. A
  // login answered before it was answered while the database was out of reach.
  const int queuedAt = backend->Attempts();
  backend->UpFrom(queuedAt + 2);
  auto answered = read.get_future();
  ASSERT_EQ(answered.wait_for(10s), std::future_status::ready);
  const Answer answer = answered.get();
  EXPECT_EQ(answer.points, InitialPoints);
  EXPECT_GE(answer.attempts, queuedAt + 2);
  EXPECT_TRUE(answer.opened);
  EXPECT_EQ(unreachable, std::vector<bool>(static_cast<size_t>(answer.attempts - 1), true));
  EXPECT_TRUE(store.Opened());
  EXPECT_FALSE(store.Unreachable());
  EXPECT_EQ(store.Outages(), 1u) << "the failed start and its retries are one outage";
  store.Stop();

  Store unusable(std::make_unique<LateBackend>(false));
  const platform::Status started = unusable.Start();
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error(), "wrong schema");
}

}  // namespace
}  // namespace store
