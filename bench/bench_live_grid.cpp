// The live grid's cost: 1, 4 and 16 cells of 720p at 25 pictures a second tiled in a 1280x960
// window, each cell a decoder and the picture view the cell uses, fed by one network-like sender
// thread; beside one `ffmpeg -threads 1` per stream decoding at the same rate. Process CPU (cores
// busy), memory per cell and the pictures each cell drew. Run it under Xvfb:
//   xvfb-run -a -s "-screen 0 1280x1024x24" bench_live_grid [seconds per run (10)] [repetitions (2)]
//   [only this cell count]
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>
#include <fcntl.h>
#include <sys/wait.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "BenchSupport.h"
#include "base/decoder/TQVideoDecoder.h"
#include "platform/SerialQueue.h"
#include "ui/kit/MainQueueBridge.h"
#include "ui/video/LatestPictureSlot.h"
#include "ui/video/PictureView.h"

using namespace samblor;
using namespace benchsupport;

namespace {

constexpr double kPeriodMs = 40.0;

// Counts the paints of one widget.
class PaintCounter : public QObject {
 public:
  std::atomic<uint64_t> paints{0};
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) ++paints;
    return false;
  }
};

// One cell: decoder -> one-slot hand-off -> main queue -> picture view, as the channel cell does.
struct Cell : TQVideoDecoderDelegate {
  PictureView* view = nullptr;
  LatestPictureSlot slot;
  PaintCounter counter;
  std::unique_ptr<TQVideoDecoder> decoder;
  std::shared_ptr<int> alive = std::make_shared<int>(0);
  void decoderDidDecodeFrame(TQVideoDecoder*, std::shared_ptr<MediaFrame> f, std::shared_ptr<const YUVBuffer> y) override {
    if (!slot.put({0, std::move(y), f->width(), f->height()})) return;
    std::weak_ptr<int> weak = alive;
    mainQueue().async([this, weak] {
      if (!weak.lock()) return;
      if (auto e = slot.take(); e && e->picture) view->render(e->picture, e->width, e->height);
    });
  }
};

// Runs the event loop for a while, sleeping when idle as the app's loop does.
void pump(double ms) {
  QEventLoop loop;
  QTimer::singleShot(static_cast<int>(ms), &loop, &QEventLoop::quit);
  loop.exec();
}

struct Result {
  double cores = 0, mibPerCell = 0, minPicturesPerSecond = 0, rssDeltaMiB = 0;
};

Result runOurs(QWidget& window, const std::vector<std::shared_ptr<MediaFrame>>& units, int cells, double seconds) {
  const double rssBefore = rssMiB();
  const int side = cells == 1 ? 1 : cells == 4 ? 2 : 4;
  const int w = 1280 / side, h = 960 / side;
  std::vector<std::unique_ptr<Cell>> grid;
  for (int i = 0; i < cells; ++i) {
    auto c = std::make_unique<Cell>();
    c->view = makePictureView(&window);
    c->view->widget()->setGeometry((i % side) * w + 1, (i / side) * h + 1, w - 2, h - 2);
    c->view->widget()->installEventFilter(&c->counter);
    c->view->widget()->show();
    // BENCH_DECODER_QUEUES=n: the cells' decoders share n queues instead of one each.
    static std::vector<std::shared_ptr<DispatchQueue>> shared = [] {
      std::vector<std::shared_ptr<DispatchQueue>> q;
      const char* env = std::getenv("BENCH_DECODER_QUEUES");
      for (int i = 0; env && i < std::atoi(env); ++i) q.push_back(std::make_shared<SerialQueue>("bench.decoders"));
      return q;
    }();
    c->decoder = std::make_unique<TQVideoDecoder>(c.get(), shared.empty() ? nullptr : shared[i % shared.size()]);
    c->decoder->setupDecoder(kPeriodMs, 0);
    grid.push_back(std::move(c));
  }
  std::atomic<bool> stop{false};
  std::thread sender([&] {
    const auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; !stop; ++i) {
      sleepUntilFrame(start, i, kPeriodMs);
      for (auto& c : grid) {
        auto frame = std::make_shared<MediaFrame>(*units[i % units.size()]);
        frame->padForDecoder();
        c->decoder->decodeFrame(std::move(frame));
      }
    }
  });
  pump(2000);  // warm-up: first key frames, textures, caches
  std::vector<uint64_t> paints0;
  for (auto& c : grid) paints0.push_back(c->counter.paints);
  const double cpu0 = cpuSeconds();
  QElapsedTimer t;
  t.start();
  pump(seconds * 1000);
  const double wall = static_cast<double>(t.elapsed()) / 1000.0;
  const double cpu = cpuSeconds() - cpu0;
  Result r;
  r.cores = cpu / wall;
  r.rssDeltaMiB = rssMiB() - rssBefore;
  r.minPicturesPerSecond = 1e9;
  for (size_t i = 0; i < grid.size(); ++i)
    r.minPicturesPerSecond =
        std::min(r.minPicturesPerSecond, static_cast<double>(grid[i]->counter.paints - paints0[i]) / wall);
  stop = true;
  sender.join();
  for (auto& c : grid) {
    c->decoder->removeAllFrame();
    c->decoder->setDelegate(nullptr);
    c->decoder->destroy();
    c->alive.reset();
  }
  pump(100);
  for (auto& c : grid) delete c->view->widget();
  return r;
}

