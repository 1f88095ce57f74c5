/*
 * Judges the front of a byte buffer in a fixed order: prefix present, length in range, content
 * complete.
 */
#include "platform/net/frame.h"

#include <algorithm>
#include <cassert>

namespace platform::net {

FrameParser::FrameParser(uint32_t maxLen) : maxLen_(std::min(maxLen, kFrameLenCeiling)) {}

Result<FrameCut> FrameParser::Next(std::span<const uint8_t> data) const {
  if (data.size() < kFrameLenWidth) return FrameCut{};
  // Bytes 0x01 0x2c give 256 + 44 = 300.
  const uint32_t len = (uint32_t{data[0]} << 8) | uint32_t{data[1]};
  // The length is judged as soon as the prefix is in, before any of the content arrives.
  if (len > maxLen_) return Fail(kFrameTooLong);
  if (len < kFrameMinLen) return Fail("message too short");
  // Cannot wrap, since at least two bytes are present here.
  if (data.size() - kFrameLenWidth < len) return FrameCut{};
  return FrameCut{data.subspan(kFrameLenWidth, len), kFrameLenWidth + len};
}

// The parser is declared before the buffer, so its capped limit is ready: 4096 gives 4098 bytes.
FrameReader::FrameReader(uint32_t maxLen, size_t minBuffer)
    : parser_(maxLen), buffer_(std::max(minBuffer, kFrameLenWidth + parser_.MaxLen())) {}

void PutFrameLen(uint32_t len, char* out) {
  assert(len <= kFrameLenCeiling);
  out[0] = static_cast<char>((len >> 8) & 0xff);
  out[1] = static_cast<char>(len & 0xff);
}

}  // namespace platform::net
