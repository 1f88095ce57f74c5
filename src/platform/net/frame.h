// The TCP frame codec: every message on a TCP connection is a 2-byte length (most significant byte first)
// followed by that many bytes (the 2-byte message id and the body). The parser is a pure function on bytes;
// the reader is the connection's read buffer, which reads fill and whole frames are cut from.
//
// Thread safety: FrameParser is stateless and safe to call from any thread; a FrameReader belongs to one
// connection's strand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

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

// A connection's read buffer. It always holds a whole frame of the largest length, so that the rest of an
// incomplete frame always leaves room for the next read.
class FrameReader {
 public:
  // The buffer holds `minBuffer` bytes, or one whole frame of `maxLen` when that is more.
  FrameReader(uint32_t maxLen, size_t minBuffer);

  // Where the next read writes; never empty.
  [[nodiscard]] std::span<uint8_t> Space() { return std::span(buffer_).subspan(used_); }

  // `n` bytes were read into Space(). Hands each whole frame now in the buffer, in stream order, to
  // `deliver(std::span<const uint8_t> payload) -> bool`, and keeps the incomplete rest for the next read.
  // Returns the parser's failure, or whether reading goes on: false once `deliver` has returned false.
  template <typename Deliver>
  [[nodiscard]] Result<bool> Received(size_t n, Deliver&& deliver);

 private:
  const FrameParser parser_;
  std::vector<uint8_t> buffer_;
  size_t used_ = 0;
};

template <typename Deliver>
Result<bool> FrameReader::Received(size_t n, Deliver&& deliver) {
  used_ += n;
  size_t start = 0;
  for (;;) {
    const Result<FrameCut> cut =
        parser_.Next(std::span<const uint8_t>(buffer_.data() + start, used_ - start));
    if (!cut.ok()) return Fail(cut.error());
    if (cut->NeedMore()) break;
    if (!deliver(cut->payload)) return false;
    start += cut->consumed;
  }
  std::memmove(buffer_.data(), buffer_.data() + start, used_ - start);
  used_ -= start;
  return true;
}

// Writes `len` as the 2-byte prefix at `out` (most significant byte first). REQUIRES: len <=
// kFrameLenCeiling.
void PutFrameLen(uint32_t len, char* out);

}  // namespace platform::net
