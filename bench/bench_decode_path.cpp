// The decoder's own cost per picture: TQVideoDecoder on virtual time (a tick per frame, pictures to
// a delegate that keeps the newest) beside a bare libavcodec send/receive loop over the same
// frames. Interleaved passes. The figure is the CPU the process spends per picture; the wall time
// is printed too, but ours hands every frame to the decoder's thread and waits for it, so it also
// holds two thread wake-ups per frame that a live stream pays while the machine is idle anyway.
// Then both paced as a live stream: a bare loop that never sleeps keeps its caches warm, which no
// live decoder does.
// On a shared machine a pass's CPU varies by a fifth; bench/decode_path_instructions.sh counts
// instructions instead. Usage: bench_decode_path [passes (9)] [clip]
extern "C" {
#include <libavcodec/avcodec.h>
}

#include <time.h>

#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "BenchSupport.h"
#include "base/decoder/TQVideoDecoder.h"
#include "platform/Clock.h"
#include "platform/SerialQueue.h"

using namespace samblor;
using namespace benchsupport;

namespace {

struct Cost {
  double wallMs = 0, cpuMs = 0;
};

double processCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Keeps the newest picture, as a view does until it draws the next one.
struct Keep : TQVideoDecoderDelegate {
  std::shared_ptr<const YUVBuffer> last;
  std::mutex mutex;
  std::condition_variable changed;
  size_t pictures = 0;
  void decoderDidDecodeFrame(TQVideoDecoder*, std::shared_ptr<MediaFrame>, std::shared_ptr<const YUVBuffer> y) override {
    std::lock_guard<std::mutex> lock(mutex);
    last = std::move(y);
    ++pictures;
    changed.notify_one();
  }
  // False when the frame gave no picture.
  bool waitFor(size_t count) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(2), [&] { return pictures >= count; });
  }
};

Cost oursPass(const std::vector<std::shared_ptr<MediaFrame>>& units, size_t& pictures) {
  ManualClock clock;
  auto queue = std::make_shared<SerialQueue>("bench.decoder", clock);
  Keep keep;
  TQVideoDecoder decoder(&keep, queue);
  decoder.setupDecoder(40.0, 0);
  queue->sync([] {});
  const double t0 = nowMs(), c0 = processCpuMs();
  // One wake-up of the decoder per frame, as live: the frame, then its deadline.
  size_t expected = 0;
  for (const auto& u : units) {
    decoder.decodeFrame(u);
    clock.advance(std::chrono::nanoseconds(decoder.timerPeriodNs()));
    if (!keep.waitFor(++expected)) {
      queue->sync([] {});
      expected = keep.pictures;
    }
  }
  const Cost cost{nowMs() - t0, processCpuMs() - c0};
  decoder.setDelegate(nullptr);
  decoder.destroy();
  pictures = keep.pictures;
  return cost;
}

Cost barePass(const std::vector<std::shared_ptr<MediaFrame>>& units, size_t& pictures) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->thread_count = 1;
  ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
  avcodec_open2(ctx, codec, nullptr);
  AVFrame* picture = av_frame_alloc();
  AVPacket* packet = av_packet_alloc();
  pictures = 0;
  const double t0 = nowMs(), c0 = processCpuMs();
  for (const auto& u : units) {
    av_new_packet(packet, static_cast<int>(u->buffer().size()));
    std::memcpy(packet->data, u->buffer().data(), u->buffer().size());
    if (avcodec_send_packet(ctx, packet) >= 0 && avcodec_receive_frame(ctx, picture) >= 0) {
      ++pictures;
      av_frame_unref(picture);
    }
    av_packet_unref(packet);
  }
  const Cost cost{nowMs() - t0, processCpuMs() - c0};
  av_packet_free(&packet);
  av_frame_free(&picture);
  avcodec_free_context(&ctx);
  return cost;
}

// Both paced as a live stream is, a frame each `periodMs`: our decoder on the real clock, and a
// bare loop on a thread of its own that decodes each frame when it arrives. Each sleeps between
// frames, as live decoding does.
constexpr double kPacedPeriodMs = 10.0;

Cost oursPaced(const std::vector<std::shared_ptr<MediaFrame>>& units, size_t& pictures) {
  Keep keep;
  TQVideoDecoder decoder(&keep);
  decoder.setupDecoder(kPacedPeriodMs, 0);
  decoder.decoderQueue().sync([] {});
  const double t0 = nowMs(), c0 = processCpuMs();
  const auto start = std::chrono::steady_clock::now();
  for (size_t i = 0; i < units.size(); ++i) {
    std::this_thread::sleep_until(start + std::chrono::microseconds(static_cast<int64_t>(i * kPacedPeriodMs * 1000)));
    decoder.decodeFrame(units[i]);
  }
  keep.waitFor(units.size());
  const Cost cost{nowMs() - t0, processCpuMs() - c0};
  decoder.setDelegate(nullptr);
  decoder.destroy();
  pictures = keep.pictures;
  return cost;
}

