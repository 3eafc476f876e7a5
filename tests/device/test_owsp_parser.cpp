// OWSP parser: framing across chunk boundaries, every frame layout, invalid lengths, records and
// login results.
#include <gtest/gtest.h>

#include <algorithm>

#include <random>
#include <sstream>

#include "device/OWSPMessageParser.h"
#include "device/OwspTestUtil.h"

namespace samblor {
namespace {

using namespace test;

// Records every callback as one line of text, frames with their bytes, so two runs compare whole.
struct Recorder : DeviceClientDelegate {
  std::vector<std::string> events;
  std::vector<std::shared_ptr<const MediaFrame>> video, audio;
  std::function<void(const std::string&)> onEvent;

  void add(std::string e) {
    events.push_back(e);
    if (onEvent) onEvent(e);
  }
  static uint64_t fnv(const Bytes& b) {
    uint64_t h = 1469598103934665603ull;
    for (uint8_t c : b) h = (h ^ c) * 1099511628211ull;
    return h;
  }
  static std::string frameText(const MediaFrame& f) {
    std::ostringstream s;
    s << "ch" << f.channel() << " idx" << f.frameIndex() << " ts" << f.timestamp() << (f.keyFrame() ? " key" : "")
      << (f.isVideo() ? " video" : " audio") << " len" << f.frameLength() << " size" << f.buffer().size() << " fnv"
      << fnv(f.buffer());
    return s.str();
  }
  void deviceDidReceiveVersionInfo(Device*, const TLV_V_VersionInfo& v, int tag) override {
    add("version " + std::to_string(v.versionMajor) + "." + std::to_string(v.versionMinor) + " tag" + std::to_string(tag));
  }
  void deviceDidLogin(Device*, int tag) override { add("login tag" + std::to_string(tag)); }
  void deviceFailedLogin(Device*, const Error& e, int tag) override {
    add("loginfail " + e.domain + " " + std::to_string(e.code) + " tag" + std::to_string(tag));
  }
  void deviceDidReceiveDeviceInfo(Device*, const TLV_V_DeviceInfo& i, int) override {
    add("devinfo " + owspText(i.deviceName, 16) + " ch" + std::to_string(i.channelNumber));
  }
  void deviceDidReceiveVideoFrame(Device*, std::shared_ptr<const MediaFrame> f, int tag) override {
    video.push_back(f);
    add("video tag" + std::to_string(tag) + " " + frameText(*f));
  }
  void deviceDidReceiveAudioFrame(Device*, std::shared_ptr<const MediaFrame> f, int) override {
    audio.push_back(f);
    add("audio " + frameText(*f));
  }
  void deviceDidReceiveStreamFormat(Device*, const TLV_V_StreamDataFormat& f, int) override {
    add("format " + std::to_string(f.videoFormat.width) + "x" + std::to_string(f.videoFormat.height));
  }
  void deviceDidReceiveTalkResp(Device*, const TLV_V_TalkResponse& r, int) override {
    add("talk " + std::to_string(r.result) + " " + std::to_string(r.audioFormat.waveFormat));
  }
  void deviceDidReceiveSearchResp(Device*, const TLV_V_SearchFileResponse& r, int) override {
    add("search " + std::to_string(r.count));
  }
  void deviceDidReceiveFileInfo(Device*, const TLV_V_FileInfo& f, int) override { add("file " + f.name()); }
  void devicedidRcvRecordend(Device*) override { add("recordend"); }
  void deviceDidRecvWIFIRSP(Device*, const TLV_V_WifiConfigResponse& r, int) override {
    add("wifi " + std::to_string(r.result));
  }
};

struct Harness {
  Recorder rec;
  OWSPBasicConnection conn;
  OWSPMessageParser parser;
  Harness() {
    conn.setClient(&rec);
    conn.setTag(10);
  }
  void feed(const Bytes& b) { parser.parseMessage(b, nullptr, &conn); }
  void feedChunked(const Bytes& b, size_t chunk) {
    for (size_t at = 0; at < b.size(); at += chunk)
      parser.parseMessage(b.data() + at, std::min(chunk, b.size() - at), nullptr, &conn);
  }
};

std::vector<std::string> eventsOf(const Bytes& stream) {
  Harness h;
  h.feed(stream);
  return h.rec.events;
}

Bytes deviceInfoValue(const std::string& name, uint8_t channels) {
  Bytes v(74, 0);
  std::copy(name.begin(), name.end(), v.begin() + 32);
  v[64] = 0xDE;
  v[65] = 0x07;  // 2014
  v[66] = 5;
  v[67] = 7;
  v[68] = channels;
  return v;
}

// One stream with every layout the parser understands, in the order a device could send them.
Bytes everyLayoutStream() {
  const Bytes key1 = pattern(3000, 1), p1 = pattern(700, 2), p2 = pattern(900, 3), key2 = pattern(1500, 4);
  const Bytes a1 = pattern(320, 5), a2 = pattern(160, 6);
  Bytes fileInfo(332, 0);
  const std::string fname = "ch01_001.264";
  std::copy(fname.begin(), fname.end(), fileInfo.begin());
  Bytes talk(28, 0);
  talk[0] = 1;
  talk[12] = 0x20;
  talk[13] = 0x7A;  // 31264
  Bytes format(40, 0);
  format[2] = 1;
  format[12] = 0x80;
  format[13] = 0x02;  // 640
  format[14] = 0xE0;
  format[15] = 0x01;  // 480
  return concat({
      packet({tlv(40, u16pair(5, 1))}),
      packet({tlv(42, u16pair(1, 0))}, 3),
      packet({tlv(70, deviceInfoValue("Door", 4))}),
      packet({tlv(203, format)}),
      // 99 + 100 with bytes after it: all of them belong to the key frame.
      packet({tlv(99, videoInfo(1, 1, 40)), tlv(100, key1, 12), tlv(101, Bytes{1, 2, 3})}),
      packet({tlv(99, videoInfo(1, 2, 80)), tlv(101, p1)}),
      packet({tlv(97, audioInfo(1, 81)), tlv(98, a1)}),
      packet({tlv(99, videoInfo(1, 3, 120)), tlv(102, p2)}),
      packet({tlv(99, videoInfo(1, 4, 160)), tlv(106, key2)}),
      // A key frame in pieces, with audio between its pieces.
      packet({tlv(109, videoInfoEx(1, 5, 200, 3000)), tlv(103, Bytes(key1.begin(), key1.begin() + 1000))}),
      packet({tlv(104, Bytes(key1.begin() + 1000, key1.begin() + 1500))}),
      packet({tlv(97, audioInfo(1, 201)), tlv(98, a2)}),
      packet({tlv(107, Bytes(key1.begin() + 1500, key1.begin() + 2900))}),
      packet({tlv(105, Bytes(key1.begin() + 2900, key1.end()))}),
      // A non-key frame in pieces ending with 108.
      packet({tlv(109, videoInfoEx(1, 6, 240, 900)), tlv(104, Bytes(p2.begin(), p2.begin() + 400))}),
      packet({tlv(108, Bytes(p2.begin() + 400, p2.end()))}),
      packet({tlv(332, talk)}),
      packet({tlv(334, Bytes{1, 1, 0}), tlv(335, fileInfo)}),
      packet({tlv(436, u16pair(48, 0))}),
      packet({tlv(354, {})}),
      packet({}),  // 8 bytes, no TLV
      packet({tlv(39, u16pair(3, 2))}),
  });
}

TEST(OWSPMessageParser, EveryLayoutIsReported) {
  Harness h;
  h.feed(everyLayoutStream());
  const Bytes key1 = pattern(3000, 1), p2 = pattern(900, 3);
  const std::vector<std::string> kinds = [&] {
    std::vector<std::string> k;
    for (const auto& e : h.rec.events) k.push_back(e.substr(0, e.find(' ')));
    return k;
  }();
  EXPECT_EQ(kinds, (std::vector<std::string>{"version", "login", "devinfo", "format", "video", "video", "audio",
                                             "video", "video", "audio", "video", "video", "talk", "search", "file",
                                             "wifi", "recordend", "version"}));
  ASSERT_EQ(h.rec.video.size(), 6u);
  const Bytes key1WithTail = concat({key1, tlv(101, Bytes{1, 2, 3})});
  struct Want {
    Bytes bytes;
    bool key;
    int index;
    int64_t ts;
  };
  const std::vector<Want> want = {{key1WithTail, true, 1, 40}, {pattern(700, 2), false, 2, 80},
                                  {p2, false, 3, 120},         {pattern(1500, 4), true, 4, 160},
                                  {key1, true, 5, 200},        {p2, false, 6, 240}};
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    const MediaFrame& f = *h.rec.video[i];
    EXPECT_EQ(f.buffer(), want[i].bytes);
    EXPECT_EQ(f.keyFrame(), want[i].key);
    EXPECT_EQ(f.frameIndex(), want[i].index);
    EXPECT_EQ(f.timestamp(), want[i].ts);
    EXPECT_EQ(f.channel(), 1);
    EXPECT_TRUE(f.isVideo());
    EXPECT_TRUE(f.isDataReady());
  }
  ASSERT_EQ(h.rec.audio.size(), 2u);
  EXPECT_EQ(h.rec.audio[1]->buffer(), pattern(160, 6));
  EXPECT_EQ(h.rec.audio[1]->timestamp(), 201);
  EXPECT_FALSE(h.rec.audio[1]->isVideo());
  EXPECT_EQ(h.rec.events[0], "version 5.1 tag10");
  EXPECT_EQ(h.rec.events[2], "devinfo Door ch4");
  EXPECT_EQ(h.rec.events[3], "format 640x480");
  EXPECT_EQ(h.rec.events[12], "talk 1 31264");
  EXPECT_EQ(h.rec.events[14], "file ch01_001.264");
  EXPECT_EQ(h.rec.events[15], "wifi 48");
  EXPECT_EQ(h.parser.mainVersion(), 3);
  EXPECT_EQ(h.parser.subVersion(), 2);
}

TEST(OWSPMessageParser, AnyChunkingYieldsTheSameEvents) {
  const Bytes stream = everyLayoutStream();
  const auto whole = eventsOf(stream);
  ASSERT_FALSE(whole.empty());
  // Every chunk size from 1 byte up to past the largest packet.
  for (size_t chunk = 1; chunk <= 3100; chunk += (chunk < 64 ? 1 : 37)) {
    Harness h;
    h.feedChunked(stream, chunk);
    ASSERT_EQ(h.rec.events, whole) << "chunk size " << chunk;
  }
  // Every single cut point, which splits each length word, sequence word and TLV header.
  for (size_t cut = 1; cut < stream.size(); ++cut) {
    Harness h;
    h.parser.parseMessage(stream.data(), cut, nullptr, &h.conn);
    h.parser.parseMessage(stream.data() + cut, stream.size() - cut, nullptr, &h.conn);
    ASSERT_EQ(h.rec.events, whole) << "cut at " << cut;
  }
  // Random partitions.
  std::mt19937 rng(7);
  for (int round = 0; round < 60; ++round) {
    Harness h;
    for (size_t at = 0; at < stream.size();) {
      const size_t n = std::min<size_t>(stream.size() - at, 1 + rng() % 1500);
      h.parser.parseMessage(stream.data() + at, n, nullptr, &h.conn);
      at += n;
    }
    ASSERT_EQ(h.rec.events, whole) << "round " << round;
  }
}

TEST(OWSPMessageParser, PacketIsReportedWhenItsLastByteArrives) {
  const Bytes a = packet({tlv(42, u16pair(1, 0))});
  const Bytes b = packet({tlv(99, videoInfo(0, 9, 9)), tlv(101, pattern(50, 9))});
  Harness h;
  h.feed(concat({a, b}));  // two packets in one chunk
  EXPECT_EQ(h.rec.events.size(), 2u);

  Harness three;
  const size_t third = b.size() / 3;
  three.parser.parseMessage(b.data(), third, nullptr, &three.conn);
  three.parser.parseMessage(b.data() + third, third, nullptr, &three.conn);
  EXPECT_TRUE(three.rec.events.empty());
  three.parser.parseMessage(b.data() + 2 * third, b.size() - 2 * third - 1, nullptr, &three.conn);
  EXPECT_TRUE(three.rec.events.empty());
  three.parser.parseMessage(b.data() + b.size() - 1, 1, nullptr, &three.conn);
  ASSERT_EQ(three.rec.video.size(), 1u);
  EXPECT_EQ(three.rec.video[0]->buffer(), pattern(50, 9));
}

TEST(OWSPMessageParser, PiecesMustAddUpToTheAnnouncedLength) {
  const Bytes f = pattern(1200, 11);
  auto piece = [&](uint16_t type, size_t from, size_t to) { return packet({tlv(type, Bytes(f.begin() + from, f.begin() + to))}); };
  const Bytes next = packet({tlv(99, videoInfo(0, 8, 0)), tlv(101, pattern(10, 12))});
  struct Case {
    const char* name;
    Bytes stream;
    size_t frames;  // video frames delivered
    bool firstKey;
  };
  const std::vector<Case> cases = {
      {"complete key frame", concat({packet({tlv(109, videoInfoEx(0, 7, 0, 1200))}), piece(103, 0, 400), piece(104, 400, 800),
                                     piece(104, 800, 1000), piece(105, 1000, 1200), next}), 2, true},
      {"a piece missing", concat({packet({tlv(109, videoInfoEx(0, 7, 0, 1200))}), piece(103, 0, 400), piece(104, 400, 800),
                                  piece(105, 1000, 1200), next}), 1, false},
      {"pieces overrun the length", concat({packet({tlv(109, videoInfoEx(0, 7, 0, 1000))}), piece(103, 0, 400),
                                            piece(104, 400, 800), piece(104, 800, 1100), piece(105, 1100, 1200), next}), 1, false},
      {"non-key frame in pieces", concat({packet({tlv(109, videoInfoEx(0, 7, 0, 1200))}), piece(104, 0, 600),
                                          piece(108, 600, 1200), next}), 2, false},
      {"announced by 99: no length to reach", concat({packet({tlv(99, videoInfo(0, 7, 0))}), piece(103, 0, 600),
                                                      piece(105, 600, 1200), next}), 1, false},
      {"last piece without a start", concat({piece(105, 0, 1200), next}), 1, false},
      {"empty last piece completes", concat({packet({tlv(109, videoInfoEx(0, 7, 0, 1200)), tlv(103, f)}),
                                             packet({tlv(105, {})}), next}), 2, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.feed(c.stream);
    ASSERT_EQ(h.rec.video.size(), c.frames);
    if (c.frames == 2) {
      EXPECT_EQ(h.rec.video[0]->buffer(), f);
      EXPECT_EQ(h.rec.video[0]->keyFrame(), c.firstKey);
      EXPECT_EQ(h.rec.video[0]->frameIndex(), 7);
    }
    // The frame after is never affected.
    EXPECT_EQ(h.rec.video.back()->buffer(), pattern(10, 12));
    EXPECT_FALSE(h.rec.video.back()->keyFrame());
  }
}

TEST(OWSPMessageParser, AnnouncedFrameStartsEmptyAndNotKey) {
  // A key frame delivered whole, then a frame announced by 109 and sent in non-key pieces: the
  // earlier key flag and bytes must not leak into it.
  Harness h;
  h.feed(concat({packet({tlv(99, videoInfo(0, 1, 0)), tlv(106, pattern(100, 1))}),
                 packet({tlv(109, videoInfoEx(0, 2, 0, 200)), tlv(104, pattern(100, 2))}),
                 packet({tlv(105, pattern(100, 3))})}));
  ASSERT_EQ(h.rec.video.size(), 2u);
  EXPECT_FALSE(h.rec.video[1]->keyFrame());
  EXPECT_EQ(h.rec.video[1]->buffer(), concat({pattern(100, 2), pattern(100, 3)}));
}

TEST(OWSPMessageParser, InvalidLengthWordDropsTheBufferAndTheRestOfTheChunk) {
  const Bytes good = packet({tlv(42, u16pair(1, 0))});
  for (uint32_t bad : {0x80000u, 0xFFFFFFFFu, 3u, 0u}) {
    SCOPED_TRACE(bad);
    Harness h;
    Bytes badPacket = packet({tlv(42, u16pair(1, 0))}, 0, bad);
    // A good packet, then the bad one and another good one in the same chunk.
    h.feed(concat({good, badPacket, good}));
    EXPECT_EQ(h.rec.events.size(), 1u);
    // The next chunk starts afresh.
    h.feed(good);
    EXPECT_EQ(h.rec.events.size(), 2u);
  }
  // The largest valid length is waited for, not refused.
  Harness h;
  h.feed(concat({packet({}, 0, 0x7FFFF), Bytes(16, 0)}));
  h.feed(good);
  EXPECT_TRUE(h.rec.events.empty());
}

TEST(OWSPMessageParser, BadLengthIsJudgedWhenMoreThanEightBytesAreBuffered) {
  // The length word sits in the last 8 bytes of a chunk: it is judged with the next chunk, whose
  // bytes are then dropped too.
  const Bytes good = packet({tlv(42, u16pair(1, 0))});
  Harness h;
  h.feed(concat({good, Bytes{0x00, 0x10, 0x00, 0x00, 0, 0, 0, 0}}));
  EXPECT_EQ(h.rec.events.size(), 1u);
  h.feed(good);
  EXPECT_EQ(h.rec.events.size(), 1u);
  h.feed(good);
  EXPECT_EQ(h.rec.events.size(), 2u);
}

TEST(OWSPMessageParser, ResynchronisesOnlyAtAPacketStart) {
  const Bytes good = packet({tlv(42, u16pair(1, 0))});
  // The last 3 bytes of a packet, then whole packets: the first length word read is garbage, so
  // the whole chunk goes; the next chunk begins at a packet start.
  Harness h;
  h.feed(concat({Bytes{0xAB, 0xCD, 0xEF}, good, good}));
  EXPECT_TRUE(h.rec.events.empty());
  h.feed(good);
  EXPECT_EQ(h.rec.events.size(), 1u);
}

TEST(OWSPMessageParser, UnknownTypeOrOverrunEndsTheWalkOfItsPacketOnly) {
  const Bytes next = packet({tlv(42, u16pair(1, 0))});
  struct Case {
    const char* name;
    Bytes first;
  };
  const std::vector<Case> cases = {
      {"type 50 first", packet({tlv(50, Bytes{1, 2, 3, 4}), tlv(42, u16pair(1, 0))})},
      {"outgoing type 41", packet({tlv(41, Bytes(56, 0)), tlv(42, u16pair(1, 0))})},
      {"value past the body", packet({tlv(42, u16pair(1, 0), 200)})},
      {"half a TLV header at the end", concat({packet({tlv(354, {})}, 0, 4 + 4 + 2), Bytes{0x2A, 0x00}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.feed(concat({c.first, next}));
    const size_t extra = std::string(c.name).rfind("half", 0) == 0 ? 1 : 0;  // the 354 before it
    ASSERT_EQ(h.rec.events.size(), 1u + extra);
    EXPECT_EQ(h.rec.events.back(), "login tag10");
  }
}

TEST(OWSPMessageParser, LoginResultsMapToErrorCodes) {
  const std::vector<std::pair<uint16_t, std::string>> cases = {
      {1, "login tag100"},
      {2, "loginfail DVRClientErrorDomain 2004 tag100"},
      {3, "loginfail DVRClientErrorDomain 2012 tag100"},
      {4, "loginfail DVRClientErrorDomain 2006 tag100"},
      {5, "loginfail DVRClientErrorDomain 2005 tag100"},
      {24, "loginfail DVRClientErrorDomain 2009 tag100"},
      {0, "loginfail DVRClientErrorDomain 2012 tag100"},
      {0xFFFF, "loginfail DVRClientErrorDomain 2012 tag100"},
  };
  for (const auto& [result, want] : cases) {
    Harness h;
    h.conn.setTag(100);
    h.feed(packet({tlv(42, u16pair(result, 7))}));
    ASSERT_EQ(h.rec.events.size(), 1u);
    EXPECT_EQ(h.rec.events[0], want) << result;
  }
}

TEST(OWSPMessageParser, RecordsTakeAtMostTheirSizeAndZeroFillShortValues) {
  Harness h;
  // A device info cut after its name: channel count reads 0. A version TLV longer than its
  // record: only 4 bytes read, and the TLV after it is still found.
  Bytes info = deviceInfoValue("ABCDEFGHIJKLMNOP", 4);
  info.resize(48);
  Bytes longVersion = concat({u16pair(4, 9), Bytes(20, 0xEE)});
  h.feed(packet({tlv(70, info), tlv(40, longVersion), tlv(42, u16pair(1, 0))}));
  ASSERT_EQ(h.rec.events.size(), 3u);
  EXPECT_EQ(h.rec.events[0], "devinfo ABCDEFGHIJKLMNOP ch0");
  EXPECT_EQ(h.rec.events[1], "version 4.9 tag10");
  EXPECT_EQ(h.rec.events[2], "login tag10");
  // A short video info: the fields past its value read zero.
  Harness v;
  v.feed(packet({tlv(99, Bytes{2, 0, 0, 0, 5}), tlv(101, pattern(5, 0))}));
  ASSERT_EQ(v.rec.video.size(), 1u);
  EXPECT_EQ(v.rec.video[0]->channel(), 2);
  EXPECT_EQ(v.rec.video[0]->frameIndex(), 5);
  EXPECT_EQ(v.rec.video[0]->timestamp(), 0);
}

TEST(OWSPMessageParser, ChunksLargerThanTheOldBufferLoseNothing) {
  // About 1.5 MB of whole packets in one chunk, ending in half a packet completed later.
  Bytes stream;
  int frames = 0;
  while (stream.size() < 1500000) {
    append(stream, packet({tlv(99, videoInfo(0, static_cast<uint32_t>(frames), 0)), tlv(101, pattern(60000, static_cast<uint8_t>(frames)))}));
    ++frames;
  }
  const Bytes last = packet({tlv(99, videoInfo(0, 999, 0)), tlv(100, pattern(400000, 9))});
  stream = concat({stream, Bytes(last.begin(), last.begin() + 200000)});
  Harness h;
  h.feed(stream);
  EXPECT_EQ(h.rec.video.size(), static_cast<size_t>(frames));
  h.feed(Bytes(last.begin() + 200000, last.end()));
  ASSERT_EQ(h.rec.video.size(), static_cast<size_t>(frames) + 1);
  EXPECT_EQ(h.rec.video.back()->buffer(), pattern(400000, 9));
  EXPECT_EQ(h.rec.video.back()->frameIndex(), 999);
}

TEST(OWSPMessageParser, StopParseDropsWhatIsBuffered) {
  const Bytes p = packet({tlv(99, videoInfo(0, 1, 0)), tlv(101, pattern(100, 1))});
  // Without a stop, a fresh packet after half a packet is taken as the rest of the old one.
  Harness kept;
  kept.feed(Bytes(p.begin(), p.begin() + 60));
  kept.feed(p);
  ASSERT_EQ(kept.rec.video.size(), 1u);
  EXPECT_NE(kept.rec.video[0]->buffer(), pattern(100, 1));
  // With a stop in between the fresh packet stands alone.
  Harness h;
  h.feed(Bytes(p.begin(), p.begin() + 60));
  h.parser.stopParse();
  h.feed(p);
  ASSERT_EQ(h.rec.video.size(), 1u);
  EXPECT_EQ(h.rec.video[0]->buffer(), pattern(100, 1));
}

TEST(OWSPMessageParser, StopParseFromACallbackEndsTheChunk) {
  Harness h;
  h.rec.onEvent = [&](const std::string& e) {
    if (e == "recordend") h.parser.stopParse();
  };
  const Bytes login = packet({tlv(42, u16pair(1, 0))});
  h.feed(concat({packet({tlv(354, {}), tlv(42, u16pair(1, 0))}), login}));
  EXPECT_EQ(h.rec.events, (std::vector<std::string>{"recordend"}));
  h.feed(login);
  EXPECT_EQ(h.rec.events.size(), 2u);
}

// What a record list does: it stops the parser from inside the search answer or a file record.
TEST(OWSPMessageParser, StopParseFromASearchCallbackDropsTheRestAndTheNextChunkStandsAlone) {
  auto file = [](const std::string& name) {
    Bytes v(TLV_V_FileInfo::kSize, 0);
    std::copy(name.begin(), name.end(), v.begin());
    return tlv(335, v);
  };
  const Bytes answer = packet({tlv(334, {1, 2, 0})});
  const Bytes files = concat({packet({file("a")}), packet({file("b")})});
  const struct {
    const char* stopAt;
    std::vector<std::string> seen;
  } cases[] = {
      {"search 2", {"search 2"}},
      {"file a", {"search 2", "file a"}},
      {"file b", {"search 2", "file a", "file b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stopAt);
    Harness h;
    int stops = 0;
    h.rec.onEvent = [&](const std::string& e) {
      if (e == c.stopAt) {
        ++stops;
        h.parser.stopParse();
        h.parser.stopParse();  // twice from the same callback is as once
      }
    };
    // The answer and both files in one chunk, followed by a half packet.
    const Bytes half(files.begin(), files.begin() + 100);
    h.feed(concat({answer, files, half}));
    EXPECT_EQ(h.rec.events, c.seen);
    EXPECT_EQ(stops, 1);
    // Nothing of the dropped chunk is left over: a fresh packet is read as itself.
    h.rec.onEvent = nullptr;
    h.feed(packet({file("c")}));
    ASSERT_FALSE(h.rec.events.empty());
    EXPECT_EQ(h.rec.events.back(), "file c");
    EXPECT_EQ(h.rec.events.size(), c.seen.size() + 1);
  }
}

TEST(OWSPMessageParser, NoClientOrNoConnectionReportsNothing) {
  const Bytes stream = everyLayoutStream();
  OWSPBasicConnection conn;
  OWSPMessageParser parser;
  parser.parseMessage(stream, nullptr, &conn);
  parser.parseMessage(stream, nullptr, nullptr);
  // Framing is kept: a client set afterwards hears the next packet.
  Recorder rec;
  conn.setClient(&rec);
  parser.parseMessage(packet({tlv(42, u16pair(1, 0))}), nullptr, &conn);
  EXPECT_EQ(rec.events, (std::vector<std::string>{"login tag0"}));
}

TEST(OWSPMessageParser, RefusesFramesAnnouncedBeyondTheBound) {
  Harness h;
  h.feed(concat({packet({tlv(109, videoInfoEx(0, 1, 0, OWSPMessageParser::kMaxFrameLength + 1)), tlv(103, pattern(1000, 1))}),
                 packet({tlv(104, pattern(60000, 2))}), packet({tlv(105, pattern(10, 3))})}));
  EXPECT_TRUE(h.rec.video.empty());
  EXPECT_TRUE(h.conn.frame().buffer().empty());
}

TEST(OWSPMessageParser, DeliveredFrameIsTheReceiversOwn) {
  Harness h;
  h.feed(packet({tlv(99, videoInfo(0, 1, 0)), tlv(106, pattern(64, 1))}));
  h.feed(packet({tlv(99, videoInfo(0, 2, 0)), tlv(101, pattern(32, 2))}));
  ASSERT_EQ(h.rec.video.size(), 2u);
  EXPECT_EQ(h.rec.video[0]->buffer(), pattern(64, 1));
  EXPECT_EQ(h.rec.video[0].use_count(), 1);
  // The decoder reads video in place: zeroed padding stays in the storage after the data.
  for (const auto& f : h.rec.video) {
    ASSERT_TRUE(f->isPaddedForDecoder());
    const uint8_t* end = f->buffer().data() + f->buffer().size();
    EXPECT_TRUE(std::all_of(end, end + MediaFrame::kPadding, [](uint8_t b) { return b == 0; }));
  }
  EXPECT_FALSE(h.rec.video[0]->copy()->isPaddedForDecoder());
}

}  // namespace
}  // namespace samblor
