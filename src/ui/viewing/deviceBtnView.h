#pragma once
// One tile of the main screen's strips: the channel's last picture, an online icon and
// "<name>-<channel>". A tap toggles the selection and tells the delegate. The tile shares
// ownership of its device record, so a rebuild of the lists never leaves it pointing at a
// released record.

#include <QWidget>
#include <memory>

#include "device/Device.h"
#include "platform/SerialQueue.h"

class QLabel;
class QPushButton;

namespace samblor {

class deviceBtnView;

class deviceBtnDelegate {
 public:
  virtual ~deviceBtnDelegate() = default;
  // `select` is the new state; `channel` 1-based.
  virtual void DoWithButtonClick(bool select, std::shared_ptr<Device> device, int channel) = 0;
};

class deviceBtnView : public QWidget {
  Q_OBJECT
 public:
  // `timers` runs the delayed picture reload after a deselection.
  explicit deviceBtnView(QWidget* parent = nullptr, DispatchQueue* timers = nullptr);
  ~deviceBtnView() override;

  void setDevice(std::shared_ptr<Device> device, int channel);
  void clickButton();
  void setButtonState(bool select);
  void setNameTextColor(bool black);
  void reloadButton();
  void reloadStateImage();

  QPushButton* button() const { return button_; }
  QWidget* backView() const { return backView_; }
  QLabel* stateImage() const { return stateImage_; }
  QLabel* nameLab() const { return nameLab_; }
  const std::shared_ptr<Device>& device() const { return device_; }
  int channel() const { return channel_; }
  bool isSelect() const { return isSelect_; }
  deviceBtnDelegate* delegate() const { return delegate_; }
  void setDelegate(deviceBtnDelegate* d) { delegate_ = d; }
  // The file the tile's picture comes from.
  std::string picturePath() const;
  // True when the tile shows the channel's own picture rather than "dev.png".
  bool showsLastFrame() const { return showsLastFrame_; }

 private:
  void setSelectedLook(bool select);

  DispatchQueue* timers_;
  std::shared_ptr<Device> device_;
  int channel_ = 0;
  bool isSelect_ = false;
  bool showsLastFrame_ = false;
  deviceBtnDelegate* delegate_ = nullptr;
  QWidget* backView_ = nullptr;
  QPushButton* button_ = nullptr;
  QLabel* stateImage_ = nullptr;
  QLabel* nameLab_ = nullptr;
  TimerHandle reload_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// The online icons a record carries (btImage).
class StateIcon : public DeviceImage {
 public:
  explicit StateIcon(QString name) : name_(std::move(name)) {}
  const QString& name() const { return name_; }

 private:
  QString name_;
};

}  // namespace samblor