// CPU seconds (user + system, all threads) a running process has used so far.
double processCpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(in, line);
  const auto close = line.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(line.substr(close + 2));
  std::string field;
  double ticks = 0;
  for (int i = 0; i < 13 && rest >> field; ++i)
    if (i == 11 || i == 12) ticks += std::atof(field.c_str());  // utime, stime
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// One `ffmpeg -threads 1` per stream, each paced at the stream's rate (-re) as a camera sends it,
// measured over the same window as ours: their CPU from the third second on. (One process with
// every stream as an input decodes them all on one thread, which falls behind 25/s at 16 streams.)
Result runFfmpeg(const std::string& longClip, int cells, double seconds) {
  std::vector<pid_t> children;
  for (int i = 0; i < cells; ++i) {
    const pid_t pid = fork();
    if (pid == 0) {
      const int null = open("/dev/null", O_RDWR);
      dup2(null, 0), dup2(null, 1), dup2(null, 2);
      execlp("ffmpeg", "ffmpeg", "-nostdin", "-v", "error", "-threads", "1", "-re", "-i", longClip.c_str(), "-map",
             "0:v", "-f", "null", "-", static_cast<char*>(nullptr));
      _exit(127);
    }
    if (pid > 0) children.push_back(pid);
  }
  std::this_thread::sleep_for(std::chrono::seconds(2));
  double cpu0 = 0;
  for (pid_t pid : children) cpu0 += processCpuSeconds(pid);
  const double t0 = nowMs();
  std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000)));
  double cpu = 0, rss = 0;
  for (pid_t pid : children) cpu += processCpuSeconds(pid), rss += rssMiB(std::to_string(pid));
  const double wall = (nowMs() - t0) / 1000.0;
  bool allRunning = true;
  for (pid_t pid : children) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) != 0) allRunning = false;  // ended early: clip too short or failed
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  if (!allRunning || static_cast<int>(children.size()) != cells) std::fprintf(stderr, "an ffmpeg ended early\n");
  Result r;
  r.cores = (cpu - cpu0) / wall;
  r.rssDeltaMiB = rss;
  r.minPicturesPerSecond = 25;
  return r;
}

// Raw H.264 cannot be looped by ffmpeg (-stream_loop needs a seekable container): the clip is
// repeated into one file long enough for a whole run, as our sender repeats its frames.
std::string longClipFor(const std::string& clip, size_t units, double seconds) {
  const auto bytes = readFile(clip);
  const size_t copies = static_cast<size_t>((seconds + 6.0) * 1000.0 / kPeriodMs) / std::max<size_t>(units, 1) + 1;
  const char* tmp = std::getenv("TMPDIR");
  const std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/bench_live_grid." + std::to_string(getpid()) + ".h264";
  std::ofstream out(path, std::ios::binary);
  for (size_t i = 0; i < copies; ++i) out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each run's line as it ends
  const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
  const int reps = argc > 2 ? std::atoi(argv[2]) : 2;
  const std::string clip = fixture("h264_1280x720.h264");
  const auto units = accessUnits(readFile(clip));
  if (units.empty()) {
    std::fprintf(stderr, "clip missing: %s\n", clip.c_str());
    return 1;
  }
  const std::string longClip = longClipFor(clip, units.size(), seconds);
  TQVideoDecoder::setLivePreferenceSource([] { return 0; });
  MainQueueBridge bridge;
  QWidget window;
  window.setStyleSheet("background: black;");
  window.resize(1280, 960);
  window.show();
  pump(500);
  QString renderer;
  const bool raster = pictureViewPrefersRaster(&renderer);
  std::printf("clip %s at 25/s, window 1280x960, %s view (GL renderer: %s), %d x %.0f s runs interleaved\n",
              clip.c_str(), raster ? "raster" : "GL", renderer.toUtf8().constData(), reps, seconds);
  const int counts[] = {1, 4, 16};
  Figure cores[3], rate[3];
  std::vector<double> rss[3];
  for (int k = 0; k < 3; ++k) {
    cores[k] = {std::to_string(counts[k]) + " cells: CPU", "cores", {}, {}};
    rate[k] = {std::to_string(counts[k]) + " cells: min pictures/s", "1/s", {}, {}};
  }
  const int only = argc > 3 ? std::atoi(argv[3]) : 0;
  for (int rep = 0; rep < reps; ++rep)
    for (int k = 0; k < 3; ++k) {
      if (only && counts[k] != only) continue;
      const Result ours = runOurs(window, units, counts[k], seconds);
      const Result ref = runFfmpeg(longClip, counts[k], seconds);
      std::printf("run %d, %2d cells: ours %.3f cores, %.1f MiB more, min %.1f pictures/s; ffmpeg %.3f cores (%.1f MiB in all)\n",
                  rep + 1, counts[k], ours.cores, ours.rssDeltaMiB, ours.minPicturesPerSecond, ref.cores, ref.rssDeltaMiB);
      cores[k].ours.push_back(ours.cores), cores[k].reference.push_back(ref.cores);
      rate[k].ours.push_back(ours.minPicturesPerSecond), rate[k].reference.push_back(ref.minPicturesPerSecond);
      // Memory is judged on the first round: later rounds reuse what the first one left.
      if (rep == 0) rss[k].push_back(ours.rssDeltaMiB);
    }
  for (int k = 0; k < 3; ++k) printFigure(cores[k]), printFigure(rate[k]);
  const double perCell = (percentile(rss[2], 0.5) - percentile(rss[0], 0.5)) / 15.0;
  std::printf("memory: %.1f MiB for the first cell, %.2f MiB for each extra cell (1 -> 16 cells)\n",
              percentile(rss[0], 0.5), perCell);
  std::remove(longClip.c_str());
  std::printf("goals: 16 cells <= 1.5 x and one 1280x960 cell <= 2.5 x ffmpeg's CPU, 25 pictures/s a cell, "
              "<= 15 MB a cell\n");
  return 0;
}
