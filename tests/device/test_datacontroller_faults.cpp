// The device controller against peers written in the test, for the faults of its connection
// handling: a failing backup path leaves the main stream alone, a relay drop that races a stop
// restarts nothing, relay drops restart after pauses and then give up, an unanswered login ends
// the start, a poll pass asks no server it does not know and counts each pass on its own, and
// the controller's end cuts a blocking look-up short.

#include <poll.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/utilities/NETStatusObj.h"
#include "device/Device.h"
#include "device/TQDeviceManager.h"
#include "device/controller/DataController.h"
#include "net/cloud/GLConManager.h"
#include "platform/Clock.h"
#include "platform/SerialQueue.h"
#include "platform/Settings.h"
#include "support/LiveSetup.h"
#include "support/Loopback.h"

namespace samblor {
namespace {

using test::Listener;
using namespace std::chrono_literals;

// Made while the manual clock is current: the object's own queues (its pauses and time limits)
// run on virtual time, while the connections it opens later keep the system clock, so no queue
// of theirs is torn down while the test moves virtual time.
template <class T>
std::unique_ptr<T> onClock(ManualClock& clock) {
  ScopedClock scoped(clock);
  return std::make_unique<T>();
}

class View : public renderDelegate {
 public:
  void renderFailed(const std::string& text) override {
    std::lock_guard lock(m_);
    failures_.push_back(text);
    cv_.notify_all();
  }
  bool waitFailure(std::chrono::milliseconds limit = 20s) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, limit, [&] { return !failures_.empty(); });
  }
  std::vector<std::string> failures() {
    std::lock_guard lock(m_);
    return failures_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::string> failures_;
};

class Ends : public AllSearchDelegate {
 public:
  void AllSearchdidEnd() override { ++ends; }
  std::atomic<int> ends{0};
};

uint16_t refusedPort() {
  Listener gone;
  return gone.port;
}

bool pending(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, ms) > 0;
}

// An address device on a port: 127.0.0.1.
std::shared_ptr<Device> addressDevice(const std::string& udid, uint16_t port) {
  static int next = 7000;
  auto d = std::make_shared<Device>();
  d->setDeviceId(++next);
  d->setUdid(udid);
  d->setName(udid);
  d->setUserName("admin");
  d->setPassword("pw");
  d->setDeviceConType(1);
  d->setAddress("127.0.0.1");
  d->setMediaPort(port);
  return d;
}

class DataControllerFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process-wide queues take the clock of their first use: the system one, not a test's.
    (void)globalQueue();
    (void)mainQueue();
    mainQueue().bindToCurrentThread();
    test::goOnlineOnWifi();
  }
  void TearDown() override { NETStatusObj::sharedInstance().reset(); }
};

TEST_F(DataControllerFaults, BackupPathFailuresLeaveTheMainStream) {
  struct Case {
    const char* name;
    bool backup;
    int code;
    const char* shown;  // nullptr: nothing shown
  };
  const Case cases[] = {
      {"backup: no network", true, 1003, nullptr},
      {"backup: no reopen", true, 1005, nullptr},
      {"backup: device offline", true, 1000, nullptr},
      {"main: no reopen", false, 1005, DataController::kMsgNetErr},
      {"main: device offline", false, 1000, DataController::kMsgDvOff},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ManualClock clock;  // the main path's reopen pauses never end here
    View view;
    auto dcOwned = onClock<DataController>(clock);
    DataController& dc = *dcOwned;
    dc.setDelegate(&view);
    auto device = addressDevice("FAULTBACKUP", refusedPort());
    dc.startLive(device, 0);
    const std::string timestr = c.backup ? dc.backendclient().timestr() : dc.client().timestr();
    dc.qelClientDidDisConnect(timestr, Error("Err", c.code));
    dc.waitIdle();
    if (c.shown) {
      ASSERT_TRUE(view.waitFailure());
      EXPECT_EQ(view.failures(), std::vector<std::string>{c.shown});
    } else {
      EXPECT_TRUE(view.failures().empty());
      EXPECT_EQ(dc.deviceId(), device->deviceId()) << "the main view was stopped";
      EXPECT_NE(dc.client().getConnectMode(), QelClient::kStopped);
    }
    dc.stopLive();
    dc.setDelegate(nullptr);
  }
}

TEST_F(DataControllerFaults, BackupLoginRefusalStopsOnlyTheBackup) {
  struct Case {
    int tag;
    bool stopsView;
  };
  for (const Case c : {Case{DataController::kBackupTag, false}, Case{DataController::kMainTag, true}}) {
    SCOPED_TRACE(c.tag);
    ManualClock clock;
    View view;
    auto dcOwned = onClock<DataController>(clock);
    DataController& dc = *dcOwned;
    dc.setDelegate(&view);
    auto device = addressDevice("FAULTLOGIN", refusedPort());
    dc.startLive(device, 0);
    dc.deviceFailedLogin(device.get(), Error("LoginErr", 2004), c.tag);
    dc.waitIdle();
    EXPECT_EQ(dc.deviceId() == -1, c.stopsView);
    EXPECT_EQ(view.failures().size(), c.stopsView ? 1u : 0u);
    dc.stopLive();
    dc.setDelegate(nullptr);
  }
}

