// Talk-back on virtual time: a microphone fed from a file gives the chunk sizes at the ticks of
// each audio format code, bit-exact with spandsp's coding of the same samples; the start marks,
// one capture per talk session, stop, and the formats that cannot be encoded.
#include <gtest/gtest.h>

#include <algorithm>

extern "C" {
#include <spandsp.h>
}

#include "AudioTestSupport.h"
#include "base/decoder/AudioController.h"
#include "base/decoder/AudioDecEncLib.h"
#include "base/decoder/AudioFormatConverter.h"
#include "base/decoder/AudioRecorder.h"

using namespace samblor;
using namespace std::chrono_literals;

namespace {

struct Chunk {
  std::chrono::milliseconds at;
  std::vector<uint8_t> bytes;
};

struct Collector : AudioControllerDelegate {
  std::vector<Chunk>* chunks = nullptr;
  const std::chrono::milliseconds* now = nullptr;
  void onRecordBufferReady(const std::vector<uint8_t>& chunk) override { chunks->push_back({*now, chunk}); }
};

// A microphone that never delivers: the tests feed the controller by hand.
class QuietBackend : public AudioBackend {
 public:
  std::string name() const override { return "quiet"; }
  struct Out : AudioOutputDevice {
    int32_t start(std::weak_ptr<AudioPcmSource>) override { return 0; }
    void stop() override {}
  };
  struct In : AudioInputDevice {
    int32_t start(std::weak_ptr<AudioPcmSink>) override { return 0; }
    void stop() override {}
  };
  std::unique_ptr<AudioOutputDevice> makeOutputDevice(const PcmFormat&, DispatchQueue&, int32_t* s) override {
    *s = 0;
    return std::make_unique<Out>();
  }
  std::unique_ptr<AudioInputDevice> makeInputDevice(const PcmFormat&, DispatchQueue&, int32_t* s) override {
    *s = 0;
    return std::make_unique<In>();
  }
};

struct Rig : audiotest::VirtualTime {
  std::vector<Chunk> chunks;
  Collector collector;
  std::shared_ptr<AudioBackend> backend;
  std::shared_ptr<AudioController> controller;
  explicit Rig(std::shared_ptr<AudioBackend> b) : backend(std::move(b)) {
    collector.chunks = &chunks;
    collector.now = &now;
    controller = AudioController::create(main, backend);
    controller->setDelegate(&collector);
  }
  ~Rig() {
    controller->setDelegate(nullptr);
    controller.reset();
  }
  std::vector<uint8_t> joined() const {
    std::vector<uint8_t> all;
    for (const Chunk& c : chunks) all.insert(all.end(), c.bytes.begin(), c.bytes.end());
    return all;
  }
};

// The expected byte stream of a code, from spandsp (and for mu-law the ITU reference rules,
// from which spandsp departs on negative boundaries; see test_audio_codecs).
std::vector<uint8_t> expectedStream(int code, const std::vector<int16_t>& pcm) {
  std::vector<uint8_t> out;
  switch (code) {
    case kAudioCodeG711ALaw:
      for (int16_t s : pcm) out.push_back(linear_to_alaw(s));
      break;
    case kAudioCodeG711MuLaw:
      for (int16_t s : pcm) out.push_back(g711_linear_to_ulaw(s));
      break;
    case kAudioCodeLinearPCM:
      for (int16_t s : pcm) {
        out.push_back(static_cast<uint8_t>(s & 0xFF));
        out.push_back(static_cast<uint8_t>((s >> 8) & 0xFF));
      }
      break;
    case kAudioCodeG726_16: {
      std::vector<uint8_t> alaw;
      for (int16_t s : pcm) alaw.push_back(linear_to_alaw(s));
      g726_state_t* st = g726_init(nullptr, 16000, G726_ENCODING_ALAW, G726_PACKING_NONE);
      std::vector<uint8_t> codes(alaw.size());
      const int n = g726_encode(st, codes.data(), reinterpret_cast<const int16_t*>(alaw.data()), static_cast<int>(alaw.size()));
      g726_free(st);
      for (int i = 0; i + 4 <= n; i += 4)
        out.push_back(static_cast<uint8_t>((codes[i] << 6) | (codes[i + 1] << 4) | (codes[i + 2] << 2) | codes[i + 3]));
      break;
    }
  }
  return out;
}

struct TalkCase {
  const char* name;
  int code;
  std::chrono::milliseconds period;
  size_t chunk;
  size_t startMark;      // captured bytes before the first chunk leaves
  size_t bytesPerSecond;  // captured bytes a second
};

class TalkFromFile : public ::testing::TestWithParam<TalkCase> {};

TEST_P(TalkFromFile, ChunksAtTheTicksBitExact) {
  const TalkCase& c = GetParam();
  const std::string mic = audiotest::fixturePath("speech_8k.s16");
  std::vector<int16_t> speech = audiotest::loadSamples("speech_8k.s16");
  if (speech.empty()) GTEST_SKIP() << "fixture speech_8k.s16 missing";
  Rig rig(std::make_shared<FileAudioBackend>("", mic));
  ASSERT_TRUE(rig.controller->startAudioRecord(c.code));
  rig.run(3000ms);
  rig.controller->stopAudioRecord();
  rig.run(200ms);

  ASSERT_FALSE(rig.chunks.empty());
  for (const Chunk& ch : rig.chunks) {
    EXPECT_EQ(ch.bytes.size(), c.chunk);
    EXPECT_EQ(ch.at.count() % c.period.count(), 0) << "chunks leave on the ticks";
  }
  // The first chunk waits for the start mark: the tick at or after the capture that reached it.
  const auto markReached = std::chrono::milliseconds(1000 * c.startMark / c.bytesPerSecond);
  EXPECT_GE(rig.chunks[0].at, markReached);
  EXPECT_LE(rig.chunks[0].at, markReached + c.period);
  // Then one chunk a tick while a chunk's input remains.
  EXPECT_EQ(rig.chunks[1].at - rig.chunks[0].at, c.period);
  // Nothing leaves after stop.
  EXPECT_LE(rig.chunks.back().at, 3000ms);

  const std::vector<uint8_t> got = rig.joined();
  const std::vector<uint8_t> want = expectedStream(c.code, speech);
  ASSERT_LE(got.size(), want.size());
  EXPECT_TRUE(std::equal(got.begin(), got.end(), want.begin())) << "chunks differ from spandsp's coding";
}

INSTANTIATE_TEST_SUITE_P(Codes, TalkFromFile,
                         ::testing::Values(TalkCase{"g726", 31264, 35ms, 480, 3840, 8000},
                                           TalkCase{"alaw", 31257, 40ms, 1120, 3200, 8000},
                                           TalkCase{"ulaw", 31269, 40ms, 1120, 3200, 8000},
                                           TalkCase{"pcm", 1, 40ms, 1120, 3200, 16000}),
                         [](const auto& info) { return std::string(info.param.name); });

// IMA ADPCM captures 26,240 bytes a call-back (6.4 s), past the start mark at once, then drains
// it in 1120-byte chunks on consecutive ticks.
TEST(Talkback, ImaAdpcmCapturesLargeBuffersOfDviBlocks) {
  const std::string mic = audiotest::fixturePath("speech_8k.s16");
  std::vector<int16_t> speech = audiotest::loadSamples("speech_8k.s16");
  if (speech.empty()) GTEST_SKIP() << "fixture speech_8k.s16 missing";
  speech.resize(std::max<size_t>(speech.size(), 51200), 0);  // after the file, the microphone is silent
  Rig rig(std::make_shared<FileAudioBackend>("", mic));
  ASSERT_TRUE(rig.controller->startAudioRecord(kAudioCodeImaAdpcm));
  rig.run(6350ms);
  EXPECT_TRUE(rig.chunks.empty());
  rig.run(1100ms);
  ASSERT_EQ(rig.chunks.size(), 26240u / 1120);
  for (size_t i = 1; i < rig.chunks.size(); ++i) EXPECT_EQ(rig.chunks[i].at - rig.chunks[i - 1].at, 40ms);
  EXPECT_EQ(rig.controller->capturedBytes(), 26240u % 1120);
  EXPECT_FALSE(rig.controller->talkIsFull());

  const std::vector<uint8_t> stream = rig.joined();
  auto decoder = AudioPacketDecoder::create(AudioRecorder::captureDescription(kAudioRecorderImaAdpcm));
  ASSERT_TRUE(decoder);
  std::vector<int16_t> decoded;
  const size_t whole = stream.size() / 164 * 164;
  ASSERT_TRUE(decoder->decode(stream.data(), whole, nullptr, 0, decoded));
  EXPECT_EQ(decoded.size(), whole / 164 * 320);
  EXPECT_GT(audiotest::snrDb(std::vector<int16_t>(speech.begin(), speech.begin() + decoded.size()), decoded), 15.0);
  rig.controller->stopAudioRecord();
}

// The start marks and the draining, fed by hand.
TEST(Talkback, StartMarksAndDraining) {
  struct Case {
    int code;
    size_t fed;
    std::vector<size_t> chunks;  // chunk sizes over the next ticks, then nothing
    size_t left;
  } cases[] = {
      {31264, 3839, {}, 3839},
      {31264, 3840, {480, 480}, 0},
      {31257, 3200, {1120, 1120}, 960},
      {31257, 3199, {}, 3199},
      {1, 4480, {1120, 1120, 1120, 1120}, 0},
  };
  for (const Case& c : cases) {
    Rig rig(std::make_shared<QuietBackend>());
    ASSERT_TRUE(rig.controller->startAudioRecord(c.code));
    std::vector<uint8_t> bytes(c.fed);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
    rig.controller->onAudioDataReady(bytes.data(), static_cast<uint32_t>(bytes.size()));
    rig.run(2000ms);
    std::vector<size_t> sizes;
    for (const Chunk& ch : rig.chunks) sizes.push_back(ch.bytes.size());
    EXPECT_EQ(sizes, c.chunks) << c.code << "/" << c.fed;
    EXPECT_EQ(rig.controller->capturedBytes(), c.left) << c.code << "/" << c.fed;
    EXPECT_FALSE(rig.controller->talkIsFull());
    if (c.chunks.size() >= 2) {
      const auto period = c.code == kAudioCodeG726_16 ? 35ms : 40ms;
      EXPECT_EQ(rig.chunks[0].at, period) << "the first tick sends";
      EXPECT_EQ(rig.chunks[1].at, 2 * period);
    }
    // Once below a chunk, nothing leaves until the start mark is reached again.
    if (c.code == 31257 && c.left == 960) {
      std::vector<uint8_t> more(3200 - 960 - 1);
      rig.controller->onAudioDataReady(more.data(), static_cast<uint32_t>(more.size()));
      rig.run(500ms);
      EXPECT_EQ(rig.chunks.size(), 2u);
      const uint8_t one = 0;
      rig.controller->onAudioDataReady(&one, 1);
      rig.run(45ms);
      EXPECT_EQ(rig.chunks.size(), 3u);
    }
    rig.controller->stopAudioRecord();
  }
}

// A device that talks AAC (or an unknown coding) gets a clear refusal, not A-law.
TEST(Talkback, FormatsThatCannotBeEncodedAreRefused) {
  for (int code : {31270, 4242, 0}) {
    Rig rig(std::make_shared<FileAudioBackend>("", audiotest::fixturePath("tone_8k.s16")));
    Error error;
    EXPECT_FALSE(rig.controller->startAudioRecord(code, &error)) << code;
    EXPECT_FALSE(error.message.empty());
    rig.run(5000ms);
    EXPECT_TRUE(rig.chunks.empty());
    EXPECT_EQ(rig.controller->capturedBytes(), 0u);
  }
  EXPECT_EQ(AudioController::recorderType(1), kAudioRecorderLinearPCM);
  EXPECT_EQ(AudioController::recorderType(8), kAudioRecorderImaAdpcm);
  EXPECT_EQ(AudioController::recorderType(31269), kAudioRecorderULaw);
  EXPECT_EQ(AudioController::recorderType(31257), kAudioRecorderALaw);
  EXPECT_EQ(AudioController::recorderType(31264), kAudioRecorderALaw);
}

// A talk answer that arrives twice starts capture once: the same chunks as a single start, and
// one stop ends it.
TEST(Talkback, RepeatedStartCapturesOnceAndStopEndsIt) {
  const std::string mic = audiotest::fixturePath("tone_8k.s16");
  if (audiotest::loadSamples("tone_8k.s16").empty()) GTEST_SKIP() << "fixture tone_8k.s16 missing";
  std::vector<std::vector<uint8_t>> runs;
  for (int starts : {1, 2}) {
    Rig rig(std::make_shared<FileAudioBackend>("", mic));
    for (int i = 0; i < starts; ++i) ASSERT_TRUE(rig.controller->startAudioRecord(kAudioCodeG711ALaw));
    rig.run(2000ms);
    rig.controller->stopAudioRecord();
    rig.run(40ms);
    const size_t after = rig.chunks.size();
    rig.run(2000ms);
    EXPECT_EQ(rig.chunks.size(), after) << "nothing is sent after stop";
    runs.push_back(rig.joined());
  }
  EXPECT_EQ(runs[0], runs[1]);
}

// Stop and start in the same turn: the stop still pending from the first session must not end
// the second.
TEST(Talkback, StartRightAfterStopKeepsCapturing) {
  const std::string mic = audiotest::fixturePath("tone_8k.s16");
  if (audiotest::loadSamples("tone_8k.s16").empty()) GTEST_SKIP() << "fixture tone_8k.s16 missing";
  Rig rig(std::make_shared<FileAudioBackend>("", mic));
  ASSERT_TRUE(rig.controller->startAudioRecord(kAudioCodeG726_16));
  rig.run(1000ms);
  rig.controller->stopAudioRecord();
  ASSERT_TRUE(rig.controller->startAudioRecord(kAudioCodeG726_16));
  const size_t before = rig.chunks.size();
  rig.run(2000ms);
  EXPECT_GT(rig.chunks.size(), before + 4);
  for (size_t i = before; i < rig.chunks.size(); ++i) EXPECT_EQ(rig.chunks[i].bytes.size(), 480u);
  rig.controller->stopAudioRecord();
}

TEST(Talkback, NothingIsCollectedWithoutADelegate) {
  Rig rig(std::make_shared<FileAudioBackend>("", audiotest::fixturePath("tone_8k.s16")));
  rig.controller->setDelegate(nullptr);
  ASSERT_TRUE(rig.controller->startAudioRecord(kAudioCodeG711ALaw));
  rig.run(1000ms);
  EXPECT_EQ(rig.controller->capturedBytes(), 0u);
  rig.controller->stopAudioRecord();
}

// The owner may drop a recorder on another thread while the stop it asked for waits on the main
// queue: the stop then runs before the destructor or not at all (ASan saw it run on freed memory).
TEST(Talkback, RecorderDroppedOffItsQueueWhileAStopIsQueued) {
  SerialQueue main("test.recorder.main");
  auto backend = std::make_shared<QuietBackend>();
  for (int round = 0; round < 300; ++round) {
    auto recorder = std::make_unique<AudioRecorder>(main, backend);
    bool started = false;
    main.sync([&] {
      started = recorder->startRecording("", kAudioRecorderALaw);
      recorder->stopRecording();
    });
    ASSERT_TRUE(started);
    recorder.reset();
  }
  main.sync([] {});
}

TEST(Talkback, CaptureDescriptionsAndBufferSizes) {
  struct Case {
    int type;
    uint32_t format;
    uint32_t bufferBytes;
  } cases[] = {{0, kAudioFormatALaw, 320}, {1, kAudioFormatALaw, 320}, {3, kAudioFormatULaw, 320},
               {2, kAudioFormatDVIIntelIMA, 26240}, {4, kAudioFormatLinearPCM, 320}, {9, 0, 0}};
  for (const Case& c : cases) {
    const auto d = AudioRecorder::captureDescription(c.type);
    EXPECT_EQ(d.mFormatID, c.format) << c.type;
    EXPECT_EQ(AudioRecorder::bufferByteSizeFor(d), c.bufferBytes) << c.type;
  }
  const auto ima = AudioRecorder::captureDescription(2);
  EXPECT_EQ(ima, (AudioStreamBasicDescription{8000, 0x6D730011, 12, 164, 324, 0, 1, 8, 0}));
  AudioStreamBasicDescription huge = ima;
  huge.mBytesPerPacket = 100000;
  EXPECT_EQ(AudioRecorder::bufferByteSizeFor(huge), 0x50000u);
}

}  // namespace
