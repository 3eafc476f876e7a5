// The decoder's own cost per picture: TQVideoDecoder on virtual time (a tick per frame, pictures to
// a delegate that keeps the newest) beside a bare libavcodec send/receive loop over the same
// frames. Interleaved passes. Usage: bench_decode_path [passes (9)] [clip]
extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cstdio>
#include <cstring>

#include "BenchSupport.h"
#include "base/decoder/TQVideoDecoder.h"
#include "platform/Clock.h"
#include "platform/SerialQueue.h"

using namespace samblor;
using namespace benchsupport;

namespace {

struct Keep : TQVideoDecoderDelegate {
  std::shared_ptr<const YUVBuffer> last;
  size_t pictures = 0;
  void decoderDidDecodeFrame(TQVideoDecoder*, std::shared_ptr<MediaFrame>, std::shared_ptr<const YUVBuffer> y) override {
    last = std::move(y);
    ++pictures;
  }
};

double oursPass(const std::vector<std::shared_ptr<MediaFrame>>& units, size_t& pictures) {
  ManualClock clock;
  auto queue = std::make_shared<SerialQueue>("bench.decoder", clock);
  Keep keep;
  TQVideoDecoder decoder(&keep, queue);
  decoder.setupDecoder(40.0, 0);
  queue->sync([] {});
  const double t0 = nowMs();
  for (const auto& u : units) {
    decoder.decodeFrame(u);
    queue->sync([] {});
    clock.advance(std::chrono::nanoseconds(decoder.timerPeriodNs()));
    queue->sync([] {});
  }
  const double ms = nowMs() - t0;
  decoder.setDelegate(nullptr);
  decoder.destroy();
  pictures = keep.pictures;
  return ms;
}

double barePass(const std::vector<std::shared_ptr<MediaFrame>>& units, size_t& pictures) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->thread_count = 1;
  ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
  avcodec_open2(ctx, codec, nullptr);
  AVFrame* picture = av_frame_alloc();
  AVPacket* packet = av_packet_alloc();
  pictures = 0;
  const double t0 = nowMs();
  for (const auto& u : units) {
    av_new_packet(packet, static_cast<int>(u->buffer().size()));
    std::memcpy(packet->data, u->buffer().data(), u->buffer().size());
    if (avcodec_send_packet(ctx, packet) >= 0 && avcodec_receive_frame(ctx, picture) >= 0) {
      ++pictures;
      av_frame_unref(picture);
    }
    av_packet_unref(packet);
  }
  const double ms = nowMs() - t0;
  av_packet_free(&packet);
  av_frame_free(&picture);
  avcodec_free_context(&ctx);
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  const int passes = argc > 1 ? std::atoi(argv[1]) : 9;
  const std::string clip = argc > 2 ? argv[2] : fixture("h264_1280x720.h264");
  const auto units = accessUnits(readFile(clip));
  if (units.empty()) {
    std::fprintf(stderr, "clip missing: %s\n", clip.c_str());
    return 1;
  }
  TQVideoDecoder::setLivePreferenceSource([] { return 0; });
  Figure f{"ms per picture", "ms", {}, {}};
  size_t ours = 0, bare = 0;
  for (int i = 0; i < passes; ++i) {
    const double a = oursPass(units, ours), b = barePass(units, bare);
    f.ours.push_back(a / static_cast<double>(std::max<size_t>(ours, 1)));
    f.reference.push_back(b / static_cast<double>(std::max<size_t>(bare, 1)));
  }
  std::printf("clip %s: %zu frames, %zu pictures ours, %zu bare, %d interleaved passes\n", clip.c_str(), units.size(),
              ours, bare, passes);
  printFigure(f);
  std::printf("goal: within 5 %% of the bare loop (ratio <= 1.05)\n");
  return 0;
}
