// The application's wiring of the screens that other screens open: every row of the main screen's
// More menu reaches its screen, the device list's chooser opens the record search form, a set-up
// camera opens the add form, and the guest look shows its device on a temporary main screen
// without it ever joining the account's lists.

#include <QLineEdit>
#include <QtTest>

#include "app/DeviceScreens.h"
#include "app/MainScreen.h"
#include "device/TQDeviceManager.h"
#include "AppTestEnv.h"
#include "ui/kit/MainQueueBridge.h"
#include "ui/kit/UINavigationController.h"
#include "ui/manage/DeviceInfoViewController.h"
#include "ui/manage/DeviceListViewController.h"
#include "ui/manage/FriendsViewController.h"
#include "ui/manage/PushListViewController.h"
#include "ui/manage/Step2Controller.h"
#include "ui/manage/WifiSetViewController.h"
#include "ui/viewing/QueryRemoteRecordSetting.h"
#include "ui/viewing/ViewController.h"

using namespace samblor;

namespace {

// Opens each screen by calling the method behind a row or button, then reads the navigation
// controller's top screen to see what arrived. The tests use the real factories, which
// initTestCase installs once for the run, and they share the device manager singleton, which
// cleanup empties so that one test's devices do not reach the next. Screens that open within the
// call are checked at once, the others with a retrying check. This helper replaces a field's text
// by key clicks, as a user would, for the guest form.
void type(QLineEdit* field, const QString& text) {
  QVERIFY(field);
  field->setFocus();
  field->selectAll();
  QTest::keyClicks(field, text);
}

}  // namespace

class ScreenWiringTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { installDeviceScreens(); }
  // Runs after every test, failed ones included. The guest test expects an empty manager, so a
  // device left over from the chooser test would break it.
  void cleanup() {
    testenv::closeAllAlerts();
    TQDeviceManager::sharedInstance().removeAllDevice();
  }

  void moreMenuRowsReachTheirScreens() {
    auto main = std::dynamic_pointer_cast<ViewController>(makeMainScreen());
    QVERIFY(main);
    // Making the screen also registers it as the current one. The cast is there because QCOMPARE
    // needs both sides to have the same type.
    QCOMPARE(currentMainScreen(), std::static_pointer_cast<MainScreen>(main));
    UINavigationController nav(main.get());
    nav.resize(568, 320);
    nav.show();
    QVERIFY(QTest::qWaitForWindowExposed(&nav));

    // Pairs the method to call with a test of the screen it should open. The first two rows open
    // the same class and differ only in mgmtType, 0 against 1, so checking the class alone would
    // not notice if they were swapped.
    struct Row {
      const char* name;
      void (ViewController::*open)();
      std::function<bool(UIViewController*)> isExpected;
    } rows[] = {
        {"devices", &ViewController::pushToDeviceListView,
         [](UIViewController* s) {
           auto* list = dynamic_cast<DeviceListViewController*>(s);
           return list && list->mgmtType() == 0;
         }},
        {"remote records", &ViewController::pushToRemoteReord,
         [](UIViewController* s) {
           auto* list = dynamic_cast<DeviceListViewController*>(s);
           return list && list->mgmtType() == 1;
         }},
        {"messages", &ViewController::pushtoMessagesView,
         [](UIViewController* s) { return dynamic_cast<PushListViewController*>(s) != nullptr; }},
        {"Wi-Fi set-up", &ViewController::pushToWifiSetView,
         [](UIViewController* s) { return dynamic_cast<WifiSetViewController*>(s) != nullptr; }},
    };
    for (const auto& row : rows) {
      ((*main).*row.open)();
      QVERIFY2(row.isExpected(nav.topViewController()), row.name);
      QCOMPARE(nav.topViewController(), main->pushedScreen());
      // Popping without animation takes effect at once, so the next row starts from the main
      // screen again; the line below confirms it.
      nav.popToRootViewControllerAnimated(false);
      QCOMPARE(nav.topViewController(), static_cast<UIViewController*>(main.get()));
    }

    // No row opens this screen, so it is built through its seam directly. The 42 must come out as
    // the device id.
    auto friends = MainScreenSeams::shared().friendsScreen(42);
    auto* share = dynamic_cast<FriendsViewController*>(friends.get());
    QVERIFY(share);
    QCOMPARE(share->deviceID(), 42);
  }

  void chooserOpensTheRecordSearchForm() {
    auto device = std::make_shared<Device>();
    device->setName("Barn");
    device->setUdid("WIRE00000001");
    TQDeviceManager::sharedInstance().addDevice(device);
    // The device goes into the private list as well as the manager, in a separate step, before the
    // list screen is created.
    TQDeviceManager::sharedInstance().priList().push_back(device);

    DeviceListViewController list;
    list.setMgmtType(1);
    UINavigationController nav(&list);
    nav.show();
    QVERIFY(QTest::qWaitForWindowExposed(&nav));
    list.didSelectRow(0, 1);  // row 0 is the section header
    QTRY_VERIFY(dynamic_cast<QueryRemoteRecordSetting*>(nav.topViewController()));
    auto* form = dynamic_cast<QueryRemoteRecordSetting*>(nav.topViewController());
    // Shared pointers compare by address, so the form must hold this very device and not an equal
    // copy.
    QCOMPARE(form->device(), device);
  }

  void setUpCameraOpensTheAddForm() {
    Step2Controller step2("WIRECAM00001");
    UINavigationController nav(&step2);
    nav.show();
    QVERIFY(QTest::qWaitForWindowExposed(&nav));
    step2.wifididConfig(true);  // as the camera's acceptance arrives
    // Retries while the event loop runs, since the form need not be open when wifididConfig
    // returns.
    QTRY_VERIFY(dynamic_cast<DeviceInfoViewController*>(nav.topViewController()));
    auto* add = dynamic_cast<DeviceInfoViewController*>(nav.topViewController());
    QVERIFY(add->isAdd());
    // The id given to the first screen must be carried over into the add form.
    QCOMPARE(add->shownDevice()->udid(), std::string("WIRECAM00001"));
  }

  void guestLookOpensATemporaryMainScreen() {
    auto& shared = TQDeviceManager::sharedInstance();
    DeviceInfoViewController info;
    info.setIsAdd(true);
    info.setMode(2);
    info.setIstmp(true);
    info.setDeviceAtrr();
    UINavigationController nav(&info);
    nav.resize(320, 568);
    nav.show();
    QVERIFY(QTest::qWaitForWindowExposed(&nav));
    type(info.nameField(), "Visit");
    type(info.udidField(), "SIMGUEST000009");
    type(info.userField(), "admin");
    type(info.passwordField(), "guest-secret-1");
    info.clickThetmpButton();

    auto* guest = dynamic_cast<ViewController*>(nav.topViewController());
    QVERIFY(guest);
    QVERIFY(guest->isTmp());
    // The tiles may appear after the screen does, so the check retries. It must pass before
    // element 0 is read below.
    QTRY_COMPARE(guest->priBtnArr().size(), size_t(1));
    QCOMPARE(guest->priBtnArr()[0]->device()->udid(), std::string("SIMGUEST000009"));
    // The account's lists never see the guest device.
    QCOMPARE(shared.countOfDevices(), size_t(0));
    QVERIFY(shared.priList().empty());
    // The guest pointer must not be used after this, as its screen has left the stack.
    nav.popToRootViewControllerAnimated(false);
  }
};

// QTEST_MAIN would create the application itself, leaving no place for the environment before it.
// Locals are destroyed in reverse order, so the environment also outlasts the application and the
// bridge.
int main(int argc, char** argv) {
  testenv::Environment environment;
  QApplication application(argc, argv);
  MainQueueBridge bridge;
  ScreenWiringTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "test_screen_wiring.moc"
