// The device screens without peers: rows and fields for each kind and mode, the channel choice,
// the friends table, the kind selector, the share messages with the thumbnail limit and a
// missing messaging app, a dead account service, and the LAN search screen's own states.
#include <QButtonGroup>
#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRandomGenerator>
#include <thread>

#include "../../app/AppTestEnv.h"
#include "app/AppDelegate.h"
#include "app/LoginViewController.h"
#include "base/datamodel/FriendsManage.h"
#include "base/utilities/FileManager.h"
#include "device/TQDeviceManager.h"
#include "platform/Settings.h"
#include "platform/UserDefaults.h"
#include "ui/kit/Localization.h"
#include "ui/kit/MainQueueBridge.h"
#include "ui/kit/ProgressOverlay.h"
#include "ui/kit/UIAlertView.h"
#include "ui/kit/UINavigationController.h"
#include "ui/manage/CustomActionSheet.h"
#include "ui/manage/DeviceInfoViewController.h"
#include "ui/manage/DeviceSearchingViewController.h"
#include "ui/manage/MessagingShareKit.h"
#include "device/controller/lanSearchDelegate.h"

using namespace samblor;

namespace {

// Points at the object main keeps on its stack, so it is set before the first slot runs. The guest
// slot uses it to look into the credential store and the test's files.
testenv::Environment* env = nullptr;

// Stands in for the shared messaging kit, so a share ends in memory. Each request is appended to
// sent whatever the answer is, and accept is the answer the screen gets; clear sent before
// counting.
class RecordingKit : public MessagingShareKit {
 public:
  bool accept = true;
  std::vector<SendMessageToMessagingAppReq> sent;
  bool sendReq(const SendMessageToMessagingAppReq& r) override {
    sent.push_back(r);
    return accept;
  }
};

// The record is only built here, not handed to TQDeviceManager; a test that needs it listed calls
// addDevice itself. With conType 1 the tests pass no cloud id, as such a device is reached by
// address and port.
std::shared_ptr<Device> record(int id, const std::string& name, const std::string& udid, int conType = 0) {
  auto d = std::make_shared<Device>();
  d->setDeviceId(id);
  d->setName(name);
  d->setUdid(udid);
  d->setDeviceConType(conType);
  d->setUserName("admin");
  d->setPassword("pw");
  return d;
}

}  // namespace

// Qt Test runs the private slots in the order they are declared, with initTestCase before and
// cleanupTestCase after them and cleanup after each one. The slots share one navigation controller
// and one recording kit, so each has to leave both as it found them.
class DeviceScreensTest : public QObject {
  Q_OBJECT

  std::unique_ptr<UIViewController> root_;
  // Built on a raw pointer to root_, so it has to go first; both cleanupTestCase and the member
  // order (destroyed in reverse) keep to that.
  std::unique_ptr<UINavigationController> nav_;
  std::shared_ptr<RecordingKit> kit_ = std::make_shared<RecordingKit>();

 private slots:
  void initTestCase() {
    root_ = std::make_unique<UIViewController>();
    nav_ = std::make_unique<UINavigationController>(root_.get());
    nav_->resize(640, 1136);
    nav_->show();
    MessagingShareKit::setShared(kit_);
  }
  void cleanupTestCase() {
    MessagingShareKit::setShared(nullptr);
    nav_.reset();
    root_.reset();
  }
  // Runs after a failed slot too. The device manager is a singleton, so a device added by one slot
  // would otherwise still be listed in the next.
  void cleanup() {
    testenv::closeAllAlerts();
    nav_->popToRootViewControllerAnimated(false);
    TQDeviceManager::sharedInstance().removeAllDevice();
  }

