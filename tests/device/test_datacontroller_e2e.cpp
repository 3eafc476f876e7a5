// The device controller against the simulated cloud and devices: live start and stop over every
// path, login refusals, the old-protocol restart, restarts without network, pictures of the
// stream's size, audio, talk-back, PTZ, stream kind, record search and playback, recording to a
// file that ffprobe and ffmpeg accept, the LAN search and the online poll.

#include <gtest/gtest.h>

#include <condition_variable>
#include <ctime>
#include <cstdio>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DcSim.h"
#include "base/utilities/FileManager.h"
#include "base/utilities/NETStatusObj.h"
#include "base/utilities/TQUtility.h"
#include "device/Device.h"
#include "device/TQDeviceManager.h"
#include "device/controller/DataController.h"
#include "platform/AudioQueue.h"
#include "platform/SerialQueue.h"
#include "support/LiveSetup.h"

namespace samblor {
namespace {

using test::DcSim;
using namespace std::chrono_literals;

// The simulator's whole world. The tests pick a device by its udid and depend on its settings
// here, so a changed entry has to be matched with the tests that use it. "paths" decides how the
// cloud lets a device be reached, "faults" makes a device misbehave, and the first dynamic DNS
// service fails so that the second is needed. Devices that are missing from "paths" are started by
// address in the tests, or found through dynamic DNS.
const char* kConfig = R"({
  "devices": [
    {"udid": "DCADDR", "user": "admin", "password": "pw", "stream": {"video": "h264_320x240_3byte.h264", "fps": 25}},
    {"udid": "DCDIRECT", "user": "admin", "password": "pw", "name": "Door",
     "stream": {"video": "h264_320x240_3byte.h264", "fps": 25, "audio": "audio_8k.alaw", "audio_format": "g711a",
                "types": {"2": {"video": "h264_640x480_main.h264", "fps": 25, "audio": "audio_8k.alaw",
                              "audio_format": "g711a"}}}},
    {"udid": "DCRELAY", "user": "admin", "password": "pw", "stream": {"video": "h264_320x240_3byte.h264", "fps": 25}},
    {"udid": "DCRELAYONLY", "user": "admin", "password": "pw", "stream": {"video": "h264_320x240_3byte.h264", "fps": 25}},
    {"udid": "DCSCT", "user": "admin", "password": "pw", "stream": {"video": "h264_320x240_3byte.h264", "fps": 25}},
    {"udid": "DCDIST", "user": "admin", "password": "pw", "stream": {"video": "h264_320x240_3byte.h264", "fps": 25}},
    {"udid": "DCOFF", "user": "admin", "password": "pw"},
    {"udid": "DCSILENT", "user": "admin", "password": "pw"},
    {"udid": "DCNOLAN", "user": "admin", "password": "pw", "lan": false,
     "stream": {"video": "h264_320x240_3byte.h264", "fps": 25}},
    {"udid": "DCOLD", "user": "admin", "password": "pw", "version": 3,
     "stream": {"video": "h264_320x240_3byte.h264", "fps": 25}},
    {"udid": "DCOLDBAD", "user": "admin", "password": "pw", "version": 3, "faults": {"login_result": 2}},
    {"udid": "DCREF2", "user": "admin", "password": "pw", "faults": {"login_result": 2}},
    {"udid": "DCREF5", "user": "admin", "password": "pw", "faults": {"login_result": 5}},
    {"udid": "DCREF24", "user": "admin", "password": "pw", "faults": {"login_result": 24}},
    {"udid": "DCREF4", "user": "admin", "password": "pw", "faults": {"login_result": 4}},
    {"udid": "DCGAP", "user": "admin", "password": "pw", "stream": {"video": "h264_320x240_3byte.h264", "fps": 25},
     "faults": {"index_gap_every": 7}},
    {"udid": "DCTALK", "user": "admin", "password": "pw",
     "stream": {"video": "h264_320x240_3byte.h264", "fps": 25, "audio": "audio_8k.alaw", "audio_format": "g711a",
                "talk_code": 31257}},
    {"udid": "DCNOFMT", "user": "admin", "password": "pw", "name": "NoFormat",
     "stream": {"video": "h264_350x202_crop.h264", "fps": 15}, "faults": {"no_stream_format": true}},
    {"udid": "DCREC", "user": "admin", "password": "pw", "channels": 2,
     "stream": {"video": "h264_320x240_3byte.h264", "fps": 25},
     "records": [{"file": "rec-0001.264", "channel": 1, "type": 1, "start": "2024-05-01 08:30:00",
                  "end": "2024-05-01 08:30:04", "video": "h264_320x240_3byte.h264", "fps": 25}]}
  ],
  "ddns": {"names": {"dcddns": "DCADDR"}, "services": [{"fault": "error"}, {}, {}]},
  "cloud": {"paths": {
    "DCDIRECT": "direct", "DCRELAY": {"mode": "relay", "hole": "punch"},
    "DCRELAYONLY": {"mode": "relay", "hole": "fail", "udt": "relay"},
    "DCSCT": "sct", "DCDIST": "distribution", "DCOFF": "offline",
    "DCOLD": "direct", "DCOLDBAD": "direct", "DCTALK": "direct", "DCREC": "direct", "DCNOFMT": "direct", "DCGAP": "direct", "DCNOLAN": "direct",
    "DCSILENT": {"mode": "direct", "fault": "silent"}
  }}
})";

// One simulator serves the whole suite, and its event logs grow from test to test. A test that
// counts events exactly needs a device or name that no other test uses for the same event.
DcSim* gSim = nullptr;

