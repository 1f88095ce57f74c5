#include "store/redis_backend.h"

#include <gtest/gtest.h>
#include <hiredis/hiredis.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/logger.h"
#include "store/store.h"
#include "testing/redis_server.h"

namespace store {
namespace {

using Reply = RedisReply;

// How long a test waits for what a back-end's own threads do (a kick heard, a release answered).
constexpr std::chrono::seconds kThreadWait{10};

// What a back-end's threads hand to the game (the hook) and to the store (QueueCalls), recorded for the
// test thread, which plays the writer thread: it alone calls the Backend methods that run there.
struct Calls {
  std::mutex mu;
  std::condition_variable changed;
  std::vector<std::string> closed;                            // Users whose sessions here were closed.
  std::vector<std::pair<std::string, std::string>> releases;  // (user, token) to release.
  std::vector<std::string> retries;                           // Users whose logins may try again.

  template <typename Pred>
  bool waitFor(Pred pred) {
    std::unique_lock lock(mu);
    return changed.wait_for(lock, kThreadWait, pred);
  }
  void record(std::vector<std::string>& list, const std::string& userId) {
    {
      std::lock_guard lock(mu);
      list.push_back(userId);
    }
    changed.notify_all();
  }
};

class RedisBackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!redis_.Running()) GTEST_SKIP() << redis_.Problem();
    c_ = redisConnect("127.0.0.1", redis_.Port());
    ASSERT_TRUE(c_ != nullptr && c_->err == 0);
  }
  void TearDown() override { redisFree(c_); }

  Reply command(const std::vector<std::string>& args) { return RedisCommand(c_, args); }
  std::string text(const std::vector<std::string>& args) {
    Reply r = command(args);
    if (r == nullptr || r->type != REDIS_REPLY_STRING) return "";
    return std::string(r->str, r->len);
  }
  long long integer(const std::vector<std::string>& args) {
    Reply r = command(args);
    return r != nullptr && r->type == REDIS_REPLY_INTEGER ? r->integer : -1;
  }
  // The session's lease as "OWNER EPOCH".
  std::string leaseOf(const std::string& userId) {
    const std::string key = "teenpatti:session:" + userId;
    return text({"HGET", key, "owner"}) + " " + text({"HGET", key, "epoch"});
  }
  // Redis's clock, in milliseconds.
  long long redisNowMs() {
    Reply r = command({"TIME"});
    return std::stoll(std::string(r->element[0]->str)) * 1000 +
           std::stoll(std::string(r->element[1]->str)) / 1000;
  }
  // The user's ledger in order, an entry as "DELTA REASON", or with `field` its value appended.
  std::vector<std::string> ledgerOf(const std::string& userId, const std::string& field = "") {
    Reply r = command({"XRANGE", "teenpatti:ledger:" + userId, "-", "+"});
    std::vector<std::string> entries;
    for (std::map<std::string, std::string>& values : testing_support::StreamEntries(r.get())) {
      entries.push_back(values["delta"] + " " + values["reason"] +
                        (field.empty() ? "" : " " + values[field]));
    }
    return entries;
  }
  // With `calls`, the back-end's hook closes sessions into it and releases them through it.
  std::unique_ptr<RedisBackend> open(Calls* calls = nullptr) {
    auto b = std::make_unique<RedisBackend>(redis_.Url(), *ParseRedisEndpoint(redis_.Url()));
    if (calls != nullptr) {
      b->SetRemoteLogin([calls](const std::string& userId, std::function<void()> release) {
        calls->record(calls->closed, userId);
        release();
      });
      b->SetQueue({[calls](const std::string& userId, std::string token) {
                     {
                       std::lock_guard lock(calls->mu);
                       calls->releases.emplace_back(userId, std::move(token));
                     }
                     calls->changed.notify_all();
                   },
                   [calls](const std::string& userId) { calls->record(calls->retries, userId); },
                   [](const std::function<platform::Status()>& call) { (void)call(); }});
    }
    const platform::Status opened = b->Open();
    EXPECT_TRUE(opened.ok()) << opened.error();
    return b;
  }

  testing_support::RedisServer redis_;
  redisContext* c_ = nullptr;
};

