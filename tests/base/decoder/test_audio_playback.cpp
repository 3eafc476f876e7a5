// Live playback on virtual time through the file back end: every audio format code decoded and
// played in order, the nine-frame start, frame headers, the watchdog's filler, re-priming, stop,
// and the bounds on codes without output.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <thread>

#include "AudioTestSupport.h"
#include "base/decoder/AudioController.h"
#include "base/decoder/AudioDecEnc.h"
#include "base/decoder/AudioDecEncLib.h"
#include "base/decoder/AudioFormatConverter.h"

using namespace samblor;
using namespace std::chrono_literals;
using audiotest::VirtualTime;

namespace {

// A-law and mu-law frames hold one byte per sample, so 320 samples are 320 bytes. Nine frames make
// 2880 samples or 360 ms, the span the settle times below are chosen to cover.
constexpr size_t kFrameSamples = 320;  // 40 ms at 8 kHz

// Casting to int16_t truncates toward zero and does not saturate, so amplitude must stay at or
// below 32767. With the defaults one cycle is 8 samples, so a 320-sample frame holds 40 whole
// cycles and frames join without a jump.
std::vector<int16_t> tone(size_t n, double freq = 1000, double rate = 8000, double amplitude = 8000) {
  std::vector<int16_t> s(n);
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<int16_t>(amplitude * std::sin(2 * M_PI * freq * i / rate));
  return s;
}

// Puts a four-byte header before the body. The third byte is the body length in 16-bit words: 0xA0
// is 160 words or 320 bytes, 0x14 is 40 bytes, 0x52 is 164 bytes. Nothing here checks it against
// the body, which lets FrameHeaders build mismatched frames.
std::vector<uint8_t> withHeader(uint8_t words, std::vector<uint8_t> body) {
  std::vector<uint8_t> f = {0x00, 0x01, words, 0x00};
  f.insert(f.end(), body.begin(), body.end());
  return f;
}

// Member order matters: the base supplies the main queue before the controller is built, and
// outPath must exist before the back end that takes it.
struct Rig : VirtualTime {
  std::string outPath = audiotest::tempPath("played.pcm");
  std::shared_ptr<FileAudioBackend> backend = std::make_shared<FileAudioBackend>(outPath, "");
  std::shared_ptr<AudioController> controller = AudioController::create(main, backend);
  // Members are destroyed only after this body has run, so the controller is released by hand
  // first; otherwise it would still be alive when its output file is removed.
  ~Rig() {
    controller.reset();
    std::remove(outPath.c_str());
  }
  void play(const std::vector<uint8_t>& frame) { controller->playAudioBuffer(frame); }
  // Gives run the controller's handover wait as its callback, so that results depend on virtual
  // time and not on how fast frames are handed over in real time.
  void settle(std::chrono::milliseconds t) {
    run(t, [this] { controller->waitUntilHandedOver(); });
  }
  // Reads the whole file from its start on each call. The result therefore accumulates across
  // stops and restarts, and tests that restart compare against the size they noted before.
  std::vector<int16_t> played() const { return audiotest::toSamples(audiotest::readFile(outPath)); }
};

// ---- stream descriptions

TEST(AudioPlayback, StreamDescriptionOfEveryCode) {
  // The wanted values follow the field order of AudioStreamBasicDescription: rate, format, flags,
  // bytes per packet, frames per packet, bytes per frame, channels, bits, reserved. An empty
  // initializer is the all-zero description expected for a code that has no output.
  struct Case {
    int code;
    AudioStreamBasicDescription want;
  } cases[] = {
      {1, {16000, kAudioFormatLinearPCM, 12, 2, 1, 2, 1, 16, 0}},
      {8, {16000, 0x6D730011, 12, 164, 164, 1, 2, 16, 0}},
      {31257, {16000, kAudioFormatALaw, 0, 2, 1, 2, 2, 16, 0}},
      {31264, {16000, kAudioFormatALaw, 0, 2, 1, 2, 2, 16, 0}},
      {31269, {8000, kAudioFormatULaw, 0, 2, 1, 2, 1, 16, 0}},    // always 8000, whatever was announced
      {31270, {44100, kAudioFormatMPEG4AAC, 2, 0, 1024, 2, 2, 0, 0}},  // always 44100
      {31258, {}},
      {0, {}},
  };
  // The same stream is announced for each row: 2 channels, 16 bits, 16000 Hz. A value that differs
  // in a row is thus fixed by the code itself, such as the single channel of linear PCM and
  // mu-law.
  for (const Case& c : cases) {
    EXPECT_EQ(AudioController::streamDescription(c.code, 2, 16, 16000), c.want) << c.code;
  }
  // The first character goes into the highest byte: 'a' is 0x61, 'l' 0x6C, 'w' 0x77.
  EXPECT_EQ(fourCharCode("alaw"), 0x616C6177u);
}

// ---- every code, decoded and queued in order

struct CodeCase {
  const char* name;
  // This and the next three fields are what the stream announces; they go to startAudioPlay as
  // they are.
  int code;
  int channels;
  int bits;
  int rate;
  std::function<std::vector<std::vector<uint8_t>>(const std::vector<int16_t>&)> frames;  // from 9 x 320 samples
  // What the queue must report after the start. It can differ from the announced values: the AAC
  // case announces 8000 Hz mono and must play 44100 Hz stereo.
  int playedRate;
  int playedChannels;
};

// The inner loop reads a full 320 samples without checking the end, so pcm must be a multiple of
// kFrameSamples long. The other frame builders have the same kind of precondition.
std::vector<std::vector<uint8_t>> alawFrames(const std::vector<int16_t>& pcm) {
  std::vector<std::vector<uint8_t>> frames;
  for (size_t at = 0; at < pcm.size(); at += kFrameSamples) {
    std::vector<uint8_t> body;
    for (size_t i = 0; i < kFrameSamples; ++i) body.push_back(g711_linear_to_alaw(pcm[at + i]));
    frames.push_back(withHeader(0xA0, body));
  }
  return frames;
}

// Mu-law frames carry no header, as do the PCM frames below, so these cases also check that a bare
// body reaches the decoder whole.
std::vector<std::vector<uint8_t>> ulawFrames(const std::vector<int16_t>& pcm) {
  std::vector<std::vector<uint8_t>> frames;
  for (size_t at = 0; at < pcm.size(); at += kFrameSamples) {
    std::vector<uint8_t> body;
    for (size_t i = 0; i < kFrameSamples; ++i) body.push_back(g711_linear_to_ulaw(pcm[at + i]));
    frames.push_back(body);
  }
  return frames;
}

// Writes each sample low byte first: -2 is 0xFFFE and becomes FE FF. A frame is 640 bytes.
std::vector<std::vector<uint8_t>> pcmFrames(const std::vector<int16_t>& pcm) {
  std::vector<std::vector<uint8_t>> frames;
  for (size_t at = 0; at < pcm.size(); at += kFrameSamples) {
    std::vector<uint8_t> body;
    for (size_t i = 0; i < kFrameSamples; ++i) {
      body.push_back(static_cast<uint8_t>(pcm[at + i] & 0xFF));
      body.push_back(static_cast<uint8_t>((pcm[at + i] >> 8) & 0xFF));
    }
    frames.push_back(body);
  }
  return frames;
}

// One encoder runs through all frames because ADPCM adapts from sample to sample. A decoder can
// only follow it if it gets the frames in the same order, so a lost or swapped frame would change
// the decoded output.
std::vector<std::vector<uint8_t>> g726Frames(const std::vector<int16_t>& pcm) {
  AudioDecEnc enc;
  enc.initEncoder();
  std::vector<std::vector<uint8_t>> frames;
  for (size_t at = 0; at < pcm.size(); at += 160) {  // 20 ms: 40 bytes
    std::vector<uint8_t> alaw;
    for (size_t i = 0; i < 160; ++i) alaw.push_back(g711_linear_to_alaw(pcm[at + i]));
    std::vector<uint8_t> out(40);
    // Two bits a sample: 160 A-law bytes become 320 bits, or 40 bytes.
    EXPECT_EQ(enc.G726Enc(alaw.data(), out.data(), 160), 40);
    frames.push_back(withHeader(0x14, out));
  }
  return frames;
}

// A block is a 4-byte state header plus 320 four-bit codes, 4 + 160 = 164 bytes. encodeBlock
// appends to its output, so each frame needs a new vector; the encoder itself is kept for the
// whole signal.
std::vector<std::vector<uint8_t>> dviFrames(const std::vector<int16_t>& pcm) {
  DviAdpcmEncoder enc;
  std::vector<std::vector<uint8_t>> frames;
  for (size_t at = 0; at < pcm.size(); at += kFrameSamples) {
    std::vector<uint8_t> block;
    enc.encodeBlock(pcm.data() + at, kFrameSamples, block);
    EXPECT_EQ(block.size(), 164u);
    frames.push_back(withHeader(0x52, block));
  }
  return frames;
}

// ADTS frames of the tone, made by ffmpeg (44.1 kHz stereo).
std::vector<std::vector<uint8_t>> aacFrames(const std::vector<int16_t>&) {
  const std::string src = audiotest::fixturePath("tone_8k.s16");
  const std::string out = audiotest::tempPath("tone.aac");
  const std::string cmd = "ffmpeg -nostdin -loglevel error -y -f s16le -ar 8000 -ac 1 -i '" + src +
                          "' -t 1 -ar 44100 -ac 2 -c:a aac -b:a 96k -f adts '" + out + "'";
  std::vector<std::vector<uint8_t>> frames;
  // A failed command gives an empty list, which the test turns into a skip instead of a failure.
  if (std::system(cmd.c_str()) != 0) return frames;
  const std::vector<uint8_t> data = audiotest::readFile(out);
  std::remove(out.c_str());
  // Splits the stream into ADTS frames. Seven bytes is the shortest ADTS header, so the bound also
  // keeps the reads up to at + 5 inside the data.
  for (size_t at = 0; at + 7 <= data.size();) {
    if (data[at] != 0xFF || (data[at + 1] & 0xF0) != 0xF0) break;
    // The 13-bit frame length, header included, is spread over three bytes: 2 bits, 8 bits and 3
    // bits. With low bits 0, then 0x20 and 0x60, it is 256 + 3 = 259.
    const size_t len = ((data[at + 3] & 0x03) << 11) | (data[at + 4] << 3) | (data[at + 5] >> 5);
    // A length below the header size is rejected because a zero would keep the loop in place for
    // good. A frame cut off at the end of the file is left out.
    if (len < 7 || at + len > data.size()) break;
    frames.emplace_back(data.begin() + at, data.begin() + at + len);
    at += len;
  }
  // Past the encoder's priming, nine frames of steady tone.
  if (frames.size() < 12) return {};
  return std::vector<std::vector<uint8_t>>(frames.begin() + 2, frames.begin() + 11);
}

// Reference decodes, each by a path of its own.
std::vector<int16_t> expectedAlaw(const std::vector<int16_t>& pcm) {
  std::vector<int16_t> out;
  for (int16_t s : pcm) out.push_back(g711_alaw_to_linear(g711_linear_to_alaw(s)));
  return out;
}

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name in
// messages instead of its raw bytes.
void PrintTo(const CodeCase& c, std::ostream* os) { *os << c.name; }

class PlaybackByCode : public ::testing::TestWithParam<CodeCase> {};

TEST_P(PlaybackByCode, NinthFrameStartsTheSoundAndFramesPlayInOrder) {
  const CodeCase& c = GetParam();
  // 2880 samples give exactly nine frames for the 40 ms codes and eighteen for G.726.
  std::vector<int16_t> pcm = tone(9 * kFrameSamples);
  auto frames = c.frames(pcm);
  if (frames.empty()) GTEST_SKIP() << "no AAC frames (ffmpeg or fixture missing)";
  Rig rig;
  ASSERT_TRUE(rig.controller->startAudioPlay(c.code, c.channels, c.bits, c.rate));
  ASSERT_TRUE(rig.controller->audioQueue()->hasQueue());
  // Frames beyond nine wait in the list; the test hands over exactly one bundle first.
  const size_t nine = 9;
  std::vector<std::vector<uint8_t>> bundle(frames.begin(), frames.begin() + std::min(nine, frames.size()));
  if (c.code == kAudioCodeG726_16) {  // 20 ms frames: 18 of them, two bundles
    bundle = frames;
  }
  // Stops one short of nine: indexes 0 to 7 are sent here, and the loop after the checks starts at
  // 8.
  for (size_t i = 0; i + 1 < std::min(nine, bundle.size()); ++i) rig.play(bundle[i]);
  // Well under one second, so the watchdog adds no filler and the count of 8 below is made up of
  // the test's own frames.
  rig.settle(300ms);
  EXPECT_TRUE(rig.played().empty()) << "eight frames must not start the sound";
  EXPECT_EQ(rig.controller->playbackState().list1, 8u);
  for (size_t i = 8; i < bundle.size(); ++i) rig.play(bundle[i]);
  rig.settle(900ms);
  const std::vector<int16_t> played = rig.played();

  // The G.711, PCM and G.726 cases must match sample for sample. IMA ADPCM and AAC are judged here
  // by signal quality; the exact IMA decode is checked in DviBlocksDecodeByTheReferenceAlgorithm.
  switch (c.code) {
    case kAudioCodeG711ALaw:
      EXPECT_EQ(played, expectedAlaw(pcm));
      break;
    case kAudioCodeG711MuLaw: {
      std::vector<int16_t> want;
      for (int16_t s : pcm) want.push_back(g711_ulaw_to_linear(g711_linear_to_ulaw(s)));
      EXPECT_EQ(played, want);
      break;
    }
    case kAudioCodeLinearPCM:
      EXPECT_EQ(played, pcm);
      break;
    case kAudioCodeG726_16: {
      // A new decoder walks all the frames from the first one, keeping its state between them just
      // as playback has to. The + 4 below skips the frame header, which is not part of the coded
      // data.
      AudioDecEnc dec;
      dec.initDecoder();
      std::vector<int16_t> want;
      for (const auto& f : frames) {
        std::vector<uint8_t> alaw(160);
        ASSERT_EQ(dec.G726Dec(f.data() + 4, alaw.data(), 40), 160);  // each 40-byte frame: 160 A-law bytes
        for (uint8_t a : alaw) want.push_back(g711_alaw_to_linear(a));
      }
      EXPECT_EQ(played, want);
      EXPECT_GT(audiotest::snrDb(pcm, played), 10.0);
      break;
    }
    case kAudioCodeImaAdpcm:
      ASSERT_EQ(played.size(), pcm.size());
      EXPECT_GT(audiotest::snrDb(pcm, played), 15.0);
      break;
    case kAudioCodeAAC:
      // An AAC frame decodes to 1024 samples per channel, here two interleaved channels.
      ASSERT_EQ(played.size(), 9u * 1024 * 2);
      EXPECT_GT(audiotest::toneShare(played, 1000, 44100, 2, 0), 0.8);
      EXPECT_GT(audiotest::toneShare(played, 1000, 44100, 2, 1), 0.8);
      break;
  }
  EXPECT_EQ(static_cast<int>(rig.controller->audioQueue()->description().mSampleRate), c.playedRate);
  EXPECT_EQ(static_cast<int>(rig.controller->audioQueue()->description().mChannelsPerFrame), c.playedChannels);
}

// Two rows announce a rate that must not be used: mu-law says 16000 and plays at 8000, AAC says
// 8000 and plays at 44100. The lambda puts the case name into the test name.
INSTANTIATE_TEST_SUITE_P(
    Codes, PlaybackByCode,
    ::testing::Values(CodeCase{"pcm", 1, 1, 16, 8000, pcmFrames, 8000, 1},
                      CodeCase{"ima", 8, 1, 4, 8000, dviFrames, 8000, 1},
                      CodeCase{"alaw", 31257, 1, 16, 8000, alawFrames, 8000, 1},
                      CodeCase{"g726", 31264, 1, 16, 8000, g726Frames, 8000, 1},
                      CodeCase{"ulaw", 31269, 1, 16, 16000, ulawFrames, 8000, 1},
                      CodeCase{"aac", 31270, 1, 16, 8000, aacFrames, 44100, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// Announced 16 kHz, mu-law still plays at 8 kHz: the output is paced at that rate.
TEST(AudioPlayback, MuLawIsPacedAtEightKilohertz) {
  Rig rig;
  rig.controller->startAudioPlay(kAudioCodeG711MuLaw, 1, 16, 16000);
  const auto frames = ulawFrames(tone(27 * kFrameSamples));  // 1.08 s
  for (size_t i = 0; i < 9; ++i) rig.play(frames[i]);
  // The handover is finished before time moves, so the 200 ms that follow are measured from a
  // queue that already holds sound.
  rig.controller->waitUntilHandedOver();
  rig.settle(200ms);
  // 200 ms at 8000 frames a second (one 20 ms tick of slack).
  EXPECT_GE(rig.played().size(), 1440u);
  // This bound tells the two rates apart: at 16 kHz the nine frames would last only 180 ms, and
  // all 2880 samples would be out by now.
  EXPECT_LE(rig.played().size(), 1600u);
}

// ---- frame headers

TEST(AudioPlayback, FrameHeaders) {
  struct Case {
    std::vector<uint8_t> frame;
    // Bytes left of a frame once a header is removed. With A-law each one becomes a sample, so the
    // played size shows directly whether the header was taken off: 168 kept means its four bytes
    // were played as sound.
    size_t kept;
  } cases[] = {
      {withHeader(0x52, std::vector<uint8_t>(164, 0xD5)), 164},
      {withHeader(0x53, std::vector<uint8_t>(164, 0xD5)), 168},  // not a header
      {withHeader(0x14, {}), 0},                                 // only a header: an empty frame
      {withHeader(0xA0, std::vector<uint8_t>(10, 0xD5)), 10},
      {{0x00, 0x01, 0x14}, 3},                                   // too short for a header
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.controller->startAudioPlay(kAudioCodeG711ALaw, 1, 16, 8000);
    // It must not count toward the nine either, or the sound would start one real frame early.
    rig.controller->playAudioBuffer(nullptr, 10);  // a missing frame is ignored
    for (int i = 0; i < 9; ++i) rig.play(c.frame);
    rig.settle(1500ms);
    EXPECT_EQ(rig.played().size(), 9 * c.kept) << c.frame.size();
    // Even empty frames count toward the nine.
    EXPECT_EQ(rig.controller->playbackState().list1, 0u);
  }
}

// ---- watchdog and filler

TEST(AudioPlayback, SilentSecondsAddTheFillerAndNineOfThemPlay) {
  Rig rig;
  rig.controller->startAudioPlay(kAudioCodeG711ALaw, 1, 16, 8000);
  const auto clip = audiotest::readFile(std::string(SAMBLOR_SOURCE_DIR) + "/resources/g711.a");
  ASSERT_FALSE(clip.empty());
  rig.settle(1000ms);
  EXPECT_EQ(rig.controller->playbackState().list1, 1u) << "one silent second: the clip joins the filling list";
  rig.settle(7000ms);
  EXPECT_EQ(rig.controller->playbackState().list1, 8u);
  EXPECT_TRUE(rig.played().empty());
  // The ninth clip joins at nine seconds and starts the sound; the extra 500 ms lets it play out
  // and ends before a tenth clip is due.
  rig.settle(1000ms + 500ms);
  const auto played = rig.played();
  ASSERT_EQ(played.size(), 9 * clip.size());
  for (size_t i = 0; i < played.size(); ++i) ASSERT_EQ(played[i], g711_alaw_to_linear(clip[i % clip.size()]));
}

// Sends one frame at the start of each second. Three frames stay below the nine needed to start,
// so the list still holds them and a filler clip would show up in the count.
TEST(AudioPlayback, FramesKeepTheWatchdogQuiet) {
  Rig rig;
  rig.controller->startAudioPlay(kAudioCodeG711ALaw, 1, 16, 8000);
  const auto frame = alawFrames(tone(kFrameSamples))[0];
  for (int second = 0; second < 3; ++second) {
    rig.play(frame);
    rig.settle(1000ms);
  }
  EXPECT_EQ(rig.controller->playbackState().list1, 3u);  // the three frames, no filler
}

// The filler is A-law; for other codings it joins the list in the stream's own coding, so it
// never reaches a decoder as noise.
TEST(AudioPlayback, FillerTakesTheStreamsCoding) {
  const int codes[] = {kAudioCodeLinearPCM, kAudioCodeImaAdpcm, kAudioCodeG711MuLaw, kAudioCodeG726_16};
  const auto clip = audiotest::readFile(std::string(SAMBLOR_SOURCE_DIR) + "/resources/g711.a");
  for (int code : codes) {
    Rig rig;
    rig.controller->startAudioPlay(code, 1, 16, 8000);
    // Nine seconds collect the nine clips and the rest plays them. The clip due at ten seconds
    // cannot reach nine by itself, so it is not in the output.
    rig.settle(10500ms);
    const auto played = rig.played();
    ASSERT_EQ(played.size(), 9 * clip.size()) << code;
    // Not an exact zero: A-law has no zero level, its smallest steps decode to 8 and -8, and
    // recoding may add a little more.
    for (int16_t s : played) ASSERT_LE(std::abs(s), 16) << code;  // silence, as the clip is
  }
}

// ---- re-priming

TEST(AudioPlayback, RetriesThenPausesAndRestartsAtTheNextBundle) {
  Rig rig;
  rig.controller->startAudioPlay(kAudioCodeG711ALaw, 1, 16, 8000);
  const auto frames = alawFrames(tone(9 * kFrameSamples));
  EXPECT_EQ(rig.controller->playbackState().retryCount, 10);
  // Each round plays one bundle and lets it run out with nothing waiting, which costs one retry: 9
  // left after the first round, 1 after the ninth. The tenth pauses the output and sets the count
  // to 20.
  for (int round = 1; round <= 10; ++round) {
    for (const auto& f : frames) rig.play(f);
    rig.settle(400ms);  // the bundle (360 ms) plays out while both lists are empty
    const auto s = rig.controller->playbackState();
    if (round < 10) {
      EXPECT_EQ(s.retryCount, 10 - round) << round;
      EXPECT_FALSE(s.firstPacket) << round;
    } else {
      EXPECT_EQ(s.retryCount, 20);
      EXPECT_TRUE(s.firstPacket) << "ten empty call-backs pause the output";
    }
  }
  const size_t before = rig.played().size();
  // Ten bundles of 2880 samples: pausing must not cut off the end of the last one.
  EXPECT_EQ(before, 10 * 9 * kFrameSamples);
  for (const auto& f : frames) rig.play(f);
  rig.settle(400ms);
  EXPECT_EQ(rig.played().size(), before + 9 * kFrameSamples) << "the next bundle starts the output again";
  EXPECT_FALSE(rig.controller->playbackState().firstPacket);

  // A frame waiting in a list when a buffer completes resets the count to 20.
  for (const auto& f : frames) rig.play(f);
  // A tenth frame does not fit the bundle and is still in a list when the bundle's buffer
  // completes. With both lists empty, that completion would have lowered the count, as in the
  // rounds above.
  rig.play(frames[0]);
  rig.settle(400ms);
  EXPECT_EQ(rig.controller->playbackState().retryCount, 20);
}

// ---- stop, restart, codes without output

TEST(AudioPlayback, StopPlaysOutTheQueueAndAStartAfterwardsPlaysAgain) {
  Rig rig;
  rig.controller->startAudioPlay(kAudioCodeG726_16, 1, 16, 8000);
  const auto frames = g726Frames(tone(18 * 160));
  for (const auto& f : frames) rig.play(f);
  // Both bundles must have left the lists before the stop, because stopping empties the lists and
  // only what the output already holds is played out.
  rig.controller->waitUntilHandedOver();
  rig.controller->stopAudioPlay();
  EXPECT_FALSE(rig.controller->playbackState().watchdogRunning);
  EXPECT_EQ(rig.controller->playbackState().list1, 0u);
  rig.settle(3000ms);
  EXPECT_EQ(rig.played().size(), 18u * 160);  // what was queued played out; no filler after stop

  rig.controller->startAudioPlay(kAudioCodeG711ALaw, 1, 16, 8000);
  for (const auto& f : alawFrames(tone(9 * kFrameSamples))) rig.play(f);
  rig.settle(500ms);
  EXPECT_EQ(rig.played().size(), 18u * 160 + 9 * kFrameSamples);
}

// While the first bundle is with the output, later frames gather in the second list, so a stop has
// to clear that one too.
TEST(AudioPlayback, StopEmptiesBothListsSoNoStaleFrameFollowsARestart) {
  Rig rig;
  rig.controller->startAudioPlay(kAudioCodeG711ALaw, 1, 16, 8000);
  // Nine frames are handed over; three more wait in the second list.
  for (const auto& f : alawFrames(tone(12 * kFrameSamples))) rig.play(f);
  rig.controller->waitUntilHandedOver();
  ASSERT_EQ(rig.controller->playbackState().list2, 3u);
  rig.controller->stopAudioPlay();
  const auto stopped = rig.controller->playbackState();
  EXPECT_EQ(stopped.list1, 0u);
  EXPECT_EQ(stopped.list2, 0u);
  rig.settle(2000ms);
  const size_t before = rig.played().size();
  ASSERT_EQ(before, 9 * kFrameSamples);

  // After a restart only the new stream plays: a lower tone, nine frames of it.
  rig.controller->startAudioPlay(kAudioCodeG711ALaw, 1, 16, 8000);
  // 250 Hz instead of 1000 Hz, so a stale frame of the first stream would differ in content as
  // well as in length.
  const auto fresh = tone(9 * kFrameSamples, 250);
  for (const auto& f : alawFrames(fresh)) rig.play(f);
  rig.settle(500ms);
  const auto played = rig.played();
  // Has to be an ASSERT: the comparison below reads fresh.size() samples past the old end and
  // would run out of range if fewer had been played.
  ASSERT_EQ(played.size(), before + fresh.size());
  const auto expected = expectedAlaw(fresh);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), played.begin() + static_cast<std::ptrdiff_t>(before)));
}

TEST(AudioPlayback, UnknownCodeKeepsTheListsBoundedAndPlaysNothing) {
  Rig rig;
  rig.controller->startAudioPlay(12345, 1, 16, 8000);
  EXPECT_FALSE(rig.controller->audioQueue()->hasQueue());
  const std::vector<uint8_t> frame(320, 0x11);
  for (int i = 0; i < 1000; ++i) {
    rig.play(frame);
    const auto s = rig.controller->playbackState();
    // Checked after each frame, since the bound must hold throughout and not just at the end: with
    // no queue to take a bundle, frames would otherwise pile up.
    ASSERT_LE(s.list1 + s.list2, 9u);
  }
  rig.settle(1000ms);
  EXPECT_TRUE(rig.played().empty());
}

TEST(AudioPlayback, BadStreamValuesGiveNoSoundAndNoCrash) {
  const int rates[] = {0, -8000, 50, 10000000};
  for (int rate : rates) {
    Rig rig;
    rig.controller->startAudioPlay(kAudioCodeG711ALaw, 1, 16, rate);
    EXPECT_FALSE(rig.controller->audioQueue()->hasQueue()) << rate;
    // Twenty frames are more than two bundles, so the nine-frame start is reached even though no
    // queue exists.
    for (int i = 0; i < 20; ++i) rig.play(std::vector<uint8_t>(320, 0xD5));
    rig.settle(100ms);
    EXPECT_TRUE(rig.played().empty());
  }
  // AAC bytes that are not AAC: decoded to nothing, dropped.
  Rig rig;
  rig.controller->startAudioPlay(kAudioCodeAAC, 2, 16, 44100);
  // Each frame repeats one value, from 0 to 232. None is 0xFF, so no ADTS sync word can be found
  // in them.
  for (int i = 0; i < 9; ++i) rig.play(std::vector<uint8_t>(200, static_cast<uint8_t>(i * 29)));
  rig.settle(500ms);
  EXPECT_TRUE(rig.played().empty());
}

// Frames from a receive thread while the main queue runs call-backs and the watchdog: the order
// of frames survives and nothing is lost between the lists.
TEST(AudioPlayback, FramesFromAnotherThreadArriveInOrder) {
  Rig rig;
  rig.controller->startAudioPlay(kAudioCodeLinearPCM, 1, 16, 8000);
  // Twenty whole bundles of nine. A frame is 40 samples, or 5 ms, which makes 7200 samples and 900
  // ms of sound.
  constexpr int kFrames = 9 * 20;
  std::vector<int16_t> ramp(kFrames * 40);
  // Values 0 to 7199 are all different and fit int16_t, so a lost, repeated or swapped frame
  // changes the final comparison.
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<int16_t>(i);
  std::atomic<int> sent{0};
  std::thread network([&] {
    for (int f = 0; f < kFrames; ++f) {
      std::vector<uint8_t> bytes(80);
      std::memcpy(bytes.data(), ramp.data() + f * 40, 80);
      rig.controller->playAudioBuffer(bytes);
      // Stored only after the frame has been passed on, so the main loop never moves time for a
      // frame the controller has not yet received.
      sent = f + 1;
      std::this_thread::yield();
    }
  });
  // Time moves at most 1 ms a frame, so the watchdog sees no silent second.
  int seen = 0;
  while (seen < kFrames) {
    if (sent > seen) {
      // May jump over several frames at once, but time still moves by 1 ms. The loop therefore
      // spends at most 180 ms of virtual time.
      seen = sent;
      rig.run(1ms, [] {}, 1ms);
    } else {
      // Runs queued work without moving the clock, so a slow sender thread cannot create a silent
      // second.
      rig.main.drain();
    }
  }
  network.join();
  rig.settle(2000ms);
  EXPECT_EQ(rig.played(), ramp);
}

// ---- DVI4 layout against an independent decode

TEST(AudioPlayback, DviBlocksDecodeByTheReferenceAlgorithm) {
  static const int steps[89] = {7, 8, 9, 10, 11, 12, 13, 14, 16, 17, 19, 21, 23, 25, 28, 31, 34, 37, 41, 45, 50, 55, 60,
                                66, 73, 80, 88, 97, 107, 118, 130, 143, 157, 173, 190, 209, 230, 253, 279, 307, 337, 371,
                                408, 449, 494, 544, 598, 658, 724, 796, 876, 963, 1060, 1166, 1282, 1411, 1552, 1707, 1878,
                                2066, 2272, 2499, 2749, 3024, 3327, 3660, 4026, 4428, 4871, 5358, 5894, 6484, 7132, 7845,
                                8630, 9493, 10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086,
                                29794, 32767};
  // The step index change for each code. Bit 3 is only the sign, so both halves are equal: small
  // differences shrink the step slowly, large ones widen it fast.
  static const int indexStep[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};
  const std::vector<int16_t> pcm = tone(4 * 320, 440, 8000, 12000);
  DviAdpcmEncoder enc;
  std::vector<uint8_t> blocks;
  for (int b = 0; b < 4; ++b) enc.encodeBlock(pcm.data() + 320 * b, 320, blocks);
  ASSERT_EQ(blocks.size(), 4u * 164);

  std::vector<int16_t> reference;
  for (int b = 0; b < 4; ++b) {
    const uint8_t* p = blocks.data() + 164 * b;
    // Each block begins with its own predictor and step index, so the reference takes its state
    // from there and carries nothing over from the block before.
    int predictor = static_cast<int16_t>((p[0] << 8) | p[1]);  // big-endian
    int index = p[2];
    ASSERT_EQ(p[3], 0);
    for (int i = 0; i < 320; ++i) {
      const int nibble = (i % 2 == 0) ? (p[4 + i / 2] >> 4) : (p[4 + i / 2] & 0xF);  // high nibble first
      const int step = steps[index];
      // Example with index 8 (step 16) and code 5: 2 + 16 + 4 = 22 is added, and the index rises
      // by 4 to 12. Code 13 has the sign bit set and subtracts 22. Code 0 still moves by an eighth
      // of the step.
      int diff = step >> 3;
      if (nibble & 4) diff += step;
      if (nibble & 2) diff += step >> 1;
      if (nibble & 1) diff += step >> 2;
      predictor += (nibble & 8) ? -diff : diff;
      predictor = std::clamp(predictor, -32768, 32767);
      // Updated after the step was used, so it takes effect from the next sample. The clamp keeps
      // it inside the 89 entries of the table.
      index = std::clamp(index + indexStep[nibble], 0, 88);
      reference.push_back(static_cast<int16_t>(predictor));
    }
  }
  AudioStreamBasicDescription d = AudioController::streamDescription(kAudioCodeImaAdpcm, 1, 4, 8000);
  auto decoder = AudioPacketDecoder::create(d);
  ASSERT_TRUE(decoder);
  std::vector<int16_t> decoded;
  // All four blocks go in as one call, so the decoder must find the block borders itself and read
  // a new header every 164 bytes.
  ASSERT_TRUE(decoder->decode(blocks.data(), blocks.size(), nullptr, 0, decoded));
  EXPECT_EQ(decoded, reference);
  // The exact match above only shows that both decoders agree; this comparison with the source
  // signal checks the encoder too.
  EXPECT_GT(audiotest::snrDb(pcm, decoded), 20.0);
}

}  // namespace