// The view: records what the controller shows.
class View : public renderDelegate {
 public:
  // The callbacks and the waiting test run on different threads, so values are stored under the
  // lock before the waiter is woken. A null picture is still counted, with a size of zero bytes.
  void renderShow(std::shared_ptr<const YUVPicture> picture, int w, int h, int fps) override {
    std::lock_guard lock(m_);
    ++pictures_;
    width_ = w;
    height_ = h;
    fps_ = fps;
    pictureBytes_ = picture ? picture->size() : 0;
    cv_.notify_all();
  }
  void renderFailed(const std::string& text) override {
    std::lock_guard lock(m_);
    failures_.push_back(text);
    cv_.notify_all();
  }
  void renderShowText(const std::string& text) override {
    std::lock_guard lock(m_);
    titles_.push_back(text);
    cv_.notify_all();
  }
  void renderTalkGetRsp(bool ok) override {
    std::lock_guard lock(m_);
    talk_.push_back(ok);
    cv_.notify_all();
  }
  void reloadButton(bool) override {
    std::lock_guard lock(m_);
    ++reloads_;
    cv_.notify_all();
  }
  // The predicate runs with m_ held. It must read the fields directly, because the accessors below
  // lock the same non-recursive mutex. It is checked again when a callback notifies and once more
  // at the limit, so a condition on the controller's own state is noticed through the next picture
  // or text.
  template <class P>
  bool wait(P pred, std::chrono::milliseconds limit = 20s) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, limit, [&] { return pred(*this); });
  }
  // Counts from the creation of the view, not from this call. To wait for new pictures, a caller
  // adds to pictures().
  bool waitPictures(int n, std::chrono::milliseconds limit = 20s) {
    return wait([n](View& v) { return v.pictures_ >= n; }, limit);
  }
  bool waitFailure(std::chrono::milliseconds limit = 20s) {
    return wait([](View& v) { return !v.failures_.empty(); }, limit);
  }
  int pictures() {
    std::lock_guard lock(m_);
    return pictures_;
  }
  // Returns a copy made under the lock, so the caller can compare it while callbacks go on adding
  // texts.
  std::vector<std::string> failures() {
    std::lock_guard lock(m_);
    return failures_;
  }
  std::vector<std::string> titles() {
    std::lock_guard lock(m_);
    return titles_;
  }
  std::vector<bool> talk() {
    std::lock_guard lock(m_);
    return talk_;
  }
  int width() {
    std::lock_guard lock(m_);
    return width_;
  }
  int height() {
    std::lock_guard lock(m_);
    return height_;
  }
  size_t pictureBytes() {
    std::lock_guard lock(m_);
    return pictureBytes_;
  }

  // Guards all the fields below.
  std::mutex m_;
  std::condition_variable cv_;
  int pictures_ = 0, width_ = 0, height_ = 0, fps_ = 0, reloads_ = 0;
  size_t pictureBytes_ = 0;
  std::vector<std::string> failures_, titles_;
  std::vector<bool> talk_;
};

// Raised before use, so each device gets an id of its own and the first one is 501.
int gNextId = 500;

// A device reached through the cloud, with its server already known so that no look-up is needed
// first. Tests of the look-up clear the server address afterwards. DCDIRECT is named "Door" so
// that a title made from the name can be told from one made from the udid.
std::shared_ptr<Device> cloudDevice(const std::string& udid) {
  auto d = std::make_shared<Device>();
  d->setDeviceId(++gNextId);
  d->setUdid(udid);
  d->setName(udid == "DCDIRECT" ? "Door" : udid);
  d->setUserName("admin");
  d->setPassword("pw");
  d->setDeviceConType(0);
  d->setServerIP(std::string("127.0.0.1"));
  return d;
}

// The same device reached directly. The port is whatever the simulator was given at its start, so
// gSim must be running; an unknown udid gives port 0.
std::shared_ptr<Device> addressDevice(const std::string& udid) {
  auto d = cloudDevice(udid);
  d->setDeviceConType(1);
  d->setAddress("127.0.0.1");
  d->setMediaPort(static_cast<uint32_t>(gSim->tcpPort(udid)));
  return d;
}

// A controller with a view, started on a thread of its own as a channel cell does on a global
// queue; stopped and cleared at the end.
struct Live {
  explicit Live(std::shared_ptr<Device> device, int channel = 0,
                const std::function<void(DataController&)>& prepare = {})
      : device(std::move(device)) {
    dc = std::make_unique<DataController>();
    // Limits and policies have to be in place before the start thread runs, which is why they come
    // in as a function and are not set by the test afterwards.
    if (prepare) prepare(*dc);
    // The view and the queue are attached before the start, since callbacks may come as soon as it
    // runs.
    dc->setDelegate(&view);
    dc->setAudioQueue(&audioQueue);
    start(channel);
  }
  void start(int channel) {
    // Assigning to a std::thread that is still joinable ends the process, so the earlier start is
    // joined first. If that start is still blocked, this waits for it.
    if (starter.joinable()) starter.join();
    starter = std::thread([this, channel] { dc->startLive(device, channel); });
  }
  ~Live() {
    // The stop comes before the join because it is what makes a blocked start return. The second
    // stop further down covers anything the start thread set up after the first one. The delegate
    // is cleared last, once no work is left that could call the view.
    dc->stopLive();
    if (starter.joinable()) starter.join();
    dc->waitIdle();
    dc->stopLive();
    dc->setDelegate(nullptr);
    dc.reset();
  }
  // Members are destroyed in reverse order, so the controller goes before the queue and the view
  // it holds pointers to.
  std::shared_ptr<Device> device;
  View view;
  SerialQueue audioQueue{"test.audio"};
  std::unique_ptr<DataController> dc;
  std::thread starter;
};

class DataControllerE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The folder is made once per process. mkdtemp writes the final name into the array, which
    // therefore can't be a constant string. The variable must be set before the app's folders are
    // first asked for, or recordings would go elsewhere.
    static std::string home = [] {
      char dir[] = "/tmp/samblor-dchome-XXXXXX";
      return std::string(mkdtemp(dir));
    }();
    setenv("SAMBLOR_HOME", home.c_str(), 1);
    // With fixtures at hand the audio hardware is replaced by files, and the talk-back test uses
    // the tone as its microphone. Without them that test is skipped.
    if (const char* fixtures = std::getenv("SAMBLOR_FIXTURES"))
      setAudioBackend(std::make_shared<FileAudioBackend>("", std::string(fixtures) + "/tone_8k.s16"));
    gSim = new DcSim(kConfig);
  }
  static void TearDownTestSuite() {
    // The peers go first, so that the links still open see their connections close while the main
    // queue is run below.
    delete gSim;
    gSim = nullptr;
    // Let the pooled links take their closes before the process ends.
    mainQueue().runUntil([] { return false; }, 1s);
  }
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so the tests can use gSim without
    // checking it.
    ASSERT_TRUE(gSim && gSim->ready()) << "the simulated peers did not start";
    // Settings, main queue and network state are process-wide and some tests change them, so they
    // are put back before every test. Tasks for the main queue then run on the test's own thread,
    // and only while it calls runUntil.
    gSim->restoreSettings();
    mainQueue().bindToCurrentThread();
    test::goOnlineOnWifi();
  }
};

struct PathCase {
  // The device to start, whether it is reached by address or through the cloud, and the connect
  // mode it must end in.
  const char* udid;
  bool byAddress;
  int mode;
};

