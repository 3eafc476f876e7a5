// Frame-to-view delay of live video: frames handed to the decoder at 25 a second as they come off
// the network, pictures taken on the view's queue through the cell's one-slot hand-off; beside a
// bare libavcodec decoder fed the same frames on arrival. Interleaved repetitions.
// Usage: bench_live_delay [seconds per run (10)] [repetitions (3)] [clip]; a 5-minute run:
// bench_live_delay 300 1.
extern "C" {
#include <libavcodec/avcodec.h>
}

#include <atomic>
#include <cstring>
#include <cstdio>
#include <mutex>
#include <thread>

#include "BenchSupport.h"
#include "base/decoder/TQVideoDecoder.h"
#include "platform/SerialQueue.h"
#include "ui/video/LatestPictureSlot.h"

using namespace samblor;
using namespace benchsupport;

namespace {

// 25 frames a second. It paces the sender, sets the frame count of a run and is passed to the
// decoder's set-up.
constexpr double kPeriodMs = 40.0;

// Result of one run. `at` and `delay` are parallel: entry i of both belongs to the same picture,
// and a frame that gave no picture has no entry.
struct Run {
  std::vector<double> at, delay;  // send time (minutes from start) and delay (ms) per picture
  size_t sent = 0;
  double seconds = 0;
};

struct Sample {
  double median, p99, slopePerMin, picturesPerSecond;
};

// Reduces a run to its figures. As `at` is in minutes and `delay` in ms, the slope comes out in ms
// per minute. The rate divides by the requested length: 250 pictures in a 10 s run give 25.
Sample figures(const Run& r) {
  return {percentile(r.delay, 0.5), percentile(r.delay, 0.99), slope(r.at, r.delay),
          static_cast<double>(r.delay.size()) / r.seconds};
}

// Sends the clip round and round at the frame rate; `deliver(frame, sentMs)` runs on the sender.
template <typename Deliver>
void send(const std::vector<std::shared_ptr<MediaFrame>>& units, double seconds, std::vector<double>& sentAt,
          Deliver deliver) {
  // 10 s gives 10000 / 40 = 250 frames; a fraction of a period is dropped.
  const size_t count = static_cast<size_t>(seconds * 1000.0 / kPeriodMs);
  // Sized in full before the first delivery, so `deliver` can look up its own frame's send time by
  // index.
  sentAt.assign(count, 0);
  const auto start = std::chrono::steady_clock::now();
  for (size_t i = 0; i < count; ++i) {
    // A copy for each send, because the clip's units come round again and each round needs its own
    // frame index.
    auto frame = std::make_shared<MediaFrame>(*units[i % units.size()]);
    frame->setFrameIndex(static_cast<int32_t>(i));
    frame->padForDecoder();
    // Waits for a deadline counted from the start, so one late frame does not shift those after
    // it. The copy and padding are done before the wait and stay out of the delay.
    sleepUntilFrame(start, i, kPeriodMs);
    sentAt[i] = nowMs();
    deliver(std::move(frame));
  }
}

// Receives decoded pictures and passes them through the slot to the `view` queue, where the
// arrival time is noted.
struct ViewSide : TQVideoDecoderDelegate {
  SerialQueue view{"bench.view"};
  LatestPictureSlot slot;
  std::mutex m;
  std::vector<std::pair<int32_t, double>> shown;  // frame index, time it reached the view
  void decoderDidDecodeFrame(TQVideoDecoder*, std::shared_ptr<MediaFrame> f, std::shared_ptr<const YUVBuffer> y) override {
    // The slot's session field carries the frame index here, so the view side can find the send
    // time again. A task is queued only when put returns true.
    if (!slot.put({static_cast<uint64_t>(f->frameIndex()), std::move(y), f->width(), f->height()})) return;
    view.async([this] {
      auto e = slot.take();
      if (!e) return;
      // Taken before the lock, so that waiting for the mutex does not count as delay.
      const double t = nowMs();
      std::lock_guard<std::mutex> lock(m);
      shown.emplace_back(static_cast<int32_t>(e->session), t);
    });
  }
};

Run runOurs(const std::vector<std::shared_ptr<MediaFrame>>& units, double seconds) {
  ViewSide side;
  std::vector<double> sentAt;
  {
    // The inner scope ends the decoder's life before that of `side`, to which it holds a pointer.
    TQVideoDecoder decoder(&side);
    decoder.setupDecoder(kPeriodMs, 0);
    send(units, seconds, sentAt, [&](std::shared_ptr<MediaFrame> f) { decoder.decodeFrame(std::move(f)); });
    // Gives the last frames time to come through before the queued ones are removed.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    decoder.removeAllFrame();
    decoder.setDelegate(nullptr);
    decoder.destroy();
  }
  // Waits for the view tasks already queued: they use `side`, and their entries must be in `shown`
  // before it is read.
  side.view.sync([] {});
  Run r;
  r.sent = sentAt.size();
  r.seconds = seconds;
  std::lock_guard<std::mutex> lock(side.m);
  for (auto& [index, t] : side.shown) {
    if (index < 0 || static_cast<size_t>(index) >= sentAt.size()) continue;
    // Minutes since the first send: a frame sent 60000 ms after it gets 1.0.
    r.at.push_back((sentAt[index] - sentAt[0]) / 60000.0);
    r.delay.push_back(t - sentAt[index]);
  }
  return r;
}

// Decodes inside `deliver`, on the sender's thread, so the delay covers the packet copy and the
// decode with no hand-off between threads.
Run runBare(const std::vector<std::shared_ptr<MediaFrame>>& units, double seconds) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  // Set before avcodec_open2, which reads them. One thread avoids frame threading, which would
  // hold pictures back by some frames.
  ctx->thread_count = 1;
  ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
  avcodec_open2(ctx, codec, nullptr);
  AVFrame* picture = av_frame_alloc();
  AVPacket* packet = av_packet_alloc();
  std::vector<double> sentAt;
  Run r;
  send(units, seconds, sentAt, [&](std::shared_ptr<MediaFrame> f) {
    av_new_packet(packet, static_cast<int>(f->buffer().size()));
    std::memcpy(packet->data, f->buffer().data(), f->buffer().size());
    if (avcodec_send_packet(ctx, packet) >= 0 && avcodec_receive_frame(ctx, picture) >= 0) {
      // Stamped as soon as the picture is out, before the bookkeeping, and booked to the frame
      // just sent.
      const double t = nowMs();
      const size_t index = static_cast<size_t>(f->frameIndex());
      r.at.push_back((sentAt[index] - sentAt[0]) / 60000.0);
      r.delay.push_back(t - sentAt[index]);
      av_frame_unref(picture);
    }
    av_packet_unref(packet);
  });
  av_packet_free(&packet);
  av_frame_free(&picture);
  avcodec_free_context(&ctx);
  r.sent = sentAt.size();
  r.seconds = seconds;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
  const int reps = argc > 2 ? std::atoi(argv[2]) : 3;
  const std::string clip = argc > 3 ? argv[3] : fixture("h264_1280x720.h264");
  const auto units = accessUnits(readFile(clip));
  // Must come before any run: send takes the index modulo units.size(), which would divide by zero
  // on an empty clip.
  if (units.empty()) {
    std::fprintf(stderr, "clip missing: %s\n", clip.c_str());
    return 1;
  }
  TQVideoDecoder::setLivePreferenceSource([] { return 0; });  // live viewing: low delay
  std::printf("clip %s, %zu frames at 25/s, %d x %.0f s runs, ours and bare decoder interleaved\n", clip.c_str(),
              units.size(), reps, seconds);
  Figure median{"delay median", "ms", {}, {}}, p99{"delay p99", "ms", {}, {}}, drift{"delay slope", "ms/min", {}, {}},
      rate{"pictures per second", "1/s", {}, {}};
  // Each repetition adds one value per side to every figure, so the printed median and range are
  // taken over runs, not over pictures.
  for (int i = 0; i < reps; ++i) {
    const Sample ours = figures(runOurs(units, seconds));
    const Sample bare = figures(runBare(units, seconds));
    std::printf("run %d: ours median %.2f p99 %.2f slope %.3f; bare median %.2f p99 %.2f slope %.3f\n", i + 1,
                ours.median, ours.p99, ours.slopePerMin, bare.median, bare.p99, bare.slopePerMin);
    median.ours.push_back(ours.median), median.reference.push_back(bare.median);
    p99.ours.push_back(ours.p99), p99.reference.push_back(bare.p99);
    drift.ours.push_back(ours.slopePerMin), drift.reference.push_back(bare.slopePerMin);
    rate.ours.push_back(ours.picturesPerSecond), rate.reference.push_back(bare.picturesPerSecond);
  }
  for (const auto* f : {&median, &p99, &drift, &rate}) printFigure(*f);
  std::printf("goals: median < 20 ms, p99 < 50 ms, slope < 1 ms/min (over 5 minutes)\n");
  return 0;
}
