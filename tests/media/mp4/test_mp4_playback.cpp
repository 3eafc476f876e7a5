// Recordings of real clips, checked with the outside tools: ffprobe must see an H.264 stream of
// the clip's size, frame count and duration, ffmpeg must decode it without a word, and every
// decoded picture must equal the source's. The clips come as device-like frames (one access unit
// each, key frames flagged) through TQVideoRecorder, as the device controller hands them over.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>

#include "device/MediaFrame.h"
#include "media/mp4/AnnexB.h"
#include "media/mp4/Mp4TestUtil.h"
#include "media/mp4/Mp4Writer.h"
#include "media/mp4/TQVideoRecorder.h"

namespace samblor {
namespace {

using test::Bytes;

// The frame rate is timeScale / sampleDuration, and fps must agree with it: 1000 / 40 = 25 and
// 90000 / 6000 = 15. Keep the three in step when adding a clip.
struct Clip {
  const char* file;
  int width, height, fps;
  uint32_t timeScale;
  int sampleDuration;
};

const Clip kClips[] = {
    {"h264_320x240_3byte.h264", 320, 240, 25, 1000, 40},  // libx264's three-byte codes inside frames
    {"h264_640x480_main.h264", 640, 480, 25, 1000, 40},
    {"h264_640x480_4byte.h264", 640, 480, 25, 1000, 40},
    {"h264_1280x720.h264", 1280, 720, 25, 1000, 40},
    {"h264_1920x1080.h264", 1920, 1080, 25, 1000, 40},
    {"h264_350x202_crop.h264", 350, 202, 15, 90000, 6000},  // exact 15 fps needs a finer scale than ms
};

// GoogleTest finds this function by argument type and uses it to show a parameter by its file name
// in messages.
void PrintTo(const Clip& clip, std::ostream* os) { *os << clip.file; }

std::shared_ptr<const MediaFrame> mediaFrame(const test::TestFrame& f, int index) {
  auto frame = std::make_shared<MediaFrame>();
  frame->setBuffer(f.bytes);
  frame->setFrameLength(uint32_t(f.bytes.size()));
  frame->setKeyFrame(f.key);
  frame->setFrameIndex(index);
  // Timestamps are 40 ms apart even for the 15 fps clip. The tests expect the clip's own rate in
  // the file, so timing there must come from the sample duration given to start.
  frame->setTimestamp(int64_t(index) * 40);
  frame->setChannel(0);
  return frame;
}

bool toolsMissing() { return !test::haveTool("ffprobe") || !test::haveTool("ffmpeg"); }

// Six decimals match the way ffprobe prints durations, since the values are compared as text: 2
// becomes "2.000000".
std::string seconds(double s) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6f", s);
  return buf;
}

// ffmpeg decodes the file without printing anything.
void expectCleanDecode(const std::string& path) {
  // The error log level silences normal progress text, and the null output discards the decoded
  // pictures, so what remains in the output is a complaint about the file.
  test::CommandResult r = test::run("ffmpeg -nostdin -v error -i '" + path + "' -f null -");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, "");
}

class Playback : public ::testing::TestWithParam<Clip> {
 protected:
  void SetUp() override {
    // A skip returns from SetUp at once and keeps the test body from running, so the later steps
    // can rely on the tools and the clip being there.
    if (toolsMissing()) GTEST_SKIP() << "ffmpeg/ffprobe missing";
    source_ = test::fixture(GetParam().file);
    if (source_.empty()) GTEST_SKIP() << "fixture missing (scripts/fixtures.sh)";
    frames_ = test::splitAccessUnits(test::readFile(source_));
    ASSERT_GT(frames_.size(), 10u);
    // Decoding can only begin at a key frame, so a clip that starts with another frame could not
    // match its source from the first picture.
    ASSERT_TRUE(frames_[0].key);
  }
  std::string source_;
  std::vector<test::TestFrame> frames_;
  test::TempDir dir_;
};