TEST_F(DataControllerE2E, EveryPathShowsPicturesOfTheStreamSize) {
  const PathCase cases[] = {
      {"DCADDR", true, QelClient::kAddressTCP},
      {"DCDIRECT", false, QelClient::kDirectTCP},
      {"DCSCT", false, QelClient::kSCT},
      {"DCDIST", false, QelClient::kDistribution},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.udid);
    // A new controller for each path. The old one is stopped and gone at the end of the round, so
    // no mode or picture count carries over.
    Live live(c.byAddress ? addressDevice(c.udid) : cloudDevice(c.udid));
    ASSERT_TRUE(live.view.waitPictures(5)) << "no pictures";
    EXPECT_EQ(live.dc->client().getConnectMode(), c.mode);
    EXPECT_EQ(live.view.width(), 320);
    EXPECT_EQ(live.view.height(), 240);
    // In 4:2:0 a picture has one full luma plane and two chroma planes of a quarter each: 320 *
    // 240 * 3 / 2 = 115200 bytes.
    EXPECT_EQ(live.view.pictureBytes(), 320u * 240u * 3u / 2u);
    EXPECT_TRUE(live.view.failures().empty());
    EXPECT_EQ(live.dc->frameRate(), 25);
    EXPECT_EQ(live.dc->vision(), 5);
    // The login is read from a log file written by another process, so the test waits for the line
    // and does not expect it because pictures have arrived.
    ASSERT_TRUE(gSim->waitFor(DcSim::of(c.udid, "login")));
    auto logins = gSim->select(DcSim::of(c.udid, "login"));
    ASSERT_FALSE(logins.empty());
    // The latest login is checked because DCDIRECT and others log in during several tests. Mode 1
    // belongs to live view; the record search below logs in with 3.
    EXPECT_EQ(logins.back().value("form", ""), "extended");
    EXPECT_EQ(logins.back().value("mode", 0), 1);
    EXPECT_EQ(logins.back().value("kind", -1), 2);
    EXPECT_EQ(logins.back().value("result", 0), 1);
  }
}

TEST_F(DataControllerE2E, StopEndsTheStreamAndAllowsAnotherStart) {
  Live live(cloudDevice("DCDIRECT"));
  ASSERT_TRUE(live.view.waitPictures(3));
  live.dc->stopLive();
  // The start thread has to be finished before the state is read, since a start still running
  // could change it.
  if (live.starter.joinable()) live.starter.join();
  // An id of -1 means that the controller holds no device.
  EXPECT_EQ(live.dc->deviceId(), -1);
  EXPECT_FALSE(live.dc->isStartDecode());
  EXPECT_EQ(live.dc->client().getConnectMode(), QelClient::kStopped);
  const int shown = live.view.pictures();
  std::this_thread::sleep_for(300ms);
  EXPECT_LE(live.view.pictures(), shown + 1);  // at most a picture already being handed over
  live.start(0);
  // The view keeps counting across the restart, so three new pictures means three more than the
  // count taken after the stop.
  EXPECT_TRUE(live.view.waitPictures(shown + 3));
  EXPECT_TRUE(live.view.failures().empty());
}

TEST_F(DataControllerE2E, StopDuringABlockedStartEndsIt) {
  auto device = cloudDevice("DCSILENT");  // the cloud server never answers for it
  DataController dc;
  View view;
  dc.setDelegate(&view);
  // A future is used so that the wait for the start can have a limit. It is declared after the
  // controller and the view and is destroyed before them, which keeps both alive until the start
  // has returned.
  auto started = std::async(std::launch::async, [&] { dc.startLive(device, 0); });
  // Stopping too early would test a start that had not begun. The cloud's log shows that the
  // request has arrived, so the start is now waiting for an answer that never comes.
  ASSERT_TRUE(gSim->waitFor(
      [](const nlohmann::json& e) { return e.value("udid", "") == "DCSILENT"; }, 1, 10s, "cloud"));
  dc.stopLive();
  EXPECT_EQ(started.wait_for(15s), std::future_status::ready) << "the start did not end after the stop";
  dc.waitIdle();
  EXPECT_EQ(dc.deviceId(), -1);
  EXPECT_EQ(view.pictures(), 0);
  dc.setDelegate(nullptr);
}

TEST_F(DataControllerE2E, RepeatedStartsAndStopsLeaveNothingRunning) {
  for (const char* udid : {"DCDIRECT", "DCRELAY", "DCDIST"}) {
    SCOPED_TRACE(udid);
    Live live(cloudDevice(udid));
    for (int round = 0; round < 4; ++round) {
      // The result is ignored on purpose. Depending on the path and the timing, the stop then
      // falls on a running stream or on a connection still being made, and both must end cleanly.
      live.view.waitPictures(live.view.pictures() + 1, 5s);
      live.dc->stopLive();
      if (live.starter.joinable()) live.starter.join();
      live.dc->waitIdle();
      EXPECT_EQ(live.dc->deviceId(), -1);
      EXPECT_FALSE(live.dc->isStartDecode());
      // Each round ends with a start, so after the fourth stop the stream is running again for the
      // checks below.
      live.start(0);
    }
    EXPECT_TRUE(live.view.waitPictures(live.view.pictures() + 3));
    EXPECT_TRUE(live.view.failures().empty());
  }
}

TEST_F(DataControllerE2E, TitleComesFromTheNameAndChannel) {
  Live live(cloudDevice("DCDIRECT"));
  ASSERT_TRUE(live.view.wait([](View& v) { return !v.titles_.empty(); }));
  // Channels count from 0 in the code and from 1 in the title, so channel 0 is shown as "ch01".
  EXPECT_EQ(live.view.titles().front(), "Door ch01");
}

TEST_F(DataControllerE2E, RelayedMainPathIsReplacedByTheDirectBackupAtAKeyFrame) {
  Live live(cloudDevice("DCRELAY"));
  ASSERT_TRUE(live.view.waitPictures(3));
  // Live view begins on the relayed connection while a second client tries for a direct one. The
  // flag turns true when the pictures come from the second.
  ASSERT_TRUE(live.view.wait([&](View&) { return live.dc->backconnecton(); }, 30s)) << "no switch";
  // The main connection is closed once the backup has taken over, so the two conditions are
  // awaited in this order.
  ASSERT_TRUE(live.view.wait([&](View&) { return live.dc->client().getConnectMode() == QelClient::kStopped; }));
  const int atSwitch = live.view.pictures();
  // Pictures must go on after the main client has stopped, which leaves the backup as their only
  // source.
  EXPECT_TRUE(live.view.waitPictures(atSwitch + 10)) << "the backup's frames are not shown";
  EXPECT_NE(live.dc->backendclient().getConnectMode(), QelClient::kRelay);
  EXPECT_TRUE(live.view.failures().empty());
  // Both brokers logged in to the device with the live-view login.
  EXPECT_TRUE(gSim->waitFor(DcSim::of("DCRELAY", "login"), 2));
}