Cost barePaced(const std::vector<std::shared_ptr<MediaFrame>>& units, size_t& pictures) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->thread_count = 1;
  ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
  avcodec_open2(ctx, codec, nullptr);
  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<std::shared_ptr<MediaFrame>> waiting;
  bool done = false;
  pictures = 0;
  const double t0 = nowMs(), c0 = processCpuMs();
  std::thread decoding([&] {
    AVFrame* picture = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    for (;;) {
      std::shared_ptr<MediaFrame> u;
      {
        std::unique_lock<std::mutex> lock(mutex);
        arrived.wait(lock, [&] { return done || !waiting.empty(); });
        if (waiting.empty()) break;
        u = std::move(waiting.front());
        waiting.pop_front();
      }
      av_new_packet(packet, static_cast<int>(u->buffer().size()));
      std::memcpy(packet->data, u->buffer().data(), u->buffer().size());
      if (avcodec_send_packet(ctx, packet) >= 0 && avcodec_receive_frame(ctx, picture) >= 0) {
        ++pictures;
        av_frame_unref(picture);
      }
      av_packet_unref(packet);
    }
    av_packet_free(&packet);
    av_frame_free(&picture);
  });
  const auto start = std::chrono::steady_clock::now();
  for (size_t i = 0; i < units.size(); ++i) {
    std::this_thread::sleep_until(start + std::chrono::microseconds(static_cast<int64_t>(i * kPacedPeriodMs * 1000)));
    std::lock_guard<std::mutex> lock(mutex);
    waiting.push_back(units[i]);
    arrived.notify_one();
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
    arrived.notify_one();
  }
  decoding.join();
  const Cost cost{nowMs() - t0, processCpuMs() - c0};
  avcodec_free_context(&ctx);
  return cost;
}

}  // namespace

int main(int argc, char** argv) {
  const int passes = argc > 1 ? std::atoi(argv[1]) : 9;
  const std::string clip = argc > 2 ? argv[2] : fixture("h264_1280x720.h264");
  // The clip three times over, so that a pass lasts long enough to be timed.
  auto units = accessUnits(readFile(clip));
  for (size_t i = 0, n = units.size(); i < 2 * n; ++i) units.push_back(units[i % n]);
  if (units.empty()) {
    std::fprintf(stderr, "clip missing: %s\n", clip.c_str());
    return 1;
  }
  TQVideoDecoder::setLivePreferenceSource([] { return 0; });
  Figure cpu{"CPU ms per picture", "ms", {}, {}}, wall{"wall ms per picture", "ms", {}, {}};
  std::vector<double> paired;  // each pass's ratio: passes taken together see the same machine
  size_t ours = 0, bare = 0;
  for (int i = 0; i < passes; ++i) {
    Cost a, b;
    if (i % 2 == 0) {
      a = oursPass(units, ours), b = barePass(units, bare);
    } else {
      b = barePass(units, bare), a = oursPass(units, ours);
    }
    const double n = static_cast<double>(std::max<size_t>(ours, 1)), m = static_cast<double>(std::max<size_t>(bare, 1));
    cpu.ours.push_back(a.cpuMs / n), cpu.reference.push_back(b.cpuMs / m);
    wall.ours.push_back(a.wallMs / n), wall.reference.push_back(b.wallMs / m);
    paired.push_back((a.cpuMs / n) / (b.cpuMs / m));
  }
  Figure paced{"paced: CPU ms per picture", "ms", {}, {}};
  const int pacedPasses = std::max(3, passes / 3);
  for (int i = 0; i < pacedPasses; ++i) {
    size_t a = 0, b = 0;
    Cost x, y;
    if (i % 2 == 0) {
      x = oursPaced(units, a), y = barePaced(units, b);
    } else {
      y = barePaced(units, b), x = oursPaced(units, a);
    }
    paced.ours.push_back(x.cpuMs / static_cast<double>(std::max<size_t>(a, 1)));
    paced.reference.push_back(y.cpuMs / static_cast<double>(std::max<size_t>(b, 1)));
  }
  std::printf("clip %s: %zu frames, %zu pictures ours, %zu bare, %d interleaved passes; then %d passes paced at "
              "one frame each %.0f ms\n",
              clip.c_str(), units.size(), ours, bare, passes, pacedPasses, kPacedPeriodMs);
  printFigure(cpu);
  printFigure(wall);
  printFigure(paced);
  std::printf("CPU ratio of each pass with its neighbour: median %.3f [%.3f .. %.3f]\n", percentile(paired, 0.5),
              *std::min_element(paired.begin(), paired.end()), *std::max_element(paired.begin(), paired.end()));
  std::printf("goal: CPU within 5 %% of the bare loop (ratio <= 1.05)\n");
  return 0;
}
