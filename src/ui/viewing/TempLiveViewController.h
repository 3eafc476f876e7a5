#pragma once
// Live video of one device channel that did not come from the user's tile strips: the device of
// an alarm push, a share link or a messaging-app request. The application delegate sets the
// device and channel and presents the screen in a navigation controller of its own; a one-cell
// live grid starts the video when the screen is shown and "返回" stops it and dismisses.

#include <functional>
#include <memory>

#include "device/Device.h"
#include "ui/kit/UIViewController.h"

namespace samblor {

class ChannelMgmtController;
class TQDeviceManager;

class TempLiveViewController : public UIViewController {
  Q_OBJECT
 public:
  static constexpr int kPhoneHeight = 260;
  static constexpr int kPadHeight = 798;

  explicit TempLiveViewController(TQDeviceManager* manager = nullptr, QWidget* parent = nullptr);
  ~TempLiveViewController() override;

  void viewDidLoad() override;
  void viewDidAppear(bool animated) override;
  void viewDidLayoutSubviews() override;

  const std::shared_ptr<Device>& device() const { return device_; }
  void setDevice(std::shared_ptr<Device> device) { device_ = std::move(device); }
  int channel() const { return channel_; }
  void setChannel(int channel) { channel_ = channel; }

  void playDevice(const std::shared_ptr<Device>& device);
  void stopDevice();
  void back();
  void layoutSubviewsForOrientationChange();

  // How the screen's presentation is dismissed (set by whoever presents it).
  void setDismissHandler(std::function<void()> handler) { dismiss_ = std::move(handler); }

  ChannelMgmtController* grid() const { return cmcController_; }
  int hight() const { return hight_; }
  // Whether the navigation bar is wanted (portrait); landscape lets the video fill the screen.
  bool wantsNavigationBar() const { return wantsBar_; }

 private:
  TQDeviceManager& manager() const;

  TQDeviceManager* manager_;
  std::shared_ptr<Device> device_;
  int channel_ = 0;
  int hight_ = kPhoneHeight;
  bool wantsBar_ = true;
  ChannelMgmtController* cmcController_ = nullptr;
  std::function<void()> dismiss_;
};

}  // namespace samblor
