/*
 * Turns the sign-in texts into Device and Friend objects, puts them in the device and friend
 * stores and shows them in three list widgets. The parsers return nullptr for a refused record,
 * which the setters skip. Both setters end in reload, which rebuilds the rows from the stores
 * rather than from the texts. A device row carries only the device's id, which a tap passes to
 * openLive to look the device up and push a live screen.
 */
#include "ui/viewing/MainScreenPlaceholder.h"

#include <QLabel>
#include <QVBoxLayout>

#include "base/datamodel/FriendsManage.h"
#include "base/utilities/AccountRequest.h"
#include "device/TQDeviceManager.h"
#include "platform/Log.h"
#include "ui/kit/Localization.h"
#include "ui/kit/UINavigationController.h"
#include "ui/viewing/LiveGridScreen.h"

namespace samblor {

namespace {
int number(const std::string& text) { return AccountReply::decimalPrefix(text); }

// Fields 0 to 5, common to both device lists.
std::shared_ptr<Device> deviceFromFields(const std::vector<std::string>& f) {
  // Reads f[0] to f[5] unchecked, so callers must have made sure of at least six fields.
  auto device = std::make_shared<Device>();
  device->setDeviceConType(0);
  device->setDeviceId(number(f[0]));
  auto parts = MainScreenPlaceholder::split(f[1], ':');
  // Exactly one colon makes the field an address and port and sets connection type 1. Text with no
  // colon, or with two or more, is kept whole as the udid with type 0.
  if (parts.size() == 2) {
    device->setAddress(parts[0]);
    const int port = number(parts[1]);
    // A negative number cast to unsigned would become a huge port, so anything not above zero is
    // stored as 0.
    device->setMediaPort(port > 0 ? static_cast<uint32_t>(port) : 0);
    device->setDeviceConType(1);
  } else {
    device->setUdid(f[1]);
  }
  device->setName(f[2]);
  device->setUserName(f[3]);
  device->setPassword(f[4]);
  device->setChannelNum(number(f[5]));
  device->setIsInIner(false);
  return device;
}
}  // namespace

MainScreenPlaceholder::MainScreenPlaceholder(TQDeviceManager* manager, FriendsManage* friends)
    : manager_(manager), friends_(friends) {
  setObjectName("mainScreen");
  setTitle(L("SAMBLOR"));
  auto* layout = new QVBoxLayout(this);
  status_ = new QLabel(this);
  status_->setObjectName("mainStatus");
  layout->addWidget(new QLabel(L("PRI_DEV"), this));
  ownList_ = new QListWidget(this);
  ownList_->setObjectName("ownDevices");
  layout->addWidget(ownList_);
  layout->addWidget(new QLabel(L("PUB_DEV"), this));
  publicList_ = new QListWidget(this);
  publicList_->setObjectName("publicDevices");
  layout->addWidget(publicList_);
  layout->addWidget(new QLabel(L("KAV_FRI"), this));
  friendList_ = new QListWidget(this);
  friendList_->setObjectName("friends");
  layout->addWidget(friendList_);
  layout->addWidget(status_);
  // A tap on a device row opens its live video.
  for (QListWidget* list : {ownList_, publicList_})
    connect(list, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* item) { openLive(item->data(Qt::UserRole).toInt()); });
}

// The live screen is created without a parent, so it is deleted here. The QPointer is null if the
// screen has already gone, and deleting null does nothing.
MainScreenPlaceholder::~MainScreenPlaceholder() { delete live_.data(); }

void MainScreenPlaceholder::openLive(int deviceId) {
  auto device = manager().deviceWithId(deviceId);
  if (!device) return;
  auto* nav = navigationController();
  // Taps count only while this screen is on top; otherwise the delete below could destroy a live
  // screen that is still on the navigation stack.
  if (!nav || nav->topViewController() != this) return;
  // The previous live screen has been popped by now; it stopped its video when it left.
  delete live_.data();
  live_ = new LiveGridScreen(device, manager_);
  nav->pushViewController(live_, true);
}

TQDeviceManager& MainScreenPlaceholder::manager() const {
  return manager_ ? *manager_ : TQDeviceManager::sharedInstance();
}

FriendsManage& MainScreenPlaceholder::friendsStore() const {
  return friends_ ? *friends_ : FriendsManage::sharedInstance();
}

// Empty pieces are kept: "a||b" gives three parts and an empty text gives one empty part. The
// field counts checked by the parsers rely on this.
std::vector<std::string> MainScreenPlaceholder::split(const std::string& text, char separator) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t end = text.find(separator, start);
    out.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

