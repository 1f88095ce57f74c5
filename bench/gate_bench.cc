// The per-message costs of the gate outside the sockets: cutting TCP frames and decoding them (the read
// path), and encoding a message into its framed buffer (the send path).
#include <benchmark/benchmark.h>

#include <string>

#include "common.pb.h"
#include "msg/msg.h"
#include "platform/net/frame.h"

namespace {

// Builds a stream of count identical framed messages. Each item starts with a blank length prefix,
// the message is encoded behind it, and the prefix is filled in last, when the size is known; the
// length does not count the prefix itself.
std::string framedHeartBeats(int count) {
  ResHeartBeat beat;
  beat.set_msg("ping");
  std::string stream;
  for (int i = 0; i < count; ++i) {
    std::string item(platform::net::kFrameLenWidth, '\0');
    (void)msg::Processor().Encode(beat, &item);
    platform::net::PutFrameLen(static_cast<uint32_t>(item.size() - platform::net::kFrameLenWidth),
                               item.data());
    stream += item;
  }
  return stream;
}

void BM_CutAndDecodeFrames(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  // Built once outside the timed loop, so only cutting and decoding are measured.
  const std::string stream = framedHeartBeats(count);
  const platform::net::FrameParser parser(4096);
  for (auto _ : state) {
    std::span<const uint8_t> rest(reinterpret_cast<const uint8_t*>(stream.data()), stream.size());
    for (;;) {
      const auto cut = parser.Next(rest);
      if (!cut.ok() || cut->NeedMore()) break;
      benchmark::DoNotOptimize(msg::Processor().Decode(cut->payload));
      // Steps over the whole frame, prefix included; at the end of the stream the parser needs
      // more bytes and the pass ends.
      rest = rest.subspan(cut->consumed);
    }
  }
  // Counts frames rather than passes, so the rates for 64 and 1024 compare directly.
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_CutAndDecodeFrames)->Arg(64)->Arg(1024);

void BM_EncodeFramedRound(benchmark::State& state) {
  ReqRound round;
  round.set_round(3);
  round.set_roundsitpos(4);
  round.set_userid("user-123456");
  round.mutable_playeropt()->set_opt_type(OPT_CHAAL);
  round.mutable_playeropt()->set_bet_amount(400);
  round.mutable_resbet()->set_minblindbet(100);
  round.mutable_resbet()->set_maxcheelbet(3200);
  for (auto _ : state) {
    std::string item;
    // Room for the prefix, the 2-byte id and the body, so that the buffer need not grow while
    // encoding.
    item.reserve(platform::net::kFrameLenWidth + 2 + round.ByteSizeLong());
    item.resize(platform::net::kFrameLenWidth);
    (void)msg::Processor().Encode(round, &item);
    platform::net::PutFrameLen(static_cast<uint32_t>(item.size() - platform::net::kFrameLenWidth),
                               item.data());
    benchmark::DoNotOptimize(item);
  }
}
BENCHMARK(BM_EncodeFramedRound);

}  // namespace
