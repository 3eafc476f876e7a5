#pragma once
// Wi-Fi wizard, access-point method, step 2: the user joins the camera's hotspot, then "SETTING"
// runs the LAN setting (SettingControl) with the home network of step 1. After a successful
// setting a camera not yet in the own list opens the device info screen in add mode (a factory
// the app installs); failures are said in the instruction text and an alert, and the spinner stops.

#include <QPointer>
#include <functional>
#include <memory>
#include <string>

#include "device/controller/SettingControl.h"
#include "ui/kit/UIViewController.h"

class QPushButton;
class QTextEdit;

namespace samblor {

class Step2Controller : public UIViewController, public SettingDelegate {
  Q_OBJECT
 public:
  // Makes the device info screen in add mode (mode 2) for a device id; the wizard pushes it
  // without animation and keeps it.
  using DeviceAddFactory = std::function<std::unique_ptr<UIViewController>(const std::string& udid)>;
  static void setDeviceAddFactory(DeviceAddFactory factory);

  explicit Step2Controller(std::string gidstr = {}, QWidget* parent = nullptr);
  ~Step2Controller() override;

  const std::string& gidstr() const { return gidstr_; }
  void setGidstr(std::string gid) { gidstr_ = std::move(gid); }
  const std::string& apname() const { return apname_; }
  const std::string& wifiname() const { return wifiname_; }

  // The setting, made on first use and kept.
  const std::shared_ptr<SettingControl>& setting();
  QTextEdit* lable() const { return lable_; }
  QPushButton* settingButton() const { return button_; }
  UIViewController* deviceAddScreen() const { return added_.get(); }

  void nextbtn();

  // SettingDelegate (any thread; continues on the main thread).
  void wifididConfig(bool success) override;
  void wifiSettingDidFail(SettingFailure failure) override;

  bool prefersStatusBarHidden() const { return true; }
  void viewDidLoad() override;
  void viewWillDisappear(bool animated) override;

 private:
  void didConfig(bool success);
  void didFail(SettingFailure failure);

  std::string gidstr_, apname_, wifiname_, wifipwd_;
  std::shared_ptr<SettingControl> setting_;
  QTextEdit* lable_ = nullptr;
  QPushButton* button_ = nullptr;
  std::unique_ptr<UIViewController> added_;
  bool running_ = false;
};

}  // namespace samblor
