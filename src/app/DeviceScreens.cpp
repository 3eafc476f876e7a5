#include "app/DeviceScreens.h"

#include <QPointer>

#include "app/AppDelegate.h"
#include "app/AppWorkDelegate.h"
#include "app/LoginViewController.h"
#include "platform/Settings.h"
#include "ui/manage/DeviceInfoViewController.h"

namespace samblor {

namespace {
// Forwards the application's life-cycle calls to the device screen that was shown last.
class DeviceInfoWork : public AppWorkDelegate {
 public:
  QPointer<DeviceInfoViewController> screen;
  void applicationLoadView() override {
    if (screen) screen->applicationLoadView();
  }
};
DeviceInfoWork& work() {
  static DeviceInfoWork w;
  return w;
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
  auto& hooks = DeviceInfoViewController::hooks();
  hooks.pushToken = [] {
    const AppDelegate* app = AppDelegate::shared();
    if (app && !app->token().empty()) return app->token();
    return Settings::shared().string("placeholderToken");
  };
  hooks.didAppear = [](DeviceInfoViewController& screen) {
    work().screen = &screen;
    if (AppDelegate* app = AppDelegate::shared()) app->setDelegate(&work());
  };
}

}  // namespace samblor
