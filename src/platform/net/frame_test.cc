/*
 * Checks the frame codec on hand-made byte strings, then the fallbacks for listener settings. The
 * parser is tried alone first, on length limits, partial input and consecutive frames. The reader
 * is then fed the same kind of stream in pieces of several sizes, because its result must not
 * depend on how the bytes are split between reads. The frames in the stream tests carry their own
 * length in the first content byte, so a cut at the wrong offset shows up in the content as well.
 */
#include "platform/net/frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "platform/net/options.h"
#include "testing/fake_agent.h"

namespace platform::net {
namespace {

// The announced length and the real content size are separate, so a test can build a prefix with
// nothing behind it: frameOf(5000, 0) is the two bytes 0x13 0x88 alone.
std::vector<uint8_t> frameOf(uint32_t len, size_t contentBytes) {
  std::vector<uint8_t> out{static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len & 0xff)};
  out.resize(2 + contentBytes, 0x5a);
  return out;
}

TEST(FrameParserTest, LengthLimits) {
  struct Case {
    uint32_t len;
    const char* error;  // Null when the frame is accepted.
  };
  // Both sides of each limit are covered: 0 and 1 around the minimum, 4096 and 4097 around the
  // parser's maximum.
  const Case cases[] = {
      {0, "message too short"},    {1, nullptr}, {2, nullptr}, {4096, nullptr}, {4097, "message too long"},
      {65535, "message too long"},
  };
  const FrameParser parser(4096);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.len);
    const auto bytes = frameOf(c.len, c.len);
    const Result<FrameCut> cut = parser.Next(bytes);
    ASSERT_EQ(cut.ok(), c.error == nullptr);
    if (!cut.ok()) {
      EXPECT_EQ(cut.error(), c.error);
      continue;
    }
    ASSERT_FALSE(cut->NeedMore());
    EXPECT_EQ(cut->payload.size(), c.len);
    EXPECT_EQ(cut->consumed, c.len + 2);
    // The payload is a view into the caller's bytes just past the prefix, not a copy.
    EXPECT_EQ(cut->payload.data(), bytes.data() + 2);
  }
}

TEST(FrameParserTest, WaitsForWholeFrameAndJudgesLengthFirst) {
  const FrameParser parser(4096);
  const auto whole = frameOf(3, 3);
  // The whole frame takes 5 bytes, so the prefixes tried are 0 to 4 bytes long; each one must ask
  // for more rather than fail.
  for (size_t n = 0; n < whole.size(); ++n) {
    SCOPED_TRACE(n);
    const Result<FrameCut> cut = parser.Next(std::span(whole).first(n));
    ASSERT_TRUE(cut.ok()) << cut.error();
    EXPECT_TRUE(cut->NeedMore());
  }
  // A length out of range is refused from its prefix alone, without waiting for the content.
  const Result<FrameCut> tooLong = parser.Next(frameOf(5000, 0));
  ASSERT_FALSE(tooLong.ok());
  EXPECT_EQ(tooLong.error(), "message too long");
}

TEST(FrameParserTest, CutsConsecutiveFrames) {
  const FrameParser parser(4096);
  std::vector<uint8_t> stream;
  for (uint32_t len : {1u, 7u, 300u}) {
    auto f = frameOf(len, len);
    // Index 2 is the first content byte. A length of 300 is stored as 44, its low byte, and the
    // check below narrows the payload size in the same way.
    f[2] = static_cast<uint8_t>(len);
    stream.insert(stream.end(), f.begin(), f.end());
  }
  std::vector<size_t> lengths;
  std::span<const uint8_t> rest(stream);
  for (;;) {
    const Result<FrameCut> cut = parser.Next(rest);
    ASSERT_TRUE(cut.ok()) << cut.error();
    if (cut->NeedMore()) break;
    EXPECT_EQ(cut->payload[0], static_cast<uint8_t>(cut->payload.size()));
    lengths.push_back(cut->payload.size());
    rest = rest.subspan(cut->consumed);
  }
  EXPECT_EQ(lengths, (std::vector<size_t>{1, 7, 300}));
  EXPECT_TRUE(rest.empty());
}

