// The device controller's rules that need no peer: the key-frame gate and the index-gap rule,
// the distribution chunk framing, the discovery and status messages read with bounds, the cloud
// status answers of the online poll, and commands given before anything runs.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "device/Device.h"
#include "device/TQDeviceManager.h"
#include "device/controller/DataController.h"
#include "device/controller/DiscoveryMessages.h"
#include "device/controller/DistributionUnwrapper.h"
#include "device/controller/VideoFrameGate.h"
#include "platform/SerialQueue.h"

namespace samblor {
namespace {

struct FrameCase {
  int64_t index;
  bool key;
  VideoFrameGate::Verdict verdict;
};

TEST(VideoFrameGate, KeyFrameGateAndIndexGaps) {
  using V = VideoFrameGate::Verdict;
  const FrameCase cases[] = {
      {8, false, V::NoKeyFrameYet},  // nothing before the first key frame
      {9, false, V::NoKeyFrameYet},
      {10, true, V::Accept},
      {11, false, V::Accept},
      {13, false, V::IndexGap},  // 2 above the last accepted
      {14, false, V::IndexGap},  // the last accepted is still 11
      {20, true, V::Accept},     // a key frame ends the gap
      {21, false, V::Accept},
      {21, false, V::Accept},  // same index
      {15, false, V::Accept},  // lower index
      {16, false, V::Accept},
  };
  VideoFrameGate gate;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    EXPECT_EQ(gate.offer(c.index, c.key), c.verdict);
  }
  gate.reset();
  EXPECT_EQ(gate.offer(17, false), V::NoKeyFrameYet);
}

TEST(VideoFrameGate, SignedDifferenceAcrossLargeIndexes) {
  VideoFrameGate gate;
  EXPECT_EQ(gate.offer(-5, true), VideoFrameGate::Verdict::Accept);
  EXPECT_EQ(gate.offer(INT32_MAX, false), VideoFrameGate::Verdict::IndexGap);
  EXPECT_EQ(gate.offer(-4, false), VideoFrameGate::Verdict::Accept);
}

std::vector<uint8_t> chunk(const std::vector<uint8_t>& body) {
  std::vector<uint8_t> out = {0xAA, 0xBB, static_cast<uint8_t>(body.size() & 0xFF),
                              static_cast<uint8_t>(body.size() >> 8)};
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

TEST(DistributionUnwrapper, HandsOutWholeBodiesOnly) {
  DistributionUnwrapper u;
  std::vector<std::vector<uint8_t>> bodies;
  auto sink = [&](const uint8_t* d, size_t n) { bodies.emplace_back(d, d + n); };
  const std::vector<uint8_t> a = {1, 2, 3, 4, 5}, b = {6, 7, 8, 9};
  auto bytes = chunk(a);
  auto second = chunk(b);
  // One and a half chunks: exactly one body; the half waits.
  bytes.insert(bytes.end(), second.begin(), second.begin() + 5);
  u.append(bytes.data(), bytes.size(), sink);
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0], a);
  EXPECT_EQ(u.pending(), 5u);
  u.append(second.data() + 5, second.size() - 5, sink);
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[1], b);
  EXPECT_EQ(u.pending(), 0u);
  // A header cut in two and a large body (length over 255).
  std::vector<uint8_t> big(700, 0x5A);
  auto c = chunk(big);
  u.append(c.data(), 3, sink);
  EXPECT_EQ(bodies.size(), 2u);
  u.append(c.data() + 3, c.size() - 3, sink);
  ASSERT_EQ(bodies.size(), 3u);
  EXPECT_EQ(bodies[2], big);
}

TEST(DiscoveryMessages, ProbeAndStatusQuestion) {
  const auto probe = buildDiscoveryMessage(kLanProbeType, "");
  ASSERT_EQ(probe.size(), 36u);
  EXPECT_EQ(probe[0], 0x07);
  EXPECT_EQ(probe[1], 0xA0);
  EXPECT_EQ(probe[2], 32);
  EXPECT_TRUE(std::all_of(probe.begin() + 4, probe.end(), [](uint8_t b) { return b == 0; }));
  const auto q = DataController::buildNetSearch("ABC123");
  ASSERT_EQ(q.size(), 36u);
  EXPECT_EQ(q[0], 0x17);
  EXPECT_EQ(q[1], 0xA0);
  EXPECT_EQ(std::string(q.begin() + 4, q.begin() + 10), "ABC123");
  EXPECT_EQ(q[10], 0);
  // An id longer than its field is cut, never overruns.
  EXPECT_EQ(DataController::buildNetSearch(std::string(40, 'x')).size(), 36u);
}