  // Each row pairs a device with a mode (0 own, 1 public, 2 add) and says what the screen may
  // show. Two sections appear just for the own cloud-id device: the address device in the same
  // mode 0 has one, and so has the public device although it has a cloud id.
  void rowsFollowTheKindAndTheMode() {
    struct Case {
      const char* what;
      std::shared_ptr<Device> device;
      bool isAdd;
      int mode;
      bool hasUdidRow, fieldsEnabled, udidEnabled, editButton, shareShown;
      int sections;
    } cases[] = {
        {"own cloud-id device", record(1, "Door", "SIMDOOR00001"), false, 0, true, false, false, true, true, 2},
        {"own address device", record(2, "Yard", "", 1), false, 0, false, false, false, true, true, 1},
        {"public device", record(3, "Gate", "SIMGATE00001"), false, 1, true, false, false, false, false, 1},
        {"add screen", std::make_shared<Device>(), true, 2, true, true, true, true, false, 1},
    };
    for (const auto& c : cases) {
      DeviceInfoViewController s;
      s.setIsAdd(c.isAdd);
      s.setMode(c.mode);
      s.setDevice(c.device);
      nav_->pushViewController(&s, false);
      QCOMPARE(s.udidField() != nullptr, c.hasUdidRow);
      // The id field and the address field exclude each other, so the same flag that demands the
      // first demands that the second is null.
      QCOMPARE(s.addressField() == nullptr, c.hasUdidRow);
      QCOMPARE(s.nameField()->isEnabled(), c.fieldsEnabled);
      if (s.udidField()) QCOMPARE(s.udidField()->isEnabled(), c.udidEnabled);
      QCOMPARE(s.scanButton() != nullptr, c.isAdd);
      QCOMPARE(s.rightBarButtonItem().has_value(), c.editButton);
      QCOMPARE(!s.shareBtn()->isHidden(), c.shareShown);
      QVERIFY(s.delBtn()->isHidden());
      QCOMPARE(s.sectionCount(), c.sections);
      // The alarm switch lives in the second section, so a screen with one section must return
      // null here.
      QCOMPARE(s.alarmSwitch() != nullptr, c.sections == 2);
      QCOMPARE(s.passwordField()->echoMode(), QLineEdit::Password);
      QCOMPARE(s.channelNumberSegment()->button(0)->isEnabled(), c.fieldsEnabled);
      if (!c.isAdd) QCOMPARE(s.title(), QString::fromStdString(c.device->name()));
      // The screen is a local of this loop pass, so it is popped before it is destroyed and the
      // next one is pushed onto a plain root.
      nav_->popToRootViewControllerAnimated(false);
    }
  }

  // The arrays are paired by index: 8 channels select segment 2 and 32 select segment 4. The
  // counts 0, 2 and 64 have no segment of their own and fall to the last one, 5.
  void channelChoiceAndPortFieldShowTheRecord() {
    const int counts[] = {1, 4, 8, 16, 32, 0, 2, 64};
    const int segments[] = {0, 1, 2, 3, 4, 5, 5, 5};
    for (size_t i = 0; i < std::size(counts); ++i) {
      auto d = record(1, "Door", "SIMDOOR00001");
      d->setChannelNum(counts[i]);
      DeviceInfoViewController s;
      s.setDevice(d);
      // Builds the widgets without a push, which is enough to read what the fields show.
      s.loadViewIfNeeded();
      QCOMPARE(s.selectedChannelSegment(), segments[i]);
    }
    // 5050 is shown as text, while 0 and 65535 both leave the field empty: neither is offered to
    // the user as a port.
    for (uint32_t port : {5050u, 65535u, 0u}) {
      auto d = record(2, "Yard", "", 1);
      d->setMediaPort(port);
      DeviceInfoViewController s;
      s.setDevice(d);
      s.loadViewIfNeeded();
      QCOMPARE(s.portField()->text(), port == 5050 ? QString("5050") : QString());
    }
  }

  // The selector replaces the rows, so what was typed has to survive in the screen's working
  // record and be written back into the new fields: "Porch" typed for the cloud-id kind is still
  // there for the address kind.
  void kindSelectorSwapsTheRowsAndKeepsTyping() {
    DeviceInfoViewController s;
    s.setIsAdd(true);
    s.setMode(2);
    nav_->pushViewController(&s, false);
    s.setDeviceUdid("");
    QTest::keyClicks(s.nameField(), "Porch");
    s.seg()->button(1)->click();
    QCOMPARE(s.addmode(), 1);
    QVERIFY(s.addressField() && s.portField() && !s.udidField());
    QCOMPARE(s.nameField()->text(), QString("Porch"));
    QTest::keyClicks(s.portField(), "12ab");
    // shownDevice is the working record that typing changes at once, without a save. From "12ab"
    // it takes port 12, so the letters never reach the number.
    QCOMPARE(s.shownDevice()->mediaPort(), 12u);
    s.seg()->button(0)->click();
    QVERIFY(s.udidField());
    // The record the creator gave is untouched by typing.
    QCOMPARE(s.device()->name(), std::string());
    // Typing stops at the field's limit.
    QTest::keyClicks(s.udidField(), QString(40, 'A'));
    QCOMPARE(s.udidField()->text().size(), 32);
    // With the 5 letters of "Porch" still in the field, 17 of these 40 fit before the limit of 22.
    QTest::keyClicks(s.nameField(), QString(40, 'b'));
    QCOMPARE(s.nameField()->text().size(), 22);
  }

