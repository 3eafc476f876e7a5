#pragma once
// The device list screen: the own devices and the public devices on two pages. In management
// mode (mgmtType 0) a row opens the device info screen and an add button opens it for adding;
// in chooser mode (1) a row opens the remote record search form for that device. The screen
// keeps no copy of the lists: every reload reads them again.
//
// Created with the plain constructor; the creator sets setMgmtType() and pushes it.

#include <QPointer>
#include <functional>
#include <memory>
#include <string>

#include "device/Device.h"
#include "ui/kit/UIViewController.h"

class QLabel;
class QListWidget;
class QListWidgetItem;
class QStackedWidget;
class QButtonGroup;

namespace samblor {

class DeviceInfoViewController;

// Row subtitle: the cloud id, or "address:port" for a device reached by address.
std::string deviceListSubtitle(const Device& device);

class DeviceListViewController : public UIViewController {
  Q_OBJECT
 public:
  // Opens the record search form for a device id (chooser mode); installed by the application.
  using RecordSearchOpener = std::function<void(DeviceListViewController&, int deviceId)>;
  static void setRecordSearchOpener(RecordSearchOpener opener);

  explicit DeviceListViewController(QWidget* parent = nullptr);
  ~DeviceListViewController() override;

  int mgmtType() const { return mgmtType_; }
  void setMgmtType(int t) { mgmtType_ = t; }
  bool isAppear() const { return isAppear_; }
  void reloadView();

  void backToViewController();
  void addDevice();
  void pageChanged(int page);
  // A swipe ended on the page at this horizontal offset (in page widths).
  void scrollViewDidEndDecelerating(int page);
  // A row of the own (page 0) or public (page 1) table was chosen.
  void didSelectRow(int page, int row);

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;

  QListWidget* priTable() const { return priTable_; }
  QListWidget* pubTable() const { return pubTable_; }
  QLabel* leftLab() const { return leftLab_; }
  QLabel* rightLab() const { return rightLab_; }
  int currentPage() const { return currentPage_; }
  DeviceInfoViewController* infoScreen() const { return info_.get(); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void fill(QListWidget* table, int page);
  void updateBarItems();

  int mgmtType_ = 0;
  bool isAppear_ = false;
  int currentPage_ = 0;
  int pressX_ = -1;
  QStackedWidget* scrollview_;
  QListWidget* priTable_;
  QListWidget* pubTable_;
  QLabel* leftLab_;
  QLabel* rightLab_;
  QButtonGroup* pageControl_;
  std::unique_ptr<DeviceInfoViewController> info_;
};

}  // namespace samblor
