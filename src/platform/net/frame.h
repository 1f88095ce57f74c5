// The TCP frame codec: every message on a TCP connection is a 2-byte length (most significant byte first)
// followed by that many bytes (the 2-byte message id and the body). Pure functions on bytes, used by the TCP
// connection and its tests.
//
// Thread safety: stateless; safe to call from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/status.h"

namespace platform::net {

// Width of the length prefix.
inline constexpr size_t kFrameLenWidth = 2;
// Smallest frame length; a 1-byte frame passes here and is then refused by the decoder.
inline constexpr uint32_t kFrameMinLen = 1;
// The largest value two bytes can carry: no frame limit may exceed it.
inline constexpr uint32_t kFrameLenCeiling = 65535;

// The failure of a frame whose length is above the limit.
inline constexpr const char* kFrameTooLong = "message too long";

// What the front of a byte stream holds: one whole frame, or not enough bytes yet.
struct FrameCut {
  std::span<const uint8_t> payload;  // The frame's content (id and body).
  size_t consumed = 0;               // The bytes the frame took with its prefix; 0 when more are needed.
  [[nodiscard]] bool NeedMore() const { return consumed == 0; }
};

// Cuts frames from the front of a byte stream. `maxLen` is the largest length accepted (capped at
// kFrameLenCeiling).
class FrameParser {
 public:
  explicit FrameParser(uint32_t maxLen);

  // Looks at the front of `data`. The failures are "message too long" and "message too short"; the stream
  // cannot be resynchronised after one.
  [[nodiscard]] Result<FrameCut> Next(std::span<const uint8_t> data) const;

  [[nodiscard]] uint32_t MaxLen() const { return maxLen_; }

 private:
  const uint32_t maxLen_;
};

// Writes `len` as the 2-byte prefix at `out` (most significant byte first). REQUIRES: len <=
// kFrameLenCeiling.
void PutFrameLen(uint32_t len, char* out);

}  // namespace platform::net