TEST_F(DataControllerE2E, BackupAttemptsThatEndInRelayStopAfterFour) {
  Live live(cloudDevice("DCRELAYONLY"), 0, [](DataController& dc) {
    // Shorter waits let four failed attempts fit into the time limit. The limits are copied,
    // changed in two places and set again, so the others keep their values.
    auto l = dc.backendclient().limits();
    l.hole.addressWaitMs = 500;
    l.hole.punchWaitMs = 1000;
    dc.backendclient().setLimits(l);
  });
  ASSERT_TRUE(live.view.waitPictures(3));
  ASSERT_TRUE(live.view.wait([&](View&) { return live.dc->backConTimes() >= 4; }, 60s))
      << "backup attempts: " << live.dc->backConTimes();
  live.dc->waitIdle();
  // Reaching four does not show that the attempts have ended. The pause between two idle waits
  // gives a fifth one time to begin before the count is checked for exactly four.
  std::this_thread::sleep_for(500ms);
  live.dc->waitIdle();
  EXPECT_EQ(live.dc->backConTimes(), 4);
  EXPECT_FALSE(live.dc->backconnecton());
  // A failed backup must not touch the main connection: it is still the relay, and pictures still
  // arrive.
  EXPECT_EQ(live.dc->client().getConnectMode(), QelClient::kRelay);  // the main path plays on
  const int now = live.view.pictures();
  EXPECT_TRUE(live.view.waitPictures(now + 5));
}

TEST_F(DataControllerE2E, DynamicDnsNameIsResolvedByTheNextServiceAfterAnError) {
  auto d = cloudDevice("DCADDR");
  // Connection type 2 makes the start resolve the name first; type 0 goes through the cloud and
  // type 1 uses the address as given.
  d->setDeviceConType(2);
  d->setDdnsid(std::string("dcddns"));
  Live live(d);
  ASSERT_TRUE(live.view.waitPictures(3));
  EXPECT_EQ(live.dc->client().getConnectMode(), QelClient::kDdnsTCP);
  // The address and port found are written back to the device record, which held neither of them
  // before.
  EXPECT_EQ(d->address(), "127.0.0.1");
  EXPECT_EQ(static_cast<int>(d->mediaPort()), gSim->tcpPort("DCADDR"));
  auto asked = gSim->select([](const nlohmann::json& e) { return e.value("name", "") == "dcddns"; }, "cloud");
  // The name is asked for in this test alone, so the count is exact: one failed question and one
  // answered, with the third service left alone.
  EXPECT_EQ(asked.size(), 2u) << "the first service failed, the second answered";
}

TEST_F(DataControllerE2E, UnknownDynamicDnsNameShowsDeviceError) {
  auto d = cloudDevice("DCADDR");
  d->setDeviceConType(2);
  d->setDdnsid(std::string("nobody here"));
  Live live(d);
  ASSERT_TRUE(live.view.waitFailure(30s));
  // One text for the whole start, not one for each service that did not know the name.
  EXPECT_EQ(live.view.failures(), std::vector<std::string>{DataController::kMsgDeviceErr});
  auto asked = gSim->select([](const nlohmann::json& e) { return e.value("name", "") == "nobody here"; }, "cloud");
  EXPECT_EQ(asked.size(), 3u) << "every service is asked once";
  EXPECT_EQ(live.view.pictures(), 0);
}

TEST_F(DataControllerE2E, CloudDeviceWithoutServerIsLookedUpFirst) {
  auto d = cloudDevice("DCDIRECT");
  // An empty server address is what makes the start look the device up. The answer is stored in
  // the record, as checked below.
  d->setServerIP(std::string());
  Live live(d);
  ASSERT_TRUE(live.view.waitPictures(3));
  EXPECT_EQ(d->serverIP().value_or(""), "127.0.0.1");
  EXPECT_FALSE(gSim->select([](const nlohmann::json& e) {
                     return e.value("service", "") == "lookup" && e.value("udid", "") == "DCDIRECT";
                   }, "cloud").empty());
}

TEST_F(DataControllerE2E, CloudDeviceFoundOnTheLanSkipsTheLookUp) {
  auto d = cloudDevice("DCSCT");
  d->setServerIP(std::string());
  // Marked as found on the local network, the device is connected to directly although its server
  // is unknown.
  d->setIsInIner(true);
  d->setAddress("127.0.0.1");
  d->setMediaPort(static_cast<uint32_t>(gSim->tcpPort("DCSCT")));
  Live live(d);
  ASSERT_TRUE(live.view.waitPictures(3));
  EXPECT_EQ(live.dc->client().getConnectMode(), QelClient::kLanTCP);
  // The log covers the whole suite, so this needs a device that no other test looks up. DCSCT is
  // otherwise started with its server given.
  EXPECT_TRUE(gSim->select([](const nlohmann::json& e) {
                    return e.value("service", "") == "lookup" && e.value("udid", "") == "DCSCT";
                  }, "cloud").empty());
}

struct RefusalCase {
  // The device that refuses with a fixed login result, and the text expected for that result.
  // Result 4 gives the general login failure.
  const char* udid;
  const char* key;
};

TEST_F(DataControllerE2E, LoginRefusalsShowTheirText) {
  const RefusalCase cases[] = {
      {"DCREF2", DataController::kLoginError},
      {"DCREF5", DataController::kOverMaxUser},
      {"DCREF24", DataController::kNoVideo},
      {"DCREF4", DataController::kLoginFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.udid);
    Live live(addressDevice(c.udid));
    ASSERT_TRUE(live.view.waitFailure());
    // The text can reach the view before the controller has finished stopping, so the id is read
    // after the work has ended.
    live.dc->waitIdle();
    // No text lookup is installed here, so the view gets the key itself. Exactly one text also
    // shows that a refusal is not tried again.
    EXPECT_EQ(live.view.failures(), std::vector<std::string>{c.key});
    EXPECT_EQ(live.dc->deviceId(), -1) << "a refused login stops the controller";
    EXPECT_EQ(live.view.pictures(), 0);
  }
}

