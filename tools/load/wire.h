// The client side of the wire format, written for the load tool and its reference server: message ids, the
// WebSocket payload (2-byte id, most significant byte first, then the protobuf body) and the TCP frame (a
// 2-byte length of id and body, then the same payload). Pure functions on bytes; nothing here is shared with
// the server's gate, so that the tool never measures code of the thing it measures.
//
// Thread safety: stateless except FrameCutter, which belongs to one connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace google::protobuf {
class MessageLite;
}

namespace load {

// The catalogue order: a message's id is its position.
enum class MsgId : uint16_t {
  Hello = 0,
  ReqLogin,
  ResLogin,
  EnterHall,
  LeaveHall,
  ResJoinRoom,
  ReqJoinRoom,
  PlayList,
  Shop,
  ReqGameInfo,
  ResGameInfo,
  TeenPattiRoomList,
  TeenPattiRoom,
  ReqDealCard,
  ReqPlayerAction,
  ResPlayerOptAction,
  ReqRound,
  ReqBet,
  ReqPlayerList,
  ReqResult,
  ReqRoomTipsMessage,
  ReqHeartBeat,
  ResHeartBeat,
  NextRound,
  ReqLeaveRoom,
  ReqUserInfo,
  SiteShowRequest,
  // In the catalogue of a server whose tables file has a shared configuration only.
  ResCreateTable,
};
inline constexpr uint16_t kMsgIdCount = 28;

// Width of the id in front of every body, and of the TCP length prefix.
inline constexpr size_t kIdWidth = 2;
inline constexpr size_t kLenWidth = 2;
// The largest message, id and body together; the same bound on both transports and in both directions.
inline constexpr size_t kMaxMessageLen = 4096;

// The name of an id ("ReqLogin"), or "unknown" past the catalogue.
[[nodiscard]] std::string_view MsgName(uint16_t id);

enum class Framing { WebSocket, Tcp };

// `body` encoded with its id in front, and for TCP the length prefix in front of that. Null when the message
// would exceed kMaxMessageLen.
[[nodiscard]] std::optional<std::string> EncodeMessage(MsgId id, const google::protobuf::MessageLite& body,
                                                       Framing framing);

// One message split into its id and body. Fails ("message of 1 bytes has no id", "message id 99 not in the
// catalogue") on a payload that is too short or names no message.
struct Payload {
  MsgId id = MsgId::Hello;
  std::string_view body;
};
[[nodiscard]] bool SplitPayload(std::string_view payload, Payload* out, std::string* error);

// Cuts TCP frames from the front of a byte stream. Bytes go in with Append; each Next returns one whole
// payload (id and body) until the buffered bytes end in the middle of a frame. A length of 0 or above
// kMaxMessageLen is an error after which the stream cannot be resynchronised.
class FrameCutter {
 public:
  enum class Status { NeedMore, Frame, Error };

  void Append(std::string_view bytes);
  // The next payload; it stays valid until the next Append or Next.
  [[nodiscard]] Status Next(std::string_view* payload, std::string* error);
  [[nodiscard]] size_t Buffered() const { return buffer_.size() - start_; }

 private:
  std::string buffer_;
  size_t start_ = 0;  // Bytes at the front of buffer_ already handed out.
};

}  // namespace load
