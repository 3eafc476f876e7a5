/*
 * Searches the local network for devices, lists the answers and hands the chosen cloud id to the
 * delegate. A DataController does the searching and reports to the Relay, which copies the answer
 * and queues it to the screen's thread, where deviceFound() adds it to found_ and redraws. Session
 * numbers, raised under the relay's mutex at each start and release, tell the answers of the
 * running search from late ones. A search ends by button, by timeout or by choosing a row, and all
 * three go through releaseController().
 */
#include "ui/manage/DeviceSearchingViewController.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <mutex>

#include "device/TQDeviceManager.h"
#include "device/controller/DataController.h"
#include "device/controller/lanSearchDelegate.h"
#include "platform/Log.h"
#include "platform/SerialQueue.h"
#include "ui/kit/Localization.h"
#include "ui/kit/UINavigationController.h"

namespace samblor {

// Keeps one record per cloud id, the first to arrive; a device that answers twice is refused the
// second time. False also covers a null record or an empty id, and tells the caller that no redraw
// is needed.
bool FoundDevices::add(std::shared_ptr<Device> device) {
  if (!device || device->udid().empty()) return false;
  const std::string udid = device->udid();
  for (const auto& d : list_)
    if (d->udid() == udid) return false;
  list_.push_back(std::move(device));
  return true;
}

// Moves answers from the search thread to the screen; cleared when the screen goes.
struct DeviceSearchingViewController::Relay : lanSearchDelegate {
  std::mutex mutex;
  DeviceSearchingViewController* owner = nullptr;
  uint64_t session = 0;

  void newDeviceDidFoundInLan(std::shared_ptr<Device> device, uint16_t) override {
    if (!device) return;
    // A copy: the screen keeps what the answer said, whatever later happens to the record.
    auto found = std::make_shared<Device>(*device);
    // Held until the call is queued: the destructor clears owner under the same mutex, so the
    // screen cannot be destroyed between the null check and invokeMethod(). Qt drops calls still
    // queued for an object that is destroyed later.
    std::lock_guard lock(mutex);
    if (!owner) return;
    const uint64_t s = session;
    DeviceSearchingViewController* screen = owner;
    QMetaObject::invokeMethod(screen, [screen, s, found] { screen->deviceFound(s, found); }, Qt::QueuedConnection);
  }
};

lanSearchDelegate* DeviceSearchingViewController::searchDelegate() const { return relay_.get(); }

DeviceSearchingViewController::DeviceSearchingViewController(QWidget* parent)
    : UIViewController(parent), relay_(std::make_shared<Relay>()) {
  setObjectName("DeviceSearchingViewController");
  relay_->owner = this;
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* top = new QHBoxLayout;
  status_ = new QLabel(this);
  status_->setObjectName("status");
  indicator_ = new QProgressBar(this);
  // An empty range makes the bar a busy indicator without a percentage.
  indicator_->setRange(0, 0);
  indicator_->setMaximumWidth(60);
  indicator_->hide();
  top->addWidget(status_, 1);
  top->addWidget(indicator_);
  layout->addLayout(top);
  table_ = new QListWidget(this);
  table_->setObjectName("tableView");
  table_->setStyleSheet("QListWidget { background: rgb(52, 73, 92); }");
  layout->addWidget(table_, 1);
  auto* toolbar = new QWidget(this);
  toolbar->setObjectName("toolbar");
  toolbar->setStyleSheet("background: rgb(208, 208, 208);");
  toolbar->setFixedHeight(44);
  auto* bar = new QHBoxLayout(toolbar);
  bitem_ = new QPushButton(toolbar);
  bitem_->setObjectName("bitem");
  selectAllBtn_ = new QPushButton(toolbar);
  selectAllBtn_->setObjectName("selectAllBtn");
  selectRevBtn_ = new QPushButton(toolbar);
  selectRevBtn_->setObjectName("selectRevBtn");
  bar->addWidget(bitem_);
  bar->addWidget(selectAllBtn_);
  bar->addWidget(selectRevBtn_);
  layout->addWidget(toolbar);
  timeout_.setSingleShot(true);
  connect(&timeout_, &QTimer::timeout, this, [this] { lanDiscoverDidTimeout(); });
  connect(bitem_, &QPushButton::clicked, this, [this] { stopSearching(); });
  connect(selectAllBtn_, &QPushButton::clicked, this, [this] { selectAll(); });
  connect(selectRevBtn_, &QPushButton::clicked, this, [this] { selectRev(); });
  connect(table_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) { didSelectRow(table_->row(item)); });
}

DeviceSearchingViewController::~DeviceSearchingViewController() {
  {
    std::lock_guard lock(relay_->mutex);
    // Cleared before the controller is released, so an answer arriving during the teardown finds
    // no screen to post to.
    relay_->owner = nullptr;
  }
  releaseController();
}

void DeviceSearchingViewController::viewDidLoad() {
  selectAllBtn_->setText(L("选择添加的设备"));
  selectRevBtn_->setText(L("完成"));
}

