/*
 * Shows the friends a device can be shared with and sends the chosen ones, one request at a time.
 * A tap goes to the model, and the table is then rebuilt from the model's rows. A request takes a
 * new session number, which is also noted as the one in flight; its reply counts only while both
 * still match, so closing the screen or changing the device voids it by advancing the number.
 */
#include "ui/manage/FriendsViewController.h"

#include <QHeaderView>
#include <QTableWidget>
#include <QVBoxLayout>

#include "base/datamodel/FriendsManage.h"
#include "device/TQDeviceManager.h"
#include "platform/UserDefaults.h"
#include "ui/kit/ListTable.h"
#include "ui/kit/BundleImage.h"
#include "ui/kit/Localization.h"
#include "ui/kit/ProgressOverlay.h"
#include "ui/kit/UIAlertView.h"
#include "ui/kit/UINavigationController.h"

namespace samblor {

FriendsViewController::FriendsViewController(int deviceId, QWidget* parent, FriendsManage* friends,
                                             TQDeviceManager* devices)
    : UIViewController(parent),
      model_(deviceId, friends ? *friends : FriendsManage::sharedInstance(),
             devices ? *devices : TQDeviceManager::sharedInstance()) {
  setObjectName("friendsViewController");
  sender_ = [](const std::string& script, const std::vector<AccountField>& fields,
               std::function<void(const AccountReply&)> done) {
    return AccountRequest::post(script, fields, std::move(done), mainQueue());
  };
  setTitle(QString("%1|%2").arg(L("SAMBLOR"), L("SELECT_FRI")));
  UIBarButtonItem back;
  back.image = "btn_back.png";
  back.action = [this] { backToViewController(); };
  back.objectName = "backButton";
  setLeftBarButtonItem(back);
  setRightBarButtonItem(UIBarButtonItem{L("SURE"), [this] { shareDeviceforFriends(); }, "sureButton"});

  table_ = ListTable::fill(this, "tableView");
  table_->setSelectionMode(QAbstractItemView::NoSelection);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->setIconSize(QSize(24, 24));
  connect(table_, &QTableWidget::cellClicked, this, [this](int row, int) { tableViewDidSelectRowAtIndexPath(row); });
  reloadData();
}

FriendsViewController::~FriendsViewController() {
  *alive_ = false;
  dropOutstanding();
}

// Cancelling may come too late for a reply already on its way, which is why the number is advanced
// as well; 0 stands for no request.
void FriendsViewController::dropOutstanding() {
  ++session_;  // a reply still on its way finds its number stale
  if (requestId_) HttpClient::shared().cancel(requestId_);
  requestId_ = 0;
  inFlight_ = 0;
}

// The old request is dropped before the model changes device, as its reply would otherwise add the
// friends to the new device's share list.
void FriendsViewController::setDeviceID(int deviceId) {
  dropOutstanding();
  ProgressOverlay::hideHUDForView(this);
  model_.setDeviceID(deviceId);
  reloadData();
}

void FriendsViewController::viewWillAppear(bool) {
  // Each showing is a new share: nothing chosen yet.
  model_.clearSelection();
  if (auto* nav = navigationController()) nav->setNavigationBarHidden(false);
  reloadData();
}

void FriendsViewController::viewDidDisappear(bool) {
  // Tested before dropOutstanding(), which sets `inFlight_` to 0.
  if (inFlight_) ProgressOverlay::hideHUDForView(this);
  dropOutstanding();
}

void FriendsViewController::reloadData() {
  const auto rows = model_.rows();
  table_->clearContents();
  table_->setRowCount(static_cast<int>(rows.size()));
  const QIcon selected = bundleIcon("select.png");
  const QIcon notSelected = bundleIcon("noselect.png");
  for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
    const auto& row = rows[static_cast<size_t>(i)];
    auto* item = new QTableWidgetItem(QString::fromStdString(row.text));
    item->setFlags(Qt::ItemIsEnabled);
    item->setData(Qt::UserRole, row.friID);
    switch (row.image) {
      case FriendsShareModel::RowImage::Selected:
        item->setIcon(selected);
        item->setData(Qt::UserRole + 1, "select.png");
        break;
      case FriendsShareModel::RowImage::NotSelected:
        item->setIcon(notSelected);
        item->setData(Qt::UserRole + 1, "noselect.png");
        break;
      case FriendsShareModel::RowImage::None: break;
    }
    // The table takes ownership of the item, and clearContents() deletes it at the next reload.
    table_->setItem(i, 0, item);
    table_->setRowHeight(i, 44);
  }
}

// Table row i is row i of the model, so the index passes unchanged; the rebuild then shows the new
// mark.
void FriendsViewController::tableViewDidSelectRowAtIndexPath(int row) {
  model_.selectRow(row);
  reloadData();
}

void FriendsViewController::backToViewController() {
  // Pops only while this screen is on top, so a repeated call or a late success can't close
  // another screen.
  if (auto* nav = navigationController(); nav && nav->topViewController() == this) nav->popViewControllerAnimated(true);
}

void FriendsViewController::shareDeviceforFriends() {
  if (inFlight_) return;  // one request at a time; the overlay covers the table meanwhile
  const std::string slist = model_.slist();
  if (slist.empty()) {
    UIAlertView::present(QString(), "NO_SELECT_FRI", {"OK_BUTTON"});
    return;
  }
  // The reply is applied with the text that was sent, not with whatever is chosen by then.
  slistStr_ = slist;
  const unsigned session = ++session_;
  // Set before the send, so that a sender that answers at once finds its session in flight.
  inFlight_ = session;
  const long long ud = UserDefaults::standardUserDefaults().integerForKey("ud");
  std::weak_ptr<bool> alive = alive_;
  ProgressOverlay::showHUDAddedTo(this);
  const HttpRequestId id =
      sender_(FriendsShareModel::kScript, FriendsShareModel::shareFields(ud, deviceID(), slist),
              [this, alive, session](const AccountReply& reply) {
                // The flag is tested before `this` is touched, because the callback can outlive
                // the screen.
                auto a = alive.lock();
                if (!a || !*a) return;
                handleReply(reply, session);
              });
  // A sender may answer before it returns; only a request still waiting keeps its id.
  if (inFlight_ == session) requestId_ = id;
}

void FriendsViewController::handleReply(const AccountReply& reply, unsigned session) {
  // For example, a send as session 1 followed by closing leaves `session_` at 2 and `inFlight_` at
  // 0, so reply 1 is dropped before it can hide the overlay of a newer request.
  if (session != session_ || inFlight_ != session) return;  // the screen closed or moved on
  inFlight_ = 0;
  requestId_ = 0;
  ProgressOverlay::hideHUDForView(this);
  if (reply.error) {
    UIAlertView::present(QString(), localizedDescription(*reply.error), {"OK_BUTTON"});
    return;
  }
  const FriendsShareModel::Outcome outcome = model_.handleReply(reply, slistStr_);
  // An empty key still shows an alert; no key, as for an ignored reply, shows none.
  if (outcome.alertKey) UIAlertView::present(QString(), QString::fromStdString(*outcome.alertKey), {"OK_BUTTON"});
  if (outcome.success) backToViewController();
  reloadData();
}

}  // namespace samblor
