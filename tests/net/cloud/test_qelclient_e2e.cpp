// The cloud client end to end against the simulated cloud and devices: every path mode, the
// fail-over between them, and the answers and silences of the cloud server.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "CloudSim.h"
#include "base/utilities/NETStatusObj.h"
#include "device/Device.h"
#include "device/OWSPMessageBuilder.h"
#include "device/OWSPMessageParser.h"
#include "net/cloud/QelClient.h"
#include "net/sct/SCT.h"
#include "platform/SerialQueue.h"

using namespace samblor;
using samblor::test::CloudSim;

namespace {

// The script for the simulator. Each device id stands for one way the cloud or the device behaves,
// so the tests can choose a behaviour by id and count requests per id. An id must be spelled alike
// under "devices" and "paths", and a test that logs in must give its Owner the same password.
const char* kConfig = R"({
  "devices": [
    {"udid": "E2EDIRECT", "password": "pw-direct", "stream": {"video": "h264_320x240_3byte.h264", "fps": 25}},
    {"udid": "E2ERELAY", "password": "pw-relay", "stream": {"video": "h264_320x240_3byte.h264", "fps": 25}},
    {"udid": "E2ESCT", "password": "pw-sct", "stream": {"video": "h264_320x240_3byte.h264", "fps": 25}},
    {"udid": "E2EPUNCH", "password": "pw-punch", "stream": {"video": "h264_320x240_3byte.h264", "fps": 25}},
    {"udid": "E2EREVERSE", "password": "pw-rev", "stream": {"video": "h264_320x240_3byte.h264", "fps": 25}},
    {"udid": "E2EINNER", "password": "pw-inner", "stream": {"video": "h264_320x240_3byte.h264", "fps": 25}},
    {"udid": "E2EHOLEFAIL", "password": "pw-fail", "stream": {"video": "h264_320x240_3byte.h264", "fps": 25}},
    {"udid": "E2EBACKUP", "password": "pw-backup", "stream": {"video": "h264_320x240_3byte.h264", "fps": 25}},
    {"udid": "E2EDIST", "password": "pw-dist", "stream": {"video": "h264_320x240_3byte.h264", "fps": 25}},
    {"udid": "E2EOFF", "password": "pw-off"},
    {"udid": "E2EUNKNOWN", "password": "pw-unk"},
    {"udid": "E2EEXT", "password": "pw-ext", "stream": {"video": "h264_320x240_3byte.h264", "fps": 25}},
    {"udid": "E2ESPLIT", "password": "pw-split", "stream": {"video": "h264_320x240_3byte.h264", "fps": 25}},
    {"udid": "E2ESILENT", "password": "pw-silent"},
    {"udid": "E2ECLOSE", "password": "pw-close"},
    {"udid": "E2EBADADDR", "password": "pw-bad"},
    {"udid": "E2EDROP", "password": "pw-drop", "stream": {"video": "h264_320x240_3byte.h264", "fps": 25}},
    {"udid": "E2ESCTDROP", "password": "pw-sctdrop", "stream": {"video": "h264_320x240_3byte.h264", "fps": 25},
     "faults": {"close_after_frames": 10}}
  ],
  "cloud": {"paths": {
    "E2EDIRECT": "direct",
    "E2ERELAY": "relay",
    "E2ESCT": "sct",
    "E2EPUNCH": {"mode": "punch", "hole": "punch"},
    "E2EREVERSE": {"mode": "punch", "hole": "reverse"},
    "E2EINNER": {"mode": "punch", "hole": "inner"},
    "E2EHOLEFAIL": {"mode": "punch", "hole": "fail", "udt": "relay"},
    "E2EBACKUP": {"mode": "punch", "hole": "fail"},
    "E2EDIST": {"mode": "distribution", "chunk": 700},
    "E2EOFF": "offline",
    "E2EUNKNOWN": "unknown",
    "E2EEXT": {"mode": "direct", "fault": "extended_first"},
    "E2ESPLIT": {"mode": "direct", "fault": "split"},
    "E2ESILENT": {"mode": "direct", "fault": "silent"},
    "E2ECLOSE": {"mode": "direct", "fault": "close"},
    "E2EBADADDR": {"mode": "direct", "fault": "badaddr"},
    "E2EDROP": {"mode": "relay", "relay_drop_after": 30000},
    "E2ESCTDROP": {"mode": "sct", "udt": "relay"}
  }},
  "web": {}, "accounts": []
})";