TEST_F(DataControllerE2E, TextsGoThroughTheStringTable) {
  // The lookup belongs to the class and not to one controller. The inner block ends the live view
  // before the lookup is removed, so no text is fetched while it changes.
  DataController::setTextLookup([](const std::string& key) { return "<" + key + ">"; });
  {
    Live live(addressDevice("DCREF5"));
    ASSERT_TRUE(live.view.waitFailure());
    EXPECT_EQ(live.view.failures().front(), "<ERROR_OVERMAXUSER>");
  }
  DataController::setTextLookup(nullptr);
}

TEST_F(DataControllerE2E, OldProtocolDeviceIsRestartedOnceWithTheShortLogin) {
  Live live(cloudDevice("DCOLD"));
  ASSERT_TRUE(live.view.waitPictures(3));
  // The start begins with the extended login. The device answers with version 3, and the
  // controller starts once more with the short login that this version understands.
  EXPECT_EQ(live.dc->vision(), 3);
  EXPECT_EQ(live.dc->currentvision(), 3);
  ASSERT_TRUE(gSim->waitFor(DcSim::of("DCOLD", "login"), 2));
  auto logins = gSim->select(DcSim::of("DCOLD", "login"));
  // Exactly two logins: a restart that did not remember the version would go on logging in. The
  // count needs DCOLD to be used by no other test.
  ASSERT_EQ(logins.size(), 2u);
  EXPECT_EQ(logins[0].value("form", ""), "extended");
  EXPECT_EQ(logins[1].value("form", ""), "short");
  EXPECT_EQ(logins[1].value("channel", -1), 0);
  EXPECT_TRUE(live.view.failures().empty());
  // PTZ on the old protocol carries the channel itself.
  live.dc->ptzControl(9);
  ASSERT_TRUE(gSim->waitFor(DcSim::of("DCOLD", "ptz")));
  EXPECT_EQ(gSim->select(DcSim::of("DCOLD", "ptz")).back().value("channel", -1), 0);
}

TEST_F(DataControllerE2E, OldProtocolRefusalAfterTheRestartIsShown) {
  Live live(cloudDevice("DCOLDBAD"));
  ASSERT_TRUE(live.view.waitFailure());
  live.dc->waitIdle();
  // The extended attempt only leads to the restart and shows nothing. The refusal of the short
  // login is the one the user sees.
  EXPECT_EQ(live.view.failures(), std::vector<std::string>{DataController::kLoginError});
  EXPECT_TRUE(gSim->waitFor(DcSim::of("DCOLDBAD", "login"), 2));
  auto logins = gSim->select(DcSim::of("DCOLDBAD", "login"));
  // The refusal ends the attempts, so no third login follows.
  ASSERT_EQ(logins.size(), 2u);
  EXPECT_EQ(logins[1].value("form", ""), "short");
}

TEST_F(DataControllerE2E, OfflineDeviceShowsDeviceOff) {
  Live live(cloudDevice("DCOFF"));
  ASSERT_TRUE(live.view.waitFailure(30s));
  // The cloud reports this device as offline, and that is shown as its own text, different from
  // the general device error.
  EXPECT_EQ(live.view.failures().front(), DataController::kMsgDvOff);
}

TEST_F(DataControllerE2E, NoNetworkRestartsFiveTimesThenShowsNoNet) {
  NETStatusObj::sharedInstance().reset();  // no network: every start fails with 1003
  // Short pauses between the restarts: the count is what matters here.
  Live live(cloudDevice("DCDIRECT"), 0, [](DataController& dc) { dc.setRestartPolicy({1ms, 10ms, 5, 0.5}); });
  ASSERT_TRUE(live.view.waitFailure(30s));
  live.dc->waitIdle();
  // The failed starts in between stay silent and one text is shown when the controller gives up.
  // The restart count is then back at 0, so a later start has its full number of tries.
  EXPECT_EQ(live.view.failures(), std::vector<std::string>{DataController::kMsgNoNet});
  EXPECT_EQ(live.dc->recontimes(), 0);
  NETStatusObj::sharedInstance().setIsHaveNet(true);
}

TEST_F(DataControllerE2E, IndexGapsDropFramesUntilTheNextKeyFrame) {
  Live live(cloudDevice("DCGAP"));
  ASSERT_TRUE(live.view.waitPictures(30, 30s));
  // The device skips an index every seven frames. The frames that follow a gap depend on one that
  // never came, so they are dropped until a key frame. Thirty pictures still arrive, which shows
  // that decoding recovers each time.
  EXPECT_GT(live.dc->droppedFrames(), 0u);
  EXPECT_TRUE(live.view.failures().empty());
}

TEST_F(DataControllerE2E, AudioFramesReachThePlaybackController) {
  Live live(cloudDevice("DCDIRECT"));
  ASSERT_TRUE(live.view.waitPictures(2));
  // Audio can be started only once the controller knows that the device sends it, and that may be
  // later than the first pictures.
  ASSERT_TRUE(live.view.wait([&](View&) { return live.dc->isDeviceHasAudio(); }));
  ASSERT_TRUE(live.dc->startAudio());
  auto audio = live.dc->audioController();
  ASSERT_TRUE(audio);
  // A packet moves from the waiting lists into playback, so one look could miss it in any single
  // place. Any of these states proves that audio has arrived.
  ASSERT_TRUE(live.view.wait([&](View&) {
    auto s = audio->playbackState();
    return s.firstPacket || s.list1 + s.list2 > 0 || s.playingFirstBuffer;
  }, 10s));
  live.dc->stopAudio();
  EXPECT_FALSE(live.dc->isStartAudio());
}

TEST_F(DataControllerE2E, TalkBackSendsTheMicrophoneToTheDevice) {
  if (!std::getenv("SAMBLOR_FIXTURES")) GTEST_SKIP() << "no fixtures";
  Live live(cloudDevice("DCTALK"));
  ASSERT_TRUE(live.view.waitPictures(2));
  // This only asks the device. Capture begins when it accepts, and the view is told so with true.
  live.dc->startTalk();
  ASSERT_TRUE(live.view.wait([](View& v) { return !v.talk_.empty(); }));
  EXPECT_EQ(live.view.talk(), std::vector<bool>{true});
  // Several packets are awaited, because one alone would not show that capture keeps running.
  ASSERT_TRUE(gSim->waitFor(DcSim::of("DCTALK", "talk_audio"), 3)) << "the device got no talk audio";
  live.dc->stopTalk();
  // Start and stop of talking are the same event type in the device's log, with action 1 and
  // action 2.
  ASSERT_TRUE(gSim->waitFor([](const nlohmann::json& e) {
    return e.value("udid", "") == "DCTALK" && e.value("type", "") == "talk" && e.value("action", 0) == 2;
  }));
  auto talks = gSim->select(DcSim::of("DCTALK", "talk"));
  EXPECT_EQ(talks.front().value("action", 0), 1);
  // A late acceptance after the stop starts no capture.
  auto talk = live.dc->talkController();
  TLV_V_TalkResponse yes;
  yes.result = 1;
  // Calls the handler directly to imitate an acceptance that was on its way when the user stopped.
  // It must be ignored: the microphone stays off and the view hears nothing more, so its list
  // still has one entry.
  live.dc->deviceDidReceiveTalkResp(nullptr, yes, DataController::kMainTag);
  EXPECT_FALSE(live.dc->isStartTalk());
  EXPECT_EQ(live.view.talk().size(), 1u);
}

