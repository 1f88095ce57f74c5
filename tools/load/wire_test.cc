#include "wire.h"

#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include "common.pb.h"

namespace load {
namespace {

// Taking ints lets callers write 0xff without a narrowing error, and zero bytes are kept, where a
// C string would end at the first one.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

TEST(WireTest, EveryIdNamesAMessageOfTheSchema) {
  const auto* pool = google::protobuf::DescriptorPool::generated_pool();
  for (uint16_t id = 0; id < kMsgIdCount; ++id) {
    EXPECT_NE(pool->FindMessageTypeByName(std::string(MsgName(id))), nullptr) << id << " " << MsgName(id);
  }
  EXPECT_EQ(MsgName(0), "Hello");
  EXPECT_EQ(MsgName(static_cast<uint16_t>(MsgId::ResHeartBeat)), "ResHeartBeat");
  EXPECT_EQ(static_cast<int>(MsgId::ResHeartBeat), 22);
  EXPECT_EQ(static_cast<int>(MsgId::ResPlayerOptAction), 15);
  EXPECT_EQ(MsgName(26), "SiteShowRequest");
  EXPECT_EQ(MsgName(27), "ResCreateTable");
  EXPECT_EQ(MsgName(28), "unknown");
}

TEST(WireTest, EncodesTheIdAndForTcpTheLengthMostSignificantByteFirst) {
  ResHeartBeat beat;
  beat.set_msg("ping");
  // 0x0a is the tag of field 1 with a length-delimited value, and 0x04 is the length of "ping".
  const std::string body = bytes({0x0a, 0x04, 'p', 'i', 'n', 'g'});
  EXPECT_EQ(EncodeMessage(MsgId::ResHeartBeat, beat, Framing::WebSocket), bytes({0x00, 0x16}) + body);
  // The prefix counts id and body but not itself: 2 + 6 = 8. The id 0x16 is 22.
  EXPECT_EQ(EncodeMessage(MsgId::ResHeartBeat, beat, Framing::Tcp), bytes({0x00, 0x08, 0x00, 0x16}) + body);
  // An empty body is just the id.
  EXPECT_EQ(EncodeMessage(MsgId::SiteShowRequest, SiteShowRequest(), Framing::Tcp),
            bytes({0x00, 0x02, 0x00, 0x1a}));
}

TEST(WireTest, RefusesMessagesAboveTheLimit) {
  ReqRoomTipsMessage tips;
  // Field tag (1) + length (2 bytes for 4091) + 4091 bytes + the id: 4096 in all, the largest allowed.
  tips.set_msg(std::string(4091, 'x'));
  // Confirms the arithmetic first; if the field's encoding changed size, the checks below would no
  // longer sit on the boundary.
  ASSERT_EQ(tips.ByteSizeLong() + kIdWidth, kMaxMessageLen);
  auto largest = EncodeMessage(MsgId::ReqRoomTipsMessage, tips, Framing::Tcp);
  ASSERT_TRUE(largest);
  EXPECT_EQ(largest->size(), kLenWidth + kMaxMessageLen);
  // 0x1000 is 4096, while the whole frame takes 4098 bytes.
  EXPECT_EQ(bytes({0x10, 0x00}), largest->substr(0, 2));
  // One more byte makes 4097. WebSocket framing shows that the limit holds without a length prefix
  // too.
  tips.set_msg(std::string(4092, 'x'));
  EXPECT_FALSE(EncodeMessage(MsgId::ReqRoomTipsMessage, tips, Framing::WebSocket));
}

TEST(WireTest, SplitsAPayloadAndNamesWhatIsWrong) {
  Payload p;
  std::string error;
  const std::string answer = bytes({0x00, 0x15, 0x0a, 0x04, 'p', 'o', 'n', 'g'});
  ASSERT_TRUE(SplitPayload(answer, &p, &error));
  EXPECT_EQ(p.id, MsgId::ReqHeartBeat);
  ReqHeartBeat pong;
  ASSERT_TRUE(pong.ParseFromArray(p.body.data(), static_cast<int>(p.body.size())));
  EXPECT_EQ(pong.msg(), "pong");

  struct Case {
    std::string payload;
    std::string want;
  };
  const Case cases[] = {
      {"", "message of 0 bytes has no id"},
      {bytes({0x00}), "message of 1 bytes has no id"},
      {bytes({0x00, 0x1c}), "message id 28 not in the catalogue"},
      {bytes({0x01, 0x00, 0x0a}), "message id 256 not in the catalogue"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(SplitPayload(c.payload, &p, &error)) << c.want;
    EXPECT_EQ(error, c.want);
  }
}

TEST(FrameCutterTest, CutsFramesWhereverTheReadsEnd) {
  // Three frames: an id alone, a heartbeat answer, and a login answer.
  ReqLogin login;
  login.set_userid("u1");
  login.set_points(1000);
  ReqHeartBeat pong;
  pong.set_msg("pong");
  // The first frame is written by hand: length 2, then id 0 with no body.
  const std::string stream = bytes({0x00, 0x02, 0x00, 0x00}) +
                             *EncodeMessage(MsgId::ReqHeartBeat, pong, Framing::Tcp) +
                             *EncodeMessage(MsgId::ReqLogin, login, Framing::Tcp);
  // The WebSocket encoding is the TCP frame without its length prefix, which is exactly what Next
  // should return.
  const std::vector<std::string> want = {bytes({0x00, 0x00}),
                                         *EncodeMessage(MsgId::ReqHeartBeat, pong, Framing::WebSocket),
                                         *EncodeMessage(MsgId::ReqLogin, login, Framing::WebSocket)};
  // Every chunk size, so that a read may end inside the prefix, the id or the body.
  for (size_t chunk = 1; chunk <= stream.size(); ++chunk) {
    FrameCutter cutter;
    // Holds copies, because each view from Next expires at the following call.
    std::vector<std::string> got;
    // substr shortens the last chunk when the stream does not divide evenly. At the largest chunk
    // size one Append delivers all three frames, so Next must be called repeatedly.
    for (size_t at = 0; at < stream.size(); at += chunk) {
      cutter.Append(std::string_view(stream).substr(at, chunk));
      std::string_view payload;
      std::string error;
      FrameCutter::Status status;
      while ((status = cutter.Next(&payload, &error)) == FrameCutter::Status::Frame)
        got.emplace_back(payload);
      ASSERT_EQ(status, FrameCutter::Status::NeedMore) << error;
    }
    EXPECT_EQ(got, want) << "chunks of " << chunk;
    // An empty buffer shows that each prefix was consumed along with its payload.
    EXPECT_EQ(cutter.Buffered(), 0u);
  }
}

TEST(FrameCutterTest, RefusesLengthsOutsideTheLimits) {
  struct Case {
    std::string stream;
    std::string want;
  };
  // The lengths lie just below and just above the range, plus the largest 16-bit value. The last
  // two streams hold nothing but the prefix, so the error must come without waiting for a body.
  const Case cases[] = {
      {bytes({0x00, 0x00, 0x00, 0x01}), "frame length 0 outside 1..4096"},
      {bytes({0x10, 0x01}), "frame length 4097 outside 1..4096"},
      {bytes({0xff, 0xff}), "frame length 65535 outside 1..4096"},
  };
  for (const Case& c : cases) {
    FrameCutter cutter;
    cutter.Append(c.stream);
    std::string_view payload;
    std::string error;
    EXPECT_EQ(cutter.Next(&payload, &error), FrameCutter::Status::Error);
    EXPECT_EQ(error, c.want);
  }
  // The largest length waits for its bytes.
  FrameCutter cutter;
  // 4097 bytes are buffered and the frame needs 4098, so it is one byte short.
  cutter.Append(bytes({0x10, 0x00}) + std::string(4095, 'x'));
  std::string_view payload;
  std::string error;
  EXPECT_EQ(cutter.Next(&payload, &error), FrameCutter::Status::NeedMore);
  cutter.Append("y");
  // The "y" completes the frame, and finding it last in the payload shows that the two Appends
  // were joined in order.
  ASSERT_EQ(cutter.Next(&payload, &error), FrameCutter::Status::Frame);
  EXPECT_EQ(payload.size(), 4096u);
  EXPECT_EQ(payload.back(), 'y');
}

}  // namespace
}  // namespace load