TEST_F(RedisBackendTest, ChangesAddToThePointsWithTheirLedgerEntries) {
  std::unique_ptr<RedisBackend> b = open();
  EXPECT_EQ(b->Login("u1", "n")->points, InitialPoints);
  ASSERT_TRUE(b->Write({{"u1", -10, PointsReason::Boot},
                        {"u2", -20, PointsReason::Blind},
                        {"u1", 70, PointsReason::Win},
                        {"u1", -40, PointsReason::SideShow}})
                  .ok());
  EXPECT_EQ(b->Login("u1", "n")->points, InitialPoints + 20);
  // A change of a user without a record makes it from InitialPoints, so that nothing is lost.
  EXPECT_EQ(b->Login("u2", "n")->points, InitialPoints - 20);
  EXPECT_EQ(ledgerOf("u1"), (std::vector<std::string>{"-10 boot", "70 win", "-40 side show"}));
  EXPECT_EQ(ledgerOf("u2"), std::vector<std::string>{"-20 blind"});
  b->Stop();
}

TEST_F(RedisBackendTest, AVersionOneDatabaseIsMigratedOnceWithOpeningEntries) {
  command({"SET", "teenpatti:schema", "1"});
  command({"HSET", "teenpatti:user:rich", "points", "1500", "nikeName", "a"});
  command({"HSET", "teenpatti:user:even", "points", "1000", "nikeName", "b"});
  command({"HSET", "teenpatti:user:poor", "points", "300", "nikeName", "c"});
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    std::unique_ptr<RedisBackend> b = open();
    EXPECT_EQ(text({"GET", "teenpatti:schema"}), RedisSchemaVersion);
    EXPECT_EQ(ledgerOf("rich"), std::vector<std::string>{"500 opening"});
    EXPECT_EQ(ledgerOf("even"), std::vector<std::string>{});
    EXPECT_EQ(ledgerOf("poor"), std::vector<std::string>{"-700 opening"});
    b->Stop();
    // A migration cut short before it set the version runs again and adds no second opening entry.
    command({"SET", "teenpatti:schema", "1"});
  }
  command({"SET", "teenpatti:schema", "7"});
  RedisBackend other(redis_.Url(), *ParseRedisEndpoint(redis_.Url()));
  const platform::Status opened = other.Open();
  ASSERT_FALSE(opened.ok());
  EXPECT_NE(opened.error().find("wrong schema: version 7, this server needs 2"), std::string::npos)
      << opened.error();
}

TEST_F(RedisBackendTest, ADatabaseThatLostItsDataIsNoticedAtTheNextConnectionAndItsSessionsTakenAfresh) {
  Calls calls;
  std::unique_ptr<RedisBackend> b = open(&calls);
  ASSERT_TRUE(b->Login("kept", "n").ok());
  ASSERT_TRUE(b->Login("taken", "n").ok());
  const std::string here = leaseOf("kept");
  // Ends the back-end's connections, as a restart of Redis does, and has the writer connect again.
  auto reconnect = [&] {
    command({"CLIENT", "KILL", "TYPE", "normal"});
    // The first command finds the connection gone; the store would repeat it, as this does.
    if (!b->Write({{"kept", 1, PointsReason::Win}}).ok()) {
      ASSERT_TRUE(b->Write({{"kept", 1, PointsReason::Win}}).ok());
    }
  };
  command({"FLUSHALL"});
  // Before this server noticed, a login elsewhere found one session free and took it.
  command({"HSET", "teenpatti:session:taken", "owner", "elsewhere", "epoch", "1", "expiry",
           std::to_string(redisNowMs() + 60000)});
  reconnect();
  EXPECT_EQ(b->DataLosses(), 1u);
  EXPECT_EQ(text({"GET", "teenpatti:schema"}), RedisSchemaVersion);
  EXPECT_EQ(leaseOf("kept"), here);
  EXPECT_EQ(leaseOf("taken"), "elsewhere 1");
  EXPECT_EQ(calls.closed, std::vector<std::string>{"taken"});
  EXPECT_EQ(b->LeasesHeld(), 1u);
  // A connection made again to a database that kept its data is no loss.
  reconnect();
  EXPECT_EQ(b->DataLosses(), 1u);
  EXPECT_EQ(calls.closed.size(), 1u);
  b->Stop();
}

TEST_F(RedisBackendTest, OpenWarnsOnlyWhenRedisPersistsNothingAndSaysSo) {
  struct Case {
    std::string appendonly, save;
    bool configRefused, warned;
  };
  const std::vector<Case> cases = {
      {"no", "", false, true},
      {"yes", "", false, false},
      {"no", "3600 1", false, false},
      {"no", "", true, false},
  };
  static std::vector<std::string> lines;
  platform::log::SetTestSink(
      [](platform::log::Level, std::string_view line, void*) { lines.emplace_back(line); }, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.appendonly + " / \"" + c.save + "\"" + (c.configRefused ? " / CONFIG refused" : ""));
    lines.clear();
    command({"CONFIG", "SET", "appendonly", c.appendonly});
    command({"CONFIG", "SET", "save", c.save});
    if (c.configRefused) command({"ACL", "SETUSER", "default", "-config"});
    open()->Stop();
    if (c.configRefused) command({"ACL", "SETUSER", "default", "+config"});
    const auto warning = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
      return l.find("Redis persists nothing") != std::string::npos;
    });
    EXPECT_EQ(warning != lines.end(), c.warned);
  }
  platform::log::SetTestSink(nullptr, nullptr);
}

