/*
 * Shows the account's push messages in a two-column table and carries out what a tapped message
 * asks for. A first tap marks the message read, saves the list and shows an alert built from
 * PushListRules; the answer comes back to alertAnswered, which parses the remark again and opens
 * the device or posts the friend reply. Column 1 holds the delete buttons, and its visibility is
 * the only record of edit mode. Deleting and marking both go through save and then reloadView, so
 * the file and table follow the list.
 */
#include "ui/manage/PushListViewController.h"

#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "base/datamodel/FriendsManage.h"
#include "base/datamodel/PushList.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"
#include "ui/kit/Localization.h"
#include "ui/kit/UIAlertView.h"
#include "ui/kit/UINavigationController.h"
#include "ui/manage/PushListRules.h"

namespace samblor {

namespace {
// A function-local static is built on first use, so an opener can be installed at any point of
// start-up without depending on the order of static initialisation.
PushListViewController::SharedDeviceOpener& defaultOpener() {
  static PushListViewController::SharedDeviceOpener f;
  return f;
}
}  // namespace

void PushListViewController::setDefaultSharedDeviceOpener(SharedDeviceOpener opener) {
  defaultOpener() = std::move(opener);
}

PushListViewController::PushListViewController(Environment environment, QWidget* parent)
    : UIViewController(parent), env_(std::move(environment)) {
  // The default sender asks for replies on the main queue, because the reply handler works with
  // the screen. setSender replaces it as a whole.
  sender_ = [](const std::string& script, const std::vector<AccountField>& fields,
               std::function<void(const AccountReply&)> done) {
    AccountRequest::post(script, fields, std::move(done), mainQueue());
  };
}

PushListViewController::~PushListViewController() = default;

// Looked up on each call, not cached, so a list given in the environment takes precedence
// everywhere in this class.
PushList& PushListViewController::pushes() const {
  return env_.pushes ? *env_.pushes : PushList::sharedInstance();
}

std::string PushListViewController::account() const {
  return env_.account ? env_.account() : UserDefaults::standardUserDefaults().stringForKey("ui");
}

void PushListViewController::viewDidLoad() {
  setTitle(QString("%1|%2").arg(L("SAMBLOR"), L("MESSAGES")));
  setLeftBarButtonItem(UIBarButtonItem{L("NAV_BAR_TITLE"), [this] { backToViewController(); }, "backButton"});
  setRightBarButtonItem(UIBarButtonItem{L("Edit_Button"), [this] { editButtonTapped(); }, "editButton"});
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  button_ = new QPushButton(L("Edit_Button"), this);
  button_->setObjectName("button");
  button_->hide();  // the bar shows it; kept for its title
  table_ = new QTableWidget(0, 2, this);
  table_->setObjectName("table");
  table_->horizontalHeader()->hide();
  table_->verticalHeader()->hide();
  table_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
  table_->setColumnHidden(1, true);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->verticalHeader()->setDefaultSectionSize(44);
  // Column 1 can be clicked only while it is shown, so a click there is a delete. A click on the
  // text opens the message only outside edit mode.
  connect(table_, &QTableWidget::cellClicked, this, [this](int row, int column) {
    if (column == 1)
      commitDelete(row);
    else if (!table_->isColumnHidden(1))
      return;  // editing: rows are deleted with their button, not opened
    else
      didSelectRow(row);
  });
  layout->addWidget(table_);
  reloadView();
}

void PushListViewController::viewWillAppear(bool) {
  if (auto* nav = navigationController()) nav->setNavigationBarHidden(false);
  reloadView();
}

void PushListViewController::reloadView() {
  // The table exists only after viewDidLoad, and applicationLoadView may ask for a reload earlier.
  if (!table_) return;
  auto& list = pushes();
  const int n = list.count();
  table_->setRowCount(n);
  for (int i = 0; i < n; ++i) {
    const auto m = list.pushAtIndex(i);
    auto* item = new QTableWidgetItem(QString::fromStdString(m ? m->alert : std::string()));
    QFont font = item->font();
    font.setPointSize(15);
    item->setFont(font);
    item->setForeground(m && m->clicked ? Qt::gray : Qt::red);
    // setItem hands the item to the table, which deletes the one it replaces, so repeated reloads
    // leak nothing.
    table_->setItem(i, 0, item);
    table_->setItem(i, 1, new QTableWidgetItem(L("Delete")));
  }
}

void PushListViewController::editButtonTapped() {
  // Read before the toggle: a hidden column means this tap starts editing, so the column is shown
  // and the title becomes "Delete".
  const bool editing = table_->isColumnHidden(1);
  table_->setColumnHidden(1, !editing);
  const QString title = L(editing ? "Delete" : "Edit_Button");
  button_->setText(title);
  setRightBarButtonItem(UIBarButtonItem{title, [this] { editButtonTapped(); }, "editButton"});
}

void PushListViewController::backToViewController() {
  if (auto* nav = navigationController()) nav->popViewControllerAnimated(true);
}

void PushListViewController::save() {
  if (!pushes().saveMessage(account())) SLOG_ERROR("push messages not saved");
}

void PushListViewController::commitDelete(int row) {
  // The bounds are tested before the cast, as a row of -1 would otherwise turn into a huge
  // unsigned index.
  if (row < 0 || row >= pushes().count()) return;
  pushes().removePushMessageAtIndex(static_cast<unsigned>(row));
  save();
  reloadView();
}

void PushListViewController::didSelectRow(int row) {
  auto m = pushes().pushAtIndex(row);
  if (!m) return;
  // A message already read only shows its text again; its action is offered on the first tap
  // alone.
  if (m->clicked) {
    UIAlertView::present("MSG_MSG", QString::fromStdString(m->alert), {"OK_BUTTON"});
    reloadView();
    return;
  }
  // Marked when tapped, not when answered, so closing the alert without acting still uses up the
  // offer.
  m->setClicked(true);
  mark_ = m->remark;
  const auto offer = PushListRules::offerFor(m->remark);
  QStringList buttons;
  for (const auto& b : offer.buttons) buttons << QString::fromStdString(b);
  // The alert can be answered after this screen is gone. The callback therefore holds a guarded
  // pointer and its own copies of the tag and remark.
  QPointer<PushListViewController> self = this;
  const int tag = offer.tag;
  const std::string remark = m->remark;
  auto* alert = UIAlertView::present("MSG_MSG", QString::fromStdString(m->alert), buttons,
                                     [self, tag, remark](int index, UIAlertView&) {
                                       if (self) self->alertAnswered(tag, index, remark);
                                     });
  alert->setTag(tag);
  save();
  reloadView();
}

void PushListViewController::alertAnswered(int tag, int index, const std::string& remark) {
  if (tag == PushListRules::kShareTag) {
    // Index 1 is the second button of the offer, "WATCH" here and "AGREE" for a friend request.
    if (index != 1) return;
    const auto id = PushListRules::sharedDeviceId(remark);
    if (!id) return;
    if (auto* nav = navigationController()) nav->popViewControllerAnimated(false);
    if (delegate_) delegate_->liveVideoWithRemark(remark);
    // An opener set on this list wins over the default shared by all lists.
    const auto& open = opener_ ? opener_ : defaultOpener();
    if (open)
      open(*id, remark);
    else
      SLOG_INFO("shared device: the temporary live view is not available");
    return;
  }
  // Tag 0, the plain "OK_BUTTON" alert, stops here.
  if (tag != PushListRules::kFriendTag) return;
  const auto request = PushListRules::friendRequest(remark);
  if (!request) return;
  const bool agree = index == 1;
  if (agree) {
    auto& friends = env_.friends ? *env_.friends : FriendsManage::sharedInstance();
    // Only agreeing is checked against the present friends: a requester already listed by number
    // gets an alert and no request is sent. A refusal is posted regardless.
    for (const auto& f : friends.friends())
      if (f && f->friID == request->udNumber) {
        UIAlertView::present("", "FRIEND_EXIST", {"OK_BUTTON"});
        return;
      }
  }
  isAdd_ = agree;
  QPointer<PushListViewController> self = this;
  sender_(agree ? "friadd.php" : "frirefuse.php",
          {AccountField::ciphered("ud", request->ud), AccountField::ciphered("ui", request->ui)},
          [self, agree](const AccountReply& reply) {
            // Failed and ignored replies are dropped silently. The account is refreshed only after
            // an agreement answered with code 1, since a refusal adds no friend.
            if (!self || reply.error || reply.ignored) return;
            if (agree && reply.re == 1 && self->env_.refreshAccount) self->env_.refreshAccount();
          });
}

}  // namespace samblor