void DeviceSearchingViewController::viewWillAppear(bool) {
  if (auto* nav = navigationController()) nav->setNavigationBarHidden(true);
}

void DeviceSearchingViewController::viewDidAppear(bool) {
  // Choosing a row leaves isAdding_ true, so showing this same object again does not start a scan
  // by itself; closing by the button resets the flag.
  if (!isAdding_) addDeviceWithLANScanning();
}

void DeviceSearchingViewController::viewWillDisappear(bool) {
  if (auto* nav = navigationController()) nav->setNavigationBarHidden(false);
}

void DeviceSearchingViewController::addDeviceWithLANScanning() {
  releaseController();
  found_.clear();
  reloadTable();
  selectAllBtn_->setEnabled(false);
  selectRevBtn_->setEnabled(false);
  numSelected_ = 0;
  status_->setText(QString("%1( %2 )").arg(L("SearChing")).arg(0));
  bitem_->setText(L("stopSearch"));
  searching_ = true;
  indicator_->show();
  {
    std::lock_guard lock(relay_->mutex);
    session_ = ++relay_->session;
  }
  dataControl_ = std::make_unique<DataController>();
  dataControl_->setLanSearchDelegate(relay_.get());
  dataControl_->startLanSearch();
  timeout_.start(kTimeoutMs);
}

void DeviceSearchingViewController::deviceFound(uint64_t session, std::shared_ptr<Device> device) {
  // Only the running search's answers count.
  if (session != session_ || !dataControl_) return;
  if (found_.add(std::move(device))) reloadTable();
}

void DeviceSearchingViewController::releaseController() {
  {
    std::lock_guard lock(relay_->mutex);
    ++relay_->session;
  }
  if (!dataControl_) return;
  dataControl_->setLanSearchDelegate(nullptr);
  dataControl_->changeshouldsearch();
  // Its search thread may still be waiting for a datagram: let it finish off the main thread.
  std::shared_ptr<DataController> ending(std::move(dataControl_));
  globalQueue().async([ending]() mutable { ending.reset(); });
}

void DeviceSearchingViewController::showEndedStatus() {
  if (found_.size() == 0)
    status_->setText(L("NoDevice"));
  else
    status_->setText(QString("%1( %2 / %3 )").arg(L("PLS_CHOOSEDEVICE")).arg(numSelected_).arg(found_.size()));
  bitem_->setText(L("CANCEL_BUTTON"));
}

// The button works in two steps: during a search it ends the search and keeps the results on
// screen, and the next press closes the screen.
void DeviceSearchingViewController::stopSearching() {
  timeout_.stop();
  if (searching_) {
    releaseController();
    searching_ = false;
    indicator_->hide();
    selectAllBtn_->setEnabled(true);
    selectRevBtn_->setEnabled(true);
    showEndedStatus();
    return;
  }
  isAdding_ = false;
  dismiss();
}

void DeviceSearchingViewController::lanDiscoverDidTimeout() {
  showEndedStatus();
  searching_ = false;
  indicator_->hide();
  releaseController();
}

void DeviceSearchingViewController::selectRev() {
  const int n = static_cast<int>(found_.size());
  if (numSelected_ == 0 || numSelected_ == n) bitem_->setText(L("完成"));
  // Inverts the count: with 5 devices found, 2 becomes 3 and 0 becomes 5.
  numSelected_ = n - numSelected_;
  reloadTable();
  status_->setText(QString("%1( %2 / %3 )").arg(L("选择添加的设备")).arg(numSelected_).arg(n));
}

void DeviceSearchingViewController::didSelectRow(int row) {
  if (row < 0 || static_cast<size_t>(row) >= found_.size()) return;
  // A copy of the id, so the string passed to the delegate does not depend on found_ after the
  // screen is dismissed.
  const std::string udid = found_.list()[static_cast<size_t>(row)]->udid();
  if (searching_) stopSearching();
  isAdding_ = true;
  dismiss();
  if (delegate_) delegate_->addDeviceItemFromLanSearch(udid);
}

// Rows follow found_ one to one without a header row, which lets didSelectRow() use the row
// directly as index. Devices the manager already knows by their id appear in yellow, new ones in
// white.
void DeviceSearchingViewController::reloadTable() {
  table_->clear();
  QFont font = table_->font();
  font.setBold(true);
  font.setPointSize(14);
  for (const auto& d : found_.list()) {
    auto* item = new QListWidgetItem(QString("%1 %2").arg(L("UID"), QString::fromStdString(d->udid())), table_);
    item->setSizeHint(QSize(0, 44));
    item->setFont(font);
    const bool known = TQDeviceManager::sharedInstance().deviceWithUID(d->udid()) != nullptr;
    item->setForeground(known ? QColor(Qt::yellow) : QColor(Qt::white));
  }
}

void DeviceSearchingViewController::dismiss() {
  auto* nav = navigationController();
  // Pops only while this screen is on top, so a second call does not remove the screen below.
  if (nav && nav->topViewController() == this) nav->popViewControllerAnimated(true);
}

}  // namespace samblor
