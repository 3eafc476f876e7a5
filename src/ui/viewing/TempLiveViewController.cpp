/*
 * Plays one channel of a given device in a one-cell grid. Device and channel must be set before
 * the screen appears, because viewDidAppear reads them, titles the screen and starts the video.
 * Rotation and relayout go through one method that sizes the grid and hides the navigation bar in
 * landscape. Leaving by the bar button stops the video and then runs the presenter's dismiss
 * handler.
 */
#include "ui/viewing/TempLiveViewController.h"

#include "device/TQDeviceManager.h"
#include "ui/kit/Localization.h"
#include "ui/kit/ScreenInfo.h"
#include "ui/kit/UINavigationController.h"
#include "ui/viewing/ChannelMgmtController.h"
#include "ui/viewing/ChannelViewController.h"

#include <QLabel>

namespace samblor {

TempLiveViewController::TempLiveViewController(TQDeviceManager* manager, QWidget* parent)
    : UIViewController(parent), manager_(manager) {
  setObjectName("TempLiveViewController");
}

TempLiveViewController::~TempLiveViewController() {
  // The grid is null until viewDidLoad has run, so a screen that never loaded has nothing to stop.
  if (cmcController_) cmcController_->stopAllLive();
}

TQDeviceManager& TempLiveViewController::manager() const {
  return manager_ ? *manager_ : TQDeviceManager::sharedInstance();
}

void TempLiveViewController::viewDidLoad() {
  cmcController_ = new ChannelMgmtController(this, manager_);
  cmcController_->setObjectName("cmcController");
  hight_ = ScreenInfo::isPad() ? kPadHeight : kPhoneHeight;
  cmcController_->setGeometry(0, 0, width(), hight_);
  cmcController_->loadViewIfNeeded();
  cmcController_->setChannelViewNumber(1);
  cmcController_->lower();
  cmcController_->setIsLandscapeLayout(false);
  cmcController_->show();
  UIBarButtonItem backItem;
  backItem.title = QString::fromUtf8("返回");
  backItem.action = [this] { back(); };
  backItem.objectName = "backButton";
  setLeftBarButtonItem(backItem);
  setHidesBackButton(true);
}

void TempLiveViewController::viewDidAppear(bool) {
  loadViewIfNeeded();
  setTitle(device_ ? QString::fromStdString(device_->name()) : QString());
  layoutSubviewsForOrientationChange();
  if (auto* cell = cmcController_->findAvailableChannelViewController()) {
    // The cell's own start shows the spinner and "MSG_Con" too; said here so it shows at once.
    if (cell->titleLabel()) cell->titleLabel()->setText(L("MSG_Con"));
  }
  if (device_) playDevice(device_);
}

void TempLiveViewController::viewDidLayoutSubviews() {
  if (cmcController_) layoutSubviewsForOrientationChange();
}

void TempLiveViewController::playDevice(const std::shared_ptr<Device>& device) {
  // A device already known keeps its record; the cell plays the one given here.
  manager().addDevice(device);
  // Without a grid or a free cell the device is still registered, but no video starts.
  if (auto* cell = cmcController_ ? cmcController_->findAvailableChannelViewController() : nullptr)
    cell->startLive(device, channel_);
}

void TempLiveViewController::stopDevice() {
  if (cmcController_) cmcController_->stopAllLive();
}

void TempLiveViewController::back() {
  if (device_) stopDevice();
  // Called last: nothing of this object is used after it, so the handler may release the screen.
  if (dismiss_) dismiss_();
}

void TempLiveViewController::layoutSubviewsForOrientationChange() {
  if (!cmcController_) return;
  const bool landscape = ScreenInfo::isLandscape(size());
  // Recorded even without a navigation controller, so a presenter can ask for it later.
  wantsBar_ = !landscape;
  if (auto* nav = navigationController()) nav->setNavigationBarHidden(landscape, false);
  if (landscape) {
    cmcController_->setGeometry(rect());
    cmcController_->setIsLandscapeLayout(true);
  } else {
    cmcController_->setGeometry(0, 0, width(), hight_);
    cmcController_->setIsLandscapeLayout(false);
  }
}

}  // namespace samblor
