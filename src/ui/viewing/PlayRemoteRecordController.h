#pragma once
// The remote playback screen: one channel cell of its own plays a recording stored on a device.
// The screen starts it, shows the progress overlay (with a cancel on the bar) until the first
// picture or the end, stops it when it disappears, and lays the picture out by orientation.

#include <memory>
#include <optional>
#include <string>

#include "device/Device.h"
#include "ui/kit/UIViewController.h"
#include "ui/viewing/ChannelViewController.h"
#include "ui/viewing/InterfaceOrientation.h"

namespace samblor {

class TQDeviceManager;

class PlayRemoteRecordController : public UIViewController, public ChannelViewControllerDelegate {
  Q_OBJECT
 public:
  // `manager` is where the cell looks devices up (the shared list when null).
  explicit PlayRemoteRecordController(TQDeviceManager* manager = nullptr, QWidget* parent = nullptr);
  ~PlayRemoteRecordController() override;

  // Plays `fileName` of `device` from its start; `type` is not used.
  void PlayRemoteRecord(std::shared_ptr<Device> device, uint32_t type, const std::string& fileName);
  // The bar's cancel while the playback starts: stops it and leaves the screen.
  void cancelPlayback();

  void viewWillAppear(bool animated) override;
  void viewDidDisappear(bool animated) override;
  void viewDidLayoutSubviews() override;
  void didRotateFromInterfaceOrientation(InterfaceOrientation previous);

  // The orientation the screen is shown in: from its shape (wider than high is landscape) unless
  // the window says which one.
  InterfaceOrientation interfaceOrientation() const;
  void setInterfaceOrientation(InterfaceOrientation orientation);

  ChannelViewController* channelViewController() const { return channelViewController_; }
  QWidget* displayView() const { return m_pDisplayView; }
  bool isStarting() const { return starting_; }
  const std::string& fileName() const { return fileName_; }

  // ---- ChannelViewControllerDelegate (main thread)
  void channelViewControllerDidStop(ChannelViewController* cell, bool stopped) override;
  void channelViewControllerShouldReloadButton(ChannelViewController* cell, std::shared_ptr<Device> device) override;

 private:
  void placeCell();
  void setBarHidden(bool hidden);
  void endStarting();
  QRect portraitFrame() const;

  QWidget* m_pDisplayView;
  ChannelViewController* channelViewController_;
  std::optional<InterfaceOrientation> orientation_;
  InterfaceOrientation laidOut_ = InterfaceOrientation::Portrait;
  bool starting_ = false;
  std::string fileName_;
};

}  // namespace samblor
