// The TCP frame reader against a whole-stream cut of the same bytes: however the stream is split into reads,
// and wherever delivery stops, the reader hands over the same frames in the same order and fails with the
// same error. The input chooses the largest frame length, the read sizes and where delivery stops; the rest
// is the stream.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/net/frame.h"

namespace {

using platform::net::FrameReader;

// The read buffer the TCP connection starts from; small here, so that the buffer's own floor (one whole
// frame of the largest length) is exercised too.
constexpr size_t kMinBuffer = 64;

struct Cut {
  std::vector<std::vector<uint8_t>> frames;
  std::optional<std::string> error;
};

// The stream's frames read straight off the whole stream, as the framing defines them.
Cut wholeStream(const std::vector<uint8_t>& stream, uint32_t maxLen) {
  Cut out;
  size_t pos = 0;
  while (stream.size() - pos >= 2) {
    const uint32_t len = (uint32_t{stream[pos]} << 8) | stream[pos + 1];
    if (len > std::min<uint32_t>(maxLen, 65535)) {
      out.error = "message too long";
      break;
    }
    if (len < 1) {
      out.error = "message too short";
      break;
    }
    if (stream.size() - pos - 2 < len) break;
    out.frames.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(pos + 2),
                            stream.begin() + static_cast<std::ptrdiff_t>(pos + 2 + len));
    pos += 2 + len;
  }
  return out;
}

void check(bool ok, const char* what) {
  if (ok) return;
  fprintf(stderr, "frame_fuzz: %s\n", what);
  abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const auto maxLen = in.ConsumeIntegralInRange<uint32_t>(0, 70000);
  // Delivery stops after this many frames (none: never).
  const auto stopAfter = in.ConsumeIntegralInRange<size_t>(0, 64);
  const size_t splitCount = in.ConsumeIntegralInRange<size_t>(1, 64);
  std::vector<size_t> splits;
  for (size_t i = 0; i < splitCount; ++i) splits.push_back(in.ConsumeIntegralInRange<size_t>(1, 5000));
  const std::vector<uint8_t> stream = in.ConsumeRemainingBytes<uint8_t>();

  Cut expected = wholeStream(stream, maxLen);
  const bool stops = stopAfter > 0 && stopAfter <= expected.frames.size();
  if (stops) {
    expected.frames.resize(stopAfter);
    expected.error.reset();
  }

  FrameReader reader(maxLen, kMinBuffer);
  Cut got;
  bool stopped = false;
  size_t pos = 0;
  for (size_t i = 0; pos < stream.size() && !got.error && !stopped; ++i) {
    const std::span<uint8_t> space = reader.Space();
    check(!space.empty(), "no room for the next read");
    const size_t n = std::min({splits[i % splits.size()], space.size(), stream.size() - pos});
    std::memcpy(space.data(), stream.data() + pos, n);
    pos += n;
    const platform::Result<bool> more = reader.Received(n, [&](std::span<const uint8_t> payload) {
      got.frames.emplace_back(payload.begin(), payload.end());
      return got.frames.size() != stopAfter;
    });
    if (!more.ok()) {
      got.error = more.error();
    } else {
      stopped = !*more;
    }
  }
  check(stopped == stops, "delivery stopped at the wrong frame");
  check(got.frames == expected.frames, "frames differ from the whole-stream cut");
  check(got.error == expected.error, "errors differ from the whole-stream cut");
  return 0;
}
