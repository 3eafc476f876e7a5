// The access-point Wi-Fi wizard against simulated cameras on the LAN of the test namespace,
// driving the real screens: the camera is found, the configuration goes over SCT (the camera's
// log holds the very bytes), each answer the camera can give (or not give) is reported and the
// spinner stops, and an accepted camera comes online through the simulated cloud.
#include <QLineEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QtTest>
#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

#include "base/utilities/NETStatusObj.h"
#include "base/utilities/WiFiSSID.h"
#include "device/DcSim.h"
#include "device/TQDeviceManager.h"
#include "net/cloud/QelClient.h"
#include "platform/WifiInfo.h"
#include "ui/kit/Localization.h"
#include "ui/kit/MainQueueBridge.h"
#include "ui/kit/ProgressOverlay.h"
#include "ui/kit/UIAlertView.h"
#include "ui/kit/UINavigationController.h"
#include "ui/manage/Step1Controller.h"
#include "ui/manage/Step2Controller.h"

using namespace samblor;

namespace {

// One camera for each behaviour, so that a test picks its case by udid alone. A result of 0 is
// expected to count as a failure, while 48 is expected to be accepted. NOSUCHCAM, used further
// down, is left out on purpose of the search tests: nothing answers to it.
const char* kConfig = R"({
  "devices": [
    {"udid": "CAMOK", "online_after_wifi": "direct"},
    {"udid": "CAMBAD", "faults": {"wifi_result": 0}},
    {"udid": "CAM48", "faults": {"wifi_result": 48}},
    {"udid": "CAMSIL", "faults": {"wifi_silent": true}},
    {"udid": "CAMDROP", "faults": {"wifi_drop": true}},
    {"udid": "CAMAWAY", "lan": false},
    {"udid": "CAMNOSCT", "sct_port": null}
  ],
  "cloud": {"paths": {"CAMOK": "offline", "CAMBAD": "offline", "CAMDROP": "offline"}}
})";

