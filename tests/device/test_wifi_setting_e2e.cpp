// The Wi-Fi setting engine against a simulated camera on the LAN of the test namespace: a
// reconnect report after the request was sent sends nothing more, and heartbeats follow on the
// same link.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/utilities/NETStatusObj.h"
#include "device/DcSim.h"
#include "device/controller/SettingControl.h"

using namespace samblor;

namespace {
struct Recorder : SettingDelegate {
  std::mutex m;
  std::vector<std::string> calls;
  void wifididConfig(bool ok) override {
    std::lock_guard l(m);
    calls.push_back(ok ? "yes" : "no");
  }
  void wifiSettingDidFail(SettingFailure f) override {
    std::lock_guard l(m);
    calls.push_back(settingFailureKey(f));
  }
};
}  // namespace

TEST(WifiSettingE2E, AReconnectReportDoesNotSendTheRequestAgain) {
  test::DcSim sim(R"({"devices": [{"udid": "CAMSIL", "faults": {"wifi_silent": true}}]})");
  ASSERT_TRUE(sim.ready());
  NETStatusObj::sharedInstance().reset();
  NETStatusObj::sharedInstance().setIsWIFI(true);
  auto s = std::make_shared<SettingControl>();
  s->setAnswerTime(std::chrono::seconds(60));  // the camera keeps silent; the test ends it
  s->setGid("CAMSIL");
  s->setSsid("Home");
  s->setPwd("secret");
  Recorder r;
  s->setDelegate(&r);
  std::thread search([s] { s->LanSearchAndConnect(); });
  ASSERT_TRUE(sim.waitFor(test::DcSim::of("CAMSIL", "wifi")));
  // The client reports the link as connected once more (a reopened path).
  s->qelClientDidConnect("CAMSIL", "again");
  // A heartbeat after it: anything sent before it on the link is logged before it.
  s->heartBeat();
  ASSERT_TRUE(sim.waitFor(test::DcSim::of("CAMSIL", "heartbeat")));
  EXPECT_EQ(sim.select(test::DcSim::of("CAMSIL", "wifi")).size(), 1u);
  EXPECT_EQ(sim.select(test::DcSim::of("CAMSIL", "heartbeat"))[0].value("length", 0), 4);
  s->close();
  search.join();
  s->setDelegate(nullptr);
  EXPECT_TRUE(r.calls.empty());  // closed by the user: nothing to report
  EXPECT_FALSE(NETStatusObj::sharedInstance().isHaveNet());
  NETStatusObj::sharedInstance().reset();
}
