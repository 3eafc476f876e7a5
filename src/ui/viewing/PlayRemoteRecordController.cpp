/*
 * Plays a recording from a device in a single channel cell and fits that cell to the screen's
 * orientation. PlayRemoteRecord shows a progress overlay with a cancel button and starts the cell;
 * the cell's delegate calls, a cancel or leaving the screen end that waiting state through
 * endStarting. Layout has three entries, namely appearing, an explicit orientation and a resize,
 * which share laidOut_ to tell a rotation from a mere change of size.
 */
#include "ui/viewing/PlayRemoteRecordController.h"

#include "platform/Log.h"
#include "ui/kit/Localization.h"
#include "ui/kit/ProgressOverlay.h"
#include "ui/kit/ScreenInfo.h"
#include "ui/kit/UINavigationController.h"
#include "ui/viewing/RemoteRecordRules.h"

namespace samblor {

namespace {
void setBackground(QWidget* w, const QColor& color) {
  QPalette p = w->palette();
  p.setColor(QPalette::Window, color);
  w->setPalette(p);
  // A child widget does not paint its palette background by itself, so without this the colour
  // would not show.
  w->setAutoFillBackground(true);
}
QRect toRect(const LayoutRect& r) { return QRect(r.x, r.y, r.width, r.height); }
}  // namespace

PlayRemoteRecordController::PlayRemoteRecordController(TQDeviceManager* manager, QWidget* parent)
    : UIViewController(parent) {
  setObjectName("playRemoteRecord");
  setBackground(this, Qt::white);
  resize(320, 480);
  m_pDisplayView = new QWidget(this);
  m_pDisplayView->setObjectName("recordDisplay");
  channelViewController_ = new ChannelViewController(m_pDisplayView, manager);
  channelViewController_->setDelegate(this);
  m_pDisplayView->setGeometry(ScreenInfo::isPad() ? QRect(0, 0, width(), std::max(0, height() - 85)) : portraitFrame());
  placeCell();
  // Records the orientation the display was last arranged for; viewDidLayoutSubviews compares
  // against it to notice a rotation.
  laidOut_ = interfaceOrientation();
}

PlayRemoteRecordController::~PlayRemoteRecordController() {
  // The delegate is cleared first so that a late call from the cell cannot reach a screen being
  // destroyed.
  channelViewController_->setDelegate(nullptr);
  ProgressOverlay::hideHUDForView(this);
}

QRect PlayRemoteRecordController::portraitFrame() const {
  // In a 320 by 480 view the picture gets height 308 from y 59, leaving 113 below it; a view
  // shorter than 172 gets height 0.
  return QRect(0, 59, width(), std::max(0, height() - 172));
}

void PlayRemoteRecordController::placeCell() {
  channelViewController_->updateChannelViewFrame(m_pDisplayView->rect());
}

void PlayRemoteRecordController::setBarHidden(bool hidden) {
  if (auto* nav = navigationController()) nav->setNavigationBarHidden(hidden, true);
}

void PlayRemoteRecordController::PlayRemoteRecord(std::shared_ptr<Device> device, uint32_t,
                                                  const std::string& fileName) {
  if (!device) return;
  setBackground(this, Qt::black);
  setBackground(m_pDisplayView, Qt::black);
  SLOG_INFO("_chanview=%p,device=%d,filename=%s", static_cast<void*>(channelViewController_), device->deviceId(),
            fileName.c_str());
  fileName_ = fileName;
  // Set before the cell is started, because endStarting ignores a stop or video report that
  // arrives while this is false.
  starting_ = true;
  ProgressOverlay::showHUDAddedTo(this, L("RECORD_PLAY_STARTING"));
  setRightBarButtonItem(UIBarButtonItem{L("CANCEL"), [this] { cancelPlayback(); }, "recordPlayCancel"});
  // The cell connects on its control queue: the screen never waits for the device.
  channelViewController_->startPlayRecordFile(device, fileName, OWSP_DateTime{});
}

void PlayRemoteRecordController::endStarting() {
  // Several paths may end the same start, for example a cancel followed by the cell's stop report,
  // so only the first one removes the overlay and the button.
  if (!starting_) return;
  starting_ = false;
  ProgressOverlay::hideHUDForView(this);
  setRightBarButtonItem(std::nullopt);
}

void PlayRemoteRecordController::cancelPlayback() {
  endStarting();
  channelViewController_->stopLive();
  // Popping is limited to when this screen is on top; otherwise another screen would be removed.
  if (auto* nav = navigationController(); nav && nav->topViewController() == this) nav->popViewControllerAnimated(true);
}

void PlayRemoteRecordController::channelViewControllerDidStop(ChannelViewController*, bool) { endStarting(); }

void PlayRemoteRecordController::channelViewControllerShouldReloadButton(ChannelViewController* cell,
                                                                         std::shared_ptr<Device>) {
  // A button reload can come before there is a picture, so the overlay stays until the cell has
  // video.
  if (cell->isDeviceHasVideo()) endStarting();
}

void PlayRemoteRecordController::viewDidDisappear(bool) {
  endStarting();
  channelViewController_->stopLive();
}

InterfaceOrientation PlayRemoteRecordController::interfaceOrientation() const {
  // An orientation set explicitly wins over the view's shape from then on. Without one, 480 by 320
  // counts as landscape and a square view as portrait.
  if (orientation_) return *orientation_;
  return width() > height() ? InterfaceOrientation::LandscapeLeft : InterfaceOrientation::Portrait;
}

void PlayRemoteRecordController::setInterfaceOrientation(InterfaceOrientation orientation) {
  // Read before the new value is stored, since interfaceOrientation would then return the new one.
  // Setting the same orientation again causes no layout.
  const InterfaceOrientation previous = interfaceOrientation();
  orientation_ = orientation;
  if (previous != orientation) didRotateFromInterfaceOrientation(previous);
}

void PlayRemoteRecordController::viewWillAppear(bool) {
  const InterfaceOrientation now = interfaceOrientation();
  // Stored before the bar changes: the resize may lead back into viewDidLayoutSubviews, which then
  // only refits the display instead of starting a rotation.
  laidOut_ = now;
  const PlaybackLayout layout = playbackLayoutOnAppear(now, ScreenInfo::isPad(), width(), height());
  // On appearing, the bar and the display are independent: the bar is applied even when the layout
  // gives no display frame.
  if (layout.barHidden) setBarHidden(*layout.barHidden);
  if (layout.display) {
    // The bar's change resizes the view: the frame is taken from its new size.
    m_pDisplayView->setGeometry(toRect(*playbackLayoutOnAppear(now, ScreenInfo::isPad(), width(), height()).display));
    placeCell();
  }
}

void PlayRemoteRecordController::didRotateFromInterfaceOrientation(InterfaceOrientation previous) {
  const InterfaceOrientation now = interfaceOrientation();
  laidOut_ = now;
  const PlaybackLayout layout = playbackLayoutAfterRotation(previous, now, width(), height());
  // No display frame means this rotation changes nothing, so the bar is left alone too.
  if (!layout.display) return;
  // Applied at once: the bar and the picture move together. The bar's change resizes the view, so
  // the frame is taken from its new size.
  if (layout.barHidden) setBarHidden(*layout.barHidden);
  m_pDisplayView->setGeometry(toRect(*playbackLayoutAfterRotation(previous, now, width(), height()).display));
  placeCell();
}

void PlayRemoteRecordController::viewDidLayoutSubviews() {
  const InterfaceOrientation now = interfaceOrientation();
  if (now != laidOut_) {
    // The view already has its new shape, so the orientation before the turn is known only from
    // laidOut_.
    didRotateFromInterfaceOrientation(laidOut_);
    return;
  }
  // Same orientation, new size: the display area follows the view.
  if (ScreenInfo::isPad())
    m_pDisplayView->setGeometry(QRect(0, 0, width(), std::max(0, height() - 85)));
  else if (isLandscape(now))
    m_pDisplayView->setGeometry(rect());
  else
    m_pDisplayView->setGeometry(portraitFrame());
  // The cell does not follow its parent by itself here, so each new display frame is passed on to
  // it.
  placeCell();
}

}  // namespace samblor