// One simulator serves the whole suite. Its request counts therefore carry over from test to test,
// which is why some tests take a count before they act.
CloudSim* gSim = nullptr;

// The owner side: logs every report, logs in on connect and parses the stream into frames.
class Owner : public QelClientDelegate, public DeviceClientDelegate {
 public:
  // Registers itself with the client as both owner and delegate. It keeps a reference, so the
  // client must be declared first and outlive it. The tag 10 set here is the one that arriving
  // video frames are checked against.
  Owner(QelClient& client, const std::string& password, bool distribution = false)
      : client_(client), distribution_(distribution) {
    device_.setUserName("admin");
    device_.setPassword(password);
    client_.setClient(this);
    client_.setTag(10);
    client_.setDeviceConnectionTag(10);
    client_.setQelClientdelegate(this);
  }
  // The client outlives its Owner in these tests, so both pointers are taken back before they
  // would dangle.
  ~Owner() override {
    client_.setQelClientdelegate(nullptr);
    client_.setClient(nullptr);
  }

  void qelClientDidConnect(const std::string& deviceId, const std::string& timestr) override {
    EXPECT_EQ(timestr, client_.timestr());
    // The login goes out before the entry is logged, so a test that sees "connect" knows the login
    // was already handed over. A distribution stream is read without a login.
    if (!distribution_) client_.sendMessage(OWSPMessageBuilder().buildLoginRequestExtend(device_, 0, 1, 2));
    note("connect " + deviceId + " mode " + std::to_string(client_.getConnectMode()));
  }
  void qelClientDidDisConnect(const std::string&, const Error& error) override {
    note("disconnect " + error.domain + " " + std::to_string(error.code));
  }
  void qelClientDidstopparse(const std::string&) override {
    // Stored before note() takes and releases the mutex, so a thread that has seen "stopparse" in
    // the log also sees the id.
    stopparseThread_ = std::this_thread::get_id();
    parser_.stopParse();
    note("stopparse");
  }
  void qelClientShouldRecon(const std::string&, const std::string& udid) override { note("recon " + udid); }
  void qelClientDidRecDataLength(int length, const std::string&, const std::string&) override {
    // The length is announced ahead of the data it belongs to, and the next callback compares the
    // two. The starting value of -1 makes data without an announcement fail that check.
    announced_ = length;
  }
  void qelClientDidRecData(const std::vector<uint8_t>& data, const std::string&, const std::string&) override {
    EXPECT_EQ(static_cast<size_t>(announced_), data.size());
    {
      std::lock_guard<std::mutex> lock(mutex_);
      bytes_ += data.size();
    }
    if (!distribution_) {
      // Called without `mutex_`, because the parser reports logins and frames back to this object,
      // and those callbacks lock it themselves.
      parser_.parseMessage(data, &device_, &client_);
      return;
    }
    // Distribution: each chunk has a 4-byte header (u16 counter, u16 body length).
    chunks_.insert(chunks_.end(), data.begin(), data.end());
    // Reads may cut chunks anywhere, so bytes are collected and only whole chunks are parsed. A
    // header whose last two bytes are 03 00 announces 3 bytes of body, and `at` then moves on by
    // 7.
    size_t at = 0;
    while (chunks_.size() - at >= 4) {
      const size_t body = chunks_[at + 2] | (chunks_[at + 3] << 8);
      // The body is not complete yet. The chunk stays in the buffer, header included, until more
      // data arrives.
      if (chunks_.size() - at < 4 + body) break;
      parser_.parseMessage(chunks_.data() + at + 4, body, &device_, &client_);
      at += 4 + body;
    }
    // Drops the parsed chunks in one go and keeps the unfinished tail at the front for the next
    // call.
    chunks_.erase(chunks_.begin(), chunks_.begin() + static_cast<std::ptrdiff_t>(at));
  }
  void qelClientDidQueryStatus(const std::string& udid, bool online) override {
    note(std::string("status ") + udid + (online ? " online" : " offline"));
  }
  void deviceDidLogin(Device*, int) override { note("login"); }
  void deviceDidReceiveVideoFrame(Device*, std::shared_ptr<const MediaFrame> frame, int tag) override {
    EXPECT_EQ(tag, 10);
    std::lock_guard<std::mutex> lock(mutex_);
    ++frames_;
    // A null frame still counts as a frame, but cannot count as a key frame.
    if (frame && frame->keyFrame()) ++keyFrames_;
    changed_.notify_all();
  }