  // A row is made for each id in the comma-separated list, known or not: "2002,9999" gives "Ann"
  // and then a row without a name, as no friend has id 9999. A device whose list was never set
  // gives no rows at all.
  void friendsTableNamesTheFriends() {
    auto& fm = FriendsManage::sharedInstance();
    fm.friends().clear();
    auto ann = std::make_shared<Friend>();
    ann->friID = 2002;
    ann->account = "ann0000001";
    ann->name = "Ann";
    fm.friends().push_back(ann);
    struct Case {
      std::optional<std::string> friends;
      QStringList rows;
    } cases[] = {{std::nullopt, {}}, {std::string(""), {""}}, {std::string("2002"), {"Ann"}},
                 {std::string("2002,9999"), {"Ann", ""}}};
    for (const auto& c : cases) {
      auto d = record(1, "Door", "SIMDOOR00001");
      d->setFriends(c.friends);
      DeviceInfoViewController s;
      s.setDevice(d);
      s.loadViewIfNeeded();
      QStringList rows;
      for (int i = 0; i < s.table()->count(); ++i) rows << s.table()->item(i)->text();
      QCOMPARE(rows, c.rows);
    }
    // FriendsManage is a singleton that cleanup does not touch, so Ann is taken out here.
    fm.friends().clear();
  }

  void shareThumbnailKeepsItsLimitAndAMissingAppIsTold() {
    auto d = record(21, "Porch", "SIMPORCH00021");
    // The file name is appended to this path directly, so the path has to end with a separator.
    const std::string dir = FileManager::sharedInstance().getImagePath(d->udid(), 0, true);
    QVERIFY(!dir.empty());
    const QString frame = QString::fromStdString(dir + "lastframe.png");
    DeviceInfoViewController s;
    s.setDevice(d);
    nav_->pushViewController(&s, false);
    // The small plain picture keeps its 64 by 48 pixels. The noisy one comes down to 57 by 57, a
    // square although the source is 4 to 3: 3249 pixels, or 12996 bytes at four bytes each, which
    // stays below 16384 even without compression.
    struct Case {
      int w, h;
      bool noise;
      QSize thumb;
    } cases[] = {{64, 48, false, {64, 48}}, {1600, 1200, true, {57, 57}}};
    for (const auto& c : cases) {
      QImage img(c.w, c.h, QImage::Format_RGB32);
      img.fill(Qt::darkGreen);
      // Random pixels hardly compress, so this picture is far above the limit and forces the
      // reduction; a flat colour would fit at a much larger size.
      if (c.noise)
        for (int y = 0; y < c.h; ++y)
          for (int x = 0; x < c.w; ++x) img.setPixel(x, y, QRandomGenerator::global()->generate());
      // Both cases overwrite the same file while the same screen stays open, so the frame has to
      // be read at the time of sharing; one kept from the first case would fail the second.
      QVERIFY(img.save(frame));
      kit_->sent.clear();
      s.shareBtn()->click();
      s.myActionSheet()->chatButton()->click();
      QCOMPARE(kit_->sent.size(), size_t(1));
      const auto& m = kit_->sent[0].message;
      QVERIFY(m.thumbData.size() <= 16384);
      QCOMPARE(QImage::fromData(QByteArray::fromStdString(m.thumbData)).size(), c.thumb);
      // The file part has this one size for both pictures, so it does not depend on the frame.
      QCOMPARE(m.fileData.size(), size_t(102400));
      QCOMPARE(m.title, L("SAMBLOR").toStdString());
    }
    // The kit still records the request but refuses it, which is how a missing app looks to the
    // screen.
    kit_->accept = false;
    s.shareBtn()->click();
    s.myActionSheet()->chatButton()->click();
    QTRY_COMPARE(testenv::openAlertTitles().size(), 1);
    QCOMPARE(UIAlertView::lastOpenAlert()->messageKey(), QString("WeChat_NOT_INS"));
    kit_->accept = true;
    // The app going inactive closes the sheet as a cancel.
    testenv::closeAllAlerts();
    // Emptied so that the last check shows that closing the sheet sent nothing.
    kit_->sent.clear();
    s.shareBtn()->click();
    QVERIFY(s.isShareAction());
    s.applicationLoadView();
    QVERIFY(!s.isShareAction());
    QVERIFY(kit_->sent.empty());
  }

