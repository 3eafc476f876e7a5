#include <gtest/gtest.h>

extern "C" {
#include <libavutil/frame.h>
}

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "base/decoder/TQVideoDecoder.h"
#include "platform/Settings.h"
#include "support/AccessUnits.h"

using namespace samblor;

namespace {

std::string fixture(const std::string& name) {
  const char* dir = std::getenv("SAMBLOR_FIXTURES");
  return std::string(dir ? dir : "") + "/" + name;
}

using test::readFile;

// Frames as the network hands them over: without the decoder's padding (the decoder copies them).
std::vector<std::shared_ptr<MediaFrame>> accessUnits(const std::vector<uint8_t>& s) {
  return test::accessUnits(s, false);
}

struct Collector : TQVideoDecoderDelegate {
  std::mutex m;
  std::vector<std::pair<std::shared_ptr<MediaFrame>, std::shared_ptr<const YUVBuffer>>> pictures;
  void decoderDidDecodeFrame(TQVideoDecoder*, std::shared_ptr<MediaFrame> f, std::shared_ptr<const YUVBuffer> y) override {
    std::lock_guard<std::mutex> lock(m);
    pictures.emplace_back(std::move(f), std::move(y));
  }
  size_t count() {
    std::lock_guard<std::mutex> lock(m);
    return pictures.size();
  }
};

// A decoder on virtual time: each step() is one tick.
struct Rig {
  ManualClock clock;
  std::shared_ptr<SerialQueue> queue = std::make_shared<SerialQueue>("com.cn.decoder_test", clock);
  Collector out;
  TQVideoDecoder decoder{&out, queue};
  explicit Rig(int preference, double interval = 40.0) {
    TQVideoDecoder::setLivePreferenceSource([preference] { return preference; });
    EXPECT_TRUE(decoder.setupDecoder(interval, 0));
    queue->sync([] {});  // the first, immediate tick
  }
  ~Rig() {
    decoder.removeAllFrame();
    decoder.setDelegate(nullptr);
    decoder.destroy();
    TQVideoDecoder::setLivePreferenceSource(nullptr);
  }
  // Queues the frames in one go, as a burst off the network does, and lets the decoder act on it.
  void queueAll(const std::vector<std::shared_ptr<MediaFrame>>& frames) {
    queue->sync([&] {
      for (auto& f : frames) decoder.decodeFrame(f);
    });
    queue->sync([] {});
  }
  void step(int ticks = 1) {
    for (int i = 0; i < ticks; ++i) {
      queue->sync([] {});  // what was handed in is acted on before time moves
      clock.advance(std::chrono::nanoseconds(decoder.timerPeriodNs()));
      queue->sync([] {});
    }
  }
};

}  // namespace

TEST(TQVideoDecoder, SetUpFiguresFollowTheFrameRate) {
  struct Case { int fps; uint64_t period; int jumpSmooth, jumpLow, threshold; } cases[] = {
      {10, 100000000, 100, 20, 30}, {15, 66666666, 149, 29, 44}, {20, 50000000, 200, 40, 60},
      {25, 40000000, 250, 50, 75},  {30, 33333333, 299, 59, 89},
  };
  for (auto& c : cases) {
    for (int pref : {1, 0}) {
      TQVideoDecoder::setLivePreferenceSource([pref] { return pref; });
      TQVideoDecoder d;
      ASSERT_TRUE(d.setupDecoder(1000.0 / c.fps, 0));
      EXPECT_EQ(d.timerPeriodNs(), c.period) << c.fps;
      EXPECT_EQ(d.jumpDoor(), pref ? c.jumpSmooth : c.jumpLow) << c.fps;
      EXPECT_EQ(d.startThreshold(), c.threshold) << c.fps;
      d.destroy();
    }
  }
  // A 640 x 960 main screen runs the timer 5 ms faster.
  Settings::shared().set("screenWidth", 640);
  Settings::shared().set("screenHeight", 960);
  TQVideoDecoder d;
  ASSERT_TRUE(d.setupDecoder(40.0, 0));
  EXPECT_EQ(d.timerPeriodNs(), 35000000u);
  d.destroy();
  Settings::shared().load();
  TQVideoDecoder::setLivePreferenceSource(nullptr);
}

