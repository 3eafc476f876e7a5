/*
 * Builds two tables of device rows from the lists of TQDeviceManager and turns a chosen row into
 * the next screen. viewDidAppear() leads to reloadView(), which fills both tables; a click then
 * looks the record up again in the manager's list by row number, so the row order of fill() and
 * the index arithmetic of didSelectRow() belong together. A sideways drag passes from
 * eventFilter() to scrollViewDidEndDecelerating(), which changes pager, dot, labels and bar button
 * together. The mode must be set before viewDidLoad(), where the bar button is first chosen.
 */
#include "ui/manage/DeviceListViewController.h"

#include <QButtonGroup>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "device/TQDeviceManager.h"
#include "platform/Log.h"
#include "ui/kit/Localization.h"
#include "ui/kit/UINavigationController.h"
#include "ui/manage/DeviceInfoViewController.h"

namespace samblor {

namespace {
// One opener shared by all instances of the screen, empty until it is set; didSelectRow() tests it
// before calling.
DeviceListViewController::RecordSearchOpener& opener() {
  static DeviceListViewController::RecordSearchOpener o;
  return o;
}
}  // namespace

std::string deviceListSubtitle(const Device& d) {
  if (d.deviceConType() == 0) return d.udid();
  return d.address() + ":" + std::to_string(d.mediaPort());
}

void DeviceListViewController::setRecordSearchOpener(RecordSearchOpener o) { opener() = std::move(o); }

DeviceListViewController::DeviceListViewController(QWidget* parent) : UIViewController(parent) {
  setObjectName("DeviceListViewController");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* labels = new QHBoxLayout;
  leftLab_ = new QLabel(this);
  rightLab_ = new QLabel(this);
  rightLab_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  labels->addWidget(leftLab_);
  labels->addStretch(1);
  labels->addWidget(rightLab_);
  layout->addLayout(labels);
  scrollview_ = new QStackedWidget(this);
  priTable_ = new QListWidget(scrollview_);
  priTable_->setObjectName("priTable");
  pubTable_ = new QListWidget(scrollview_);
  pubTable_->setObjectName("pubTable");
  scrollview_->addWidget(priTable_);
  scrollview_->addWidget(pubTable_);
  layout->addWidget(scrollview_, 1);
  auto* dots = new QHBoxLayout;
  dots->addStretch(1);
  pageControl_ = new QButtonGroup(this);
  for (int i = 0; i < 2; ++i) {
    auto* dot = new QPushButton(this);
    dot->setCheckable(true);
    dot->setFixedSize(20, 20);
    dot->setObjectName(QString("page%1").arg(i));
    pageControl_->addButton(dot, i);
    dots->addWidget(dot);
  }
  pageControl_->button(0)->setChecked(true);
  dots->addStretch(1);
  layout->addLayout(dots);
  // idClicked answers user clicks but not setChecked(), so the check made in
  // scrollViewDidEndDecelerating() does not come back into pageChanged().
  connect(pageControl_, &QButtonGroup::idClicked, this, [this](int id) { pageChanged(id); });
  for (int page = 0; page < 2; ++page) {
    QListWidget* table = page == 0 ? priTable_ : pubTable_;
    // A scroll area receives its mouse events on the viewport, so a filter on the table itself
    // would miss the drags.
    table->viewport()->installEventFilter(this);
    connect(table, &QListWidget::itemClicked, this,
            [this, table, page](QListWidgetItem* item) { didSelectRow(page, table->row(item)); });
  }
}

// Defined here because the header only forward-declares DeviceInfoViewController, and deleting
// info_ needs the complete type.
DeviceListViewController::~DeviceListViewController() = default;

void DeviceListViewController::viewDidLoad() {
  setTitle(QString("%1|%2").arg(L("SAMBLOR"), L("DEVICE_TITLE")));
  setLeftBarButtonItem(UIBarButtonItem{L("NAV_BAR_TITLE"), [this] { backToViewController(); }, "back"});
  leftLab_->setText(QString());
  rightLab_->setText(L("PUB_DEV"));
  updateBarItems();
}

void DeviceListViewController::viewWillAppear(bool) {
  if (auto* nav = navigationController()) nav->setNavigationBarHidden(false);
  isAppear_ = true;
}

void DeviceListViewController::viewDidAppear(bool) { reloadView(); }

void DeviceListViewController::viewWillDisappear(bool) { isAppear_ = false; }

void DeviceListViewController::updateBarItems() {
  if (mgmtType_ == 0 && currentPage_ == 0)
    setRightBarButtonItem(UIBarButtonItem{L("DEVICE_ADD"), [this] { addDevice(); }, "addBtn"});
  else
    setRightBarButtonItem(std::nullopt);
}

void DeviceListViewController::reloadView() {
  SLOG_INFO("DeviceListViewController");
  fill(priTable_, 0);
  fill(pubTable_, 1);
}

void DeviceListViewController::fill(QListWidget* table, int page) {
  auto& m = TQDeviceManager::sharedInstance();
  const DeviceList& list = page == 0 ? m.priList() : m.pubList();
  table->clear();
  auto* header = new QListWidgetItem(L(page == 0 ? "PRI_DEV" : "PUB_DEV"), table);
  header->setTextAlignment(Qt::AlignCenter);
  header->setFlags(Qt::NoItemFlags);
  header->setSizeHint(QSize(0, 20));
  for (const auto& d : list) {
    if (!d) continue;
    auto* item = new QListWidgetItem(
        QString("%1\n%2").arg(QString::fromStdString(d->name()), QString::fromStdString(deviceListSubtitle(*d))), table);
    item->setData(Qt::UserRole, d->deviceId());
  }
}

// The check for the top screen keeps a repeated back press from popping another one.
void DeviceListViewController::backToViewController() {
  if (auto* nav = navigationController(); nav && nav->topViewController() == this) nav->popViewControllerAnimated(true);
}

void DeviceListViewController::addDevice() {
  if (mgmtType_ != 0) return;
  // The navigation controller gets a plain pointer and info_ keeps the ownership; assigning a new
  // screen destroys the previous one. Mode and add flag are set before the push, the empty cloud
  // id after it.
  info_ = std::make_unique<DeviceInfoViewController>();
  info_->setIsAdd(true);
  info_->setMode(2);
  if (auto* nav = navigationController()) nav->pushViewController(info_.get(), false);
  info_->setDeviceUdid("");
}

void DeviceListViewController::pageChanged(int page) {
  // The dots only restyle; the pager does not move.
  for (int i = 0; i < 2; ++i) pageControl_->button(i)->setChecked(i == page);
}

void DeviceListViewController::scrollViewDidEndDecelerating(int page) {
  // Clamps to the two pages: a swipe right on page 0 asks for -1 and stays on 0, a swipe left on
  // page 1 asks for 2 and stays on 1. The labels then name the neighbour page, on the side where
  // it lies.
  currentPage_ = page <= 0 ? 0 : 1;
  pageControl_->button(currentPage_)->setChecked(true);
  scrollview_->setCurrentIndex(currentPage_);
  leftLab_->setText(currentPage_ == 1 ? L("PRI_DEV") : QString());
  rightLab_->setText(currentPage_ == 0 ? L("PUB_DEV") : QString());
  updateBarItems();
}

void DeviceListViewController::didSelectRow(int page, int row) {
  // Row 0 is the section header.
  auto& m = TQDeviceManager::sharedInstance();
  const DeviceList& list = page == 0 ? m.priList() : m.pubList();
  // Row 3 means list index 2. The size is checked against the current list, which may have shrunk
  // since the table was filled.
  if (row < 1 || static_cast<size_t>(row - 1) >= list.size()) return;
  auto entry = list[static_cast<size_t>(row - 1)];
  if (!entry) return;
  if (mgmtType_ == 1) {
    if (opener())
      opener()(*this, entry->deviceId());
    else
      SLOG_INFO("record search form not available");
    return;
  }
  info_ = std::make_unique<DeviceInfoViewController>();
  info_->setIsAdd(false);
  info_->setMode(page == 0 ? 0 : 1);
  info_->setDevice(entry);
  if (auto* nav = navigationController()) nav->pushViewController(info_.get(), false);
}

bool DeviceListViewController::eventFilter(QObject* watched, QEvent* event) {
  // A sideways drag over a table swipes the pager.
  if (event->type() == QEvent::MouseButtonPress) {
    pressX_ = static_cast<QMouseEvent*>(event)->position().toPoint().x();
  } else if (event->type() == QEvent::MouseButtonRelease && pressX_ >= 0) {
    const int dx = static_cast<QMouseEvent*>(event)->position().toPoint().x() - pressX_;
    pressX_ = -1;
    // The drag must exceed a quarter of the screen width: at width 400, dx = -120 goes to the next
    // page, while dx = -100 stays a click. Returning true keeps the release from the table, so a
    // swipe does not also choose a row.
    if (std::abs(dx) > width() / 4) {
      scrollViewDidEndDecelerating(dx < 0 ? currentPage_ + 1 : currentPage_ - 1);
      return true;
    }
  }
  return UIViewController::eventFilter(watched, event);
}

}  // namespace samblor
