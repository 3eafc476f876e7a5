#pragma once
// The device info screen: adds a device to the account (by cloud id or by address and port),
// shows a device of the account's lists, edits or deletes an own device, and lets a guest look
// at a device without adding it. Typing goes into a working copy of the record; the lists and
// the device files change only when the account service confirms (the guest device never
// reaches them). The same screen shares the device and switches its push alarms.
//
// Created with the plain constructor; the creator sets the properties, pushes the screen and,
// where needed, sends setDeviceUdid() or setDeviceAtrr():
//   add:        setIsAdd(true); setMode(2); push; setDeviceUdid("" or a cloud id)
//   guest look: setIsAdd(true); setMode(2); setIstmp(true); setDeviceAtrr(); push
//   list entry: setIsAdd(false); setMode(0 own / 1 public); setDevice(entry); push

#include <QPointer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "device/Device.h"
#include "ui/kit/UIViewController.h"
#include "ui/manage/CustomActionSheet.h"
#include "ui/manage/DeviceInfoRules.h"
#include "ui/manage/DeviceSearchingViewController.h"

class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QVBoxLayout;

namespace samblor {

struct AccountReply;
struct HttpResponse;

class DeviceInfoViewController : public UIViewController,
                                 public DeviceSearchingViewControllerDelegate,
                                 public CustomActionSheetDelegate {
  Q_OBJECT
 public:
  // What the screen needs from the rest of the application; the application installs them.
  struct Hooks {
    // Ids of the devices shown in the live grid.
    std::function<std::vector<int>()> liveDeviceIds;
    // Opens the main screen in temporary mode with the guest device.
    std::function<void(DeviceInfoViewController&, std::shared_ptr<Device>)> openGuestLook;
    // The push token of the alarm records; the placeholder token setting without it.
    std::function<std::string()> pushToken;
    // The image file the scanner reads when there is no camera; without it a file dialog asks.
    std::function<QString()> chooseCodeImage;
    // Each time the screen has been shown (the application registers it for its life-cycle calls).
    std::function<void(DeviceInfoViewController&)> didAppear;
  };
  static void setHooks(Hooks hooks);
  static Hooks& hooks();

  explicit DeviceInfoViewController(QWidget* parent = nullptr);
  ~DeviceInfoViewController() override;

  std::shared_ptr<Device> device() const { return device_; }
  void setDevice(std::shared_ptr<Device> device);
  bool isAdd() const { return isAdd_; }
  void setIsAdd(bool v) { isAdd_ = v; }
  int mode() const { return mode_; }
  void setMode(int v) { mode_ = v; }
  bool istmp() const { return istmp_; }
  void setIstmp(bool v) { istmp_ = v; }
  int addmode() const { return addmode_; }

  void setDeviceUdid(const std::string& udid);
  void setDeviceAtrr();
  void addDeviceItemFromLanSearch(const std::string& udid) override;
  bool isStartLive(int deviceId) const;

  // Actions.
  void backDevicesView();
  void modeTypeDidChange(int segment);
  void clickTheAddButton();
  void clickThetmpButton();
  void editTheDevice();
  void clickTheDeleteButton();
  void addDeviceUIDWithBarCode();
  void addDeviceWithLANScanning();
  // A code the reader decoded (camera or image file).
  void scannerDidRead(const std::string& text);
  // Reads the codes of an image file; false when it holds none.
  bool scanImageFile(const QString& path);
  void seleteTheShareMode();
  void actionSheetClickedButtonAtIndex(CustomActionSheet& sheet, int buttonIndex) override;
  void applicationLoadView();
  void switchAction(bool on);
  void registerToServer();

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;

  // The record the fields show: the working copy while adding or editing, else the record.
  std::shared_ptr<Device> shownDevice() const;
  void reloadTable();

  // Views, for the tests.
  QLineEdit* nameField() const { return nameField_; }
  QLineEdit* udidField() const { return udidField_; }
  QLineEdit* addressField() const { return addressField_; }
  QLineEdit* portField() const { return portField_; }
  QLineEdit* userField() const { return userField_; }
  QLineEdit* passwordField() const { return passwordField_; }
  QButtonGroup* channelNumberSegment() const { return channelNumberSegment_; }
  int selectedChannelSegment() const;
  void selectChannelSegment(int segment);
  QButtonGroup* seg() const { return seg_; }
  QPushButton* shareBtn() const { return shareBtn_; }
  QPushButton* delBtn() const { return delBtn_; }
  QPushButton* scanButton() const { return scanBtn_; }
  QPushButton* lanButton() const { return lanBtn_; }
  QCheckBox* alarmSwitch() const { return alarmSwitch_; }
  QListWidget* table() const { return table_; }
  DeviceSearchingViewController* dsvc() const { return dsvc_.get(); }
  CustomActionSheet* myActionSheet() const { return myActionSheet_.get(); }
  bool isShareAction() const { return isShareAction_; }
  int sectionCount() const { return mode_ == 0 && addmode_ == 0 ? 2 : 1; }

 private:
  void buildRows();
  QLineEdit* addTextRow(const QString& labelKey, const QString& value, DeviceInfoRules::Field field);
  void fieldEdited(DeviceInfoRules::Field field, const QString& text);
  void sendAccount(DeviceInfoRules::Action action, const DeviceInfoRules::AccountCall& call,
                   std::shared_ptr<Device> sent);
  void accountReplied(DeviceInfoRules::Action action, std::shared_ptr<Device> sent, const AccountReply& reply);
  void alarmReplied(uint64_t serial, const HttpResponse& response);
  void shareToChat();
  void shareToMoments();
  std::string thumbnail() const;
  void alert(const QString& key);
  void popSelf();
  bool editable() const { return isAdd_ || mode_ == 4; }

  std::shared_ptr<Device> device_;  // the record shown (the list's own entry for a listed device)
  std::shared_ptr<Device> edit_;    // the copy the fields write into
  bool isAdd_ = false;
  int mode_ = 0;
  bool istmp_ = false;
  int lastmode_ = 0;
  int addmode_ = 0;
  bool isDelete_ = false;
  bool m_bRegisterToServer = false;
  bool isShareAction_ = false;
  uint64_t conn1_ = 0;
  uint64_t alarmSerial_ = 0;

  QVBoxLayout* rowsLayout_;
  QWidget* rows_ = nullptr;
  QButtonGroup* seg_;
  QWidget* segBar_;
  QButtonGroup* channelNumberSegment_ = nullptr;
  QLineEdit* nameField_ = nullptr;
  QLineEdit* udidField_ = nullptr;
  QLineEdit* addressField_ = nullptr;
  QLineEdit* portField_ = nullptr;
  QLineEdit* userField_ = nullptr;
  QLineEdit* passwordField_ = nullptr;
  QPushButton* scanBtn_ = nullptr;
  QPushButton* lanBtn_ = nullptr;
  QCheckBox* alarmSwitch_ = nullptr;
  QPushButton* shareBtn_;
  QPushButton* delBtn_;
  QListWidget* table_;
  std::unique_ptr<DeviceSearchingViewController> dsvc_;
  std::unique_ptr<CustomActionSheet> myActionSheet_;
  std::unique_ptr<UIViewController> cameraReader_;
};

}  // namespace samblor