TEST_F(DataControllerE2E, PtzCommandsReachTheDevice) {
  Live live(cloudDevice("DCDIRECT"));
  ASSERT_TRUE(live.view.waitPictures(2));
  live.dc->ptzControl(9);
  // The second command passes through the main queue, so the wait has to run that queue. A plain
  // waitFor would not let it be sent.
  live.dc->ptzControl(6, 3);  // queued to the main queue
  ASSERT_TRUE(mainQueue().runUntil([] { return gSim->select(DcSim::of("DCDIRECT", "ptz")).size() >= 2; }, 20s));
  auto ptz = gSim->select(DcSim::of("DCDIRECT", "ptz"));
  ASSERT_GE(ptz.size(), 2u);
  // Taken from the end of the list, so commands from an earlier run in the same log would do no
  // harm.
  const auto& up = ptz[ptz.size() - 2];
  // The current protocol counts channels from 1 in this command: channel 0 arrives as 1. The old
  // protocol above sends 0.
  EXPECT_EQ(up.value("channel", -1), 1);
  EXPECT_EQ(up.value("command", -1), 9);
  EXPECT_EQ(up["args"], nlohmann::json::array({0, 0, 4, 0}));
  EXPECT_TRUE(up["problems"].empty());
  const auto& zoom = ptz.back();
  EXPECT_EQ(zoom.value("command", -1), 6);
  // The 3 passed to ptzControl arrives as the last of the four values.
  EXPECT_EQ(zoom["args"], nlohmann::json::array({4, 0, 0, 3}));

  // Back-to-back commands are spaced by a deadline on the main queue, never by a pause on it; they
  // arrive in order.
  live.dc->ptzControl(11, 1);
  live.dc->ptzControl(12, 1);
  // The queue has not run since the two calls, so the later command must still be waiting with its
  // time set.
  EXPECT_TRUE(mainQueue().nextDeadline().has_value());
  ASSERT_TRUE(mainQueue().runUntil([] { return gSim->select(DcSim::of("DCDIRECT", "ptz")).size() >= 4; }, 20s));
  ptz = gSim->select(DcSim::of("DCDIRECT", "ptz"));
  EXPECT_EQ(ptz[ptz.size() - 2].value("command", -1), 11);
  EXPECT_EQ(ptz.back().value("command", -1), 12);
}

TEST_F(DataControllerE2E, StreamTypeSwitchChangesTheStream) {
  Live live(cloudDevice("DCDIRECT"));
  ASSERT_TRUE(live.view.waitPictures(2));
  // Stream type 2 is described under "types" in the configuration with a 640x480 video, so the
  // switch can be seen in the picture size.
  live.dc->setStreamType(2);
  ASSERT_TRUE(gSim->waitFor(DcSim::of("DCDIRECT", "stream_type")));
  auto e = gSim->select(DcSim::of("DCDIRECT", "stream_type")).back();
  EXPECT_EQ(e.value("stream_type", 0), 2);
  EXPECT_EQ(e.value("channel", -1), 0);
  // The answer alone is not enough. The decoder has to take up the new stream without a restart,
  // and pictures of the old size may still come first.
  EXPECT_TRUE(live.view.wait([](View& v) { return v.width_ == 640 && v.height_ == 480; }, 20s))
      << "pictures stay " << live.view.width() << "x" << live.view.height();
}

// The remote record list's side.
class RecordList : public queryRecordDelegate {
 public:
  // Keeps a reference to the caller's pointer, so that pointer must live as long as the list.
  explicit RecordList(DataController*& dc) : dc_(dc) {}
  void queryRemoteRecorddidConnect(const std::string&, int) override {
    // Called before the lock is taken, because it may lead to callbacks that need the same lock.
    // From here the order is: connected, request, search sent, count received, then the files one
    // by one.
    dc_->queryRemoteRequest();
    std::lock_guard lock(m);
    connected = true;
  }
  void queryRemoteRecord() override {
    TLV_V_SearchFileRequest req;
    // The search covers 1 May 2024 from midnight to 23:00, which takes in the configured recording
    // at 08:30.
    req.channelMask = 1;
    req.startTime.m_year = 2024;
    req.startTime.m_month = 5;
    req.startTime.m_day = 1;
    req.endTime.m_year = 2024;
    req.endTime.m_month = 5;
    req.endTime.m_day = 1;
    req.endTime.m_hour = 23;
    req.searchType = 0xFF;
    dc_->sendRemoteFileSearchRequest(&req);
  }
  void deviceDidReceiveSearchResp(Device*, const TLV_V_SearchFileResponse& resp, int) override {
    std::lock_guard lock(m);
    // The count and the flag change under one lock, so a reader that sees "answered" also sees the
    // right count.
    count = resp.count;
    answered = true;
  }
  void deviceDidReceiveFileInfo(Device*, const TLV_V_FileInfo& info, int) override {
    std::lock_guard lock(m);
    files.push_back(info);
  }
  DataController*& dc_;
  std::mutex m;
  bool connected = false, answered = false;
  // Remains -1 until the answer comes, so "no answer" differs from "nothing found".
  int count = -1;
  std::vector<TLV_V_FileInfo> files;
};

