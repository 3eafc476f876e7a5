// MP4 recording speed, printed beside a reference:
//  1. write throughput, process against process: this program run as a writer (read the Annex-B
//     file from /dev/shm, split it into frames, record them through TQVideoRecorder to /dev/shm)
//     beside `ffmpeg -f h264 -i ... -c copy out.mp4` on the same file, in interleaved
//     repetitions (median, min, max and the ratio; goal: at least as fast);
//  2. the final write (trailer and close) of a one-hour 25 fps recording (goal: under 50 ms).
// Usage: bench_mp4_writer [clip.h264] (default: the h264_1920x1080.h264 fixture);
//        bench_mp4_writer --write in.h264 out.mp4 (the writer process of figure 1).
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "device/MediaFrame.h"
#include "media/mp4/AnnexB.h"
#include "media/mp4/TQVideoRecorder.h"

namespace {

using namespace samblor;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// One frame per access unit: a new one opens at a delimiter, SEI or parameter set after a slice,
// or at a slice whose first macroblock is 0.
std::vector<std::shared_ptr<const MediaFrame>> framesOf(const Bytes& clip) {
  std::vector<std::shared_ptr<const MediaFrame>> frames;
  std::shared_ptr<MediaFrame> current;
  bool haveSlice = false;
  ForEachAnnexBUnit(clip.data(), clip.size(), [&](const uint8_t* u, size_t n) {
    const size_t sc = u[2] == 1 ? 3 : 4;
    const int type = u[sc] & 0x1F;
    const bool slice = type >= 1 && type <= 5;
    const bool opens = (type >= 6 && type <= 9) || (slice && n > sc + 1 && (u[sc + 1] & 0x80));
    if (!current || (haveSlice && opens)) {
      if (current) frames.push_back(current);
      current = std::make_shared<MediaFrame>();
      haveSlice = false;
    }
    current->mutableBuffer().insert(current->mutableBuffer().end(), u, u + n);
    current->setFrameLength(uint32_t(current->buffer().size()));
    if (slice) haveSlice = true;
    if (type == 5) current->setKeyFrame(true);
  });
  if (current) frames.push_back(current);
  return frames;
}

int runQuiet(const std::string& command) {
  const int status = std::system((command + " >/dev/null 2>&1").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The writer process: the whole job ffmpeg does for the reference, file to file.
int writeFile(const char* inPath, const char* outPath) {
  std::ifstream in(inPath, std::ios::binary);
  const Bytes stream((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (stream.empty()) return 1;
  const auto frames = framesOf(stream);
  TQVideoRecorder recorder;
  if (recorder.start(outPath, 1920, 1080, 40) != 0) return 1;
  for (const auto& f : frames) recorder.addFrame(f);
  return recorder.stop() != 0 ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--write") return writeFile(argv[2], argv[3]);
  std::string clipPath = argc > 1 ? argv[1] : "";
  if (clipPath.empty()) {
    const char* dir = std::getenv("SAMBLOR_FIXTURES");
    clipPath = std::string(dir ? dir : SAMBLOR_SOURCE_DIR "/build/fixtures") + "/h264_1920x1080.h264";
  }
  std::ifstream in(clipPath, std::ios::binary);
  const Bytes clip((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (clip.empty()) {
    std::fprintf(stderr, "cannot read %s\n", clipPath.c_str());
    return 1;
  }

  // Ten passes of the clip make a stream long enough to time (40 s of 1080p at 25 fps).
  constexpr int kRepeats = 10;
  Bytes stream;
  for (int i = 0; i < kRepeats; ++i) stream.insert(stream.end(), clip.begin(), clip.end());
  const auto frames = framesOf(stream);
  const double megabytes = double(stream.size()) / 1e6;
  const std::string shm = "/dev/shm/samblor-bench-" + std::to_string(getpid());
  const std::string out = shm + "-rec.mp4", raw = shm + "-in.h264", remux = shm + "-ffmpeg.mp4";

  // 1. process against process, on the same file in /dev/shm
  {
    std::ofstream rawOut(raw, std::ios::binary);
    rawOut.write(reinterpret_cast<const char*>(stream.data()), std::streamsize(stream.size()));
  }
  char self[4096] = {};
  const ssize_t selfLen = readlink("/proc/self/exe", self, sizeof self - 1);
  if (selfLen <= 0) return 1;
  const std::string oursCmd = std::string("'") + self + "' --write '" + raw + "' '" + out + "'";
  const std::string ffCmd = "ffmpeg -nostdin -y -v error -f h264 -framerate 25 -i '" + raw + "' -c copy '" + remux + "'";
  if (runQuiet(oursCmd) != 0) {
    std::fprintf(stderr, "cannot write %s\n", out.c_str());
    return 1;
  }
  const bool haveFfmpeg = runQuiet(ffCmd) == 0;
  benchsupport::Figure f{"MP4 write, process (ours / ffmpeg)", "MB/s", {}, {}};
  constexpr int kRuns = 9;
  auto timeRun = [&](const std::string& cmd, std::vector<double>& into) {
    const auto t = Clock::now();
    if (runQuiet(cmd) == 0) into.push_back(megabytes / (msSince(t) / 1000));
  };
  for (int run = 0; run < kRuns; ++run) {
    if (run % 2 == 0) {
      timeRun(oursCmd, f.ours);
      if (haveFfmpeg) timeRun(ffCmd, f.reference);
    } else {
      if (haveFfmpeg) timeRun(ffCmd, f.reference);
      timeRun(oursCmd, f.ours);
    }
  }
  std::printf("%zu frames, %.1f MB of 1080p H.264, /dev/shm -> /dev/shm, %d interleaved runs, process start included\n",
              frames.size(), megabytes, kRuns);
  if (!haveFfmpeg) std::printf("ffmpeg unavailable: no reference\n");
  benchsupport::printFigure(f);

  // 2. one hour at 25 fps: 90000 samples, a key frame every 25. The final write depends on the
  // sample count only, so the frames are cut short (headers and the start of each slice) to keep
  // the file small.
  {
    auto shortFrame = [](const MediaFrame& f) {
      auto cut = std::make_shared<MediaFrame>();
      ForEachAnnexBUnit(f.buffer().data(), f.buffer().size(), [&](const uint8_t* u, size_t n) {
        cut->mutableBuffer().insert(cut->mutableBuffer().end(), u, u + std::min<size_t>(n, 48));
      });
      cut->setFrameLength(uint32_t(cut->buffer().size()));
      cut->setKeyFrame(f.keyFrame());
      return std::shared_ptr<const MediaFrame>(cut);
    };
    std::vector<std::shared_ptr<const MediaFrame>> gop;
    for (size_t i = 0; i < 25 && i < frames.size(); ++i) gop.push_back(shortFrame(*frames[i]));
    TQVideoRecorder recorder;
    if (recorder.start(out, 1920, 1080, 40) != 0) return 1;
    constexpr int kSamples = 90000;
    for (int i = 0; i < kSamples; ++i) recorder.addFrame(gop[size_t(i) % gop.size()]);
    const auto t = Clock::now();
    if (recorder.stop() != 0) return 1;
    const double ms = msSince(t);
    std::printf("%-52s %9.1f ms   (goal: under 50 ms; %d samples)\n", "final write of a one-hour 25 fps recording:",
                ms, kSamples);
  }
  std::remove(out.c_str());
  std::remove(raw.c_str());
  std::remove(remux.c_str());
  return 0;
}
