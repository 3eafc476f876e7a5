/*
 * Draws one channel tile and turns taps into selection changes. setDevice builds the child widgets
 * on its first call and lays them out again on later ones, so one tile can be given another record
 * or size. A tap flips the selection and then reports it to the delegate, while setButtonState
 * changes the tile without telling anyone. Deselecting also schedules a picture reload on the
 * timer queue.
 */
#include "ui/viewing/deviceBtnView.h"

#include <QFile>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>

#include "base/utilities/FileManager.h"
#include "platform/Settings.h"
#include "ui/kit/BundleImage.h"

namespace samblor {

deviceBtnView::deviceBtnView(QWidget* parent, DispatchQueue* timers)
    : QWidget(parent), timers_(timers ? timers : &mainQueue()) {
  resize(80, 80);
}

// The pending reload captures this, so it is cancelled here; the weak alive_ check in the callback
// is a second guard.
deviceBtnView::~deviceBtnView() { reload_.cancel(); }

void deviceBtnView::setDevice(std::shared_ptr<Device> device, int channel) {
  if (!device) return;
  device_ = std::move(device);
  channel_ = channel;
  const int w = width(), h = height();
  if (!backView_) {
    backView_ = new QWidget(this);
    backView_->setObjectName("backView");
    backView_->setAutoFillBackground(true);
    setSelectedLook(false);
  }
  // At 80x80 the back view is 80x62 and the button 78x60 at (1,1), so a one-pixel rim of back view
  // shows the selection colour.
  backView_->setGeometry(0, 0, w, h - 18);
  if (!button_) {
    button_ = new QPushButton(backView_);
    button_->setObjectName("tileButton");
    button_->setCheckable(false);
    button_->setFlat(true);
    connect(button_, &QPushButton::clicked, this, [this] { clickButton(); });
  }
  button_->setGeometry(1, 1, w - 2, h - 20);
  button_->setIconSize(QSize(w - 2, h - 20));
  if (!stateImage_) {
    stateImage_ = new QLabel(this);
    stateImage_->setObjectName("stateImage");
    stateImage_->setScaledContents(true);
  }
  stateImage_->setGeometry(0, h - 15, 10, 10);
  if (!nameLab_) {
    nameLab_ = new QLabel(this);
    nameLab_->setObjectName("nameLab");
    QFont f = nameLab_->font();
    f.setPixelSize(12);
    nameLab_->setFont(f);
  }
  nameLab_->setGeometry(10, h - 20, w - 10, 20);
  nameLab_->setText(QString::fromStdString(device_->name()) + "-" + QString::number(channel_));
  reloadButton();
  // A record with no icon, or an image of another kind, fails the cast and gets icon_state.png.
  auto icon = std::dynamic_pointer_cast<const StateIcon>(device_->btImage());
  stateImage_->setPixmap(bundleImage(icon ? icon->name() : QString("icon_state.png")));
}

std::string deviceBtnView::picturePath() const {
  if (!device_) return {};
  const std::string folder = device_->deviceConType() == 0 ? device_->udid() : device_->name();
  // Channels are 1-based here but the image folder index is 0-based: channel 1 gives 0, and an
  // unset channel 0 is held at 0 instead of wrapping as unsigned.
  return FileManager::sharedInstance().getImagePath(folder, static_cast<unsigned>(std::max(channel_ - 1, 0)), true) +
         "/lastframe.png";
}

void deviceBtnView::reloadButton() {
  if (!button_) return;
  QPixmap picture;
  const QString path = QString::fromStdString(picturePath());
  if (!path.isEmpty() && QFile::exists(path)) picture.load(path);
  // Tested before the fallback is loaded, so a missing or undecodable file counts as no last
  // frame.
  showsLastFrame_ = !picture.isNull();
  if (picture.isNull()) picture = bundleImage("dev.png");
  button_->setIcon(QIcon(picture));
}

void deviceBtnView::reloadStateImage() {
  // Only the shared record changes here; the label takes up the new icon at the next setDevice.
  if (!device_) return;
  device_->setBtImage(std::make_shared<StateIcon>(device_->isOnLine() ? "icon_state2.png" : "icon_state3.png"));
}

void deviceBtnView::setSelectedLook(bool select) {
  if (!backView_) return;
  QPalette p = backView_->palette();
  p.setColor(QPalette::Window, select ? QColor(255, 140, 0) : Qt::white);
  backView_->setPalette(p);
}

void deviceBtnView::setButtonState(bool select) {
  setSelectedLook(select);
  isSelect_ = select;
  if (!select) {
    // Replaces a reload still waiting, so repeated deselections end in one reload, a second after
    // the last.
    reload_.cancel();
    reload_ = timers_->after(std::chrono::seconds(1), [this, alive = std::weak_ptr<int>(alive_)] {
      if (alive.lock()) reloadButton();
    });
  }
}

void deviceBtnView::clickButton() {
  setButtonState(!isSelect_);
  if (delegate_) delegate_->DoWithButtonClick(isSelect_, device_, channel_);
}

void deviceBtnView::setNameTextColor(bool black) {
  if (!nameLab_) return;
  QPalette p = nameLab_->palette();
  p.setColor(QPalette::WindowText, black ? Qt::black : Qt::white);
  nameLab_->setPalette(p);
}

}  // namespace samblor
