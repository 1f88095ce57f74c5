// The store's queue with a back-end whose sessions span servers: releases go ahead of other users' writes,
// logins that wait for another server wait off the queue, and a retried commit keeps its change numbers.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "store/store.h"

namespace store {
namespace {

using namespace std::chrono_literals;

// A shared back-end in memory that logs every call in order ("write a:1#1 b:2#2", "login u", "release T"),
// can hold a commit until the test lets it go or fail the next one, and leaves the logins of users it is
// told another server holds waiting.
class SharedBackend final : public Backend {
 public:
  platform::Status Open() override { return {}; }
  platform::Result<LoginRead> Login(const std::string& userId, const std::string&) override {
    std::lock_guard lock(mu_);
    append("login " + userId);
    if (elsewhere_.count(userId) > 0) return LoginRead{0, false, 0, true};
    return LoginRead{InitialPoints, false, 1, false};
  }
  platform::Status Write(const std::vector<PointsChange>& batch) override {
    std::unique_lock lock(mu_);
    std::string line = "write";
    for (const PointsChange& c : batch)
      line += " " + c.userId + ":" + std::to_string(c.delta) + "#" + std::to_string(c.seq);
    append(line);
    changed_.wait(lock, [this] { return !holding_; });
    if (failNext_) {
      failNext_ = false;
      return platform::Fail("answer lost");
    }
    return {};
  }
  platform::Status Release(const std::string& token) override {
    std::lock_guard lock(mu_);
    append("release " + token);
    return {};
  }
  void SetQueue(QueueCalls calls) override { calls_ = std::move(calls); }
  std::string Name() const override { return "shared"; }

  const QueueCalls& Calls() const { return calls_; }
  void Hold(bool holding) {
    {
      std::lock_guard lock(mu_);
      holding_ = holding;
    }
    changed_.notify_all();
  }
  void FailNext() {
    std::lock_guard lock(mu_);
    failNext_ = true;
  }
  void Elsewhere(const std::string& userId, bool elsewhere) {
    std::lock_guard lock(mu_);
    if (elsewhere) {
      elsewhere_.insert(userId);
    } else {
      elsewhere_.erase(userId);
    }
  }
  // The log once it has `n` lines (or what it has after a bounded wait).
  std::vector<std::string> LogOf(size_t n) {
    std::unique_lock lock(mu_);
    changed_.wait_for(lock, 10s, [&] { return log_.size() >= n; });
    return log_;
  }

 private:
  // REQUIRES: mu_ is held.
  void append(std::string line) {
    log_.push_back(std::move(line));
    changed_.notify_all();
  }

  QueueCalls calls_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<std::string> log_;
  std::set<std::string> elsewhere_;
  bool holding_ = false;
  bool failNext_ = false;
};

class StoreSessionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto backend = std::make_unique<SharedBackend>();
    backend_ = backend.get();
    store_ = std::make_unique<Store>(std::move(backend));
    ASSERT_TRUE(store_->Start().ok());
  }
  void TearDown() override { store_->Stop(); }

  SharedBackend* backend_ = nullptr;
  std::unique_ptr<Store> store_;
};

TEST_F(StoreSessionsTest, AReleaseGoesAheadOfOtherUsersWritesRightBehindItsUsersOwn) {
  backend_->Hold(true);
  store_->SaveChange({"a", 1});
  ASSERT_EQ(backend_->LogOf(1).size(), 1u);  // The writer commits a:1 and is held there.
  store_->SaveChange({"b", 2});
  store_->SaveChange({"a", 3});
  store_->SaveChange({"b", 4});
  backend_->Calls().release("a", "T");
  backend_->Hold(false);
  EXPECT_EQ(backend_->LogOf(4),
            (std::vector<std::string>{"write a:1#1", "write a:3#2", "release T", "write b:2#3 b:4#4"}));
}

TEST_F(StoreSessionsTest, ALoginWaitingForAnotherServerHoldsUpNeitherOtherWritesNorItsUsersLaterLogin) {
  backend_->Elsewhere("w", true);
  std::mutex mu;
  std::vector<std::string> answered;
  auto answer = [&](const std::string& which) {
    return [&, which](int64_t) {
      std::lock_guard lock(mu);
      answered.push_back(which);
    };
  };
  store_->Login("w", "n", answer("first"));
  store_->Login("w", "n", answer("second"));
  store_->SaveChange({"x", 5});
  // The second login of w waits behind the first without asking the back-end.
  EXPECT_EQ(backend_->LogOf(2), (std::vector<std::string>{"login w", "write x:5#1"}));
  backend_->Elsewhere("w", false);
  backend_->Calls().retryLogin("w");
  EXPECT_EQ(backend_->LogOf(4), (std::vector<std::string>{"login w", "write x:5#1", "login w", "login w"}));
  store_->Stop();
  std::lock_guard lock(mu);
  EXPECT_EQ(answered, (std::vector<std::string>{"first", "second"}));
}

TEST_F(StoreSessionsTest, ACommitRepeatedAfterAFailureKeepsItsChangeNumbers) {
  backend_->Hold(true);
  store_->SaveChange({"a", 1});
  ASSERT_EQ(backend_->LogOf(1).size(), 1u);
  backend_->FailNext();
  store_->SaveChange({"b", 2});
  backend_->Hold(false);
  // The retry carries the failed change with its number, then the one queued since with the next number.
  EXPECT_EQ(backend_->LogOf(2), (std::vector<std::string>{"write a:1#1", "write a:1#1 b:2#2"}));
}

}  // namespace
}  // namespace store
