#include "platform/net/frame.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/net/accept_loop.h"
#include "platform/net/options.h"
#include "testing/fake_agent.h"

namespace platform::net {
namespace {

std::vector<uint8_t> frameOf(uint32_t len, size_t contentBytes) {
  std::vector<uint8_t> out{static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len & 0xff)};
  out.resize(2 + contentBytes, 0x5a);
  return out;
}

TEST(FrameParserTest, LengthLimits) {
  struct Case {
    uint32_t len;
    FrameParser::Status status;
    const char* error;
  };
  const Case cases[] = {
      {0, FrameParser::Status::Error, "message too short"},
      {1, FrameParser::Status::Frame, ""},
      {2, FrameParser::Status::Frame, ""},
      {4096, FrameParser::Status::Frame, ""},
      {4097, FrameParser::Status::Error, "message too long"},
      {65535, FrameParser::Status::Error, "message too long"},
  };
  const FrameParser parser(4096);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.len);
    const auto bytes = frameOf(c.len, c.len);
    std::span<const uint8_t> payload;
    size_t consumed = 0;
    std::string error;
    ASSERT_EQ(parser.Next(bytes, &payload, &consumed, &error), c.status);
    EXPECT_EQ(error, c.error);
    if (c.status == FrameParser::Status::Frame) {
      EXPECT_EQ(payload.size(), c.len);
      EXPECT_EQ(consumed, c.len + 2);
      EXPECT_EQ(payload.data(), bytes.data() + 2);
    }
  }
}

TEST(FrameParserTest, WaitsForWholeFrameAndJudgesLengthFirst) {
  const FrameParser parser(4096);
  std::span<const uint8_t> payload;
  size_t consumed = 0;
  std::string error;
  const auto whole = frameOf(3, 3);
  for (size_t cut = 0; cut < whole.size(); ++cut) {
    SCOPED_TRACE(cut);
    EXPECT_EQ(parser.Next(std::span(whole).first(cut), &payload, &consumed, &error),
              FrameParser::Status::NeedMore);
  }
  // A length out of range is refused from its prefix alone, without waiting for the content.
  EXPECT_EQ(parser.Next(frameOf(5000, 0), &payload, &consumed, &error), FrameParser::Status::Error);
  EXPECT_EQ(error, "message too long");
}

TEST(FrameParserTest, CutsConsecutiveFrames) {
  const FrameParser parser(4096);
  std::vector<uint8_t> stream;
  for (uint32_t len : {1u, 7u, 300u}) {
    auto f = frameOf(len, len);
    f[2] = static_cast<uint8_t>(len);
    stream.insert(stream.end(), f.begin(), f.end());
  }
  std::vector<size_t> lengths;
  std::span<const uint8_t> rest(stream);
  for (;;) {
    std::span<const uint8_t> payload;
    size_t consumed = 0;
    std::string error;
    if (parser.Next(rest, &payload, &consumed, &error) != FrameParser::Status::Frame) break;
    EXPECT_EQ(payload[0], static_cast<uint8_t>(payload.size()));
    lengths.push_back(payload.size());
    rest = rest.subspan(consumed);
  }
  EXPECT_EQ(lengths, (std::vector<size_t>{1, 7, 300}));
  EXPECT_TRUE(rest.empty());
}

TEST(FrameParserTest, LimitNeverAboveTwoBytes) {
  EXPECT_EQ(FrameParser(1u << 20).MaxLen(), kFrameLenCeiling);
  char prefix[2];
  PutFrameLen(0x1234, prefix);
  EXPECT_EQ(static_cast<uint8_t>(prefix[0]), 0x12);
  EXPECT_EQ(static_cast<uint8_t>(prefix[1]), 0x34);
}

TEST(AcceptBackoffTest, StartsAtFiveMillisecondsDoublesToOneSecond) {
  using std::chrono::milliseconds;
  std::vector<std::string> waits;
  std::chrono::nanoseconds d{0};
  for (int i = 0; i < 10; ++i) {
    d = NextAcceptDelay(d);
    waits.push_back(FormatDuration(d));
  }
  EXPECT_EQ(waits, (std::vector<std::string>{"5ms", "10ms", "20ms", "40ms", "80ms", "160ms", "320ms", "640ms",
                                             "1s", "1s"}));
  // A success resets the wait.
  EXPECT_EQ(NextAcceptDelay(std::chrono::nanoseconds::zero()), milliseconds(5));
}

TEST(AcceptBackoffTest, OnlyShortagesAndAbortedHandshakesAreRetried) {
  using boost::system::error_code;
  using boost::system::system_category;
  EXPECT_TRUE(IsTemporaryAcceptError(error_code(EMFILE, system_category())));
  EXPECT_TRUE(IsTemporaryAcceptError(error_code(ECONNABORTED, system_category())));
  EXPECT_FALSE(IsTemporaryAcceptError(boost::asio::error::operation_aborted));
  EXPECT_FALSE(IsTemporaryAcceptError(error_code(EBADF, system_category())));
}

TEST(ListenerOptionsTest, FallbacksReplaceOutOfRangeSettings) {
  ListenerOptions o;
  o.maxConnNum = 0;
  o.pendingWriteNum = -1;
  o.maxMsgLen = 0;
  o.httpTimeout = std::chrono::seconds(0);
  ListenerOptions tcp = o;
  testing_support::LogCapture log;
  ApplyFallbacks(&o, true);
  for (const char* line :
       {"[release] invalid MaxConnNum, reset to 100", "[release] invalid PendingWriteNum, reset to 100",
        "[release] invalid MaxMsgLen, reset to 4096", "[release] invalid HTTPTimeout, reset to 10s"}) {
    EXPECT_TRUE(log.Contains(line)) << line;
  }
  EXPECT_EQ(o.maxConnNum, 100);
  EXPECT_EQ(o.pendingWriteNum, 100);
  EXPECT_EQ(o.maxMsgLen, 4096u);
  EXPECT_EQ(o.httpTimeout, std::chrono::seconds(10));
  ApplyFallbacks(&tcp, false);
  EXPECT_EQ(tcp.maxConnNum, 100);
  EXPECT_EQ(tcp.maxMsgLen, 0u) << "the TCP listener leaves the message limit alone";
}

}  // namespace
}  // namespace platform::net
