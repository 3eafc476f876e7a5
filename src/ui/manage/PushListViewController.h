#pragma once
// The push message list: the signed-in account's messages (unread in red), deleted by editing,
// and on the first tap of a message its action: WATCH a shared device, or answer a friend request
// (agree or refuse through the account web service). Every change is written to the account's
// message file at once.

#include <QPointer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/utilities/AccountRequest.h"
#include "ui/kit/UIViewController.h"
#include "ui/manage/pushviewDelegate.h"

class QPushButton;
class QTableWidget;

namespace samblor {

class PushList;
class FriendsManage;

// What the list works on; every member may stay unset.
struct PushListEnvironment {
  PushList* pushes = nullptr;            // the shared list unless set
  FriendsManage* friends = nullptr;      // the shared friends unless set
  std::function<std::string()> account;  // the user default "ui" unless set
  // Asked after an accepted friend request: the sign-in screen signs in again.
  std::function<void()> refreshAccount;
};

class PushListViewController : public UIViewController {
  Q_OBJECT
 public:
  // Opens the device of a share message in the temporary live view (device id, remark).
  using SharedDeviceOpener = std::function<void(const std::string& deviceId, const std::string& remark)>;
  // The default opener of every list (the app installs the temporary live view here).
  static void setDefaultSharedDeviceOpener(SharedDeviceOpener opener);
  using Sender = std::function<void(const std::string& script, const std::vector<AccountField>& fields,
                                    std::function<void(const AccountReply&)> done)>;

  using Environment = PushListEnvironment;

  explicit PushListViewController(Environment environment = {}, QWidget* parent = nullptr);
  ~PushListViewController() override;

  pushviewDelegate* delegate() const { return delegate_; }
  void setDelegate(pushviewDelegate* d) { delegate_ = d; }
  void setSharedDeviceOpener(SharedDeviceOpener opener) { opener_ = std::move(opener); }
  void setSender(Sender sender) { sender_ = std::move(sender); }

  QTableWidget* table() const { return table_; }
  QPushButton* button() const { return button_; }
  const std::string& mark() const { return mark_; }
  bool isAdd() const { return isAdd_; }

  void reloadView();
  void applicationLoadView() { reloadView(); }
  void editButtonTapped();
  void backToViewController();
  void didSelectRow(int row);
  void commitDelete(int row);

  bool prefersStatusBarHidden() const { return true; }
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;

 private:
  void alertAnswered(int tag, int index, const std::string& remark);
  void save();
  PushList& pushes() const;
  std::string account() const;

  Environment env_;
  pushviewDelegate* delegate_ = nullptr;
  SharedDeviceOpener opener_;
  Sender sender_;
  QTableWidget* table_ = nullptr;
  QPushButton* button_ = nullptr;
  std::string mark_;
  bool isAdd_ = false;
};

}  // namespace samblor