TEST_F(DataControllerE2E, RecordSearchThenPlaybackToItsEnd) {
  TLV_V_FileInfo found;
  {
    auto device = cloudDevice("DCREC");
    DataController dc;
    DataController* self = &dc;
    RecordList list(self);
    dc.setQueryRecordDelegate(&list);
    std::thread start([&] { dc.startLive(device, 0); });
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < end) {
      {
        std::lock_guard lock(list.m);
        // The files follow the count in messages of their own, so both must be complete. The size
        // is cast because the count is signed.
        if (list.answered && static_cast<int>(list.files.size()) >= list.count) break;
      }
      // The sleep is outside the locked block, otherwise the callbacks could not add files in the
      // meantime.
      std::this_thread::sleep_for(20ms);
    }
    // Stop, join and idle wait come in this order so that no callback is left when the delegate is
    // cleared, and the list can then go out of scope.
    dc.stopLive();
    start.join();
    dc.waitIdle();
    dc.setQueryRecordDelegate(nullptr);
    std::lock_guard lock(list.m);
    ASSERT_TRUE(list.connected);
    ASSERT_TRUE(list.answered);
    ASSERT_EQ(list.count, 1);
    ASSERT_EQ(list.files.size(), 1u);
    // Copied, because the playback below needs the file after the list and the controller of the
    // search are gone.
    found = list.files.front();
    ASSERT_TRUE(gSim->waitFor(DcSim::of("DCREC", "login")));
    auto logins = gSim->select(DcSim::of("DCREC", "login"));
    EXPECT_EQ(logins.back().value("mode", 0), 3);
    EXPECT_EQ(logins.back().value("kind", -1), 0);
  }
  // Playback of the file found: pictures, then the end of the recording.
  auto device = cloudDevice("DCREC");
  DataController dc;
  View view;
  dc.setDelegate(&view);
  // The name is a fixed array that may be filled without a closing zero, so its length is limited
  // to the array.
  std::string name(found.fileName, strnlen(found.fileName, sizeof found.fileName));
  // The file and its start time must be set before the start, since they make it a playback and
  // not a live view.
  dc.setTimeAndName(found.startTime, name);
  dc.setChannelConnectMode(1);
  std::thread start([&] { dc.startLive(device, 0); });
  EXPECT_TRUE(view.waitPictures(5));
  // The end of the recording comes through the same callback as errors. Waiting for a "failure" is
  // therefore the normal way to see that playback is done, and its text tells the two apart.
  ASSERT_TRUE(view.waitFailure(30s));
  dc.waitIdle();
  start.join();
  dc.stopLive();
  dc.waitIdle();
  EXPECT_EQ(view.failures(), std::vector<std::string>{DataController::kRecordEnd});
  dc.setDelegate(nullptr);
  ASSERT_TRUE(gSim->waitFor(DcSim::of("DCREC", "play_record")));
  auto plays = gSim->select(DcSim::of("DCREC", "play_record"));
  EXPECT_EQ(plays.back().value("file", ""), name);
}

// Gives the status from the shell, where 0 means that the command ran and succeeded.
int run(const std::string& command) { return std::system(command.c_str()); }