TEST(TQVideoDecoder, PicturesEqualFfmpegsDecodeOfTheSameStream) {
  const std::string clip = fixture("h264_350x202_crop.h264");
  auto units = accessUnits(readFile(clip));
  ASSERT_GE(units.size(), 30u) << "fixture missing: " << clip;
  std::string rawPath = testing::TempDir() + "/ref.yuv";
  std::string cmd = "ffmpeg -nostdin -v error -y -i " + clip + " -f rawvideo -pix_fmt yuv420p " + rawPath;
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  auto reference = readFile(rawPath);
  const size_t pictureSize = 350 * 202 + 2 * 175 * 101;
  ASSERT_EQ(reference.size() % pictureSize, 0u);
  ASSERT_EQ(reference.size() / pictureSize, units.size());

  // Frames padded for the decoder are read in place, the others copied: the pictures are the same.
  for (bool padded : {false, true}) {
  SCOPED_TRACE(padded ? "read in place" : "copied");
  Rig rig(0);
  for (auto& u : units) {
    auto f = std::make_shared<MediaFrame>(*u);
    if (padded) {
      f->padForDecoder();
      ASSERT_TRUE(f->isPaddedForDecoder());
    }
    rig.decoder.decodeFrame(std::move(f));  // the decoder holds the only reference
    rig.step();
  }
  ASSERT_EQ(rig.out.count(), units.size());
  for (size_t i = 0; i < units.size(); ++i) {
    auto& [frame, yuv] = rig.out.pictures[i];
    EXPECT_EQ(frame->width(), 350);
    EXPECT_EQ(frame->height(), 202);
    EXPECT_EQ(frame->frameIndex(), static_cast<int32_t>(i));
    ASSERT_EQ(yuv->size(), pictureSize);
    EXPECT_TRUE(std::equal(yuv->begin(), yuv->end(), reference.begin() + static_cast<std::ptrdiff_t>(i * pictureSize)))
        << "picture " << i;
  }
  }
}

TEST(TQVideoDecoder, LowDelayEmptyTicksEmitNothingAndBacklogSkipsToNewestKeyFrame) {
  auto units = accessUnits(readFile(fixture("h264_320x240_3byte.h264")));  // key frame every 25
  ASSERT_GE(units.size(), 71u);
  ASSERT_TRUE(units[25]->keyFrame() && units[50]->keyFrame() && !units[30]->keyFrame());
  Rig rig(0);
  rig.step(3);
  EXPECT_EQ(rig.out.count(), 0u);
  // Decode the first GOP so the decoder holds references, then queue 51 frames (20..70).
  for (int i = 0; i < 20; ++i) {
    rig.decoder.decodeFrame(units[i]);
    rig.step();
  }
  ASSERT_EQ(rig.out.count(), 20u);
  // The tick that found the list empty is spent on the burst's arrival: frames 20..49 are
  // skipped and the key frame 50 decodes at once.
  rig.queueAll({units.begin() + 20, units.begin() + 71});
  ASSERT_EQ(rig.out.count(), 21u);
  EXPECT_EQ(rig.out.pictures.back().first->frameIndex(), 50);
  EXPECT_EQ(rig.decoder.frameCount(), 20u);
}

TEST(TQVideoDecoder, BacklogWithoutKeyFrameDecodesOnePerTick) {
  auto units = accessUnits(readFile(fixture("h264_320x240_3byte.h264")));
  ASSERT_GE(units.size(), 90u);
  Rig rig(0);
  rig.decoder.decodeFrame(units[0]);
  rig.step();
  std::vector<std::shared_ptr<MediaFrame>> burst;
  for (int i = 1; i < 56; ++i)
    if (i != 25 && i != 50) burst.push_back(units[i]);  // key frames 25 and 50 left out
  rig.queueAll(burst);
  size_t before = rig.decoder.frameCount();
  ASSERT_GT(before, 50u);
  rig.step();
  EXPECT_EQ(rig.decoder.frameCount(), before - 1);
}

TEST(TQVideoDecoder, SmoothPlaybackBuffersThreeSecondsBeforeDecoding) {
  auto units = accessUnits(readFile(fixture("h264_320x240_3byte.h264")));
  ASSERT_GE(units.size(), 100u);
  Rig rig(1);
  for (int i = 0; i < 75; ++i) rig.decoder.decodeFrame(units[i]);
  rig.step(5);
  EXPECT_EQ(rig.out.count(), 0u);  // 75 queued is not more than the threshold
  rig.decoder.decodeFrame(units[75]);
  rig.step();
  EXPECT_EQ(rig.out.count(), 1u);
  rig.step(80);  // drains the list; an empty list closes the gate again
  EXPECT_EQ(rig.out.count(), 76u);
  for (int i = 0; i < 10; ++i) rig.decoder.decodeFrame(units[i]);
  rig.step(5);
  EXPECT_EQ(rig.out.count(), 76u);
}

