// What goes in front of each message a connection sends: on TCP the 2-byte frame length, on WebSocket the
// header of one final, unmasked binary frame (a server's frames are never masked). The connection writes it
// into the message's own buffer, so that the messages of one write are a gather of whole frames.
//
// Thread safety: pure functions, safe from any thread.
#pragma once

#include <cstddef>

namespace platform::net {

enum class Framing { TcpLength, WebSocket };

// The largest header of either framing (a WebSocket frame with a 64-bit length).
inline constexpr size_t kMaxFrameHeader = 10;

// The bytes of the header in front of a message of `payload` bytes (the 2-byte id and the body).
[[nodiscard]] size_t FrameHeaderSize(Framing framing, size_t payload);
// Writes that header at `out`, which has FrameHeaderSize(framing, payload) bytes. REQUIRES: on TCP, payload
// <= kFrameLenCeiling.
void PutFrameHeader(Framing framing, size_t payload, char* out);

}  // namespace platform::net