TEST(FrameParserTest, LimitNeverAboveTwoBytes) {
  // 1 << 20 is 1048576, which is cut down to 65535.
  EXPECT_EQ(FrameParser(1u << 20).MaxLen(), kFrameLenCeiling);
  char prefix[2];
  PutFrameLen(0x1234, prefix);
  EXPECT_EQ(static_cast<uint8_t>(prefix[0]), 0x12);
  EXPECT_EQ(static_cast<uint8_t>(prefix[1]), 0x34);
}

// The reader keeps the rest of a frame across reads, holds a whole frame of the largest length even with a
// smaller buffer asked for, stops when delivery refuses, and reports a bad length once its prefix is in.
TEST(FrameReaderTest, CutsFramesAcrossReads) {
  std::vector<uint8_t> stream;
  for (uint32_t len : {300u, 1u, 2u}) {
    auto f = frameOf(len, len);
    f[2] = static_cast<uint8_t>(len);
    stream.insert(stream.end(), f.begin(), f.end());
  }
  // Plays the part of the socket: copies at most readSize bytes into the reader's space, reports
  // them, and goes on until the stream ends, a frame is refused or delivery stops. A stopAfter of
  // -1 never equals the number of lengths, so delivery then runs to the end.
  const auto feed = [](FrameReader& reader, std::span<const uint8_t> bytes, size_t readSize, int stopAfter,
                       std::vector<size_t>* lengths) -> Result<bool> {
    for (size_t pos = 0; pos < bytes.size();) {
      std::span<uint8_t> space = reader.Space();
      const size_t n = std::min({readSize, space.size(), bytes.size() - pos});
      std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(pos), n, space.begin());
      pos += n;
      Result<bool> more = reader.Received(n, [&](std::span<const uint8_t> payload) {
        EXPECT_EQ(payload[0], static_cast<uint8_t>(payload.size()));
        lengths->push_back(payload.size());
        return static_cast<int>(lengths->size()) != stopAfter;
      });
      if (!more.ok() || !*more) return more;
    }
    return true;
  };
  // The stream is 302 + 3 + 4 = 309 bytes. Single bytes split even the prefixes, 7 leaves frames
  // cut at odd places, and the full size puts all three frames into one read.
  for (size_t readSize : {size_t{1}, size_t{7}, stream.size()}) {
    SCOPED_TRACE(readSize);
    FrameReader reader(4096, 16);
    EXPECT_EQ(reader.Space().size(), 4098u);
    std::vector<size_t> lengths;
    Result<bool> more = feed(reader, stream, readSize, -1, &lengths);
    ASSERT_TRUE(more.ok() && *more);
    EXPECT_EQ(lengths, (std::vector<size_t>{300, 1, 2}));

    FrameReader stopping(4096, 16);
    lengths.clear();
    // Delivery returns false on the second frame, so the third is not handed over even when it is
    // already in the buffer.
    more = feed(stopping, stream, readSize, 2, &lengths);
    ASSERT_TRUE(more.ok());
    EXPECT_FALSE(*more);
    EXPECT_EQ(lengths, (std::vector<size_t>{300, 1}));
  }
  FrameReader reader(4096, 16);
  std::vector<size_t> lengths;
  // With one byte per read the first call only waits; the second completes the prefix, and 5000 is
  // above 4096.
  const Result<bool> tooLong = feed(reader, frameOf(5000, 0), 1, -1, &lengths);
  ASSERT_FALSE(tooLong.ok());
  EXPECT_EQ(tooLong.error(), "message too long");
}

TEST(ListenerOptionsTest, FallbacksReplaceOutOfRangeSettings) {
  ListenerOptions o;
  o.maxConnNum = 0;
  o.pendingWriteNum = -1;
  o.maxMsgLen = 0;
  o.httpTimeout = std::chrono::seconds(0);
  // Copied before the fallbacks change the original, so both calls start from the same invalid
  // settings.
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
