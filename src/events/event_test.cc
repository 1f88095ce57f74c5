#include "events/event.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "common.pb.h"

namespace {

using namespace std::chrono_literals;
using events::Event;
using events::EventChan;

// An event whose message carries `tag` so that the consumer can tell events apart.
Event tagged(const std::string& tag) {
  auto m = std::make_shared<ResGameInfo>();
  m->set_gameid(tag);
  return Event{events::EventTeenPattiGameInfo, m, nullptr};
}

std::string tagOf(const Event& e) { return static_cast<const ResGameInfo&>(*e.Data).gameid(); }

TEST(EventChanTest, KeepsEachProducersOrder) {
  constexpr int kPerProducer = 500;  // Far above the capacity: producers block and resume many times.
  EventChan chan;
  auto produce = [&chan](const std::string& name) {
    for (int i = 0; i < kPerProducer; ++i) ASSERT_TRUE(chan.Put(tagged(name + std::to_string(i))));
  };
  std::jthread hall(produce, "h");
  std::jthread game(produce, "g");

  int nextHall = 0;
  int nextGame = 0;
  for (int n = 0; n < 2 * kPerProducer; ++n) {
    auto e = chan.Take();
    ASSERT_TRUE(e.has_value());
    const std::string tag = tagOf(*e);
    int& next = tag[0] == 'h' ? nextHall : nextGame;
    ASSERT_EQ(tag.substr(1), std::to_string(next)) << tag;
    ++next;
  }
  EXPECT_EQ(nextHall, kPerProducer);
  EXPECT_EQ(nextGame, kPerProducer);
  EXPECT_EQ(chan.Depth(), 0u);
}

TEST(EventChanTest, HundredFirstPutWaitsForATake) {
  EventChan chan;
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(chan.Put(tagged(std::to_string(i))));
  auto blocked = std::async(std::launch::async, [&chan] { return chan.Put(tagged("100")); });
  // A put that does not wait would finish well within this.
  EXPECT_EQ(blocked.wait_for(100ms), std::future_status::timeout);
  EXPECT_EQ(chan.Depth(), 100u);

  auto first = chan.Take();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(tagOf(*first), "0");
  ASSERT_EQ(blocked.wait_for(30s), std::future_status::ready);
  EXPECT_TRUE(blocked.get());
  EXPECT_EQ(chan.Depth(), 100u);
  // Nothing was dropped: the blocked event comes last.
  std::string last;
  for (int i = 0; i < 100; ++i) last = tagOf(*chan.Take());
  EXPECT_EQ(last, "100");
}

}  // namespace
