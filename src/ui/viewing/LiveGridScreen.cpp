/*
 * Hosts a channel grid that fills the screen, playing channel 0 of one device in the grid's first
 * cell from the screen's appearance until it disappears or is destroyed.
 */
#include "ui/viewing/LiveGridScreen.h"

#include <QVBoxLayout>

#include "ui/viewing/ChannelMgmtController.h"

namespace samblor {

LiveGridScreen::LiveGridScreen(std::shared_ptr<Device> device, TQDeviceManager* manager, QWidget* parent)
    : UIViewController(parent), device_(std::move(device)) {
  setObjectName("liveGridScreen");
  setTitle(device_ ? QString::fromStdString(device_->name()) : QString());
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  grid_ = new ChannelMgmtController(this, manager);
  layout->addWidget(grid_);
}

// The grid is a child widget that Qt deletes only after this body, so it is still valid here.
LiveGridScreen::~LiveGridScreen() { grid_->stopAllLive(); }

void LiveGridScreen::viewDidLoad() {
  grid_->loadViewIfNeeded();
  grid_->setChannelViewNumber(1);
}

void LiveGridScreen::viewDidAppear(bool) {
  loadViewIfNeeded();
  if (auto* cell = grid_->channelViewControllerAtIndex(0)) cell->startLive(device_, 0);
}

void LiveGridScreen::viewWillDisappear(bool) { grid_->stopAllLive(); }

}  // namespace samblor
