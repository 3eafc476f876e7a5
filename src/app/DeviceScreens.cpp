#include "app/DeviceScreens.h"

#include "app/AppDelegate.h"
#include "app/LoginViewController.h"
#include "platform/Settings.h"
#include "ui/manage/DeviceInfoViewController.h"

namespace samblor {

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
}

}  // namespace samblor