TEST_F(RedisBackendTest, ACommitRepeatedAfterItsAnswerWasLostStoresEachNumberedChangeOnce) {
  std::unique_ptr<RedisBackend> b = open();
  ASSERT_TRUE(b->Login("u1", "n").ok());
  const std::vector<PointsChange> first = {{"u1", -10, PointsReason::Boot, 1, 1},
                                           {"u1", 30, PointsReason::Win, 1, 2},
                                           {"u1", -5, PointsReason::Blind, 0, 0}};
  ASSERT_TRUE(b->Write(first).ok());
  // The store repeats the batch it got no answer for, with what was queued since behind it.
  std::vector<PointsChange> again = first;
  again.push_back({"u1", 100, PointsReason::Win, 1, 3});
  ASSERT_TRUE(b->Write(again).ok());
  EXPECT_EQ(text({"HGET", "teenpatti:user:u1", "points"}),
            std::to_string(InitialPoints - 10 + 30 - 5 - 5 + 100));
  EXPECT_EQ(ledgerOf("u1", "change"),
            (std::vector<std::string>{"-10 boot " + b->ServerId() + ":1", "30 win " + b->ServerId() + ":2",
                                      "-5 blind " + b->ServerId() + ":0", "-5 blind " + b->ServerId() + ":0",
                                      "100 win " + b->ServerId() + ":3"}));
  b->Stop();
}

TEST_F(RedisBackendTest, ALoginTakesAFreeOrExpiredSessionAndAsksTheOwnerOfALiveOne) {
  struct Case {
    std::string name;
    std::vector<std::string> before;  // HSET fields of the session, or {"SET", value} for a plain string.
    bool taken;
    std::string leaseAfter;  // "OWNER EPOCH"; "me" stands for this server.
    long long kicks;         // Kicks left for "other".
  };
  const std::string live = std::to_string(redisNowMs() + 60000);
  const std::vector<Case> cases = {
      {"none", {}, true, "me 1", 0},
      {"free", {"owner", "", "epoch", "4", "expiry", "0"}, true, "me 5", 0},
      {"expired", {"owner", "other", "epoch", "4", "expiry", "1"}, true, "me 5", 0},
      {"live", {"owner", "other", "epoch", "4", "expiry", live}, false, "other 4", 1},
      {"plain string of an older server", {"SET", "other"}, true, "me 1", 0},
  };
  std::unique_ptr<RedisBackend> b = open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    command({"DEL", "teenpatti:session:u", "teenpatti:kicks:other"});
    if (c.before.size() == 2) {
      command({"SET", "teenpatti:session:u", c.before[1]});
    } else if (!c.before.empty()) {
      std::vector<std::string> hset = {"HSET", "teenpatti:session:u"};
      hset.insert(hset.end(), c.before.begin(), c.before.end());
      command(hset);
    }
    platform::Result<LoginRead> read = b->Login("u", "n");
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(!read->waiting, c.taken);
    std::string lease = leaseOf("u");
    if (lease.rfind(b->ServerId(), 0) == 0) lease.replace(0, b->ServerId().size(), "me");
    EXPECT_EQ(lease, c.leaseAfter);
    if (c.taken) {
      EXPECT_EQ(std::to_string(read->epoch), c.leaseAfter.substr(3));
    }
    // A login tried again asks the same owner for the same lease only once.
    if (!c.taken) {
      ASSERT_TRUE(b->Login("u", "n").ok());
    }
    EXPECT_EQ(integer({"LLEN", "teenpatti:kicks:other"}), c.kicks);
  }
  // A second login here keeps the session and its epoch.
  command({"DEL", "teenpatti:session:u"});
  ASSERT_EQ(b->Login("u", "n")->epoch, 1u);
  EXPECT_EQ(b->Login("u", "n")->epoch, 1u);
  b->Stop();
}