TEST_F(DataControllerE2E, RecordingOfTheLiveStreamIsAValidMp4) {
  Live live(cloudDevice("DCDIRECT"));
  live.dc->startRecord();  // before the first frame: no recorder yet, nothing happens
  EXPECT_FALSE(live.dc->isRecording());
  ASSERT_TRUE(live.view.waitPictures(3));
  live.dc->startRecord();
  ASSERT_TRUE(live.dc->isRecording());
  const std::string file = live.dc->recordingFile();
  const int at = live.view.pictures();
  // At 25 frames a second, forty more pictures are about 1.6 seconds of video.
  ASSERT_TRUE(live.view.waitPictures(at + 40));
  live.dc->stopRecord();
  EXPECT_FALSE(live.dc->isRecording());
  ASSERT_TRUE(std::filesystem::exists(file)) << file;
  EXPECT_NE(file.find("/Data/Records/"), std::string::npos);
  EXPECT_EQ(run("ffprobe -v error -show_streams '" + file + "' > /dev/null"), 0);
  // ffprobe reads the structure and ffmpeg decodes every frame. ffmpeg may report damaged frames
  // and still return 0, so its messages go to a file that must stay empty.
  EXPECT_EQ(run("ffmpeg -nostdin -v error -i '" + file + "' -f null - 2> '" + file + ".err'"), 0);
  std::ifstream err(file + ".err");
  std::string text((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(text.empty()) << text;
  // Its size is the stream's.
  FILE* p = popen(("ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0 '" + file +
                   "'").c_str(), "r");
  char line[64] = {};
  ASSERT_TRUE(p && fgets(line, sizeof line, p));
  pclose(p);
  // The line ends with a line break, so only the seven characters of "320,240" are compared.
  EXPECT_EQ(std::string(line).substr(0, 7), "320,240");
}

// The track header's size (16.16 fixed point), read from the file's own bytes.
std::pair<uint32_t, uint32_t> trackSize(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t at = bytes.find("tkhd");
  // Needs the four letters and 84 bytes behind them, the payload of a version 0 track header. The
  // width begins at byte 76 of it and the height at byte 80. A short or missing box gives {0, 0},
  // which matches no expected size.
  if (at == std::string::npos || at + 4 + 84 > bytes.size()) return {0, 0};
  auto be32 = [&](size_t p) {
    // char may be signed, so each byte becomes unsigned before it is widened. Otherwise 0xE0 would
    // fill the upper bits with ones.
    return (uint32_t(uint8_t(bytes[p])) << 24) | (uint32_t(uint8_t(bytes[p + 1])) << 16) |
           (uint32_t(uint8_t(bytes[p + 2])) << 8) | uint32_t(uint8_t(bytes[p + 3]));
  };
  // The upper 16 bits are the whole pixels: 350 is stored as 0x015E0000.
  return {be32(at + 4 + 76) >> 16, be32(at + 4 + 80) >> 16};
}

// A device that never answers with its stream format: the recording still has the stream's
// size, and two recordings made one after the other (in one second, maybe) are two files.
TEST_F(DataControllerE2E, RecordingWithoutAStreamFormatHasTheStreamsSize) {
  Live live(cloudDevice("DCNOFMT"));
  ASSERT_TRUE(live.view.waitPictures(3));
  // Zero shows that no stream format was received. The recording's size then has to come from the
  // video itself.
  EXPECT_EQ(live.dc->videoWidth(), 0);
  ASSERT_EQ(live.dc->startRecord(), 0);
  const std::string first = live.dc->recordingFile();
  ASSERT_TRUE(live.view.waitPictures(live.view.pictures() + 20));
  live.dc->stopRecord();
  // Files named after this second and the next are already there: they are kept.
  const std::string folder = FileManager::sharedInstance().getRecordPath("NoFormat", 1, true);
  std::vector<std::string> taken;
  const std::time_t now = std::time(nullptr);
  // The clock may move on before the next recording starts, so the names for two seconds are
  // occupied.
  for (std::time_t t : {now, now + 1}) {
    std::tm local{};
    localtime_r(&t, &local);
    taken.push_back(folder + TQUtility::stringWithTime(local) + ".mp4");
    // The first recording may already have one of these names. It is left as it is, and the later
    // check skips it.
    if (!std::filesystem::exists(taken.back())) std::ofstream(taken.back()) << "kept";
  }
  // The start must succeed under another name, neither failing nor writing over a file that is
  // there.
  ASSERT_EQ(live.dc->startRecord(), 0);
  const std::string second = live.dc->recordingFile();
  ASSERT_TRUE(live.view.waitPictures(live.view.pictures() + 20));
  live.dc->stopRecord();
  EXPECT_NE(first, second);
  for (const std::string& file : taken)
    if (file != first) {
      std::ifstream in(file);
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      EXPECT_EQ(text, "kept") << file;
    }
  for (const std::string& file : {first, second}) {
    SCOPED_TRACE(file);
    ASSERT_TRUE(std::filesystem::exists(file));
    // H.264 codes blocks of 16 by 16, so this picture is stored as 352x208 and cropped. The track
    // has to carry the cropped size.
    EXPECT_EQ(trackSize(file), std::make_pair(350u, 202u));
    EXPECT_EQ(run("ffmpeg -nostdin -v error -i '" + file + "' -f null - 2> '" + file + ".err'"), 0);
    std::ifstream err(file + ".err");
    std::string text((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(text.empty()) << text;
  }
}

// ---- LAN search and poll: broadcast and multicast only inside the test namespace.

class Finder : public lanSearchDelegate, public AllSearchDelegate {
 public:
  void newDeviceDidFoundInLan(std::shared_ptr<Device> device, uint16_t type) override {
    std::lock_guard lock(m);
    found.push_back({device->udid(), type});
    // The records are kept as well as their ids, so the test can check that they are not the same
    // objects as those in the device list.
    records.push_back(device);
  }
  std::vector<std::shared_ptr<Device>> records;
  void AllSearchdidEnd() override { ends++; }
  std::mutex m;
  std::vector<std::pair<std::string, int>> found;
  std::atomic<int> ends{0};
};

TEST_F(DataControllerE2E, LanSearchReportsEveryAnsweringDevice) {
  if (!std::getenv("SAMBLOR_NETNS")) GTEST_SKIP() << "LAN search only inside the test network namespace";
  auto known = cloudDevice("DCDIRECT");
  // The list is shared by the process, so the entry has to be taken out again before the test
  // ends.
  TQDeviceManager::sharedInstance().devices().push_back(known);
  DataController dc;
  Finder finder;
  dc.setLanSearchDelegate(&finder);
  std::atomic<bool> done{false};
  // The search blocks while it waits for answers. It has a thread of its own so that this one can
  // run the main queue, where the known record is updated.
  std::thread search([&] {
    dc.localSearch();
    done = true;
  });
  // The list's record is updated on the main queue, after the answer.
  mainQueue().runUntil([&] { return done.load() && known->isInIner(); }, 15s);
  search.join();
  dc.setLanSearchDelegate(nullptr);
  auto& list = TQDeviceManager::sharedInstance().devices();
  list.erase(std::remove(list.begin(), list.end(), known), list.end());
  std::set<std::string> ids;
  {
    // Devices may answer more than once, so the ids go into a set before they are checked.
    std::lock_guard lock(finder.m);
    for (auto& [id, type] : finder.found) {
      ids.insert(id);
      EXPECT_EQ(type, 0);
    }
  }
  EXPECT_TRUE(ids.count("DCDIRECT"));
  EXPECT_TRUE(ids.count("DCADDR"));
  // The search reports records of its own; the list's record changes on the main queue only.
  {
    std::lock_guard lock(finder.m);
    for (const auto& r : finder.records) {
      EXPECT_NE(r, known);
      if (r->udid() == "DCDIRECT") {
        // The reported record is a separate object but takes its name from the known device, so
        // the user sees a familiar name.
        EXPECT_EQ(r->name(), known->name());
        EXPECT_TRUE(r->isInIner());
      }
    }
  }
  EXPECT_TRUE(known->isInIner());
  EXPECT_TRUE(known->isOnLine());
  EXPECT_EQ(known->address(), "127.0.0.1");
  EXPECT_EQ(static_cast<int>(known->mediaPort()), gSim->tcpPort("DCDIRECT"));
}

TEST_F(DataControllerE2E, OnlinePollAsksTheCloudForDevicesNotOnTheLan) {
  if (!std::getenv("SAMBLOR_NETNS")) GTEST_SKIP() << "the poll's LAN search runs only inside the test namespace";
  auto remote = cloudDevice("DCNOLAN");  // does not answer LAN probes
  auto near = cloudDevice("DCADDR");
  auto& list = TQDeviceManager::sharedInstance().devices();
  list.push_back(remote);
  list.push_back(near);
  {
    DataController dc;
    Finder finder;
    dc.setAllSearchDelegate(&finder);
    // The poll first looks on the local network and then asks the cloud about the devices that did
    // not answer there, which here is one.
    dc.searchAllDevice();
    // Ended once by the answer of the one cloud question, once 3 s after the loop.
    EXPECT_TRUE(mainQueue().runUntil([&] { return finder.ends.load() >= 2; }, 30s));
    dc.setAllSearchDelegate(nullptr);
    // Runs tasks that are still queued while the controller and the finder exist, since both go
    // away at the end of this block.
    mainQueue().runUntil([] { return false; }, 100ms);
  }
  list.erase(std::remove(list.begin(), list.end(), remote), list.end());
  list.erase(std::remove(list.begin(), list.end(), near), list.end());
  EXPECT_TRUE(near->isInIner());
  EXPECT_FALSE(remote->isInIner());
  // Online and local are separate facts: the cloud knows this device, but the LAN search did not
  // find it.
  EXPECT_TRUE(remote->isOnLine());
  // The address from the cloud is kept in query fields of its own, apart from the address used for
  // local devices.
  EXPECT_EQ(remote->queryAddress().value_or(""), "127.0.0.1");
  EXPECT_EQ(static_cast<int>(remote->queryMediaPort()), gSim->tcpPort("DCNOLAN"));
  // The next start takes the path the poll learned.
  Live live(remote);
  ASSERT_TRUE(live.view.waitPictures(3));
  EXPECT_EQ(live.dc->client().getConnectMode(), QelClient::kDirectTCP);
}

}  // namespace
}  // namespace samblor