TEST(TQVideoDecoder, DecodeErrorWithholdsPicturesUntilTheNextKeyFrame) {
  auto units = accessUnits(readFile(fixture("h264_320x240_3byte.h264")));
  ASSERT_GE(units.size(), 30u);
  Rig rig(0);
  for (int i = 0; i < 5; ++i) {
    rig.decoder.decodeFrame(units[i]);
    rig.step();
  }
  ASSERT_EQ(rig.out.count(), 5u);
  auto garbage = std::make_shared<MediaFrame>(std::vector<uint8_t>{0, 0, 0, 1, 0x41, 0xff, 0xff, 0xff, 0xff});
  rig.decoder.decodeFrame(garbage);
  rig.step();
  EXPECT_EQ(rig.out.count(), 5u);
  // P frames 6..13: each withheld one also discards the next queued frame.
  rig.queueAll({units.begin() + 6, units.begin() + 14});
  rig.step(4);
  EXPECT_EQ(rig.out.count(), 5u);
  EXPECT_EQ(rig.decoder.frameCount(), 0u);
  rig.decoder.decodeFrame(units[25]);
  rig.step();
  ASSERT_EQ(rig.out.count(), 6u);
  EXPECT_EQ(rig.out.pictures.back().first->frameIndex(), 25);
}

TEST(TQVideoDecoder, OddSizedPictureHasTruncatedChromaPlanes) {
  AVFrame* f = av_frame_alloc();
  f->format = 0;  // AV_PIX_FMT_YUV420P
  f->width = 353;
  f->height = 288;
  ASSERT_EQ(av_frame_get_buffer(f, 0), 0);
  for (int p = 0; p < 3; ++p)
    for (int r = 0; r < (p ? 144 : 288); ++r) std::memset(f->data[p] + r * f->linesize[p], p * 50 + (r & 7), f->linesize[p]);
  YUVBuffer out = TQVideoDecoder::packI420(f, 353, 288);
  EXPECT_EQ(out.size(), 353u * 288 + 2u * 176 * 144);
  EXPECT_EQ(out[353 * 288], 50);                    // U starts right after Y
  EXPECT_EQ(out[353 * 288 + 176 * 144], 100);       // V after 144 rows of 176
  EXPECT_EQ(out[353 * 288 + 176], 51);              // second U row
  av_frame_free(&f);
}

TEST(TQVideoDecoder, DestroyStopsTicksAndLateFramesStayQueued) {
  auto units = accessUnits(readFile(fixture("h264_320x240_3byte.h264")));
  ASSERT_FALSE(units.empty());
  Rig rig(0);
  rig.decoder.destroy();
  rig.decoder.decodeFrame(units[0]);
  rig.step(3);
  EXPECT_EQ(rig.out.count(), 0u);
}

TEST(TQVideoDecoder, DropStateNeverDiscardsTheKeyFrameThatEndsIt) {
  auto units = accessUnits(readFile(fixture("h264_320x240_3byte.h264")));
  ASSERT_GE(units.size(), 30u);
  ASSERT_TRUE(units[25]->keyFrame());
  Rig rig(0);
  for (int i = 0; i < 5; ++i) {
    rig.decoder.decodeFrame(units[i]);
    rig.step();
  }
  ASSERT_EQ(rig.out.count(), 5u);
  rig.decoder.decodeFrame(std::make_shared<MediaFrame>(std::vector<uint8_t>{0, 0, 0, 1, 0x41, 0xff, 0xff, 0xff, 0xff}));
  rig.step();
  // 6 is withheld on arrival and takes 7 with it; 8 is withheld at the next tick but the key
  // frame behind it stays queued.
  rig.queueAll({units[6], units[7], units[8], units[25]});
  rig.step();
  EXPECT_EQ(rig.out.count(), 5u);
  ASSERT_EQ(rig.decoder.frameCount(), 1u);
  rig.step();
  ASSERT_EQ(rig.out.count(), 6u);
  EXPECT_EQ(rig.out.pictures.back().first->frameIndex(), 25);
}

namespace {
std::shared_ptr<MediaFrame> syntheticFrame(int index, bool key, size_t bytes = 16) {
  auto f = std::make_shared<MediaFrame>(std::vector<uint8_t>(bytes, 0));
  f->setKeyFrame(key);
  f->setFrameIndex(index);
  return f;
}
}  // namespace