TEST_P(Playback, RecordingPlaysAndMatchesTheSource) {
  const Clip& clip = GetParam();
  const std::string out = dir_.file("rec.mp4");
  TQVideoRecorder recorder;
  // The duration comes before the time scale in this call; both are integers, so swapped arguments
  // would still compile.
  ASSERT_EQ(recorder.start(out, clip.width, clip.height, clip.sampleDuration, clip.timeScale), 0);
  for (size_t i = 0; i < frames_.size(); ++i) recorder.addFrame(mediaFrame(frames_[i], int(i)));
  // The file has to be finished by stop before the tools below read it.
  ASSERT_EQ(recorder.stop(), 0);

  // nb_frames is what the file's tables claim, while nb_read_frames is counted by actually reading
  // the stream, which -count_frames asks for. Both must equal the number of frames fed in.
  auto probe = test::ffprobe(out, "codec_name,width,height,nb_frames,nb_read_frames,duration,r_frame_rate,avg_frame_rate",
                             "-count_frames");
  EXPECT_EQ(probe["codec_name"], "h264");
  EXPECT_EQ(probe["width"], std::to_string(clip.width));
  EXPECT_EQ(probe["height"], std::to_string(clip.height));
  EXPECT_EQ(probe["nb_frames"], std::to_string(frames_.size()));
  EXPECT_EQ(probe["nb_read_frames"], std::to_string(frames_.size()));
  EXPECT_EQ(probe["duration"], seconds(double(frames_.size()) / clip.fps));
  EXPECT_EQ(probe["r_frame_rate"], std::to_string(clip.fps) + "/1");
  EXPECT_EQ(probe["avg_frame_rate"], std::to_string(clip.fps) + "/1");
  expectCleanDecode(out);
  const auto want = test::frameHashes(source_);
  // There has to be one picture per access unit; otherwise the frame counts above and the hashes
  // below would not describe the same frames.
  ASSERT_EQ(want.size(), frames_.size());
  EXPECT_EQ(test::frameHashes(out), want);
}

TEST_P(Playback, PreRollStartsAtTheNewestKeyFrame) {
  const Clip& clip = GetParam();
  // Idle through the first key frame and beyond the second, then start.
  size_t secondKey = 0;
  // The search starts at 1 and ends at the first hit, so 0 can safely mean that no second key
  // frame was found.
  for (size_t i = 1; i < frames_.size() && !secondKey; ++i)
    if (frames_[i].key) secondKey = i;
  if (secondKey == 0 || secondKey + 5 >= frames_.size()) GTEST_SKIP() << "clip has one key frame";
  const size_t startAt = secondKey + 5;
  const std::string out = dir_.file("preroll.mp4");
  TQVideoRecorder recorder;
  for (size_t i = 0; i < startAt; ++i) recorder.addFrame(mediaFrame(frames_[i], int(i)));
  // A newer key frame discards what was held before it. If the second key frame is number 25,
  // frames 0 to 29 are fed and 25 to 29 remain, which makes 5.
  EXPECT_EQ(recorder.preRollCount(), 5u);
  ASSERT_EQ(recorder.start(out, clip.width, clip.height, clip.sampleDuration, clip.timeScale), 0);
  for (size_t i = startAt; i < frames_.size(); ++i) recorder.addFrame(mediaFrame(frames_[i], int(i)));
  ASSERT_EQ(recorder.stop(), 0);

  expectCleanDecode(out);
  auto want = test::frameHashes(source_);
  // The recording must open with the held key frame, not with the first frame added after start,
  // so only the pictures before secondKey are dropped.
  want.erase(want.begin(), want.begin() + long(secondKey));
  EXPECT_EQ(test::frameHashes(out), want);
}

// GoogleTest accepts only letters, digits and underscores in these names and needs them unique, so
// clips must differ in the part before the first dot. The cast is there because isalnum is
// undefined for negative char values.
INSTANTIATE_TEST_SUITE_P(Clips, Playback, ::testing::ValuesIn(kClips), [](const auto& info) {
  std::string name = info.param.file;
  name = name.substr(0, name.find('.'));
  for (char& c : name)
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
});

// Keeps what the stop callback saw for the test to check afterwards. stillRecording starts as
// true, so a false value shows that the recorder had already left the recording state when it
// called.
struct StopProbe : TQVideoRecorderDelegate {
  void videoRecorderDidStop(TQVideoRecorder* r, const Error& e) override {
    ++calls;
    error = e;
    stillRecording = r->recording();
  }
  std::atomic<int> calls{0};
  Error error;
  bool stillRecording = true;
};

class PlaybackLimits : public ::testing::Test {
 protected:
  void SetUp() override {
    if (toolsMissing()) GTEST_SKIP() << "ffmpeg/ffprobe missing";
    source_ = test::fixture("h264_1280x720.h264");
    if (source_.empty()) GTEST_SKIP() << "fixture missing (scripts/fixtures.sh)";
    frames_ = test::splitAccessUnits(test::readFile(source_));
  }
  std::string source_;
  std::vector<test::TestFrame> frames_;
  test::TempDir dir_;
};