  // Nothing is expected to listen on port 1 of the local host, so the request fails there without
  // leaving the machine. The old address is put back at the end because Settings is shared by all
  // slots.
  void aDeadServiceIsReportedAndTheScreenStays() {
    const std::string base = Settings::shared().string("accountServiceBase");
    Settings::shared().set("accountServiceBase", "http://127.0.0.1:1/account");
    DeviceInfoViewController s;
    s.setIsAdd(true);
    s.setMode(2);
    nav_->pushViewController(&s, false);
    s.setDeviceUdid("SIMPORCH000001");
    QTest::keyClicks(s.nameField(), "Porch");
    s.rightBarButtonItem()->action();
    // The overlay stands right after the tap and goes with the alert, so the screen is covered for
    // as long as the request is pending.
    QVERIFY(ProgressOverlay::HUDForView(&s));
    QTRY_COMPARE_WITH_TIMEOUT(UIAlertView::openAlerts().size(), 1, 20000);
    QVERIFY(!UIAlertView::lastOpenAlert()->messageKey().isEmpty());
    QCOMPARE(UIAlertView::lastOpenAlert()->buttonKeys(), QStringList{"OK_BUTTON"});
    QVERIFY(!ProgressOverlay::HUDForView(&s));
    QCOMPARE(nav_->topViewController(), static_cast<UIViewController*>(&s));
    QVERIFY(TQDeviceManager::sharedInstance().priList().empty());
    Settings::shared().set("accountServiceBase", base);
  }

  // The switch moves at the tap, before any answer. When the request fails, both the switch and
  // the record's alarmOnGuard have to be off again, or the screen would show an alarm that was
  // never registered.
  void aDeadPushServiceLeavesTheAlarmAsItWas() {
    const std::string base = Settings::shared().string("pushServiceBase");
    Settings::shared().set("pushServiceBase", "http://127.0.0.1:1/push");
    auto d = record(31, "Door", "SIMDOOR00031");
    TQDeviceManager::sharedInstance().addDevice(d);
    DeviceInfoViewController s;
    s.setDevice(d);
    nav_->pushViewController(&s, false);
    QVERIFY(s.alarmSwitch());
    s.alarmSwitch()->click();
    QVERIFY(s.alarmSwitch()->isChecked());
    QCOMPARE(ProgressOverlay::HUDForView(&s)->text(), L("AlarmRegisting"));
    QTRY_COMPARE_WITH_TIMEOUT(UIAlertView::openAlerts().size(), 1, 20000);
    QVERIFY(!UIAlertView::lastOpenAlert()->messageKey().isEmpty());
    QVERIFY(!ProgressOverlay::HUDForView(&s));
    QVERIFY(!d->alarmOnGuard());
    QVERIFY(!s.alarmSwitch()->isChecked());
    Settings::shared().set("pushServiceBase", base);
  }

  // The remembered guest is an array of five: name, cloud id, user, password and channel count.
  // Reading one that still holds its password moves that to the credential store and leaves an
  // empty string at index 3, so the other positions keep their meaning.
  void guestDeviceWrittenWithItsPasswordIsMovedToTheStore() {
    auto& defaults = UserDefaults::standardUserDefaults();
    PropertyList old = PropertyList::array();
    for (const char* v : {"Visit", "SIMGUEST000009", "admin", "old-clear-pw"}) old.append(PropertyList(v));
    old.append(PropertyList::integer(4));
    QVERIFY(defaults.setObject("tmpdvArr", old));
    // Saved with the clear password first; otherwise the search of the files below could come out
    // empty without anything having been moved.
    QVERIFY(defaults.synchronize());
    DeviceInfoViewController s;
    s.setIsAdd(true);
    s.setMode(2);
    s.setIstmp(true);
    s.setDeviceAtrr();
    QCOMPARE(s.device()->name(), std::string("Visit"));
    QCOMPARE(s.device()->udid(), std::string("SIMGUEST000009"));
    QCOMPARE(s.device()->password(), std::string("old-clear-pw"));
    QCOMPARE(s.device()->channelNum(), 4);
    QCOMPARE(env->store->lookup("guest", "tmpdvArr").value_or(""), std::string("old-clear-pw"));
    QCOMPARE(defaults.arrayForKey("tmpdvArr").at(3).stringValue(), std::string());
    QCOMPARE(env->filesContaining("old-clear-pw"), QStringList());
    // An array of another length is not read.
    PropertyList shortOne = PropertyList::array();
    shortOne.append(PropertyList("Visit"));
    QVERIFY(defaults.setObject("tmpdvArr", shortOne));
    DeviceInfoViewController t;
    t.setDeviceAtrr();
    QCOMPARE(t.device()->name(), std::string());
    defaults.removeObjectForKey("tmpdvArr");
  }

