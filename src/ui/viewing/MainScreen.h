#pragma once
// What the sign-in screen and the application delegate need of the main screen: it takes the
// sign-in reply's lists and opens a device a push shared.

#include <memory>
#include <optional>
#include <string>

#include "device/Device.h"
#include "ui/kit/UIViewController.h"

namespace samblor {

class MainScreen : public UIViewController {
  Q_OBJECT
 public:
  using UIViewController::UIViewController;
  // The deciphered "dlist", "plist" and "slist" texts (records ";", fields "|").
  virtual void setDeviceList(const std::optional<std::string>& own, const std::optional<std::string>& pub,
                             const std::optional<std::string>& shared) = 0;
  // The deciphered "flist" text.
  virtual void setFriends(const std::optional<std::string>& friends) = 0;
  virtual void playWithPush(std::shared_ptr<Device> /*device*/) {}
};

}  // namespace samblor