  // The condition runs with `mutex_` held, so it may use the fields and hasLocked() but not has(),
  // log() or frames(), which lock again.
  bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(40)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit, done);
  }
  bool waitLog(const std::string& prefix, std::chrono::milliseconds limit = std::chrono::seconds(40)) {
    return waitFor([&] { return hasLocked(prefix); }, limit);
  }
  bool has(const std::string& prefix) {
    std::lock_guard<std::mutex> lock(mutex_);
    return hasLocked(prefix);
  }
  bool waitFrames(int n) {
    return waitFor([&] { return frames_ >= n; });
  }
  // Returns a copy, so a test can print or measure it while other threads go on logging.
  std::vector<std::string> log() {
    std::lock_guard<std::mutex> lock(mutex_);
    return log_;
  }
  std::thread::id stopparseThread() {
    std::lock_guard<std::mutex> lock(mutex_);
    return stopparseThread_;
  }
  int frames() {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
  }

 private:
  // Takes the lock itself and so must not be called with `mutex_` held. waitFor sleeps until a
  // note or a frame wakes it.
  void note(const std::string& s) {
    std::lock_guard<std::mutex> lock(mutex_);
    log_.push_back(s);
    changed_.notify_all();
  }
  // The caller holds `mutex_`. Only the start of an entry is compared, so looking for "connect"
  // does not find "disconnect NETErr 1003".
  bool hasLocked(const std::string& prefix) const {
    for (const auto& l : log_)
      if (l.rfind(prefix, 0) == 0) return true;
    return false;
  }

  QelClient& client_;
  bool distribution_;
  Device device_;
  OWSPMessageParser parser_;  // the connection's delivering thread only
  std::vector<uint8_t> chunks_;
  int announced_ = -1;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> log_;
  std::thread::id stopparseThread_;
  size_t bytes_ = 0;
  int frames_ = 0;
  int keyFrames_ = 0;
};

// Short waits and few attempts, so that the tests in which something stays silent or fails end in
// seconds. Tests that need other values start from these and change single fields.
QelClient::Limits shortLimits() {
  QelClient::Limits l;
  l.connectTimeoutMs = 1000;
  l.connectAttempts = 2;
  l.recvTimeoutMs = 1500;
  l.hole.addressWaitMs = 500;
  l.hole.punchWaitMs = 1000;
  return l;
}

// Runs a blocking start on a thread of its own, as the device controller does on a global queue.
class Starter {
 public:
  explicit Starter(std::function<void()> start) : thread_(std::move(start)) {}
  // Joining here means that the end of the enclosing block waits for the blocking start to return.
  // Checks after the block see the client's final state, and the locals the start refers to are
  // still alive while it runs.
  ~Starter() { thread_.join(); }

 private:
  std::thread thread_;
};

