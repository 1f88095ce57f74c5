// The message decoder on any bytes: a message it decodes encodes again under the same id, and that encoding
// is a fixed point (it decodes to an equal message that encodes to the same bytes).
#include <google/protobuf/message.h>
#include <google/protobuf/util/message_differencer.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>

#include "msg/msg.h"
#include "platform/logger.h"

namespace {

void check(bool ok, const char* what) {
  if (ok) return;
  fprintf(stderr, "codec_fuzz: %s\n", what);
  abort();
}

std::span<const uint8_t> bytesOf(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The protobuf library's complaints about bad input are debug lines: keep them off the fuzzer's output.
  (void)platform::log::Reset(platform::log::Level::Fatal, "");
  (void)msg::Processor();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const platform::Processor& processor = msg::Processor();
  auto decoded = processor.Decode({data, size});
  if (!decoded.ok()) return 0;
  std::string first;
  check(processor.Encode(**decoded, &first).ok(), "a decoded message does not encode");
  check(first.size() >= 2 && std::memcmp(first.data(), data, 2) == 0, "the id changed on the way back");
  auto again = processor.Decode(bytesOf(first));
  check(again.ok(), "an encoded message does not decode");
  check(google::protobuf::util::MessageDifferencer::Equals(**decoded, **again),
        "the message changed on the way back");
  std::string second;
  check(processor.Encode(**again, &second).ok(), "a decoded message does not encode");
  check(first == second, "encoding is not a fixed point");
  return 0;
}
