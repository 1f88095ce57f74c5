/*
 * Turns protobuf messages into wire bytes and back. Outgoing messages get their id, and for TCP a
 * length, in EncodeMessage. Incoming TCP bytes pass through FrameCutter, whose payloads have the
 * same form as a WebSocket message, so SplitPayload can take either apart.
 */
#include "wire.h"

#include <fmt/format.h>
#include <google/protobuf/message_lite.h>

#include <array>

namespace load {
namespace {

// Indexed by id, so the order must match MsgId. A missing entry at the end would still compile and
// leave an empty name.
constexpr std::array<std::string_view, kMsgIdCount> kNames = {
    "Hello",
    "ReqLogin",
    "ResLogin",
    "EnterHall",
    "LeaveHall",
    "ResJoinRoom",
    "ReqJoinRoom",
    "PlayList",
    "Shop",
    "ReqGameInfo",
    "ResGameInfo",
    "TeenPattiRoomList",
    "TeenPattiRoom",
    "ReqDealCard",
    "ReqPlayerAction",
    "ResPlayerOptAction",
    "ReqRound",
    "ReqBet",
    "ReqPlayerList",
    "ReqResult",
    "ReqRoomTipsMessage",
    "ReqHeartBeat",
    "ResHeartBeat",
    "NextRound",
    "ReqLeaveRoom",
    "ReqUserInfo",
    "SiteShowRequest",
    "ResCreateTable",
};

void putBigEndian16(size_t value, char* out) {
  // 4096 is written as the bytes 0x10, 0x00.
  out[0] = static_cast<char>((value >> 8) & 0xff);
  out[1] = static_cast<char>(value & 0xff);
}

size_t getBigEndian16(const char* in) {
  // The cast to uint8_t keeps bytes from 0x80 up from turning negative where char is signed.
  return (static_cast<size_t>(static_cast<uint8_t>(in[0])) << 8) | static_cast<uint8_t>(in[1]);
}

}  // namespace

std::string_view MsgName(uint16_t id) { return id < kMsgIdCount ? kNames[id] : "unknown"; }

std::optional<std::string> EncodeMessage(MsgId id, const google::protobuf::MessageLite& body,
                                         Framing framing) {
  const size_t bodyLen = body.ByteSizeLong();
  const size_t payloadLen = kIdWidth + bodyLen;
  // The id counts towards the limit: a body of 4094 bytes fits, one of 4095 does not.
  if (payloadLen > kMaxMessageLen) return std::nullopt;
  const size_t prefix = framing == Framing::Tcp ? kLenWidth : 0;
  std::string out(prefix + payloadLen, '\0');
  if (framing == Framing::Tcp) putBigEndian16(payloadLen, out.data());
  putBigEndian16(static_cast<size_t>(id), out.data() + prefix);
  if (bodyLen > 0 && !body.SerializeToArray(out.data() + prefix + kIdWidth, static_cast<int>(bodyLen))) {
    return std::nullopt;
  }
  return out;
}

bool SplitPayload(std::string_view payload, Payload* out, std::string* error) {
  if (payload.size() < kIdWidth) {
    *error = fmt::format("message of {} bytes has no id", payload.size());
    return false;
  }
  const size_t id = getBigEndian16(payload.data());
  if (id >= kMsgIdCount) {
    *error = fmt::format("message id {} not in the catalogue", id);
    return false;
  }
  out->id = static_cast<MsgId>(id);
  // A view into the caller's bytes, valid only as long as they are.
  out->body = payload.substr(kIdWidth);
  return true;
}

void FrameCutter::Append(std::string_view bytes) {
  // Reclaim the handed-out front before growing, so the buffer stays near one read's size.
  if (start_ > 0) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  buffer_.append(bytes);
}

FrameCutter::Status FrameCutter::Next(std::string_view* payload, std::string* error) {
  const size_t avail = buffer_.size() - start_;
  if (avail < kLenWidth) return Status::NeedMore;
  const size_t len = getBigEndian16(buffer_.data() + start_);
  // A length of 1 passes here and is refused later by SplitPayload.
  if (len == 0 || len > kMaxMessageLen) {
    *error = fmt::format("frame length {} outside 1..{}", len, kMaxMessageLen);
    return Status::Error;
  }
  // Nothing is consumed, so the next call reads the same length again once more bytes are in.
  if (avail < kLenWidth + len) return Status::NeedMore;
  *payload = std::string_view(buffer_).substr(start_ + kLenWidth, len);
  start_ += kLenWidth + len;
  return Status::Frame;
}

}  // namespace load