class QelClientE2E : public ::testing::Test {
 protected:
  // The simulator is created once for the suite. Whether it really came up is checked in SetUp,
  // where a fatal failure keeps the test body from running.
  static void SetUpTestSuite() { gSim = new CloudSim(kConfig); }
  static void TearDownTestSuite() {
    delete gSim;
    gSim = nullptr;
    // The SCT layer's threads end before the process's statics go.
    SCTCleanup();
  }
  void SetUp() override {
    ASSERT_TRUE(gSim && gSim->ready()) << "the simulated cloud did not start";
    // The settings are shared by the whole process, and UnreachableCloudServerGivesNetErr changes
    // the server port in them.
    gSim->restoreSettings();
    NETStatusObj::sharedInstance().reset();
    NETStatusObj::sharedInstance().setIsHaveNet(true);
  }
  void TearDown() override { NETStatusObj::sharedInstance().reset(); }
};

// `distribution` makes the Owner unpack chunks and skip the login.
struct PathCase {
  const char* udid;
  const char* password;
  int mode;  // the mode the client ends in
  bool distribution;
};

// Runs a fresh client through each mode until five frames have been decoded, then checks the mode
// it ended in, the reports it made and that stopping ends the delivery.
TEST_F(QelClientE2E, EveryPathModeCarriesTheStream) {
  const PathCase cases[] = {
      {"E2EDIRECT", "pw-direct", QelClient::kDirectTCP, false},
      {"E2ERELAY", "pw-relay", QelClient::kRelay, false},
      {"E2ESCT", "pw-sct", QelClient::kSCT, false},
      {"E2EPUNCH", "pw-punch", QelClient::kHoleOuter, false},
      {"E2EREVERSE", "pw-rev", QelClient::kHoleOuter, false},
      {"E2EINNER", "pw-inner", QelClient::kHoleInner, false},
      {"E2EDIST", "pw-dist", QelClient::kDistribution, true},
      // The 0xA01E ahead of the answer, and an answer cut in two reads: both still answered.
      {"E2EEXT", "pw-ext", QelClient::kDirectTCP, false},
      {"E2ESPLIT", "pw-split", QelClient::kDirectTCP, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.udid);
    QelClient client;
    client.setLimits(shortLimits());
    Owner owner(client, c.password, c.distribution);
    {
      // startConnect blocks, so it gets its own thread while this one waits for frames.
      Starter start([&] { client.startConnect(c.udid, false, std::nullopt, 0); });
      EXPECT_TRUE(owner.waitFrames(5)) << ::testing::PrintToString(owner.log());
    }
    EXPECT_EQ(client.getConnectMode(), c.mode);
    EXPECT_TRUE(owner.has(std::string("status ") + c.udid + " online"));
    // The Owner sends no login in distribution mode, so there is no login report to expect.
    if (!c.distribution) {
      EXPECT_TRUE(owner.has("login"));
    }
    EXPECT_FALSE(owner.has("disconnect"));
    if (c.mode == QelClient::kHoleOuter) {
      EXPECT_GT(client.getDeviceConFD(), 0);  // the punched socket under the SCT connection
      // The direct path was punched, so the client must not have asked the cloud for a relay as
      // well.
      EXPECT_EQ(gSim->count(CloudSim::request(0xA013, c.udid)), 0u);
    }
    client.stopConnect();
    EXPECT_EQ(client.getConnectMode(), QelClient::kStopped);
    EXPECT_FALSE(client.hasConnection());
    const int frames = owner.frames();
    // At 25 frames per second a frame comes every 40 ms, so 200 ms would bring about five more if
    // the stopped client were still delivering.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(owner.frames(), frames) << "a stopped client still delivers";
  }
  // The forward run sent punches of its own; the reverse run of the reverse kind did not.
  EXPECT_GE(gSim->count(CloudSim::request(0x3001, "E2EREVERSE", "udp")), 2u);
}