TEST_F(DataControllerFaults, BackupVersionInfoLeavesTheMainLogin) {
  // An old-protocol answer on the backup path does not restart the main view with the short login.
  ManualClock clock;
  auto dcOwned = onClock<DataController>(clock);
  DataController& dc = *dcOwned;
  auto device = addressDevice("FAULTVERSION", refusedPort());
  dc.startLive(device, 0);
  TLV_V_VersionInfo old;
  old.versionMajor = 3;
  dc.deviceDidReceiveVersionInfo(device.get(), old, DataController::kBackupTag);
  dc.waitIdle();
  EXPECT_EQ(dc.vision(), 5);
  EXPECT_EQ(dc.deviceId(), device->deviceId());
  dc.deviceDidReceiveVersionInfo(device.get(), old, DataController::kMainTag);
  dc.waitIdle();
  EXPECT_EQ(dc.vision(), 3) << "the main path's own answer still restarts it";
  dc.stopLive();
}

TEST_F(DataControllerFaults, RelayDropRacingAStopRestartsNothing) {
  ManualClock clock;
  auto dcOwned = onClock<DataController>(clock);
  DataController& dc = *dcOwned;
  auto device = addressDevice("FAULTRACE", refusedPort());
  dc.startLive(device, 0);
  dc.stopLive();
  // The drop of the stopped path arrives after the stop's session change.
  dc.qelClientShouldRecon(dc.client().timestr(), device->udid());
  dc.qelClientDidDisConnect(dc.client().timestr(), Error("NETErr", 1003));
  dc.waitIdle();
  clock.advance(10min);  // past any restart pause
  dc.waitIdle();
  EXPECT_EQ(dc.deviceId(), -1);
  EXPECT_EQ(dc.client().getConnectMode(), QelClient::kStopped);
}

TEST_F(DataControllerFaults, RelayDropsRestartAfterPausesAndThenGiveUp) {
  ManualClock clock;
  View view;
  auto dcOwned = onClock<DataController>(clock);
  DataController& dc = *dcOwned;
  dc.setDelegate(&view);
  dc.setRestartPolicy({1s, 4s, 2, 0.5});
  auto device = addressDevice("FAULTRECON", refusedPort());
  dc.startLive(device, 0);
  device->setQueryAddress(std::string("10.0.0.9"));
  for (int drop = 0; drop < 2; ++drop) {
    dc.qelClientShouldRecon(dc.client().timestr(), device->udid());
    EXPECT_FALSE(device->queryAddress().has_value()) << "the dropped path is not taken again";
    dc.waitIdle();
    EXPECT_TRUE(view.failures().empty());
    clock.advance(4s);  // the pause ends: the view restarts
  }
  dc.qelClientShouldRecon(dc.client().timestr(), device->udid());
  ASSERT_TRUE(view.waitFailure());
  EXPECT_EQ(view.failures(), std::vector<std::string>{DataController::kMsgNetErr});
  dc.waitIdle();
  EXPECT_EQ(dc.deviceId(), -1);
  dc.setDelegate(nullptr);
}

TEST_F(DataControllerFaults, UnansweredLoginEndsTheStart) {
  ManualClock clock;
  Listener device;  // accepts, reads the login and never answers
  View view;
  auto dcOwned = onClock<DataController>(clock);
  DataController& dc = *dcOwned;
  dc.setDelegate(&view);
  auto d = addressDevice("FAULTMUTE", device.port);
  std::thread start([&] { dc.startLive(d, 0); });
  ASSERT_TRUE(pending(device.fd, 20000));
  const int peer = device.acceptOne();
  ASSERT_GE(peer, 0);
  ASSERT_TRUE(pending(peer, 20000)) << "no login sent";
  char buffer[512];
  EXPECT_GT(read(peer, buffer, sizeof buffer), 0);
  start.join();
  clock.advance(DataController::kLoginTimeout);
  ASSERT_TRUE(view.waitFailure());
  EXPECT_EQ(view.failures(), std::vector<std::string>{DataController::kLoginFailed});
  dc.waitIdle();
  EXPECT_EQ(dc.deviceId(), -1);
  close(peer);
  dc.setDelegate(nullptr);
}