// The request as the camera must receive it, packed here field by field.
std::string expectedRequestHex(const std::string& ssid, const std::string& pwd) {
  // The request has 116 bytes: 12 here, three texts of 32 and a tail of 8. The 0x70 is 112, the
  // total less the first four bytes, and the 0x68 is 104, the texts plus the tail; both change if
  // a field is resized.
  std::vector<uint8_t> p = {0x00, 0x00, 0x00, 0x70, 0x01, 0x00, 0x00, 0x00, 0xB3, 0x01, 0x68, 0x00};
  auto text = [&](const std::string& t) {
    // Pads with zeros up to 32 bytes and cuts anything longer, so a text of exactly 32 has no
    // terminator.
    for (size_t i = 0; i < 32; ++i) p.push_back(i < t.size() ? static_cast<uint8_t>(t[i]) : 0);
  };
  text(ssid);
  text(ssid);
  text(pwd);
  for (uint8_t b : {3, 0, 0, 0, 1, 0, 0, 0}) p.push_back(b);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (uint8_t b : p) {
    // High half first and in lower case, so 0xB3 gives "b3"; the log is compared as a string,
    // which makes the case matter.
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

// Asks the cloud whether a device is online, as the app's status look-up does.
class StatusProbe : public QelClientDelegate {
 public:
  // The phone is back on its home network for the question.
  std::optional<bool> ask(const std::string& udid) {
    NETStatusObj::sharedInstance().setIsHaveNet(true);
    // Clears the flag on every way out of ask(). It sets false rather than the earlier value, so
    // use the probe only where the test expects no internet.
    struct Off {
      ~Off() { NETStatusObj::sharedInstance().setIsHaveNet(false); }
    } off;
    QelClient client;
    client.setQelClientdelegate(this);
    // -1 means no answer so far, 0 offline and 1 online.
    answer_ = -1;
    // The look-up runs on a thread of its own, but the join makes ask() wait for it, which also
    // keeps the captured references valid.
    std::thread t([&] { client.setupOpenConn(udid); });
    t.join();
    // The client is stopped and detached from this delegate before the answer is read and before
    // it goes out of scope.
    client.stopConnect();
    client.setQelClientdelegate(nullptr);
    // Silence stays distinct from "offline", so a look-up that got no answer cannot pass as the
    // expected false.
    if (answer_ < 0) return std::nullopt;
    return answer_ == 1;
  }
  void qelClientDidConnect(const std::string&, const std::string&) override {}
  void qelClientDidDisConnect(const std::string&, const Error&) override {}
  void qelClientDidstopparse(const std::string&) override {}
  void qelClientShouldRecon(const std::string&, const std::string&) override {}
  void qelClientDidRecDataLength(int, const std::string&, const std::string&) override {}
  void qelClientDidRecData(const std::vector<uint8_t>&, const std::string&, const std::string&) override {}
  void qelClientDidQueryStatus(const std::string&, bool online) override { answer_ = online ? 1 : 0; }

 private:
  // Atomic because the callback may arrive on another thread than the one reading it.
  std::atomic<int> answer_{-1};
};

}  // namespace

// Plays a user with a phone through both wizard screens while simulated cameras answer on the
// network. A fake Wi-Fi source decides which network the phone seems to be on, runWizard switches
// it between the two steps, and the outcome is read from the spinner, the text, the alerts and the
// simulator's log. The simulator lives for the whole run, so log counts grow from test to test,
// while the network flags and the list of opened devices start afresh each time.
class WifiWizardE2E : public QObject {
  Q_OBJECT

  std::unique_ptr<test::DcSim> sim_;
  std::unique_ptr<MainQueueBridge> bridge_;
  std::shared_ptr<FakeWifiInfo> wifi_;
  // The udids for which step 2 asked for the add screen, in order; empty means that it did not
  // open.
  std::vector<std::string> added_;

  struct Run {
    std::unique_ptr<UINavigationController> nav;
    std::unique_ptr<Step1Controller> step1;
    // Borrowed from step1 and not deleted here. It stays null if the wizard did not get that far;
    // a failed check in runWizard only leaves that function, which is why the tests check this
    // pointer again.
    Step2Controller* step2 = nullptr;
  };

  // Step 1 with the home network, on to step 2, joins the camera's hotspot and presses SETTING.
  void runWizard(Run& r, const std::string& gid, const std::string& pwd, std::chrono::milliseconds searchTime,
                 std::chrono::milliseconds answerTime = SettingControl::kDefaultAnswerTime) {
    // Clears first so that a single network remains. Step 1 has to pick up HomeNet here, as this
    // is the name the camera must later receive.
    wifi_->clear();
    wifi_->setNetwork("wlan0", "HomeNet");
    r.step1 = std::make_unique<Step1Controller>(gid);
    r.nav = std::make_unique<UINavigationController>(r.step1.get());
    r.nav->resize(320, 480);
    r.nav->show();
    QVERIFY(QTest::qWaitForWindowExposed(r.nav.get()));
    r.step1->field()->setText(QString::fromStdString(pwd));
    QTest::mouseClick(r.step1->nextButton(), Qt::LeftButton);
    r.step2 = r.step1->step2();
    QVERIFY(r.step2);
    // The screen is on top before its animation ends, so wait for both; otherwise the click on
    // SETTING could hit a moving page.
    QTRY_VERIFY_WITH_TIMEOUT(r.nav->topViewController() == r.step2 && !r.nav->isTransitioning(), 10000);
    // Both times have to be in place before SETTING is pressed, since that click starts the
    // search.
    r.step2->setting()->setSearchTime(searchTime);
    r.step2->setting()->setAnswerTime(answerTime);
    wifi_->clear();
    // The phone changes over to the camera's hotspot only now. Still on HomeNet, the click would
    // end in PLS_CONNECTAP, as the last test shows.
    wifi_->setNetwork("wlan0", cameraHotspot(gid));
    QTest::mouseClick(r.step2->settingButton(), Qt::LeftButton);
  }
  static std::string cameraHotspot(const std::string& gid) { return "orvisan-" + gid; }
  static bool spinning(QWidget* w) { return ProgressOverlay::HUDForView(w) != nullptr; }
  void closeAlerts() {
    for (auto* a : UIAlertView::openAlerts()) a->dismiss();
    QTRY_VERIFY(UIAlertView::openAlerts().isEmpty());
  }
  // Counts since the simulator started, so compare it with a count taken before the action.
  size_t wifiRequests(const std::string& udid) const { return sim_->select(test::DcSim::of(udid, "wifi")).size(); }

 private slots:
  void initTestCase() {
    sim_ = std::make_unique<test::DcSim>(kConfig);
    QVERIFY2(sim_->ready(), "the simulated peers did not start");
    wifi_ = std::make_shared<FakeWifiInfo>();
    WifiInfo::setShared(wifi_);
    UIAlertView::installAsUtilityPresenter();
    mainQueue().bindToCurrentThread();
    bridge_ = std::make_unique<MainQueueBridge>();
    // A plain titled screen replaces the real add screen; recording the udid shows which device
    // step 2 wanted to open.
    Step2Controller::setDeviceAddFactory([this](const std::string& udid) {
      added_.push_back(udid);
      auto screen = std::make_unique<UIViewController>();
      screen->setTitle("added");
      return screen;
    });
  }
  void cleanupTestCase() {
    // The factory captures this object, so it is removed while the object still exists.
    Step2Controller::setDeviceAddFactory({});
    WifiInfo::setShared(nullptr);
    bridge_.reset();
    sim_.reset();
    NETStatusObj::sharedInstance().reset();
  }
  void init() {
    // The phone is on the camera's hotspot: Wi-Fi, but no internet.
    NETStatusObj::sharedInstance().reset();
    NETStatusObj::sharedInstance().setIsWIFI(true);
    added_.clear();
  }
  void cleanup() { closeAlerts(); }

  void acceptedSettingOpensTheDeviceAndTheCameraComesOnline() {
    StatusProbe probe;
    // Asked before the wizard runs, to prove that the "online" at the end comes from the Wi-Fi
    // setting.
    QCOMPARE(probe.ask("CAMOK"), std::optional<bool>(false));

    Run r;
    runWizard(r, "CAMOK", "pass word", SettingControl::kDefaultSearchTime);
    QVERIFY(r.step2);
    QVERIFY(spinning(r.step2));
    QCOMPARE(ProgressOverlay::HUDForView(r.step2)->text(), L("MSG_Con"));
    QTRY_VERIFY_WITH_TIMEOUT(!spinning(r.step2), 30000);
    // Polled, because the add screen may open a moment after the spinner has gone.
    QTRY_COMPARE(added_, std::vector<std::string>{"CAMOK"});
    QVERIFY(r.step2->deviceAddScreen());
    QCOMPARE(r.nav->topViewController(), r.step2->deviceAddScreen());

    QVERIFY(sim_->waitFor(test::DcSim::of("CAMOK", "wifi")));
    const auto logged = sim_->select(test::DcSim::of("CAMOK", "wifi"));
    QCOMPARE(logged.size(), size_t(1));  // one request, whatever the link did
    QCOMPARE(logged[0].value("bytes", ""), expectedRequestHex("HomeNet", "pass word"));
    QCOMPARE(logged[0].value("transport", ""), std::string("sct"));
    // The setting never claims internet for the process.
    QVERIFY(!NETStatusObj::sharedInstance().isHaveNet());

    // Wait until the camera has joined before asking the cloud, or the question could overtake it
    // and still get "offline".
    QVERIFY(sim_->waitFor(test::DcSim::of("CAMOK", "wifi_joined")));
    QCOMPARE(probe.ask("CAMOK"), std::optional<bool>(true));
    QVERIFY(!NETStatusObj::sharedInstance().isHaveNet());
  }

  void acceptedSettingOfAnOwnDeviceSaysItIsDone() {
    auto own = std::make_shared<Device>();
    own->setDeviceId(48);
    own->setUdid("CAM48");
    // With its udid in the list the camera counts as the user's own, so success ends in a message
    // and not in the add screen.
    TQDeviceManager::sharedInstance().priList().push_back(own);
    Run r;
    runWizard(r, "CAM48", "secret", SettingControl::kDefaultSearchTime);
    QVERIFY(r.step2);
    QTRY_VERIFY_WITH_TIMEOUT(!spinning(r.step2), 30000);
    QTRY_VERIFY(UIAlertView::lastOpenAlert());
    QCOMPARE(UIAlertView::lastOpenAlert()->messageKey(), QString("SETTINGFINISH"));
    QVERIFY(added_.empty());
    QCOMPARE(r.nav->topViewController(), r.step2);
    // The device list is shared by the whole process; left in place, the entry would change what
    // later tests see.
    TQDeviceManager::sharedInstance().priList().clear();
  }

  void failuresAreReportedAndTheSpinnerStops_data() {
    QTest::addColumn<QString>("gid");
    QTest::addColumn<QString>("textKey");
    QTest::addColumn<QString>("alertKey");
    QTest::addColumn<bool>("requestSent");
    QTest::addColumn<bool>("internet");  // the phone also reaches the internet (another interface)
    QTest::addColumn<int>("answerMs");   // how long the setting waits for the camera's answer
    // An empty alert key means that the failure shows only as text on the screen, with no alert.
    QTest::newRow("wrong answer") << "CAMBAD" << "SETTINGFAIELD" << "" << true << false << 4000;
    QTest::newRow("no answer") << "CAMSIL" << "WIFI_NO_ANSWER" << "WIFI_NO_ANSWER" << true << false << 4000;
    // The setting would wait 60 s here, but the test gives the spinner only 30 s. The row
    // therefore passes only if the silent link itself ends the wait, not the answer timer.
    QTest::newRow("no answer, the link ends in silence")
        << "CAMSIL" << "WIFI_NO_ANSWER" << "WIFI_NO_ANSWER" << true << false << 60000;
    QTest::newRow("dropped link") << "CAMDROP" << "WIFI_LINK_LOST" << "WIFI_LINK_LOST" << true << false << 4000;
    QTest::newRow("dropped link, internet too") << "CAMDROP" << "WIFI_LINK_LOST" << "WIFI_LINK_LOST" << true << true << 4000;
    QTest::newRow("camera not on this network") << "CAMAWAY" << "WIFI_NOT_FOUND" << "WIFI_NOT_FOUND" << false << false << 4000;
    QTest::newRow("camera without an SCT port")
        << "CAMNOSCT" << "WIFI_CONN_FAILED" << "WIFI_CONN_FAILED" << false << false << 4000;
    QTest::newRow("no such camera") << "NOSUCHCAM" << "WIFI_NOT_FOUND" << "WIFI_NOT_FOUND" << false << false << 4000;
  }
  void failuresAreReportedAndTheSpinnerStops() {
    QFETCH(QString, gid);
    QFETCH(QString, textKey);
    QFETCH(QString, alertKey);
    QFETCH(bool, requestSent);
    QFETCH(bool, internet);
    QFETCH(int, answerMs);
    // Set after init() has cleared the flags, so the row decides whether the phone has internet
    // besides the hotspot.
    NETStatusObj::sharedInstance().setIsHaveNet(internet);
    const std::string id = gid.toStdString();
    // CAMSIL and CAMDROP each serve two rows, so the second of them starts with a request already
    // in the log.
    const size_t before = wifiRequests(id);
    Run r;
    // A search time of 2 s lets the rows whose camera is not found finish quickly.
    runWizard(r, id, "secret", std::chrono::milliseconds(2000), std::chrono::milliseconds(answerMs));
    QVERIFY(r.step2);
    QVERIFY(spinning(r.step2));
    QTRY_VERIFY_WITH_TIMEOUT(!spinning(r.step2), 30000);
    QTRY_COMPARE(r.step2->lable()->toPlainText(), L(textKey));
    if (alertKey.isEmpty()) {
      QVERIFY(UIAlertView::openAlerts().isEmpty());
    } else {
      QTRY_VERIFY(UIAlertView::lastOpenAlert());
      QCOMPARE(UIAlertView::lastOpenAlert()->messageKey(), alertKey);
    }
    // First wait for the log to catch up, then compare the exact count: the wait alone would miss
    // a request sent twice, and the comparison alone could run too early.
    if (requestSent) QVERIFY(sim_->waitFor(test::DcSim::of(id, "wifi"), before + 1));
    QCOMPARE(wifiRequests(id), before + (requestSent ? 1 : 0));
    QVERIFY(added_.empty());
    // The setting has to leave the flag as the row set it, both when it is on and when it is off.
    QCOMPARE(NETStatusObj::sharedInstance().isHaveNet(), internet);
    // A lost LAN link never turns into a relay or another cloud path.
    for (const auto& e : sim_->events("cloud"))
      QVERIFY2(e.value("udid", "") != id, e.dump().c_str());
    // The button works again after a failure.
    QVERIFY(r.step2->settingButton()->isEnabled());
  }

  void settingWhileOnAnotherNetworkNeverSearches() {
    wifi_->clear();
    wifi_->setNetwork("wlan0", "HomeNet");
    // Starts directly at step 2, as only the network check in front of the search matters here.
    Step2Controller step2("CAMOK");
    UINavigationController nav(&step2);
    nav.resize(320, 480);
    nav.show();
    QVERIFY(QTest::qWaitForWindowExposed(&nav));
    const size_t before = wifiRequests("CAMOK");
    QTest::mouseClick(step2.settingButton(), Qt::LeftButton);
    QTRY_VERIFY(UIAlertView::lastOpenAlert());
    QCOMPARE(UIAlertView::lastOpenAlert()->messageKey(), QString("PLS_CONNECTAP"));
    QVERIFY(!spinning(&step2));
    // A search started by mistake would need a moment to reach the camera, so allow for that
    // before comparing the count.
    QTest::qWait(200);
    QCOMPARE(wifiRequests("CAMOK"), before);
  }
};

QTEST_MAIN(WifiWizardE2E)
#include "test_manage_wifi_e2e.moc"
