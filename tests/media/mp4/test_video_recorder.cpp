// The video recorder: the pre-roll and its bounds, where a recording starts, how frames become
// samples, start and stop in every state, and operations from two threads.

#include <gtest/gtest.h>

#include <thread>

#include "device/MediaFrame.h"
#include "media/mp4/Mp4TestUtil.h"
#include "media/mp4/TQVideoRecorder.h"

namespace samblor {
namespace {

using test::Bytes;
using Samples = std::vector<std::vector<Bytes>>;

// The key flag is passed in, not derived from the bytes, so a test can send an IDR slice or
// parameter sets in a frame that isn't flagged as key.
std::shared_ptr<const MediaFrame> frameOf(const Bytes& bytes, bool key, int index = 0) {
  auto f = std::make_shared<MediaFrame>();
  f->setBuffer(bytes);
  f->setFrameLength(uint32_t(bytes.size()));
  f->setKeyFrame(key);
  f->setFrameIndex(index);
  return f;
}

// Frames named by a letter and a tag: "K1" is SPS + PPS + an IDR slice tagged 1, "P2" one slice.
struct Named {
  std::string name;
  bool key() const { return name[0] == 'K'; }
  uint8_t tag() const { return uint8_t(std::stoi(name.substr(1))); }
  // The bytes depend on the name alone, so recorded() can build the same slice again and compare.
  // The frame number is 0 for a key frame and otherwise the tag modulo 16: P17 gets 1.
  Bytes slice() const { return test::makeTestSlice(key(), key() ? 0 : tag() % 16, tag()); }
  Bytes bytes() const {
    if (!key()) return slice();
    return test::concat({test::makeTestSps(320, 240), test::makeTestPps(), slice()});
  }
};

std::vector<Named> names(const std::string& list) {
  std::vector<Named> out;
  std::istringstream in(list);
  std::string n;
  while (in >> n) out.push_back({n});
  return out;
}

void feed(TQVideoRecorder& r, const std::string& list) {
  for (const auto& n : names(list)) r.addFrame(frameOf(n.bytes(), n.key()));
}

// The samples' slices, as the names of the frames they came from.
std::string recorded(const std::string& path, const std::string& universe) {
  Samples samples = test::readSamples(test::readFile(path));
  std::string out;
  for (const auto& s : samples) {
    for (const auto& n : names(universe)) {
      // A sample that holds more than one unit or matches no name adds nothing, so damage shows up
      // as a missing name in the result.
      if (s.size() == 1 && s[0] == test::payloadOf(n.slice())) out += (out.empty() ? "" : " ") + n.name;
    }
  }
  return out;
}

TEST(TQVideoRecorder, PreRollKeepsTheNewestKeyFrameAndWhatFollows) {
  struct Case {
    const char* idle;
    size_t kept;
    const char* after;
    const char* written;
  };
  // In the first case K4 pushes out K1 P2 P3, since decoding can start afresh at K4. K4 and P5 are
  // kept, the recording opens with them, and P6 is added live.
  const Case cases[] = {
      {"K1 P2 P3 K4 P5", 2, "P6", "K4 P5 P6"},
      {"P1 P2 K3 P4", 2, "", "K3 P4"},
      {"K1 P2 P3", 3, "P4", "K1 P2 P3 P4"},
      // No key frame yet: nothing is kept, and the recording begins at the next key frame.
      {"P1 P2", 0, "P3 P4 K5 P6", "K5 P6"},
      {"", 0, "P1 K2 P3", "K2 P3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.idle);
    test::TempDir dir;
    TQVideoRecorder recorder;
    // Frames fed before start() go to the pre-roll, those fed after it to the file. The result
    // must be one unbroken sequence across that boundary.
    feed(recorder, c.idle);
    EXPECT_EQ(recorder.preRollCount(), c.kept);
    ASSERT_EQ(recorder.start(dir.file("r.mp4"), 320, 240, 40), 0);
    EXPECT_TRUE(recorder.recording());
    feed(recorder, c.after);
    ASSERT_EQ(recorder.stop(), 0);
    EXPECT_FALSE(recorder.recording());
    EXPECT_EQ(recorded(dir.file("r.mp4"), std::string(c.idle) + " " + c.after), c.written);
  }
}

TEST(TQVideoRecorder, PreRollStartsAfreshAfterAStop) {
  test::TempDir dir;
  TQVideoRecorder recorder;
  feed(recorder, "K1 P2");
  ASSERT_EQ(recorder.start(dir.file("a.mp4"), 320, 240, 40), 0);
  ASSERT_EQ(recorder.stop(), 0);
  // K1 and P2 went into a.mp4 and must not turn up again in the next file. With the pre-roll
  // empty, P3 and P4 have no key frame to follow and are dropped, so K5 and P6 make the count 2.
  EXPECT_EQ(recorder.preRollCount(), 0u);
  feed(recorder, "P3 P4 K5 P6");
  EXPECT_EQ(recorder.preRollCount(), 2u);
  ASSERT_EQ(recorder.start(dir.file("b.mp4"), 320, 240, 40), 0);
  ASSERT_EQ(recorder.stop(), 0);
  EXPECT_EQ(recorded(dir.file("a.mp4"), "K1 P2"), "K1 P2");
  EXPECT_EQ(recorded(dir.file("b.mp4"), "P3 P4 K5 P6"), "K5 P6");
}

TEST(TQVideoRecorder, PreRollIsBounded) {
  struct Case {
    const char* name;
    size_t frames, bytes;
  };
  // Each case leaves the other limit out of reach: 5 frames against 1 MiB, then 150 bytes against
  // 100 frames, with just 11 frames fed before the first check for zero.
  const Case cases[] = {{"by frames", 5, 1 << 20}, {"by bytes", 100, 150}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    TQVideoRecorder recorder;
    recorder.setPreRollLimits(c.frames, c.bytes);
    feed(recorder, "K1 P2 P3 P4 P5");
    // Five frames exactly fill the first case's limit and are still kept; the limit has to be
    // passed before anything is dropped.
    EXPECT_GT(recorder.preRollCount(), 0u);
    feed(recorder, "P6 P7 P8 P9 P10 P11");
    EXPECT_EQ(recorder.preRollCount(), 0u);  // dropped whole: a tail without its key frame is useless
    // After a drop, further frames are ignored until a key frame comes. Keeping P12 would start
    // the next recording with a frame that can't be decoded.
    feed(recorder, "P12");
    EXPECT_EQ(recorder.preRollCount(), 0u);
    feed(recorder, "K13");
    EXPECT_EQ(recorder.preRollCount(), 1u);
    ASSERT_EQ(recorder.start(dir.file("r.mp4"), 320, 240, 40), 0);
    feed(recorder, "P14");
    recorder.stop();
    EXPECT_EQ(recorded(dir.file("r.mp4"), "K13 P14"), "K13 P14");
  }
}

TEST(TQVideoRecorder, FramesBecomeSamples) {
  const Bytes sps = test::makeTestSps(320, 240), pps = test::makeTestPps();
  // The second argument is the frame number, which decides where a picture ends: a and a2 share 1,
  // b has 2.
  const Bytes idr = test::makeTestSlice(true, 0, 1);
  const Bytes a = test::makeTestSlice(false, 1, 2), a2 = test::makeTestSlice(false, 1, 3, 8, false);
  const Bytes b = test::makeTestSlice(false, 2, 4, 16, false);
  const Bytes sei = test::nalUnit(0x06, {0x05, 0x01, 0x42, 0x80}, false);
  const Bytes aud = {0, 0, 0, 1, 0x09, 0xF0};
  const Bytes twelve = {0, 0, 0, 1, 0x41, 0x9A, 1, 2, 3, 4, 5, 6};
  struct Case {
    const char* name;
    Bytes frame;
    Samples samples;
  };
  using test::payloadOf;
  // The expected samples list units without start codes. In {aud, a, sei, b} the number changes
  // from 1 to 2 at b, but the cut falls before sei, because that unit belongs to the picture after
  // it.
  const Case cases[] = {
      {"parameter sets leave the sample", test::concat({sps, pps, idr}), {{payloadOf(idr)}}},
      {"slices of one picture share a sample", test::concat({a, a2}), {{payloadOf(a), payloadOf(a2)}}},
      {"a second frame_num starts a sample", test::concat({a, b}), {{payloadOf(a)}, {payloadOf(b)}}},
      {"units before the second picture go with it", test::concat({aud, a, sei, b}),
       {{payloadOf(aud), payloadOf(a)}, {payloadOf(sei), payloadOf(b)}}},
      {"a 12-byte frame is one unit", twelve, {{payloadOf(twelve)}}},
      {"too short to hold a unit", {0, 0, 1, 0x41}, {}},
      {"no start code at all", {0x41, 1, 2, 3, 4, 5, 6, 7}, {}},
      {"trailing zeros are not stored", test::concat({a, {0, 0}}), {{payloadOf(a)}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    TQVideoRecorder recorder;
    // A recording begins at a key frame, so K9 goes first. Otherwise the frame under test, which
    // is sent without the key flag, would be skipped.
    feed(recorder, "K9");
    ASSERT_EQ(recorder.start(dir.file("r.mp4"), 320, 240, 40), 0);
    recorder.addFrame(frameOf(c.frame, false));
    // stop() must return 0 for the unusable frames too: they yield no sample but don't make the
    // recording fail.
    ASSERT_EQ(recorder.stop(), 0);
    Samples samples = test::readSamples(test::readFile(dir.file("r.mp4")));
    // Erasing the first element of an empty vector is undefined, so the test has to end here if K9
    // is missing.
    ASSERT_FALSE(samples.empty());
    samples.erase(samples.begin());  // K9
    EXPECT_EQ(samples, c.samples);
  }
}

TEST(TQVideoRecorder, ParameterSetsSentAsFramesOfTheirOwnReachTheFile) {
  // Some cameras send SPS and PPS as a frame before the key frame, not flagged as key.
  const Bytes sps = test::makeTestSps(352, 288), pps = test::makeTestPps();
  const Bytes params = test::concat({sps, pps});
  const Bytes idr = test::makeTestSlice(true, 0, 1), p = test::makeTestSlice(false, 1, 2);
  // The three orders are: parameters and key frame before start(); both after start(); and
  // parameters before an earlier recording, with the key frame following once that one has
  // stopped.
  enum When { kPreRoll, kAfterStart, kBeforeAnEarlierRecording };
  for (When when : {kPreRoll, kAfterStart, kBeforeAnEarlierRecording}) {
    SCOPED_TRACE(when);
    test::TempDir dir;
    TQVideoRecorder recorder;
    if (when == kBeforeAnEarlierRecording) {
      // The parameter sets must outlive both start() and stop() here. The pre-roll can't carry
      // them, as it keeps nothing before a key frame and is empty after a stop.
      recorder.addFrame(frameOf(params, false));
      ASSERT_EQ(recorder.start(dir.file("earlier.mp4"), 352, 288, 40), 0);
      recorder.stop();
    }
    if (when == kAfterStart) {
      ASSERT_EQ(recorder.start(dir.file("r.mp4"), 352, 288, 40), 0);
    }
    if (when != kBeforeAnEarlierRecording) recorder.addFrame(frameOf(params, false));
    recorder.addFrame(frameOf(idr, true));
    if (when != kAfterStart) {
      ASSERT_EQ(recorder.start(dir.file("r.mp4"), 352, 288, 40), 0);
    }
    recorder.addFrame(frameOf(p, false));
    ASSERT_EQ(recorder.stop(), 0);
    const Bytes file = test::readFile(dir.file("r.mp4"));
    // Two samples, although three frames were sent: the parameter frame goes to avcC and makes no
    // sample of its own, not even an empty one.
    EXPECT_EQ(test::readSamples(file), (Samples{{test::payloadOf(idr)}, {test::payloadOf(p)}}));
    test::BoxRef avcC = test::findBox(file, "moov.trak.mdia.minf.stbl.stsd.avc1.avcC");
    ASSERT_TRUE(avcC.found);
    const Bytes spsBody = test::payloadOf(sps);
    EXPECT_EQ(file[avcC.offset + 8 + 5], 0xE1);
    EXPECT_EQ(Bytes(&file[avcC.offset + 16], &file[avcC.offset + 16 + spsBody.size()]), spsBody);
  }
}

TEST(TQVideoRecorder, StartAndStopInEveryState) {
  test::TempDir dir;
  TQVideoRecorder recorder;
  EXPECT_EQ(recorder.stop(), 0);  // without a start: nothing happens
  EXPECT_EQ(recorder.stop(), 0);
  // stop() without a recording must not create a file either.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));

  EXPECT_EQ(recorder.start(dir.file("missing/r.mp4"), 320, 240, 40), kMp4ErrCannotCreate);
  EXPECT_FALSE(recorder.recording());
  // A failed start leaves the name empty, so callers don't get the name of a file that was not
  // created.
  EXPECT_EQ(recorder.currentFileName(), "");
  // A frame duration of 0 is refused. The successful start further down shows that neither failure
  // leaves the recorder blocked.
  EXPECT_EQ(recorder.start(dir.file("r.mp4"), 320, 240, 0), kMp4ErrGeneric);
  EXPECT_FALSE(recorder.recording());

  ASSERT_EQ(recorder.start(dir.file("first.mp4"), 320, 240, 40), 0);
  feed(recorder, "K1");
  // The refused start must not disturb the running recording: P2 still lands in first.mp4, and
  // second.mp4 is not created.
  EXPECT_EQ(recorder.start(dir.file("second.mp4"), 320, 240, 40), kMp4ErrAlreadyOpen);
  EXPECT_TRUE(recorder.recording());
  EXPECT_EQ(recorder.currentFileName(), dir.file("first.mp4"));  // names the file being written
  feed(recorder, "P2");
  EXPECT_EQ(recorder.stop(), 0);
  EXPECT_EQ(recorder.stop(), 0);
  // The name stays available after stop(), so it can still be asked for once the file is finished.
  EXPECT_EQ(recorder.currentFileName(), dir.file("first.mp4"));
  EXPECT_FALSE(std::filesystem::exists(dir.file("second.mp4")));
  EXPECT_EQ(recorded(dir.file("first.mp4"), "K1 P2"), "K1 P2");
}

TEST(TQVideoRecorder, DestroyingARecorderFinishesItsFile) {
  test::TempDir dir;
  {
    // The inner block ends the recorder's life before the file is read. There is no stop() call,
    // so the destructor has to write the tables, without which no samples could be read back.
    TQVideoRecorder recorder;
    ASSERT_EQ(recorder.start(dir.file("r.mp4"), 320, 240, 40), 0);
    feed(recorder, "K1 P2 P3");
  }
  EXPECT_EQ(recorded(dir.file("r.mp4"), "K1 P2 P3"), "K1 P2 P3");
}

TEST(TQVideoRecorder, FramesFromOneThreadWhileAnotherStartsAndStops) {
  test::TempDir dir;
  TQVideoRecorder recorder;
  std::atomic<bool> done{false};
  std::thread network([&] {
    const Bytes key = Named{"K1"}.bytes(), p = Named{"P2"}.bytes();
    // Every 25th frame is a key frame, so a recording that starts between two of them has to wait
    // for the next or use the pre-roll.
    for (int i = 0; i < 600; ++i) recorder.addFrame(frameOf(i % 25 == 0 ? key : p, i % 25 == 0, i));
    done = true;
  });
  int files = 0;
  // The loop ends when the frames run out or after 40 files, whichever comes first.
  while (!done && files < 40) {
    // The number goes up even if start() fails, so a path may have no file behind it. The check
    // loop further down skips those.
    const std::string path = dir.file("r" + std::to_string(files++) + ".mp4");
    if (recorder.start(path, 320, 240, 40) == 0) {
      std::this_thread::yield();
      recorder.stop();
    }
  }
  // The frame thread must be done before the recorder is stopped for the last time and the files
  // are read.
  network.join();
  recorder.stop();
  for (int i = 0; i < files; ++i) {
    const std::string path = dir.file("r" + std::to_string(i) + ".mp4");
    if (!std::filesystem::exists(path)) continue;
    const Bytes file = test::readFile(path);
    // Every finished file's tables match its data; a recording that got no key frame holds nothing.
    Samples samples = test::readSamples(file);
    // Each frame sent holds a single slice, so a sample with more units would mean that two frames
    // were mixed together.
    for (const auto& s : samples) EXPECT_EQ(s.size(), 1u);
    test::BoxRef moov = test::findBox(file, "moov");
    ASSERT_TRUE(moov.found) << path;
    EXPECT_EQ(moov.offset + moov.size, file.size());
  }
}

}  // namespace
}  // namespace samblor

namespace samblor {
namespace {

// A recording started before the stream format said the picture size still gets the stream's
// size in its track: the size is read from the stream's SPS.
TEST(TQVideoRecorder, RecordingWithoutAKnownSizeTakesItFromTheStream) {
  const auto frames = test::splitAccessUnits(test::readFile(test::fixture("h264_350x202_crop.h264")));
  ASSERT_GE(frames.size(), 20u) << "fixture missing";
  test::TempDir dir;
  const std::string path = dir.file("nosize.mp4");
  TQVideoRecorder recorder;
  // The first frame goes in before start(), so its SPS reaches the writer through the pre-roll.
  recorder.addFrame(frameOf(frames[0].bytes, frames[0].key));
  // Width and height of 0 stand for an unknown size; 66 is the frame duration in milliseconds.
  ASSERT_EQ(recorder.start(path, 0, 0, 66), 0);
  for (size_t i = 1; i < 20; ++i) recorder.addFrame(frameOf(frames[i].bytes, frames[i].key, int(i)));
  ASSERT_EQ(recorder.stop(), 0);

  const test::Bytes file = test::readFile(path);
  test::BoxRef tkhd = test::findBox(file, "moov.trak.tkhd");
  ASSERT_TRUE(tkhd.found);
  // H.264 codes whole 16 x 16 blocks, so 350 x 202 is held as 352 x 208 and cropped. The track
  // must show the cropped size.
  EXPECT_EQ(test::be32(&file[tkhd.offset + 8 + 76]), 350u << 16);
  EXPECT_EQ(test::be32(&file[tkhd.offset + 8 + 80]), 202u << 16);
  // The box checks come before this line so that they run even where ffprobe isn't installed.
  if (!test::haveTool("ffprobe")) GTEST_SKIP() << "no ffprobe";
  auto probe = test::ffprobe(path, "width,height,nb_frames");
  EXPECT_EQ(probe["width"], "350");
  EXPECT_EQ(probe["height"], "202");
  // One frame from the pre-roll and 19 sent live make 20.
  EXPECT_EQ(probe["nb_frames"], "20");
  // Decodes the whole file and discards the pictures. At this log level ffmpeg prints errors only,
  // so empty output means that it decoded without complaint.
  EXPECT_EQ(test::run("ffmpeg -nostdin -v error -i '" + path + "' -f null -").output, "");
}

}  // namespace
}  // namespace samblor
