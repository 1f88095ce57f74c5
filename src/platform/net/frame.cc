#include "platform/net/frame.h"

#include <algorithm>
#include <cassert>

namespace platform::net {

FrameParser::FrameParser(uint32_t maxLen) : maxLen_(std::min(maxLen, kFrameLenCeiling)) {}

FrameParser::Status FrameParser::Next(std::span<const uint8_t> data, std::span<const uint8_t>* payload,
                                      size_t* consumed, std::string* error) const {
  if (data.size() < kFrameLenWidth) return Status::NeedMore;
  const uint32_t len = (uint32_t{data[0]} << 8) | uint32_t{data[1]};
  // The length is judged as soon as the prefix is in, before any of the content arrives.
  if (len > maxLen_) {
    *error = "message too long";
    return Status::Error;
  }
  if (len < kFrameMinLen) {
    *error = "message too short";
    return Status::Error;
  }
  if (data.size() - kFrameLenWidth < len) return Status::NeedMore;
  *payload = data.subspan(kFrameLenWidth, len);
  *consumed = kFrameLenWidth + len;
  return Status::Frame;
}

void PutFrameLen(uint32_t len, char* out) {
  assert(len <= kFrameLenCeiling);
  out[0] = static_cast<char>((len >> 8) & 0xff);
  out[1] = static_cast<char>(len & 0xff);
}

}  // namespace platform::net