// Both answers end the start without a connection, but they are told differently: offline goes to
// the delegate as an error, while unknown shows an alert and leaves the delegate without a connect
// or disconnect.
TEST_F(QelClientE2E, OfflineAndUnknownAnswers) {
  {
    QelClient client;
    client.setLimits(shortLimits());
    Owner owner(client, "pw-off");
    client.startConnect("E2EOFF", false, std::nullopt, 0);
    EXPECT_TRUE(owner.has("status E2EOFF offline"));
    EXPECT_TRUE(owner.has("disconnect DeviceOffline 1000"));
    EXPECT_FALSE(client.hasConnection());
  }
  {
    // The alert is presented through the main queue. This thread has to own that queue and run it,
    // or the presenter would not be called.
    mainQueue().bindToCurrentThread();
    std::atomic<int> alerts{0};
    std::string title, message;
    // The presenter is static and captures local variables by reference, so it is cleared again
    // before this block ends.
    QelClient::setUpdateAlertPresenter([&](const std::string& t, const std::string& m) {
      title = t;
      message = m;
      ++alerts;
    });
    QelClient client;
    client.setLimits(shortLimits());
    Owner owner(client, "pw-unk");
    client.startConnect("E2EUNKNOWN", false, std::nullopt, 0);
    EXPECT_TRUE(mainQueue().runUntil([&] { return alerts == 1; }, std::chrono::seconds(10)));
    EXPECT_EQ(title, "UPDATEAVILIBALE");
    EXPECT_EQ(message, "UPDATEWARING");
    EXPECT_FALSE(client.hasConnection());
    EXPECT_FALSE(owner.has("disconnect"));
    EXPECT_FALSE(owner.has("connect"));
    QelClient::setUpdateAlertPresenter(nullptr);
  }
}

// There are two gates. With no network at all the start itself fails; with WiFi but no internet
// the start goes ahead and the cloud query fails. Both give the owner the same error.
TEST_F(QelClientE2E, NoNetworkGivesNetErr) {
  NETStatusObj::sharedInstance().reset();
  QelClient client;
  client.setLimits(shortLimits());
  Owner owner(client, "pw-direct");
  client.startConnect("E2EDIRECT", false, std::nullopt, 0);
  EXPECT_TRUE(owner.has("disconnect NETErr 1003"));
  client.stopConnect();
  // A LAN without internet: the start passes the gate, the cloud query does not.
  NETStatusObj::sharedInstance().setIsWIFI(true);
  QelClient lan;
  lan.setLimits(shortLimits());
  Owner second(lan, "pw-direct");
  // Other tests ask for this device too, so only the difference counts. An unchanged number shows
  // that no query reached the cloud.
  const size_t asked = gSim->count(CloudSim::request(0xA017, "E2EDIRECT"));
  lan.startConnect("E2EDIRECT", false, std::nullopt, 0);
  EXPECT_TRUE(second.has("disconnect NETErr 1003"));
  EXPECT_EQ(gSim->count(CloudSim::request(0xA017, "E2EDIRECT")), asked);
}

// The password does not match the configured ones, and need not: none of these starts gets as far
// as a login.
TEST_F(QelClientE2E, SilentClosedOrUnusableCloudAnswersAreReported) {
  // No answer in time, a closed link, an answer without a usable address: the owner is told.
  for (const char* udid : {"E2ESILENT", "E2ECLOSE", "E2EBADADDR"}) {
    SCOPED_TRACE(udid);
    QelClient client;
    client.setLimits(shortLimits());
    Owner owner(client, "pw");
    client.startConnect(udid, false, std::nullopt, 0);
    // Shows that the question did reach the cloud, so the error that follows comes from the bad or
    // absent answer and not from a failed connect.
    EXPECT_TRUE(gSim->waitFor(CloudSim::request(0xA017, udid)));
    EXPECT_TRUE(owner.waitLog("disconnect NETErr 1003")) << ::testing::PrintToString(owner.log());
    EXPECT_FALSE(client.hasConnection());
    EXPECT_FALSE(owner.has("connect"));
    // The error must be the one and only report: no status, no connect and no second disconnect.
    EXPECT_EQ(owner.log().size(), 1u) << ::testing::PrintToString(owner.log());
  }
}