std::shared_ptr<Device> MainScreenPlaceholder::parseOwnRecord(const std::string& record) {
  auto f = split(record, '|');
  if (record.empty() || f.size() < 6) return nullptr;
  auto device = deviceFromFields(f);
  // Friends are taken only from a record of exactly seven fields; longer records are accepted but
  // their extra fields are ignored.
  if (f.size() == 7) device->setFriends(f[6]);
  device->setDtype(0);
  return device;
}

std::shared_ptr<Device> MainScreenPlaceholder::parsePublicRecord(const std::string& record) {
  auto f = split(record, '|');
  // The seventh field must be present, yet its content is not read.
  if (record.empty() || f.size() != 7) return nullptr;
  auto device = deviceFromFields(f);
  // Refuses a record whose second field is empty. One in "address:port" form never gets a udid
  // from deviceFromFields either.
  if (device->udid().empty()) return nullptr;
  device->setDtype(1);
  return device;
}

std::shared_ptr<Friend> MainScreenPlaceholder::parseFriendRecord(const std::string& record) {
  auto f = split(record, '|');
  if (record.empty() || f.size() != 3) return nullptr;
  auto entry = std::make_shared<Friend>();
  entry->friID = number(f[0]);
  entry->account = f[1];
  entry->name = f[2];
  return entry;
}

void MainScreenPlaceholder::setDeviceList(const std::optional<std::string>& own, const std::optional<std::string>& pub,
                                          const std::optional<std::string>& /*shared: accepted, not read*/) {
  TQDeviceManager& m = manager();
  m.readDeviceList();
  m.readAlarmList();
  m.removeAllDevice();
  // A missing list is treated as an empty text, which splits into one empty record that the parser
  // refuses, so no device is added.
  for (const auto& record : split(own.value_or(""), ';')) {
    auto device = parseOwnRecord(record);
    if (!device) continue;
    // Each own device takes over the guard flag of the stored alarm entry with the same udid,
    // which is why the alarm list is read before this loop. If several entries match, the last one
    // wins.
    for (const auto& alarm : m.alarmList())
      if (alarm && alarm->udid() == device->udid()) device->setAlarmOnGuard(alarm->alarmOnGuard());
    m.addDevice(device);
    // Listed even when a record with the same number was refused above.
    m.priList().push_back(device);
  }
  for (const auto& record : split(pub.value_or(""), ';')) {
    auto device = parsePublicRecord(record);
    if (!device) continue;
    m.addDevice(device);
    m.pubList().push_back(device);
  }
  reload();
}

void MainScreenPlaceholder::setFriends(const std::optional<std::string>& friends) {
  FriendsManage& store = friendsStore();
  // Emptied first, so the reply replaces the earlier friends instead of adding to them.
  store.friends().clear();
  for (const auto& record : split(friends.value_or(""), ';'))
    if (auto entry = parseFriendRecord(record)) store.addFriend(entry);
  reload();
}

void MainScreenPlaceholder::playWithPush(std::shared_ptr<Device> device) {
  // The device is only remembered and its name shown. A null device clears the remembered one but
  // leaves the status text as it was.
  pushed_ = std::move(device);
  if (pushed_) status_->setText(QString::fromStdString(pushed_->name()));
}

void MainScreenPlaceholder::viewDidLoad() { reload(); }

// Reloading on each appearance picks up changes made to the stores while another screen was shown.
void MainScreenPlaceholder::viewWillAppear(bool animated) {
  if (auto* nav = navigationController()) nav->setNavigationBarHidden(false, animated);
  reload();
}

void MainScreenPlaceholder::reload() {
  auto fill = [this](QListWidget* list, const DeviceList& devices) {
    list->clear();
    for (const auto& d : devices) {
      if (!d) continue;
      const std::string reach = d->deviceConType() == 1 ? d->address() + ":" + std::to_string(d->mediaPort()) : d->udid();
      // Passing the list as parent appends the item to it and gives the list ownership, so clear()
      // above also frees the old rows.
      auto* item = new QListWidgetItem(QString::fromStdString(d->name() + " (" + reach + ")"), list);
      item->setData(Qt::UserRole, d->deviceId());
    }
  };
  fill(ownList_, manager().priList());
  fill(publicList_, manager().pubList());
  friendList_->clear();
  for (const auto& f : friendsStore().friends())
    if (f) friendList_->addItem(QString::fromStdString(f->name + " (" + f->account + ")"));
}

}  // namespace samblor
