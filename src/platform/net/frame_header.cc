#include "platform/net/frame_header.h"

#include <cstdint>

#include "platform/net/frame.h"

namespace platform::net {
namespace {

constexpr uint8_t kFinalBinaryFrame = 0x82;  // FIN set, opcode 2 (binary).
// The 7-bit length field's values that announce a 16-bit and a 64-bit length after it.
constexpr uint8_t kLength16 = 126;
constexpr uint8_t kLength64 = 127;
constexpr size_t kLargest7BitLength = 125;
constexpr size_t kLargest16BitLength = 0xFFFF;

// `width` bytes of `value`, most significant first.
void putBigEndian(uint64_t value, size_t width, char* out) {
  for (size_t i = 0; i < width; ++i) out[i] = static_cast<char>(value >> (8 * (width - 1 - i)));
}

}  // namespace

size_t FrameHeaderSize(Framing framing, size_t payload) {
  if (framing == Framing::TcpLength) return kFrameLenWidth;
  if (payload <= kLargest7BitLength) return 2;
  return payload <= kLargest16BitLength ? 4 : kMaxFrameHeader;
}

void PutFrameHeader(Framing framing, size_t payload, char* out) {
  if (framing == Framing::TcpLength) {
    PutFrameLen(static_cast<uint32_t>(payload), out);
    return;
  }
  out[0] = static_cast<char>(kFinalBinaryFrame);
  if (payload <= kLargest7BitLength) {
    out[1] = static_cast<char>(payload);
  } else if (payload <= kLargest16BitLength) {
    out[1] = static_cast<char>(kLength16);
    putBigEndian(payload, 2, out + 2);
  } else {
    out[1] = static_cast<char>(kLength64);
    putBigEndian(payload, 8, out + 2);
  }
}

}  // namespace platform::net