// Without a running decoder nothing leaves the list, so only the bound keeps it in check.
TEST(TQVideoDecoder, UndecodedListIsBoundedAtTheNextKeyFrame) {
  const size_t cap = TQVideoDecoder::kMaxQueuedFrames;
  struct Case {
    const char* name;
    std::vector<int> keys;  // indexes of the key frames among the frames queued
    size_t frames;
    size_t bytesEach;
    int expectFirst;   // index at the head afterwards, -1 for an empty list
    size_t expectCount;
  } cases[] = {
      {"second key frame inside the list", {0, 300}, cap + 1, 16, 300, cap + 1 - 300},
      {"no other key frame: all of it goes", {0}, cap + 1, 16, -1, 0},
      {"byte bound", {0, 10, 20}, 70, 1024 * 1024, 10, 60},
      {"under both bounds nothing goes", {0}, cap, 16, 0, cap},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TQVideoDecoder d;
    for (size_t i = 0; i < c.frames; ++i) {
      const bool key = std::find(c.keys.begin(), c.keys.end(), static_cast<int>(i)) != c.keys.end();
      d.decodeFrame(syntheticFrame(static_cast<int>(i), key, c.bytesEach));
    }
    EXPECT_EQ(d.frameCount(), c.expectCount);
    auto head = d.getFirstFrame();
    if (c.expectFirst < 0) {
      EXPECT_FALSE(head);
    } else {
      ASSERT_TRUE(head);
      EXPECT_EQ(head->frameIndex(), c.expectFirst);
      EXPECT_TRUE(head->keyFrame());
    }
    EXPECT_EQ(d.droppedByBound(), c.frames - c.expectCount);
  }
  // After the whole list went, frames up to the next key frame cannot be decoded and stay out.
  TQVideoDecoder d;
  for (size_t i = 0; i <= cap; ++i) d.decodeFrame(syntheticFrame(static_cast<int>(i), i == 0));
  ASSERT_EQ(d.frameCount(), 0u);
  d.decodeFrame(syntheticFrame(1000, false));
  EXPECT_EQ(d.frameCount(), 0u);
  d.decodeFrame(syntheticFrame(1001, true));
  d.decodeFrame(syntheticFrame(1002, false));
  EXPECT_EQ(d.frameCount(), 2u);
  EXPECT_EQ(d.getFirstFrame()->frameIndex(), 1001);
}

// Cameras whose pictures are full range, 4:2:2 or 10 bits give the same 8-bit video-range I420
// pictures as ffmpeg's own conversion.
TEST(TQVideoDecoder, OtherPictureLayoutsAreConvertedToI420) {
  for (const char* name : {"h264_176x144_yuvj420p.h264", "h264_176x144_yuv422p.h264", "h264_176x144_yuv420p10.h264"}) {
    SCOPED_TRACE(name);
    const std::string clip = fixture(name);
    auto units = accessUnits(readFile(clip));
    ASSERT_GE(units.size(), 10u) << "fixture missing: " << clip;
    const std::string rawPath = testing::TempDir() + "/layout_ref.yuv";
    const std::string cmd = "ffmpeg -nostdin -v error -y -i " + clip + " -f rawvideo -pix_fmt yuv420p " + rawPath;
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const auto reference = readFile(rawPath);
    const size_t pictureSize = 176 * 144 * 3 / 2;
    ASSERT_EQ(reference.size(), pictureSize * units.size());

    Rig rig(0);
    for (size_t i = 0; i < 10; ++i) {
      rig.decoder.decodeFrame(units[i]);
      rig.step();
    }
    ASSERT_EQ(rig.out.count(), 10u);
    for (size_t i = 0; i < 10; ++i) {
      const auto& [frame, yuv] = rig.out.pictures[i];
      EXPECT_EQ(frame->width(), 176);
      EXPECT_EQ(frame->height(), 144);
      ASSERT_EQ(yuv->size(), pictureSize);
      // Rounding and dithering may differ by a step; a wrong layout or range differs by far more.
      double diff = 0;
      for (size_t b = 0; b < pictureSize; ++b) diff += std::abs(int((*yuv)[b]) - int(reference[i * pictureSize + b]));
      EXPECT_LT(diff / pictureSize, 1.0) << "picture " << i;
    }
  }
}

