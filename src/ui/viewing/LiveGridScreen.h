#pragma once
// The screen the device list opens: a live grid with one visible cell that shows channel 0 of
// the chosen device. Leaving the screen stops the video.

#include <memory>

#include "device/Device.h"
#include "ui/kit/UIViewController.h"

namespace samblor {

class ChannelMgmtController;
class TQDeviceManager;

class LiveGridScreen : public UIViewController {
  Q_OBJECT
 public:
  explicit LiveGridScreen(std::shared_ptr<Device> device, TQDeviceManager* manager = nullptr,
                          QWidget* parent = nullptr);
  ~LiveGridScreen() override;

  void viewDidLoad() override;
  void viewDidAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;

  ChannelMgmtController* grid() const { return grid_; }
  const std::shared_ptr<Device>& device() const { return device_; }

 private:
  std::shared_ptr<Device> device_;
  ChannelMgmtController* grid_;
};

}  // namespace samblor
