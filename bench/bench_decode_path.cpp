// The decoder's own cost per picture: TQVideoDecoder on virtual time (a tick per frame, pictures to
// a delegate that keeps the newest) beside a bare libavcodec send/receive loop over the same
// frames. Interleaved passes. The figure is the CPU the process spends per picture; the wall time
// is printed too, but ours hands every frame to the decoder's thread and waits for it, so it also
// holds two thread wake-ups per frame that a live stream pays while the machine is idle anyway.
// Then both paced as a live stream: a bare loop that never sleeps keeps its caches warm, which no
// live decoder does.
// On a shared machine a pass's CPU varies by a fifth; bench/decode_path_instructions.sh counts
// instructions instead. Usage: bench_decode_path [passes (9)] [clip] [paced passes (passes / 3, at
// least 3)]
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

double processCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

struct Pass {
  double wallMs = 0, cpuMs = 0;
  size_t pictures = 0;
  double per(double ms) const { return ms / static_cast<double>(std::max<size_t>(pictures, 1)); }
};

// The wall and process CPU time of `run`, which returns the pictures it made.
template <typename Run>
Pass timed(Run&& run) {
  const double t0 = nowMs(), c0 = processCpuMs();
  const size_t pictures = run();
  return {nowMs() - t0, processCpuMs() - c0, pictures};
}

// Runs both, `a` first on even passes: neither always meets the machine the other one left.
template <typename A, typename B>
void interleaved(int pass, A&& a, B&& b) {
  if (pass % 2 == 0) {
    a();
    b();
  } else {
    b();
    a();
  }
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
  size_t count() {
    std::lock_guard<std::mutex> lock(mutex);
    return pictures;
  }
};

// The bare libavcodec loop's decoder: each access unit copied into a packet, sent, and its
// picture received and let go.
class BareDecoder {
 public:
  BareDecoder() {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    ctx_ = avcodec_alloc_context3(codec);
    ctx_->thread_count = 1;
    ctx_->flags |= AV_CODEC_FLAG_LOW_DELAY;
    avcodec_open2(ctx_, codec, nullptr);
  }
  ~BareDecoder() {
    av_packet_free(&packet_);
    av_frame_free(&picture_);
    avcodec_free_context(&ctx_);
  }
  BareDecoder(const BareDecoder&) = delete;
  BareDecoder& operator=(const BareDecoder&) = delete;

  void decode(const MediaFrame& unit) {
    av_new_packet(packet_, static_cast<int>(unit.buffer().size()));
    std::memcpy(packet_->data, unit.buffer().data(), unit.buffer().size());
    if (avcodec_send_packet(ctx_, packet_) >= 0 && avcodec_receive_frame(ctx_, picture_) >= 0) {
      ++pictures_;
      av_frame_unref(picture_);
    }
    av_packet_unref(packet_);
  }
  size_t pictures() const { return pictures_; }

 private:
  AVCodecContext* ctx_ = nullptr;
  AVFrame* picture_ = av_frame_alloc();
  AVPacket* packet_ = av_packet_alloc();
  size_t pictures_ = 0;
};

// Our decoder on virtual time, lock-step: one wake-up of the decoder per frame, as live (the
// frame, then its deadline).
Pass oursPass(const std::vector<std::shared_ptr<MediaFrame>>& units) {
  ManualClock clock;
  auto queue = std::make_shared<SerialQueue>("bench.decoder", clock);
  Keep keep;
  TQVideoDecoder decoder(&keep, queue);
  decoder.setupDecoder(40.0, 0);
  queue->sync([] {});
  const Pass pass = timed([&] {
    size_t expected = 0;
    for (const auto& u : units) {
      decoder.decodeFrame(u);
      clock.advance(std::chrono::nanoseconds(decoder.timerPeriodNs()));
      if (!keep.waitFor(++expected)) {
        queue->sync([] {});
        expected = keep.count();
      }
    }
    return keep.count();
  });
  decoder.setDelegate(nullptr);
  decoder.destroy();
  return pass;
}

Pass barePass(const std::vector<std::shared_ptr<MediaFrame>>& units) {
  BareDecoder bare;
  return timed([&] {
    for (const auto& u : units) bare.decode(*u);
    return bare.pictures();
  });
}

// Both paced as a live stream is, a frame each `kPacedPeriodMs`: our decoder on the real clock,
// and the bare loop on a thread of its own that decodes each frame when it arrives. Each sleeps
// between frames, as live decoding does.
constexpr double kPacedPeriodMs = 10.0;

Pass oursPaced(const std::vector<std::shared_ptr<MediaFrame>>& units) {
  Keep keep;
  TQVideoDecoder decoder(&keep);
  decoder.setupDecoder(kPacedPeriodMs, 0);
  decoder.decoderQueue().sync([] {});
  const Pass pass = timed([&] {
    const auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < units.size(); ++i) {
      sleepUntilFrame(start, i, kPacedPeriodMs);
      decoder.decodeFrame(units[i]);
    }
    keep.waitFor(units.size());
    return keep.count();
  });
  decoder.setDelegate(nullptr);
  decoder.destroy();
  return pass;
}

Pass barePaced(const std::vector<std::shared_ptr<MediaFrame>>& units) {
  BareDecoder bare;
  return timed([&] {
    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<std::shared_ptr<MediaFrame>> waiting;
    bool done = false;
    std::thread decoding([&] {
      for (;;) {
        std::shared_ptr<MediaFrame> u;
        {
          std::unique_lock<std::mutex> lock(mutex);
          arrived.wait(lock, [&] { return done || !waiting.empty(); });
          if (waiting.empty()) break;
          u = std::move(waiting.front());
          waiting.pop_front();
        }
        bare.decode(*u);
      }
    });
    const auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < units.size(); ++i) {
      sleepUntilFrame(start, i, kPacedPeriodMs);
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
    return bare.pictures();
  });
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
  Pass a, b;
  for (int i = 0; i < passes; ++i) {
    interleaved(i, [&] { a = oursPass(units); }, [&] { b = barePass(units); });
    cpu.ours.push_back(a.per(a.cpuMs)), cpu.reference.push_back(b.per(b.cpuMs));
    wall.ours.push_back(a.per(a.wallMs)), wall.reference.push_back(b.per(b.wallMs));
    paired.push_back(a.per(a.cpuMs) / b.per(b.cpuMs));
  }
  const size_t ours = a.pictures, bare = b.pictures;
  Figure paced{"paced: CPU ms per picture", "ms", {}, {}};
  const int pacedPasses = argc > 3 ? std::atoi(argv[3]) : std::max(3, passes / 3);
  for (int i = 0; i < pacedPasses; ++i) {
    interleaved(i, [&] { a = oursPaced(units); }, [&] { b = barePaced(units); });
    paced.ours.push_back(a.per(a.cpuMs)), paced.reference.push_back(b.per(b.cpuMs));
  }
  std::printf("clip %s: %zu frames, %zu pictures ours, %zu bare, %d interleaved passes; then %d passes paced at "
              "one frame each %.0f ms\n",
              clip.c_str(), units.size(), ours, bare, passes, pacedPasses, kPacedPeriodMs);
  printFigure(cpu);
  printFigure(wall);
  if (pacedPasses > 0) printFigure(paced);
  std::printf("CPU ratio of each pass with its neighbour: median %.3f [%.3f .. %.3f]\n", percentile(paired, 0.5),
              *std::min_element(paired.begin(), paired.end()), *std::max_element(paired.begin(), paired.end()));
  std::printf("goal: CPU within 5 %% of the bare loop (ratio <= 1.05)\n");
  return 0;
}
