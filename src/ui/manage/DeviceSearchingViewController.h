#pragma once
// The LAN search screen: runs one LAN search through a device controller of its own, lists each
// device that answers once (by cloud id), ends after 20 s or when stopped, and hands the cloud id
// of the device the user picks to its delegate. The search reports copies of what it found; the
// list and the table change on the main thread only, and answers of a search that ended (or of
// a screen that closed) change nothing.

#include <QTimer>
#include <memory>
#include <string>
#include <vector>

#include "device/Device.h"
#include "ui/kit/UIViewController.h"

class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;

namespace samblor {

class DataController;
class lanSearchDelegate;

class DeviceSearchingViewControllerDelegate {
 public:
  virtual ~DeviceSearchingViewControllerDelegate() = default;
  virtual void addDeviceItemFromLanSearch(const std::string& udid) = 0;
};

// The found list: order of arrival, one entry per cloud id (exact comparison), none without one.
class FoundDevices {
 public:
  bool add(std::shared_ptr<Device> device);
  void clear() { list_.clear(); }
  size_t size() const { return list_.size(); }
  const std::vector<std::shared_ptr<Device>>& list() const { return list_; }

 private:
  std::vector<std::shared_ptr<Device>> list_;
};

class DeviceSearchingViewController : public UIViewController {
  Q_OBJECT
 public:
  static constexpr int kTimeoutMs = 20000;

  explicit DeviceSearchingViewController(QWidget* parent = nullptr);
  ~DeviceSearchingViewController() override;

  DeviceSearchingViewControllerDelegate* delegate() const { return delegate_; }
  void setDelegate(DeviceSearchingViewControllerDelegate* d) { delegate_ = d; }
  bool isAdding() const { return isAdding_; }
  void setIsAdding(bool v) { isAdding_ = v; }

  void addDeviceWithLANScanning();
  void stopSearching();
  void lanDiscoverDidTimeout();
  void selectAll() {}
  void selectRev();
  // A row was picked.
  void didSelectRow(int row);

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;

  // Views and state, for the tests.
  QListWidget* tableView() const { return table_; }
  QLabel* status() const { return status_; }
  QPushButton* bitem() const { return bitem_; }
  QPushButton* selectAllBtn() const { return selectAllBtn_; }
  QPushButton* selectRevBtn() const { return selectRevBtn_; }
  bool isIndicatorAnimating() const { return searching_; }
  bool hasDataController() const { return dataControl_ != nullptr; }
  const std::vector<std::shared_ptr<Device>>& devicesDiscovered() const { return found_.list(); }
  int numSelected() const { return numSelected_; }
  // What the device controller reports to (any thread); answers of an ended search are dropped.
  lanSearchDelegate* searchDelegate() const;

 private:
  struct Relay;
  void deviceFound(uint64_t session, std::shared_ptr<Device> device);
  void releaseController();
  void reloadTable();
  void showEndedStatus();
  void dismiss();

  FoundDevices found_;
  std::unique_ptr<DataController> dataControl_;
  std::shared_ptr<Relay> relay_;
  uint64_t session_ = 0;
  int numSelected_ = 0;
  bool isAdding_ = false;
  bool searching_ = false;
  DeviceSearchingViewControllerDelegate* delegate_ = nullptr;
  QTimer timeout_;
  QListWidget* table_;
  QLabel* status_;
  QProgressBar* indicator_;
  QPushButton* bitem_;
  QPushButton* selectAllBtn_;
  QPushButton* selectRevBtn_;
};

}  // namespace samblor