TEST(DiscoveryMessages, LanAnswerIsReadWithinTheDatagram) {
  std::vector<uint8_t> a(72, 0);
  a[0] = 0x08;
  a[1] = 0xA0;
  std::memcpy(&a[4], "CAM1", 4);
  a[38] = 0x39;
  a[39] = 0x30;  // port 12345
  std::memcpy(&a[40], "192.168.1.9", 11);
  auto r = LanAnswer::read(a.data(), a.size());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->deviceId, "CAM1");
  EXPECT_EQ(r->port, 12345);
  EXPECT_EQ(r->address, "192.168.1.9");
  // A device id filling its 32 bytes without NUL stays in its field.
  std::fill(a.begin() + 4, a.begin() + 36, 'Z');
  EXPECT_EQ(LanAnswer::read(a.data(), a.size())->deviceId, std::string(32, 'Z'));
  // Short or malformed answers are refused, not zero-filled; another type is no answer.
  for (size_t size : {20u, 40u, 71u}) EXPECT_FALSE(LanAnswer::read(a.data(), size)) << size;
  EXPECT_TRUE(LanAnswer::read(a.data(), 80)) << "a longer datagram is read within its fields";
  {
    auto bad = a;
    std::fill(bad.begin() + 4, bad.begin() + 36, 0);
    EXPECT_FALSE(LanAnswer::read(bad.data(), bad.size())) << "no device id";
    bad = a;
    bad[6] = 0x01;
    EXPECT_FALSE(LanAnswer::read(bad.data(), bad.size())) << "control byte in the id";
    bad = a;
    bad[42] = 0x1F;
    EXPECT_FALSE(LanAnswer::read(bad.data(), bad.size())) << "control byte in the address";
  }
  a[0] = 0x07;
  EXPECT_FALSE(LanAnswer::read(a.data(), a.size()));
  EXPECT_FALSE(LanAnswer::read(a.data(), 1));
}