TEST_F(PlaybackLimits, SizeLimitEndsTheRecordingWithAPlayableFile) {
  const std::string out = dir_.file("full.mp4");
  TQVideoRecorder recorder;
  StopProbe probe;
  recorder.setDelegate(&probe);
  // The limit is set before start and is well below what the clip needs, so recording ends partway
  // through.
  recorder.setMaxFileSize(400 * 1024);
  ASSERT_EQ(recorder.start(out, 1280, 720, 40), 0);
  // Frames keep coming after the limit is hit; the single call counted below shows that they
  // neither restart the recording nor report again.
  for (size_t i = 0; i < frames_.size(); ++i) recorder.addFrame(mediaFrame(frames_[i], int(i)));
  EXPECT_EQ(probe.calls, 1);
  EXPECT_EQ(probe.error.domain, kMp4ErrorDomain);
  EXPECT_EQ(probe.error.code, kMp4ErrFileFull);
  EXPECT_FALSE(probe.stillRecording);
  EXPECT_FALSE(recorder.recording());
  EXPECT_EQ(recorder.lastError().code, kMp4ErrFileFull);
  EXPECT_EQ(recorder.stop(), 0);  // nothing left to finish
  // The probe is declared after the recorder and so is destroyed first; detaching it keeps the
  // recorder from holding a dangling pointer.
  recorder.setDelegate(nullptr);

  EXPECT_LE(std::filesystem::file_size(out), 400u * 1024 + 64 * 1024);  // moov may follow the limit
  expectCleanDecode(out);
  const auto got = test::frameHashes(out);
  auto want = test::frameHashes(source_);
  ASSERT_GT(got.size(), 5u);
  ASSERT_LT(got.size(), want.size());
  // Cutting the source list to the recorded length checks that the recording is an unbroken run
  // from the first picture, with nothing lost or damaged before the end.
  want.resize(got.size());
  EXPECT_EQ(got, want);
}

// A file object whose chunk writes fail from the n-th on, for the writer-level check below.
class FailingChunks : public Mp4File {
 public:
  explicit FailingChunks(int failAtChunk) : failAt_(failAtChunk) {}
  size_t Write(const uint8_t* b, size_t n) override {
    // Only writes above 4096 bytes count as chunks, so small header and table writes pass
    // untouched. From the chosen one on, just a third of the bytes is written and the short count
    // is returned, as on a full disk.
    if (n > 4096 && ++chunks_ >= failAt_) return Mp4File::Write(b, n / 3);
    return Mp4File::Write(b, n);
  }

 private:
  int failAt_, chunks_ = 0;
};

TEST_F(PlaybackLimits, FailedChunkWriteLeavesAPlayableFile) {
  const std::string out = dir_.file("failed.mp4");
  Mp4Writer writer;
  ASSERT_EQ(writer.Open(out, SmartPtr<Mp4File>(new FailingChunks(3))), 0);
  ASSERT_EQ(writer.AddVideoTrack(1000, 40, 1280, 720), 1);
  ASSERT_EQ(writer.WriteHeader(), 0);
  int rc = 0;
  for (size_t i = 0; i < frames_.size() && rc >= 0; ++i) {
    // The units are collected first because the last one of a frame has to be flagged, and that is
    // known only once they are counted. The pointers refer to the frame's own buffer, which stays
    // unchanged meanwhile.
    std::vector<std::pair<const uint8_t*, size_t>> units;
    ForEachAnnexBUnit(frames_[i].bytes.data(), frames_[i].bytes.size(),
                      [&](const uint8_t* u, size_t n) { units.emplace_back(u, n); });
    for (size_t k = 0; k < units.size() && rc >= 0; ++k)
      rc = writer.WriteVideo(units[k].first, units[k].second, 0, frames_[i].key, k + 1 == units.size());
  }
  EXPECT_EQ(rc, kMp4ErrShortWrite);
  // The trailer must still succeed after the failed write, since without its index the chunks
  // already stored could not be played.
  EXPECT_EQ(writer.WriteTrailer(), 0);
  writer.Close();
  expectCleanDecode(out);
  auto probe = test::ffprobe(out, "nb_frames,nb_read_frames", "-count_frames");
  // The third chunk fails, so the two before it remain: 50 frames of 40 units at 1000 per second,
  // or two seconds.
  EXPECT_EQ(probe["nb_frames"], "50");
  EXPECT_EQ(probe["nb_read_frames"], "50");
}

TEST_F(PlaybackLimits, WriteFailureIsReportedAndStopsTheRecording) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  TQVideoRecorder recorder;
  StopProbe probe;
  recorder.setDelegate(&probe);
  ASSERT_EQ(recorder.start("/dev/full", 1280, 720, 40), 0);  // the header only fills the buffer
  // The loop also ends when the recorder stops itself, which happens once buffered data reaches
  // the device and is refused.
  for (size_t i = 0; i < frames_.size() && recorder.recording(); ++i)
    recorder.addFrame(mediaFrame(frames_[i], int(i)));
  EXPECT_EQ(probe.calls, 1);
  EXPECT_EQ(probe.error.code, kMp4ErrShortWrite);
  EXPECT_FALSE(recorder.recording());
  recorder.setDelegate(nullptr);
}

}  // namespace
}  // namespace samblor
