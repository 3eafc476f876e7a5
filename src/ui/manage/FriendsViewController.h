#pragma once
// Sharing one device with friends of the account: a table of the account's friends (those the
// device is already shared with are marked and cannot be chosen), "SURE" posts the choice to the
// account service ("share.php") and a success closes the screen. The rules live in
// FriendsShareModel. A reply that arrives after the screen closed is dropped.

#include <QPointer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/utilities/AccountRequest.h"
#include "ui/kit/UIViewController.h"
#include "ui/manage/FriendsShareModel.h"

class QTableWidget;

namespace samblor {

class FriendsManage;
class TQDeviceManager;

class FriendsViewController : public UIViewController {
  Q_OBJECT
 public:
  // How the request goes out: script, fields in order, completion (run on the main queue).
  using RequestSender = std::function<HttpRequestId(const std::string& script, const std::vector<AccountField>& fields,
                                                    std::function<void(const AccountReply&)> done)>;

  // `deviceId` names the device to share; the friend and device lists are the process-wide ones
  // unless given.
  explicit FriendsViewController(int deviceId, QWidget* parent = nullptr, FriendsManage* friends = nullptr,
                                 TQDeviceManager* devices = nullptr);
  ~FriendsViewController() override;

  int deviceID() const { return model_.deviceID(); }
  void setDeviceID(int deviceId);
  // Sharing is the screen's only mode.
  bool isEdit() const { return isEdit_; }
  void setIsEdit(bool edit) { isEdit_ = edit; }
  const std::string& slistStr() const { return slistStr_; }
  bool isRequestInFlight() const { return inFlight_ != 0; }

  void setRequestSender(RequestSender sender) { sender_ = std::move(sender); }

  // The right bar button's action.
  void shareDeviceforFriends();
  // Pops the screen.
  void backToViewController();
  void tableViewDidSelectRowAtIndexPath(int row);
  void reloadData();

  QTableWidget* tableView() const { return table_; }
  const FriendsShareModel& model() const { return model_; }

  void viewWillAppear(bool animated) override;
  void viewDidDisappear(bool animated) override;

 private:
  void handleReply(const AccountReply& reply, unsigned session);
  void dropOutstanding();

  FriendsShareModel model_;
  bool isEdit_ = false;
  std::string slistStr_;
  RequestSender sender_;
  QTableWidget* table_ = nullptr;
  // Each request has its own number; a reply whose number is no longer current is dropped.
  unsigned session_ = 0;
  unsigned inFlight_ = 0;
  HttpRequestId requestId_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace samblor