std::vector<uint8_t> statusAnswer(const std::string& id, uint32_t result, uint32_t mode, const std::string& address,
                                  uint16_t port, uint16_t bodyLength = 80) {
  std::vector<uint8_t> m(4 + bodyLength, 0);
  m[0] = 0x02;
  m[1] = 0xA0;
  m[2] = static_cast<uint8_t>(bodyLength & 0xFF);
  m[3] = static_cast<uint8_t>(bodyLength >> 8);
  auto put32 = [&](size_t off, uint32_t v) {
    for (int i = 0; i < 4; ++i)
      if (off + i < m.size()) m[off + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  put32(4, result);
  put32(8, mode);
  for (size_t i = 0; i < id.size() && 12 + i < m.size(); ++i) m[12 + i] = static_cast<uint8_t>(id[i]);
  for (size_t i = 0; i < address.size() && 44 + i < m.size(); ++i) m[44 + i] = static_cast<uint8_t>(address[i]);
  if (82 <= m.size()) {
    m[80] = static_cast<uint8_t>(port & 0xFF);
    m[81] = static_cast<uint8_t>(port >> 8);
  }
  return m;
}

class End : public AllSearchDelegate {
 public:
  void AllSearchdidEnd() override { ++ends; }
  int ends = 0;
};

class StatusAnswers : public ::testing::Test {
 protected:
  void SetUp() override {
    mainQueue().bindToCurrentThread();
    for (auto* id : {"ONE", "TWO"}) {
      auto d = std::make_shared<Device>();
      d->setDeviceId(9000 + static_cast<int>(devices.size()));
      d->setUdid(id);
      devices.push_back(d);
      TQDeviceManager::sharedInstance().devices().push_back(d);
    }
  }
  void TearDown() override {
    auto& list = TQDeviceManager::sharedInstance().devices();
    for (auto& d : devices) list.erase(std::remove(list.begin(), list.end(), d), list.end());
  }
  std::vector<std::shared_ptr<Device>> devices;
};

TEST_F(StatusAnswers, ResultZeroGivesTheQueryPathAndOnline) {
  DataController dc;
  auto a = statusAnswer("ONE", 0, 1, "10.1.2.3", 5555);
  auto b = statusAnswer("TWO", 7, 0, "", 0);
  std::vector<uint8_t> both = a;
  both.insert(both.end(), b.begin(), b.begin() + 10);
  devices[1]->setIsOnLine(true);
  dc.handleStatusAnswerBytes("127.0.0.9", 28622, both);
  EXPECT_EQ(devices[0]->queryAddress().value_or(""), "10.1.2.3");
  EXPECT_EQ(devices[0]->queryMediaPort(), 5555u);
  EXPECT_EQ(devices[0]->queryMode(), 1u);
  EXPECT_EQ(devices[0]->serverIP().value_or(""), "127.0.0.9");
  EXPECT_TRUE(devices[0]->isOnLine());
  EXPECT_TRUE(devices[1]->isOnLine()) << "the second answer is not complete yet";
  dc.handleStatusAnswerBytes("127.0.0.9", 28622, std::vector<uint8_t>(b.begin() + 10, b.end()));
  EXPECT_FALSE(devices[1]->isOnLine());
}

TEST_F(StatusAnswers, AFailedAnswerForgetsTheEarlierQueryPath) {
  for (uint32_t result : {1u, 2u, 7u}) {
    SCOPED_TRACE(result);
    DataController dc;
    dc.handleStatusAnswerBytes("127.0.0.9", 28622, statusAnswer("ONE", 0, 1, "10.1.2.3", 5555));
    ASSERT_EQ(devices[0]->queryAddress().value_or(""), "10.1.2.3");
    dc.handleStatusAnswerBytes("127.0.0.9", 28622, statusAnswer("ONE", result, 0, "", 0));
    EXPECT_FALSE(devices[0]->isOnLine());
    EXPECT_FALSE(devices[0]->queryAddress().has_value()) << "the next start would take a path that is gone";
    dc.waitIdle();
  }
}

TEST_F(StatusAnswers, ShortAnswerIsReadWithinItsLengthAndTheNextOneKept) {
  DataController dc;
  // A 20-byte body: result and id prefix only; the bytes after it belong to the next message.
  auto shortOne = statusAnswer("ON", 0, 0, "", 0, 20);
  auto next = statusAnswer("TWO", 0, 2, "10.9.9.9", 7000);
  std::vector<uint8_t> bytes = shortOne;
  bytes.insert(bytes.end(), next.begin(), next.end());
  dc.handleStatusAnswerBytes("127.0.0.1", 28622, bytes);
  EXPECT_FALSE(devices[0]->queryAddress().has_value()) << "id \"ON\" is no device";
  EXPECT_EQ(devices[1]->queryAddress().value_or(""), "10.9.9.9");
  EXPECT_EQ(devices[1]->queryMode(), 2u);
}

TEST_F(StatusAnswers, OtherMessageTypesEmptyTheBuffer) {
  DataController dc;
  auto bad = statusAnswer("ONE", 0, 0, "1.1.1.1", 1);
  bad[0] = 0x06;
  auto good = statusAnswer("ONE", 0, 0, "2.2.2.2", 2);
  std::vector<uint8_t> bytes = bad;
  bytes.insert(bytes.end(), good.begin(), good.end());
  dc.handleStatusAnswerBytes("127.0.0.1", 28622, bytes);
  EXPECT_FALSE(devices[0]->queryAddress().has_value());
  dc.handleStatusAnswerBytes("127.0.0.1", 28622, good);
  EXPECT_EQ(devices[0]->queryAddress().value_or(""), "2.2.2.2");
}

TEST(DataControllerIdle, CommandsBeforeAStartChangeNothing) {
  DataController dc;
  EXPECT_FALSE(dc.startAudio()) << "no stream format announced audio";
  EXPECT_FALSE(dc.isStartAudio());
  EXPECT_FALSE(dc.audioController());
  dc.startRecord();
  EXPECT_FALSE(dc.isRecording());
  dc.ptzControl(9);
  dc.setStreamType(2);
  dc.stopLive();  // safe when nothing runs
  dc.stopLive();
  EXPECT_EQ(dc.deviceId(), -1);
  // A talk acceptance that nobody asked for starts no capture.
  TLV_V_TalkResponse yes;
  yes.result = 1;
  dc.deviceDidReceiveTalkResp(nullptr, yes, DataController::kMainTag);
  EXPECT_FALSE(dc.talkController());
}

TEST(DataControllerIdle, StreamFormatTakesVideoAndAudioFields) {
  DataController dc;
  TLV_V_StreamDataFormat f;
  f.videoFormat.width = 352;
  f.videoFormat.height = 288;
  f.videoFormat.framerate = 15;
  f.dataType = 0;  // no audio
  dc.deviceDidReceiveStreamFormat(nullptr, f, DataController::kMainTag);
  EXPECT_EQ(dc.videoWidth(), 352);
  EXPECT_EQ(dc.frameRate(), 15);
  EXPECT_FALSE(dc.isDeviceHasAudio());
  f.dataType = 2;
  f.audioFormat.waveFormat = 31257;
  dc.deviceDidReceiveStreamFormat(nullptr, f, DataController::kMainTag);
  EXPECT_TRUE(dc.isDeviceHasAudio());
  f.dataType = 3;  // other values leave audio as it was
  dc.deviceDidReceiveStreamFormat(nullptr, f, DataController::kMainTag);
  EXPECT_TRUE(dc.isDeviceHasAudio());
}

// What the controller tells its view about talk-back and recordings.
class CommandView : public renderDelegate {
 public:
  void renderTalkGetRsp(bool accepted) override {
    std::lock_guard lock(m);
    talk.push_back(accepted);
  }
  void renderRecordStopped(const std::string& text) override {
    std::lock_guard lock(m);
    recordStops.push_back(text);
  }
  std::mutex m;
  std::vector<bool> talk;
  std::vector<std::string> recordStops;
};

// A device may accept talk-back in a format nothing here encodes (AAC): that is a refusal, not
// a "talking" cell with a silent microphone.
TEST(DataControllerIdle, TalkAnswerInAFormatThatCannotBeEncodedIsARefusal) {
  struct Case {
    const char* name;
    uint16_t result;
    uint16_t code;
    bool accepted;
  } cases[] = {
      {"AAC", 1, 31270, false},
      {"unknown code", 1, 12345, false},
      {"G.711 A-law", 1, 31257, true},
      {"G.726", 1, 31264, true},
      {"refused by the device", 2, 31257, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SerialQueue audio("test.talk.audio");
    CommandView view;
    {
      DataController dc;
      dc.setDelegate(&view);
      dc.setAudioQueue(&audio);
      dc.startTalk();
      TLV_V_TalkResponse answer;
      answer.result = c.result;
      answer.audioFormat.waveFormat = c.code;
      dc.deviceDidReceiveTalkResp(nullptr, answer, DataController::kMainTag);
      EXPECT_EQ(view.talk, std::vector<bool>{c.accepted});
      EXPECT_EQ(dc.isStartTalk(), c.accepted);
      EXPECT_EQ(static_cast<bool>(dc.talkController()), c.accepted);
      dc.stopTalk();
      EXPECT_FALSE(dc.isStartTalk());
      audio.sync([] {});
      dc.setDelegate(nullptr);
    }
    audio.sync([] {});
  }
}

// A recording that ends by itself (a write failed) is reported to the view, so the cell can take
// its "[REC]" away and tell the user.
TEST(DataControllerIdle, RecordingThatStopsByItselfIsReportedToTheView) {
  DataController::setTextLookup([](const std::string& key) { return "text:" + key; });
  CommandView view;
  DataController dc;
  dc.setDelegate(&view);
  EXPECT_NE(dc.startRecord(), 0) << "nothing decoded yet: no recording";
  dc.videoRecorderDidStop(nullptr, Error("Mp4WriterErrorDomain", -15, "a write to the file failed"));
  EXPECT_EQ(view.recordStops, std::vector<std::string>{"text:" + std::string(DataController::kRecordWriteFailed)});
  dc.setDelegate(nullptr);
  DataController::setTextLookup(nullptr);
}

TEST(DataControllerIdle, EndsWithWorkStillQueued) {
  // Work still queued when the controller goes is dropped with its queue; the controller must not
  // wait for it. Ended on a thread of its own, so a hang shows as a failure here.
  auto ended = std::make_shared<std::promise<void>>();
  auto done = ended->get_future();
  std::thread([ended] {
    auto dc = std::make_unique<DataController>();
    for (int i = 0; i < 100000; ++i) dc->devicedidRcvRecordend(nullptr);
    dc.reset();
    ended->set_value();
  }).detach();
  ASSERT_EQ(done.wait_for(std::chrono::seconds(120)), std::future_status::ready)
      << "the controller waited for work its queue had dropped";
}

}  // namespace
}  // namespace samblor