class PollPass : public DataControllerFaults {
 protected:
  void SetUp() override {
    DataControllerFaults::SetUp();
    if (!std::getenv("SAMBLOR_NETNS")) GTEST_SKIP() << "the poll's LAN search runs only inside the test namespace";
    // The look-up service: its key, and a port that refuses unless a test says otherwise.
    lookupAt(refusedPort());
  }
  void TearDown() override {
    auto& list = TQDeviceManager::sharedInstance().devices();
    for (auto& d : added_) list.erase(std::remove(list.begin(), list.end(), d), list.end());
    DataControllerFaults::TearDown();
  }
  static void lookupAt(uint16_t port) {
    Settings::shared().mergeText(R"({"lookupHost": "127.0.0.1", "lookupKey": "abcdefg-0123456789abcd", "lookupPort": )" +
                                 std::to_string(port) + "}");
  }
  std::shared_ptr<Device> addCloudDevice(const std::string& udid, const std::string& serverIP) {
    auto d = std::make_shared<Device>();
    d->setDeviceId(8000 + static_cast<int>(added_.size()));
    d->setUdid(udid);
    d->setDeviceConType(0);
    d->setServerIP(serverIP);
    TQDeviceManager::sharedInstance().devices().push_back(d);
    added_.push_back(d);
    return d;
  }
  std::vector<std::shared_ptr<Device>> added_;
};

std::vector<uint8_t> onlineAnswer(const std::string& udid) {
  std::vector<uint8_t> m(84, 0);
  m[0] = 0x02;
  m[1] = 0xA0;
  m[2] = 80;
  std::copy(udid.begin(), udid.end(), m.begin() + 12);
  const std::string address = "127.0.0.1";
  std::copy(address.begin(), address.end(), m.begin() + 44);
  m[80] = 0x10;
  return m;
}

TEST_F(PollPass, NoQuestionGoesToAnUnknownServer) {
  // The look-up finds no server for the device: nothing is asked, and the pass ends on its timer.
  addCloudDevice("FAULTNOSERVER", "");
  Ends ends;
  {
    DataController dc;
    dc.setAllSearchDelegate(&ends);
    dc.searchAllDevice();
    EXPECT_TRUE(mainQueue().runUntil([&] { return ends.ends >= 1; }, 40s));
    dc.setAllSearchDelegate(nullptr);
  }
  EXPECT_EQ(GLConManager::sharedInstance().getConServerWithserverIP(""), nullptr);
}

TEST_F(PollPass, EachPassCountsItsOwnQuestions) {
  Listener cloud;  // takes the questions and never answers
  Settings::shared().mergeText(R"({"cloudServerPort": )" + std::to_string(cloud.port) + "}");
  addCloudDevice("FAULTCOUNT", "127.0.0.1");
  Ends ends;
  DataController dc;
  dc.setAllSearchDelegate(&ends);
  // The cloud clients' own links land here too: every connection is read, only questions come.
  std::vector<int> peers;
  size_t asked = 0;
  auto readQuestions = [&](size_t bytes) {
    return mainQueue().runUntil([&] {
      while (pending(cloud.fd, 0)) peers.push_back(cloud.acceptOne());
      char buffer[256];
      for (int peer : peers) {
        while (peer >= 0 && pending(peer, 0)) {
          const ssize_t n = read(peer, buffer, sizeof buffer);
          if (n <= 0) break;
          asked += static_cast<size_t>(n);
        }
      }
      return asked >= bytes;
    }, 40s);
  };
  // The first pass's question goes unanswered: the pass ends on its timer.
  dc.searchAllDevice();
  ASSERT_TRUE(readQuestions(36));
  ASSERT_TRUE(mainQueue().runUntil([&] { return ends.ends >= 1; }, 40s));
  // The second pass asks again; its one answer ends it at once, whatever the first left.
  dc.searchAllDevice();
  ASSERT_TRUE(readQuestions(72));
  dc.handleStatusAnswerBytes("127.0.0.1", cloud.port, onlineAnswer("FAULTCOUNT"));
  EXPECT_EQ(ends.ends, 2);
  EXPECT_TRUE(added_[0]->isOnLine());
  // And its timer once more.
  EXPECT_TRUE(mainQueue().runUntil([&] { return ends.ends >= 3; }, 40s));
  dc.setAllSearchDelegate(nullptr);
  for (int peer : peers)
    if (peer >= 0) close(peer);
}

TEST_F(PollPass, TheControllersEndCutsABlockingLookUpShort) {
  Listener lookup(64);  // accepts and never answers: every look-up waits its full receive time
  lookupAt(lookup.port);
  for (int i = 0; i < 10; ++i) addCloudDevice("FAULTSLOW" + std::to_string(i), "");
  auto dc = std::make_unique<DataController>();
  dc->searchAllDevice();
  // The pass is inside its first look-up.
  ASSERT_TRUE(mainQueue().runUntil([&] { return pending(lookup.fd, 0); }, 40s));
  std::atomic<bool> gone{false};
  std::thread end([&] {
    dc.reset();
    gone = true;
  });
  // Ten look-ups of 8 s each would take far longer than this bound.
  EXPECT_TRUE(mainQueue().runUntil([&] { return gone.load(); }, 40s));
  end.join();
}

}  // namespace
}  // namespace samblor
