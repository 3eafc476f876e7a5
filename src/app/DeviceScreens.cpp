/*
 * Fills the factories and hooks through which screens open other screens or reach the application
 * without depending on them. installDeviceScreens() registers lambdas and runs none of them; each
 * looks up the delegate, the navigation controller or the main screen when it is called, and does
 * nothing or falls back if that is absent. Factories return a new screen to their caller, while
 * screens pushed from here are owned by the function-local statics below.
 */
#include "app/DeviceScreens.h"

#include <QPointer>

#include "app/AppDelegate.h"
#include "app/AppWorkDelegate.h"
#include "app/LoginViewController.h"
#include "app/MainScreen.h"
#include "device/TQDeviceManager.h"
#include "platform/Settings.h"
#include "ui/kit/UINavigationController.h"
#include "ui/manage/DeviceInfoViewController.h"
#include "ui/manage/DeviceListViewController.h"
#include "ui/manage/FriendsViewController.h"
#include "ui/manage/PushListViewController.h"
#include "ui/manage/Step2Controller.h"
#include "ui/manage/WifiSetViewController.h"
#include "ui/viewing/QueryRemoteRecordSetting.h"
#include "ui/viewing/ViewController.h"

namespace samblor {

namespace {
// Forwards the application's life-cycle calls to the device screen that was shown last.
class DeviceInfoWork : public AppWorkDelegate {
 public:
  // Becomes null by itself when the screen is destroyed, so a life-cycle call that comes later is
  // dropped.
  QPointer<DeviceInfoViewController> screen;
  void applicationLoadView() override {
    if (screen) screen->applicationLoadView();
  }
};
// A static object, so the pointer given to the delegate's setDelegate() stays valid however many
// device screens come and go.
DeviceInfoWork& work() {
  static DeviceInfoWork w;
  return w;
}

// The guest look's device lives in lists of its own, which are never saved, so it never reaches
// the account's "devices.plist".
TQDeviceManager& guestDevices() {
  static TQDeviceManager manager;
  return manager;
}

// Screens opened from a screen that does not own them; each is kept until the next one of its
// kind replaces it (the one before has left the stack by then).
std::unique_ptr<QueryRemoteRecordSetting>& recordSearch() {
  static std::unique_ptr<QueryRemoteRecordSetting> screen;
  return screen;
}
std::unique_ptr<ViewController>& guestMainScreen() {
  static std::unique_ptr<ViewController> screen;
  return screen;
}

// Gives an empty list when there is no main screen or it is not a ViewController; the cast turns
// both cases into null.
std::vector<int> liveDeviceIds() {
  if (auto* main = dynamic_cast<ViewController*>(currentMainScreen().get())) return main->getcmccontrollersid();
  return {};
}

void installSeams() {
  auto& seams = MainScreenSeams::shared();
  seams.friendsScreen = [](int deviceId) -> std::unique_ptr<UIViewController> {
    return std::make_unique<FriendsViewController>(deviceId);
  };
  seams.deviceListScreen = [](int mgmtType) -> std::unique_ptr<UIViewController> {
    auto screen = std::make_unique<DeviceListViewController>();
    screen->setMgmtType(mgmtType);
    return screen;
  };
  seams.messagesScreen = []() -> std::unique_ptr<UIViewController> {
    PushListEnvironment env;
    // The delegate is looked up when the refresh runs, not when the screen is made, so the screen
    // holds no pointer that could outlive it.
    env.refreshAccount = [] {
      if (AppDelegate* app = AppDelegate::shared(); app && app->dataSource())
        app->dataSource()->applicationRecievePushResult(1, 2);
    };
    return std::make_unique<PushListViewController>(env);
  };
  // WATCH on a share message: the sign-in screen refreshes the lists and opens the shared device.
  PushListViewController::setDefaultSharedDeviceOpener([](const std::string&, const std::string& remark) {
    // Only the remark travels on in the message; the first argument of the opener is not used.
    AppDelegate* app = AppDelegate::shared();
    if (!app || !app->dataSource()) return;
    PushMessage message;
    message.remark = remark;
    app->dataSource()->workWithPush(message);
  });
  seams.wifiSetScreen = []() -> std::unique_ptr<UIViewController> { return std::make_unique<WifiSetViewController>(); };

  DeviceListViewController::setRecordSearchOpener([](DeviceListViewController& list, int deviceId) {
    auto* nav = list.navigationController();
    if (!nav) return;
    // The assignment destroys the previous search screen. The new one gets its device before it is
    // pushed, and the navigation controller receives a plain pointer while the static keeps
    // ownership.
    recordSearch() = std::make_unique<QueryRemoteRecordSetting>();
    recordSearch()->setDevice(deviceId);
    nav->pushViewController(recordSearch().get(), false);
  });
  // The wizard ends in the same device info screen as the guest look, set to adding with mode 2,
  // but with the udid filled in and without the temporary flag.
  Step2Controller::setDeviceAddFactory([](const std::string& udid) -> std::unique_ptr<UIViewController> {
    auto screen = std::make_unique<DeviceInfoViewController>();
    screen->setIsAdd(true);
    screen->setMode(2);
    screen->setDeviceUdid(udid);
    return screen;
  });
}
}  // namespace

void installDeviceScreens() {
  LoginViewController::setGuestLookFactory([]() -> std::unique_ptr<UIViewController> {
    auto screen = std::make_unique<DeviceInfoViewController>();
    screen->setIsAdd(true);
    screen->setMode(2);
    screen->setIstmp(true);
    screen->setDeviceAtrr();
    return screen;
  });
  installSeams();
  auto& hooks = DeviceInfoViewController::hooks();
  hooks.liveDeviceIds = liveDeviceIds;
  hooks.openGuestLook = [](DeviceInfoViewController& info, std::shared_ptr<Device> device) {
    auto* nav = info.navigationController();
    // Checked before anything is changed, so a call without a stack or a device leaves the
    // previous guest lists and screen alone.
    if (!nav || !device) return;
    TQDeviceManager& guest = guestDevices();
    // Emptied first, so the guest look shows just this device even after an earlier look at
    // another. The device is then entered in the manager and in its private list.
    guest.removeAllDevice();
    guest.addDevice(device);
    guest.priList().push_back(device);
    // The screen is given the address of the static guest manager. That manager is first made
    // above, before the static that holds the screen, so at exit it is destroyed after the screen.
    guestMainScreen() = std::make_unique<ViewController>(&guest);
    guestMainScreen()->setIsTmp(true);
    nav->pushViewController(guestMainScreen().get(), true);
    guestMainScreen()->reloadDeviceButton();
  };
  hooks.pushToken = [] {
    const AppDelegate* app = AppDelegate::shared();
    // Until a push token has been received, alarm records carry the placeholder from the settings.
    if (app && !app->token().empty()) return app->token();
    return Settings::shared().string("placeholderToken");
  };
  hooks.didAppear = [](DeviceInfoViewController& screen) {
    // The screen that appeared last takes over; an earlier one gets no further calls until it
    // appears again.
    work().screen = &screen;
    if (AppDelegate* app = AppDelegate::shared()) app->setDelegate(&work());
  };
}

}  // namespace samblor