TEST_F(QelClientE2E, UnansweredRelayRoundsPauseAndEndWithAReport) {
  QelClient client;
  QelClient::Limits l = shortLimits();
  // Short reads and pauses of a few milliseconds let all the rounds run out quickly.
  l.recvTimeoutMs = 100;
  l.relayExtraReads = 0;
  l.relayRounds = {std::chrono::milliseconds(10), std::chrono::milliseconds(20), 2, 0.5};
  client.setLimits(l);
  Owner owner(client, "pw-silent");
  const size_t before = gSim->count(CloudSim::request(0xA013, "E2ESILENT"));
  // Enters at the relay request directly, without a start or a failed connection before it. The
  // call blocks through its rounds, so the error is in the log when it returns.
  client.setupUDTFailedConn("E2ESILENT");
  EXPECT_TRUE(owner.has("disconnect NETErr 1003")) << ::testing::PrintToString(owner.log());
  // The first round and one more per pause, then no more.
  EXPECT_TRUE(gSim->waitFor(CloudSim::request(0xA013, "E2ESILENT"), before + 3));
  // Three requests in all: the first round and two more after pauses. The exact comparison would
  // catch a round too many.
  EXPECT_EQ(gSim->count(CloudSim::request(0xA013, "E2ESILENT")), before + 3);
}

// Both the primary and the secondary host are tried on the dead port before the owner is told, so
// the client is left pointing at the secondary one.
TEST_F(QelClientE2E, UnreachableCloudServerGivesNetErr) {
  // A port nothing listens on: every attempt is refused, on both hosts.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  socklen_t len = sizeof sa;
  getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  const int port = ntohs(sa.sin_port);
  // Closing the socket frees the port the kernel had picked, so a connect to it is refused at once
  // instead of running into a time-out.
  close(fd);
  Settings::shared().mergeText("{\"cloudServerPort\": " + std::to_string(port) + "}");
  QelClient client;
  client.setLimits(shortLimits());
  Owner owner(client, "pw");
  client.startConnect("E2EDIRECT", false, std::nullopt, 0);
  EXPECT_TRUE(owner.has("disconnect NETErr 1003"));
  EXPECT_EQ(client.qsHost(), QelClient::secondaryHost());
}

// Walks the fail-over in order: punching forward, punching in reverse, then a single relay
// request. The owner is told to stop parsing on the way, but gets no disconnect, since the stream
// does arrive in the end.
TEST_F(QelClientE2E, FailedHolePunchingFallsBackToRelay) {
  QelClient client;
  client.setLimits(shortLimits());
  Owner owner(client, "pw-fail");
  {
    Starter start([&] { client.startConnect("E2EHOLEFAIL", false, std::nullopt, 0); });
    EXPECT_TRUE(owner.waitFrames(5)) << ::testing::PrintToString(owner.log());
  }
  EXPECT_EQ(client.getConnectMode(), QelClient::kRelay);
  EXPECT_TRUE(owner.has("stopparse"));
  EXPECT_EQ(gSim->count(CloudSim::request(0xA013, "E2EHOLEFAIL")), 1u);
  // Forward, then reverse punching before the relay.
  EXPECT_GE(gSim->count(CloudSim::request(0x3001, "E2EHOLEFAIL", "udp")), 2u);
  EXPECT_FALSE(owner.has("disconnect"));
  client.stopConnect();
}

// The device's punching fails, as in the fall-back test, but this client carries the tag 100. It
// reports a connect in mode 1 without holding a connection, and leaves the relay unrequested.
TEST_F(QelClientE2E, BackupClientHearsModeOneInsteadOfARelayRequest) {
  QelClient client;
  client.setLimits(shortLimits());
  Owner owner(client, "pw-backup");
  // Has to come after the Owner is built, because its constructor sets both tags to 10.
  client.setDeviceConnectionTag(100);
  client.setTag(100);
  {
    Starter start([&] { client.startConnect("E2EBACKUP", false, std::nullopt, 0); });
    EXPECT_TRUE(owner.waitLog("connect E2EBACKUP mode 1")) << ::testing::PrintToString(owner.log());
  }
  EXPECT_FALSE(client.hasConnection());
  EXPECT_EQ(gSim->count(CloudSim::request(0xA013, "E2EBACKUP")), 0u);
  client.stopConnect();
}