namespace {

// Frames sent exactly one period apart; the decoder's queue wakes up late by uneven amounts
// (the clock moves in jumps of `jumpsMs`, cycled). Returns pictures seen and frames sent.
struct PacingRun {
  size_t sent = 0, maxQueued = 0;
};
PacingRun runPaced(Rig& rig, const std::vector<std::shared_ptr<MediaFrame>>& units, const std::vector<double>& jumpsMs,
                   int totalMs) {
  PacingRun r;
  const auto start = rig.clock.now();
  double elapsed = 0;
  for (size_t j = 0; elapsed < totalMs; ++j) {
    elapsed += jumpsMs[j % jumpsMs.size()];
    const auto now = start + std::chrono::microseconds(static_cast<int64_t>(elapsed * 1000));
    // What the sender sent up to the moment the queue wakes is already in the list.
    std::vector<std::shared_ptr<MediaFrame>> arrived;
    while (static_cast<double>(r.sent) * 40.0 <= elapsed) arrived.push_back(units[r.sent++ % units.size()]);
    rig.queueAll(arrived);
    rig.clock.set(now);
    rig.queue->sync([] {});
    r.maxQueued = std::max(r.maxQueued, rig.decoder.frameCount());
  }
  return r;
}

}  // namespace

TEST(TQVideoDecoder, LateWakeUpsNeitherDriftNorLeaveABacklog) {
  auto units = accessUnits(readFile(fixture("h264_320x240_3byte.h264")));
  ASSERT_GE(units.size(), 50u);
  units.resize(50);  // two whole GOPs, repeated
  struct Case {
    const char* name;
    int preference;
    std::vector<double> jumpsMs;
    size_t maxQueued;  // what may wait at a wake-up
  } cases[] = {
      {"low delay, wake-ups a little late", 0, {43, 41, 47, 40.5}, 2},
      {"low delay, wake-ups several ticks late", 0, {40, 47, 33, 120, 1, 59, 200, 0.5}, 6},
      {"smooth, wake-ups late", 1, {43, 41, 47, 120, 33}, 80},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(c.preference);
    const PacingRun r = runPaced(rig, units, c.jumpsMs, 60000);  // 1500 ticks
    EXPECT_LE(r.maxQueued, c.maxQueued);
    // Every frame sent is shown, but for what waits in the list (the smooth buffer).
    EXPECT_GE(rig.out.count() + rig.decoder.frameCount(), r.sent);
    EXPECT_LE(rig.decoder.frameCount(), c.maxQueued);
  }
}

// Each frame comes just before its tick would find the list empty, so one frame always waits a
// whole period: the low-delay ticks come sooner until a tick finds the list empty, and from then
// on each frame is decoded as it arrives.
TEST(TQVideoDecoder, LowDelayLeavesNoFrameWaitingAPeriod) {
  auto units = accessUnits(readFile(fixture("h264_320x240_3byte.h264")));
  ASSERT_GE(units.size(), 50u);
  units.resize(50);
  Rig rig(0);
  rig.queueAll({units[0], units[1]});  // the first decodes on arrival, the second waits a tick
  ASSERT_EQ(rig.decoder.frameCount(), 1u);
  size_t next = 2, waited = 0;
  for (int tick = 0; tick < 100; ++tick) {
    // The sender's next frame is in the list a hair before the clock reaches the next period.
    rig.clock.advance(std::chrono::nanoseconds(rig.decoder.timerPeriodNs()) - 1ms);
    rig.queue->sync([] {});
    rig.queueAll({units[next++ % units.size()]});
    rig.clock.advance(1ms);
    rig.queue->sync([] {});
    if (tick >= 50 && rig.decoder.frameCount() > 0) ++waited;
  }
  EXPECT_EQ(waited, 0u);
  EXPECT_GE(rig.out.count(), next - 1);
}

TEST(TQVideoDecoder, LowDelayCatchesUpABacklogLeftByANetworkStall) {
  auto units = accessUnits(readFile(fixture("h264_320x240_3byte.h264")));
  ASSERT_GE(units.size(), 50u);
  units.resize(50);
  Rig rig(0);
  runPaced(rig, units, {40}, 2000);
  // A 480 ms stall delivers twelve frames at once, then the sender goes on as before.
  std::vector<std::shared_ptr<MediaFrame>> held(units.begin(), units.begin() + 12);
  rig.queueAll(held);
  ASSERT_GE(rig.decoder.frameCount(), 11u);
  const size_t before = rig.out.count();
  size_t next = 12;
  for (int tick = 0; tick < 80; ++tick) {
    rig.queueAll({units[next++ % units.size()]});
    rig.step();
  }
  EXPECT_LE(rig.decoder.frameCount(), 1u);
  EXPECT_GE(rig.out.count() - before, 80u + 11u);
}