  // Uses the application's own navigation, not nav_. delegate is null until the form is on show,
  // so it is checked before the tap and waited for afterwards.
  void signInScreenGuestLookOpensTheGuestForm() {
    AppDelegate app;
    app.didFinishLaunchingWithOptions();
    QTRY_VERIFY(app.navigation()->isVisible());
    QVERIFY(!app.delegate());
    app.loginView()->tmpLookAction();
    auto* screen = qobject_cast<DeviceInfoViewController*>(app.navigation()->topViewController());
    QVERIFY(screen);
    QVERIFY(screen->isAdd());
    QVERIFY(screen->istmp());
    QCOMPARE(screen->mode(), 2);
    QCOMPARE(screen->title(), L("ADD_DEVICE"));
    QCOMPARE(screen->rightBarButtonItem()->title, L("LOOK"));
    // Once shown it takes the application's life-cycle calls.
    QTRY_VERIFY(app.delegate() != nullptr);
  }

  void searchScreenStopAndCloseWithoutAnswers() {
    if (!qEnvironmentVariableIsSet("SAMBLOR_NETNS")) QSKIP("LAN probes only inside the test network namespace");
    // Probes to a port nobody answers on: only the answers this test hands over count.
    Settings::shared().set("lanDiscoveryPort", 9);
    DeviceSearchingViewController search;
    search.setIsAdding(true);  // shown without starting a search
    nav_->pushViewController(&search, false);
    QVERIFY(nav_->isNavigationBarHidden());
    QVERIFY(!search.isIndicatorAnimating());
    search.addDeviceWithLANScanning();
    QVERIFY(search.isIndicatorAnimating());
    QVERIFY(search.hasDataController());
    QCOMPARE(search.status()->text(), QString("%1( 0 )").arg(L("SearChing")));
    QVERIFY(!search.selectRevBtn()->isEnabled());
    // Answers come from the search thread; the list changes on the main thread, once per id.
    auto answer = [&](const std::string& udid) {
      // The answer is given from a second thread, as in a real search, and join makes sure the
      // call has returned. The marker is posted after it, and Qt delivers posted events of one
      // thread in order, so once it is set any list change posted by the answer has run.
      std::thread t([&] { search.searchDelegate()->newDeviceDidFoundInLan(record(0, "", udid), 0); });
      t.join();
      bool marker = false;
      QMetaObject::invokeMethod(&search, [&] { marker = true; }, Qt::QueuedConnection);
      QTRY_VERIFY(marker);
    };
    answer("SIMPORCH000001");
    answer("SIMPORCH000001");
    answer("SIMHALL0000002");
    QCOMPARE(search.tableView()->count(), 2);
    QCOMPARE(search.devicesDiscovered().size(), size_t(2));
    // One button has two jobs: while a search runs it stops it, and afterwards it closes the
    // screen. The status then counts chosen and found devices, here 0 of 2.
    search.bitem()->click();
    QVERIFY(!search.isIndicatorAnimating());
    QVERIFY(!search.hasDataController());
    QCOMPARE(search.status()->text(), QString("%1( 0 / 2 )").arg(L("PLS_CHOOSEDEVICE")));
    // A late answer of the ended search changes nothing.
    answer("SIMGATE0000003");
    QCOMPARE(search.tableView()->count(), 2);
    // A new search starts from an empty list, so the two devices of the previous one are gone
    // before any answer comes.
    search.addDeviceWithLANScanning();
    QCOMPARE(search.tableView()->count(), 0);
    search.bitem()->click();
    QCOMPARE(search.status()->text(), L("NoDevice"));
    QCOMPARE(search.bitem()->text(), L("CANCEL_BUTTON"));
    QVERIFY(search.selectRevBtn()->isEnabled());
    // Open only after a search that found nothing. It changes the button from cancel to its
    // finished label and the status to a count, 0 of 0.
    search.selectRev();
    QCOMPARE(search.bitem()->text(), L("完成"));
    QCOMPARE(search.status()->text(), QString("%1( 0 / 0 )").arg(L("选择添加的设备")));
    // The second tap closes the screen.
    search.bitem()->click();
    QVERIFY(!search.isAdding());
    QTRY_COMPARE(nav_->topViewController(), root_.get());
    QVERIFY(!nav_->isNavigationBarHidden());
  }
};

// The platform variable has to be set before QApplication, which picks its platform plugin when
// constructed. Locals are destroyed in reverse, so the test and its widgets go before the bridge
// and the application.
int main(int argc, char** argv) {
  testenv::Environment environment;
  env = &environment;
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  MainQueueBridge bridge;
  DeviceScreensTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "test_device_screens.moc"