TEST_F(RedisBackendTest, AHandOverReleasesTheSessionAndTheOldOwnerMakesNoMoreChanges) {
  Calls onA, onB;
  std::unique_ptr<RedisBackend> a = open(&onA);
  std::unique_ptr<RedisBackend> b = open(&onB);
  ASSERT_EQ(a->Login("u", "n")->epoch, 1u);
  PointsChange before{"u", 7, PointsReason::Win};
  ASSERT_TRUE(a->StampChange(before));
  EXPECT_EQ(before.epoch, 1u);

  // B asks A; A closes its session, refuses the user's changes from then on and answers once released.
  ASSERT_TRUE(b->Login("u", "n")->waiting);
  ASSERT_TRUE(onA.waitFor([&] { return onA.releases.size() == 1; }));
  EXPECT_EQ(onA.closed, std::vector<std::string>{"u"});
  PointsChange after{"u", 5, PointsReason::Win};
  EXPECT_FALSE(a->StampChange(after));
  EXPECT_EQ(a->StaleChangesRefused(), 1u);
  EXPECT_EQ(a->LeasesHeld(), 0u);
  EXPECT_TRUE(onB.retries.empty());
  ASSERT_TRUE(a->Release(onA.releases[0].second).ok());
  ASSERT_TRUE(onB.waitFor([&] { return onB.retries.size() == 1; }));
  platform::Result<LoginRead> taken = b->Login("u", "n");
  ASSERT_TRUE(taken.ok() && !taken->waiting);
  EXPECT_EQ(taken->epoch, 2u);
  EXPECT_EQ(leaseOf("u"), b->ServerId() + " 2");
  EXPECT_EQ(b->HandOverWaits()->Cumulative().back(), 1u);
  PointsChange onNewOwner{"u", 1, PointsReason::Win};
  ASSERT_TRUE(b->StampChange(onNewOwner));
  EXPECT_EQ(onNewOwner.epoch, 2u);

  // A kick for a lease B does not hold (the epoch before) closes nothing there, but is answered.
  const std::string stale = "kick\n" + a->ServerId() + "\nnonce\nu\n1";
  command({"RPUSH", "teenpatti:kicks:" + b->ServerId(), stale});
  command({"PUBLISH", "teenpatti:server:" + b->ServerId(), "kick"});
  ASSERT_TRUE(onB.waitFor([&] { return onB.releases.size() == 1; }));
  EXPECT_TRUE(onB.closed.empty());
  EXPECT_EQ(b->LeasesHeld(), 1u);

  // A server that stops frees its leases: the next login elsewhere takes the session at once.
  b->Stop();
  EXPECT_EQ(leaseOf("u"), " 2");
  EXPECT_EQ(a->Login("u", "n")->epoch, 3u);
  a->Stop();
}

TEST_F(RedisBackendTest, TheSessionOfAUserNobodyPlaysForIsEndedAtTheSecondRenewalAfter) {
  std::mutex mu;
  std::set<std::string> inUse = {"u1", "u2"};
  auto backend = std::make_unique<RedisBackend>(redis_.Url(), *ParseRedisEndpoint(redis_.Url()));
  RedisBackend& b = *backend;
  Store s(std::move(backend));
  s.SetInUse([&](const std::string& userId) {
    std::lock_guard lock(mu);
    return inUse.count(userId) > 0;
  });
  ASSERT_TRUE(s.Start().ok());
  for (const char* userId : {"u1", "u2"}) {
    std::promise<int64_t> read;
    s.Login(userId, "n", [&read](int64_t points) { read.set_value(points); });
    ASSERT_EQ(read.get_future().get(), InitialPoints);
  }
  ASSERT_EQ(s.LeasesHeld(), 2u);
  {
    std::lock_guard lock(mu);
    inUse.erase("u2");
  }
  const auto gone = std::chrono::steady_clock::now();
  while (s.LeasesHeld() == 2 && std::chrono::steady_clock::now() < gone + 4 * LeaseRenewEvery)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(s.LeasesHeld(), 1u);
  // Not before a whole renewal interval has passed with nobody playing for the user.
  EXPECT_GE(std::chrono::steady_clock::now() - gone, LeaseRenewEvery);
  EXPECT_EQ(leaseOf("u2"), " 1");
  EXPECT_EQ(leaseOf("u1"), b.ServerId() + " 1");
  // Its changes are refused from now on; a login here takes the session again.
  PointsChange late{"u2", 5, PointsReason::Win};
  EXPECT_FALSE(b.StampChange(late));
  std::promise<int64_t> again;
  s.Login("u2", "n", [&again](int64_t points) { again.set_value(points); });
  EXPECT_EQ(again.get_future().get(), InitialPoints);
  EXPECT_EQ(s.LeasesHeld(), 2u);
  s.Stop();
}

}  // namespace
}  // namespace store