// The simulator cuts the relay link in mid-stream. With the login already done, the owner is asked
// to reconnect through "recon" and gets no disconnect error, and the client has let go of the dead
// connection.
TEST_F(QelClientE2E, DroppedRelayAsksToReconnect) {
  QelClient client;
  client.setLimits(shortLimits());
  Owner owner(client, "pw-drop");
  {
    Starter start([&] { client.startConnect("E2EDROP", false, std::nullopt, 0); });
    EXPECT_TRUE(owner.waitLog("recon E2EDROP")) << ::testing::PrintToString(owner.log());
  }
  EXPECT_TRUE(owner.has("login"));
  EXPECT_FALSE(owner.has("disconnect"));
  EXPECT_FALSE(client.hasConnection());
  client.stopConnect();
}

// The device closes its SCT connection after ten frames while this thread keeps sending. The
// client must move to the relay by itself, and do that work on another thread.
TEST_F(QelClientE2E, FailedSctConnectionGoesToRelayOffTheSendersThread) {
  QelClient client;
  client.setLimits(shortLimits());
  Owner owner(client, "pw-sctdrop");
  {
    Starter start([&] { client.startConnect("E2ESCTDROP", false, std::nullopt, 0); });
    EXPECT_TRUE(owner.waitLog("login")) << ::testing::PrintToString(owner.log());
  }
  // Keep sending from this thread while the device goes away: sends return at once, and the
  // relay request runs elsewhere.
  const auto heartbeat = OWSPMessageBuilder::buildHeartbeatRequest();
  // Sends a heartbeat every 50 ms until the first relay request reaches the cloud, for at most 400
  // rounds or about 20 s.
  for (int i = 0; i < 400 && gSim->count(CloudSim::request(0xA013, "E2ESCTDROP")) == 0; ++i) {
    client.sendMessage(heartbeat);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(gSim->waitFor(CloudSim::request(0xA013, "E2ESCTDROP")));
  EXPECT_TRUE(owner.waitLog("connect E2ESCTDROP mode 1")) << ::testing::PrintToString(owner.log());
  // The owner was told to stop parsing from a thread other than this sending one, so the fail-over
  // did not run inside sendMessage.
  EXPECT_NE(owner.stopparseThread(), std::this_thread::get_id());
  client.stopConnect();
}

TEST_F(QelClientE2E, StopEndsAnUnansweredRelayRequest) {
  // A relay request whose reads only time out repeats until the client stops.
  QelClient client;
  QelClient::Limits l = shortLimits();
  l.recvTimeoutMs = 200;
  l.relayExtraReads = 1;
  client.setLimits(l);
  Owner owner(client, "pw-silent");
  client.setDeviceConnectionTag(10);
  const size_t before = gSim->count(CloudSim::request(0xA013, "E2ESILENT"));
  // The relay request blocks while it repeats, so it needs a thread of its own for this one to be
  // able to stop it.
  std::thread relay([&] { client.setupUDTFailedConn("E2ESILENT"); });
  // A second request proves that the client is repeating, so the stop below arrives in the middle
  // of the loop and not before it.
  EXPECT_TRUE(gSim->waitFor(CloudSim::request(0xA013, "E2ESILENT"), before + 2));
  client.stopConnect();
  // Returns only if stopConnect really ended the loop; otherwise the test would stay here until
  // the rounds ran out.
  relay.join();
  // A stop by the owner is not a failure, so no error is reported for the request it cut short.
  EXPECT_FALSE(owner.has("disconnect"));
}

}  // namespace
