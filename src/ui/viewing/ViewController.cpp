/*
 * Runs the main screen: one live picture, two strips of device tiles, a control bar and a side
 * panel. Record texts are parsed into devices held by the manager, and the strips are rebuilt from
 * its own and public lists. Tapping a tile stores a device and channel and starts the video after
 * a short delay; the control buttons then act on the selected cell. A repeating state search works
 * on a serial queue and reports back through timers_, where the tiles are refreshed. One layout
 * method places the widgets and rebuilds the strips, so it does nothing until the views exist.
 */
#include "ui/viewing/ViewController.h"

#include <QBuffer>
#include <QDateTime>
#include <QImage>
#include <QLabel>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "base/datamodel/FriendsManage.h"
#include "base/utilities/AccountRequest.h"
#include "base/utilities/FileManager.h"
#include "base/utilities/SplitText.h"
#include "base/utilities/UIDeviceiPhone5.h"
#include "device/TQDeviceManager.h"
#include "device/controller/DataController.h"
#include "platform/Log.h"
#include "platform/Settings.h"
#include "platform/UserDefaults.h"
#include "ui/kit/BundleImage.h"
#include "ui/kit/Localization.h"
#include "ui/kit/ScreenInfo.h"
#include "ui/kit/UIAlertView.h"
#include "ui/kit/UINavigationController.h"
#include "ui/manage/DeviceShareTexts.h"
#include "ui/manage/HelpViewController.h"
#include "ui/manage/MessagingShareKit.h"
#include "ui/manage/MoreViewController.h"
#include "ui/manage/WIFIViewController.h"
#include "ui/viewing/FileMgmtController.h"

namespace samblor {

// One set of hooks for the whole process, made on first use. A push whose hook is empty does
// nothing, except the Wi-Fi one, which falls back to WIFIViewController.
MainScreenSeams& MainScreenSeams::shared() {
  static MainScreenSeams seams;
  return seams;
}

namespace {

int number(const std::string& text) { return AccountReply::decimalPrefix(text); }

// Position and size are rounded separately, so the right edge can differ by one from the rounded
// sum: x 10.4 and width 20.4 give 10 + 20 = 30, although 30.8 would round to 31.
QRect rectOf(const Frame& f) {
  return QRect(static_cast<int>(std::lround(f.x)), static_cast<int>(std::lround(f.y)), static_cast<int>(std::lround(f.w)),
               static_cast<int>(std::lround(f.h)));
}

// Fields 0 to 5, common to both device lists.
std::shared_ptr<Device> deviceFromFields(const std::vector<std::string>& f) {
  // f[0] to f[5] are read without a check, so the callers reject shorter records before they call
  // this.
  auto device = std::make_shared<Device>();
  device->setDeviceConType(0);
  device->setDeviceId(number(f[0]));
  // The second field has two forms. "cam:9000" splits into two parts and gives address "cam", port
  // 9000 and connection type 1. Any other number of parts keeps type 0 and stores the whole field
  // as the udid.
  auto parts = splitText(f[1], ':');
  if (parts.size() == 2) {
    device->setAddress(parts[0]);
    const int port = number(parts[1]);
    // A negative port becomes 0 here; a plain cast to unsigned would turn it into a huge number.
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

void setBackground(QWidget* w, const QColor& color) {
  // A plain child widget paints its Window colour only with auto-fill on, so the palette alone
  // would change nothing.
  w->setAutoFillBackground(true);
  QPalette p = w->palette();
  p.setColor(QPalette::Window, color);
  w->setPalette(p);
}

// A horizontal strip that pages by its own width: the wheel turns one page at a time.
class PagedStrip : public QScrollArea {
 public:
  explicit PagedStrip(QWidget* parent) : QScrollArea(parent) {
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    // The content keeps the size it is given by rebuildStrip or the layout method, and that size
    // sets the scroll range.
    setWidgetResizable(false);
    auto* content = new QWidget;
    content->setObjectName("stripContent");
    setWidget(content);
  }

 protected:
  void wheelEvent(QWheelEvent* event) override {
    const int step = event->angleDelta().y() != 0 ? event->angleDelta().y() : event->angleDelta().x();
    // At least 1, because the viewport has no width before the first layout and the next line
    // divides by it.
    const int page = std::max(viewport()->width(), 1);
    const int current = horizontalScrollBar()->value() / page;
    // With a page of 320 and a value of 640, current is 2: turning down goes to 960, turning up to
    // 320. The scroll bar clamps the result, so turning up on the first page stays at 0.
    horizontalScrollBar()->setValue((step < 0 ? current + 1 : current - 1) * page);
    event->accept();
  }
};

}  // namespace

// Null arguments select the shared objects: the queue is resolved here, the two stores at each
// use. No widget is made yet; the methods that can run before viewDidLoad therefore test their
// pointers.
ViewController::ViewController(TQDeviceManager* manager, FriendsManage* friends, DispatchQueue* timers)
    : manager_(manager), friends_(friends), timers_(timers ? timers : &mainQueue()) {
  setObjectName("mainScreen");
  setTitle(L("SAMBLOR"));
}

// The order matters. alive_ goes first, so closures still waiting on timers_ find an expired
// pointer and do nothing. The controller then loses its delegate, and the empty sync waits for
// searches already queued, because those jobs hold a raw DataController pointer; after that the
// queue and the controller can go. The cells lose their delegate before stopAllLive, so stopping
// them does not call back into a screen being destroyed.
ViewController::~ViewController() {
  *alive_ = 1;
  alive_.reset();
  playPending_.cancel();
  beginTimer_.cancel();
  searchTimer_.reset();
  AppWorkRegistry::resign(this);
  if (datacontrol_) datacontrol_->setAllSearchDelegate(nullptr);
  if (queryQueue_) queryQueue_->sync([] {});
  queryQueue_.reset();
  datacontrol_.reset();
  if (grid_) {
    grid_->setTouchDelegate(nullptr);
    for (int i = 0; i < grid_->numberOfCells(); ++i)
      if (auto* cell = grid_->channelViewControllerAtIndex(i); cell && cell->delegate() == this) cell->setDelegate(nullptr);
    grid_->stopAllLive();
  }
  if (moreView_) moreView_->setDelegate(nullptr);
}

TQDeviceManager& ViewController::manager() const { return manager_ ? *manager_ : TQDeviceManager::sharedInstance(); }
FriendsManage& ViewController::friendsStore() const { return friends_ ? *friends_ : FriendsManage::sharedInstance(); }

void ViewController::runLater(Duration delay, std::function<void()> work) {
  // The weak pointer is tested when the work runs, not when it is queued, so a screen destroyed
  // during the delay drops the work. This holds for work that runs on the thread that also
  // destroys the screen.
  timers_->after(delay, [alive = std::weak_ptr<int>(alive_), work = std::move(work)] {
    if (alive.lock()) work();
  });
}

bool ViewController::tallPhone() const {
  // Asked once per process and kept, since the device model cannot change while the program runs.
  static const bool tall = UIDeviceiPhone5::isIPhone5();
  return tall;
}

// ---------------------------------------------------------------- lists

std::shared_ptr<Device> ViewController::parseOwnRecord(const std::string& record) {
  // The fields are number, udid or host:port, name, user, password, channel count and optionally
  // friends. "12|AB34|Door|u|p|2" gives device 12 with two channels. The friends field is taken
  // only when there are exactly seven fields; with more, the first six alone are used.
  auto f = splitText(record, '|');
  if (record.empty() || f.size() < 6) return nullptr;
  auto device = deviceFromFields(f);
  if (f.size() == 7) device->setFriends(f[6]);
  device->setDtype(0);
  return device;
}

std::shared_ptr<Device> ViewController::parsePublicRecord(const std::string& record) {
  auto f = splitText(record, '|');
  // Stricter than an own record: exactly seven fields, although the seventh is not read.
  if (record.empty() || f.size() != 7) return nullptr;
  auto device = deviceFromFields(f);
  // deviceFromFields sets no udid for a host:port record, so this drops that form along with an
  // empty second field.
  if (device->udid().empty()) return nullptr;
  device->setDtype(1);
  return device;
}

std::shared_ptr<Friend> ViewController::parseFriendRecord(const std::string& record) {
  auto f = splitText(record, '|');
  if (record.empty() || f.size() != 3) return nullptr;
  auto entry = std::make_shared<Friend>();
  entry->friID = number(f[0]);
  entry->account = f[1];
  entry->name = f[2];
  return entry;
}

// Replaces the whole device list from two texts whose records are separated by ";". An absent text
// counts as an empty one, and a record that does not parse is skipped without affecting its
// neighbours. The alarm list is read before the new devices are built, because they take their
// guard state from it.
void ViewController::setDeviceList(const std::optional<std::string>& own, const std::optional<std::string>& pub,
                                   const std::optional<std::string>& /*shared: accepted, not read*/) {
  TQDeviceManager& m = manager();
  m.readDeviceList();
  m.readAlarmList();
  m.removeAllDevice();
  for (const auto& record : splitText(own.value_or(""), ';')) {
    auto device = parseOwnRecord(record);
    if (!device) continue;
    // The record text carries no guard state, so it is copied from the alarm entry with the same
    // udid. When several entries match, the last one wins.
    for (const auto& alarm : m.alarmList())
      if (alarm && alarm->udid() == device->udid()) device->setAlarmOnGuard(alarm->alarmOnGuard());
    m.addDevice(device);
    // Listed even when a record with the same number was refused above.
    m.priList().push_back(device);
  }
  for (const auto& record : splitText(pub.value_or(""), ';')) {
    auto device = parsePublicRecord(record);
    if (!device) continue;
    m.addDevice(device);
    m.pubList().push_back(device);
  }
  reloadDeviceButton();
  // With devices present and the login flag off, no poll is started. A signed-in user, or an empty
  // list, goes on to beginsearch.
  if (m.countOfDevices() > 0 && !UserDefaults::standardUserDefaults().boolForKey("login")) return;
  beginsearch();
}

void ViewController::setFriends(const std::optional<std::string>& text) {
  FriendsManage& store = friendsStore();
  // Cleared before parsing, so an absent text leaves no friends rather than the previous ones.
  store.friends().clear();
  for (const auto& record : splitText(text.value_or(""), ';'))
    if (auto entry = parseFriendRecord(record)) store.addFriend(entry);
}

void ViewController::playWithPush(std::shared_ptr<Device> device) {
  // The device is stored and the strips are rebuilt, but no video is started here. An open side
  // panel is closed so that the live page is in view.
  pushed_device_ = std::move(device);
  reloadDeviceButton();
  if (isShowMore_) closeMorePanel();
}

// ---------------------------------------------------------------- tiles

void ViewController::rebuildStrip(QScrollArea* strip, std::vector<deviceBtnView*>& tiles, DeviceList& list,
                                  bool reorder) {
  const StripMetrics metrics =
      stripMetrics(isPortrait_, tallPhone(), ScreenInfo::isPad(), liveView_ ? liveView_->width() : 0);
  // One tile per channel, and a device that reports 0 channels still gets one: devices with 4, 0
  // and 1 channels make 6 tiles.
  int n = 0;
  for (const auto& d : list)
    if (d) n += std::max(d->channelNum(), 1);
  const int pages = stripPageCount(n, metrics);
  for (auto* tile : tiles) {
    // A device gone from the lists while it plays is stopped first.
    if (tile->device() && !manager().deviceWithId(tile->device()->deviceId()) && tile->isSelect()) tile->clickButton();
    tile->hide();
    // A rebuild can be reached from a tile's own click. deleteLater keeps that tile valid until
    // the event loop runs again, and hide takes it off the screen at once.
    tile->deleteLater();
  }
  tiles.clear();
  // Done after the old tiles are gone and before the new ones are numbered, so positions follow
  // the new order. Only the own strip asks for it.
  if (reorder) manager().reloadDeviceList(list);
  QWidget* content = strip->widget();
  // Three pages of 320 give a content 960 wide. It is never narrower than the strip, so a short
  // list still fills it.
  content->resize(std::max(static_cast<int>(std::lround(pages * metrics.pageWidth)), strip->width()), 90);
  int k = 0;
  for (const auto& entry : list) {
    if (!entry) continue;
    // The tile gets the manager's object for the number, not the one in the list. A list may hold
    // a second record with a number already taken, and reloadDeviceButton compares tile devices
    // with the manager's pointer.
    auto device = manager().deviceWithId(entry->deviceId());
    if (!device) continue;
    const int channels = std::max(device->channelNum(), 1);
    // k runs on across devices while c restarts at 1: a first device with two channels fills
    // places 0 and 1, and the next one starts at place 2.
    for (int c = 1; c <= channels; ++c, ++k) {
      auto* tile = new deviceBtnView(content, timers_);
      tile->setObjectName(QString("tile_%1_%2").arg(device->deviceId()).arg(c));
      tile->setGeometry(rectOf(tileFrame(k, metrics)));
      tile->setDevice(device, c);
      tile->setDelegate(this);
      tile->setNameTextColor(isPortrait_);
      tile->show();
      tiles.push_back(tile);
    }
  }
}

void ViewController::reloadDeviceButton() {
  // Before the views exist there are no strips to fill, so only the list order is updated.
  if (!devices1Scroll_) {
    manager().reloadDeviceList(manager().priList());
    return;
  }
  rebuildStrip(devices1Scroll_, priBtnArr_, manager().priList(), true);
  rebuildStrip(devices2Scroll_, pulBtnArr_, manager().pubList(), false);
  // The title is set in playLive and emptied when playback ends, so an empty one means there is no
  // playing tile to mark again.
  if (titleLab_->text().isEmpty()) return;
  auto device = manager().deviceWithId(deviceID_);
  // dtype 0 is an own device and 1 a public one; another value belongs to neither strip.
  if (!device || (device->dtype() != 0 && device->dtype() != 1)) return;
  const bool own = device->dtype() == 0;
  auto& tiles = own ? priBtnArr_ : pulBtnArr_;
  QScrollArea* strip = own ? devices1Scroll_ : devices2Scroll_;
  for (auto* tile : tiles) {
    // Tiles count channels from 1 and channel_ from 0, hence the + 1.
    if (tile->device() != device || tile->channel() != channel_ + 1) continue;
    const int page = std::max(width(), 1);
    // Integer division rounds down to the start of a page: at width 320 a tile at x 700 scrolls
    // the strip to 640.
    strip->horizontalScrollBar()->setValue(tile->x() / page * page);
    // The rebuild made new, unmarked tiles. setButtonState restores the mark without telling the
    // delegate, so the running video is not started a second time.
    tile->setButtonState(true);
  }
  runLater(std::chrono::milliseconds(500), [this, own] { own ? showTheDeviceOfPri() : showTheDeviceOfPub(); });
}

void ViewController::showTheDeviceOfPri() { showStrip(0); }

void ViewController::showTheDeviceOfPub() { showStrip(1); }

// Index 0 is the own strip and 1 the public one. The choice is stored before the view check,
// because the layout method reads it too. In landscape the chosen strip appears only while the
// overlays are on, and the tab marks are left alone because that layout has no tabs.
void ViewController::showStrip(int index) {
  selectIndex_ = index;
  if (!devices1Scroll_) return;
  const bool own = index == 0;
  (own ? devices1Scroll_ : devices2Scroll_)->setVisible(isPortrait_ || isShareTab_);
  (own ? devices2Scroll_ : devices1Scroll_)->hide();
  if (isPortrait_) {
    priBtn_->setChecked(own);
    pubBtn_->setChecked(!own);
    tabline1_->setVisible(own);
    tabline2_->setVisible(!own);
  }
}

void ViewController::DoWithButtonClick(bool select, std::shared_ptr<Device> device, int channel) {
  SLOG_DEBUG("tile %s: device %d channel %d", select ? "selected" : "deselected", device ? device->deviceId() : -1,
             channel);
  // Another tile is already playing. Its switches are turned off while the cell still has video,
  // then each other selected tile is clicked off, which enters this method again with select false
  // and stops the old video.
  if (select && isStart_) {
    switchOffControls();
    for (auto* list : {&priBtnArr_, &pulBtnArr_}) {
      // A copy is walked, since a click can reach code that rebuilds the tile vectors.
      const auto tiles = *list;
      for (auto* tile : tiles)
        if (tile->isSelect() && (tile->device() != device || tile->channel() != channel)) tile->clickButton();
    }
  }
  if (select) {
    device_ = std::move(device);
    // Tile channel 3 is stored as 2; playLive passes this zero-based number to the cell.
    channel_ = channel - 1;
    // One pending start: a later tap replaces it.
    playPending_.cancel();
    playPending_ = timers_->after(kPlayDelay, [this, alive = std::weak_ptr<int>(alive_)] {
      if (alive.lock()) playLive();
    });
  } else {
    // Cancelled first, so a tile tapped off during the delay does not start afterwards. The
    // switches follow before stopLive, because they act only on a cell that has video.
    playPending_.cancel();
    switchOffControls();
    if (grid_)
      if (auto* cell = grid_->findAvailableChannelViewController()) cell->stopLive();
    if (titleLab_) titleLab_->setText("");
  }
  // Assigned last, because the nested deselect calls above leave it false.
  isStart_ = select;
}

void ViewController::playLive() {
  if (!device_ || !grid_) return;
  SLOG_DEBUG("live start: device %d channel %d", device_->deviceId(), channel_ + 1);
  // The number and title are written when playback starts, not at the tap. Other methods use them
  // as the sign that something plays: deviceID_ finds the tile to mark again, and an empty title
  // refuses the quality and share panels.
  deviceID_ = device_->deviceId();
  titleLab_->setText(QString::fromStdString(device_->name()));
  if (auto* cell = grid_->channelViewControllerAtIndex(0)) {
    cell->setDelegate(this);
    cell->startLive(device_, channel_);
  }
}

// With tellDelegate each selected tile is clicked, so DoWithButtonClick stops the video and the
// switches. Without it only the marks are cleared, which suits a session that has already ended.
void ViewController::deselectAllTiles(bool tellDelegate) {
  for (auto* list : {&priBtnArr_, &pulBtnArr_}) {
    const auto tiles = *list;
    for (auto* tile : tiles) {
      if (!tile->isSelect()) continue;
      if (tellDelegate)
        tile->clickButton();
      else
        tile->setButtonState(false);
    }
  }
}

// ---------------------------------------------------------------- live controls

ChannelViewController* ViewController::selectedCell() const {
  return grid_ ? grid_->selectedChannelViewController() : nullptr;
}

QPushButton* ViewController::button(const QString& name) const { return findChild<QPushButton*>(name); }

// The key uses the udid, or address and port for a device of another connection type. It holds no
// channel, so the channels of one device share a remembered quality. Without a device the key is
// empty and callers neither read nor store.
std::string ViewController::markerKey() const {
  if (!device_) return {};
  const std::string id = device_->deviceConType() == 0
                             ? device_->udid()
                             : device_->address() + ":" + std::to_string(device_->mediaPort());
  return qualityMarkerKey(id);
}

void ViewController::snapshot() {
  if (auto* cell = selectedCell()) cell->snapshot();
}

// Flips a control-bar switch of the selected cell: its stop when the switch is on, else its start.
// False when no cell with video can take it.
template <typename Start, typename Stop>
static bool flipCellSwitch(ChannelViewController* cell, QPushButton* button, Start start, Stop stop) {
  if (!cell || !cell->isDeviceHasVideo() || !button) return false;
  if (button->isChecked())
    (cell->*stop)();
  else
    (cell->*start)();
  button->setChecked(!button->isChecked());
  return true;
}

void ViewController::takeRecord() {
  flipCellSwitch(selectedCell(), button("rcBtn"), &ChannelViewController::startRecord,
                 &ChannelViewController::stopRecord);
}

void ViewController::audioController() {
  QPushButton* mo = button("moBtn");
  // isClickAudio_ changes only when the flip took place. It tells sound switched on by this button
  // from sound that talkController started along with talk.
  if (flipCellSwitch(selectedCell(), mo, &ChannelViewController::startAudio, &ChannelViewController::stopAudio))
    isClickAudio_ = mo->isChecked();
}

// Starting talk also starts sound, and stopping talk ends that sound again unless the sound button
// had asked for it. With sound off, talk on and off switches both on and both off. With sound
// already on through its own button, talk leaves it running in both directions.
void ViewController::talkController() {
  auto* cell = selectedCell();
  if (!cell || !cell->isDeviceHasVideo()) return;
  QPushButton* wt = button("wtBtn");
  QPushButton* mo = button("moBtn");
  if (wt->isChecked()) {
    if (cell->isStartAudio() && !isClickAudio_) {
      cell->stopAudio();
      mo->setChecked(false);
    }
    cell->stopTalk();
    wt->setChecked(false);
  } else {
    cell->startTalk();
    wt->setChecked(true);
    // The sound button is marked only when startAudio reports success.
    if (!isClickAudio_ && cell->startAudio()) mo->setChecked(true);
  }
}

void ViewController::ptzControl(int code) {
  if (auto* cell = selectedCell()) cell->ptzControl(code);
}

// Uses the button handlers, so the cell and the check marks change together. They act only on a
// cell that has video, so call this before stopping it. Recording is left out in temporary mode,
// where its button is not on the bar.
void ViewController::switchOffControls() {
  if (!grid_) return;
  if (auto* mo = button("moBtn"); mo && mo->isChecked()) audioController();
  if (auto* wt = button("wtBtn"); wt && wt->isChecked()) talkController();
  if (!isTmp_)
    if (auto* rc = button("rcBtn"); rc && rc->isChecked()) takeRecord();
}

void ViewController::showLiveTypeButton() {
  // The check mark is the panel's open state, so a second call closes it. changeLiveType relies on
  // this to close the panel after a choice.
  if (changeBtn_->isChecked()) {
    typeview_->hide();
    changeBtn_->setChecked(false);
    return;
  }
  auto* cell = grid_->findAvailableChannelViewController();
  // The panel opens only in landscape, with a title set and a cell that has video; otherwise the
  // toggle stays unchecked.
  if (isPortrait_ || titleLab_->text().isEmpty() || !cell || !cell->isDeviceHasVideo()) return;
  typeview_->show();
  typeview_->raise();
  changeBtn_->setChecked(true);
  const std::string key = markerKey();
  if (key.empty() || !UserDefaults::standardUserDefaults().hasKey(key)) return;
  const int64_t marker = UserDefaults::standardUserDefaults().integerForKey(key);
  // These are the values changeLiveType stores: 4 lowest, 5 middle, 6 highest. Any other value
  // leaves the three marks as they were.
  QPushButton* chosen = marker == 4 ? lowBtn_ : marker == 5 ? centerBtn_ : marker == 6 ? highBtn_ : nullptr;
  if (!chosen) return;
  for (auto* b : {highBtn_, centerBtn_, lowBtn_}) b->setChecked(b == chosen);
}

void ViewController::changeLiveType(int which) {
  // The two tables are parallel and indexed by button: 0 high, 1 middle, 2 low. Their numbers
  // overlap but mean different things: choice 1 sends stream type 6 and stores marker 5, while
  // marker 6 stands for choice 0. Keep them in step with showLiveTypeButton.
  static const int kStreamType[] = {7, 6, 5};
  static const int kMarker[] = {6, 5, 4};
  if (which < 0 || which > 2) return;
  QPushButton* chosen = which == 0 ? highBtn_ : which == 1 ? centerBtn_ : lowBtn_;
  for (auto* b : {highBtn_, centerBtn_, lowBtn_}) b->setChecked(b == chosen);
  if (auto* cell = selectedCell()) cell->sendStreamType(kStreamType[which]);
  if (const std::string key = markerKey(); !key.empty()) {
    UserDefaults::standardUserDefaults().setInteger(key, kMarker[which]);
    UserDefaults::standardUserDefaults().synchronize();
  }
  // The panel is open when one of its buttons is clicked, so this call closes it.
  showLiveTypeButton();
}

void ViewController::reloadTabButton() {
  if (!contrlScrollView_) return;
  QWidget* content = contrlScrollView_->widget();
  // All are hidden first, so buttons left out of tabButtons_, such as snapshot and recording in
  // temporary mode, stay out of sight.
  for (auto* b : allBarButtons_) b->hide();
  for (size_t i = 0; i < tabButtons_.size(); ++i) {
    QPushButton* b = tabButtons_[i];
    // The buttons are created as children of the screen and move into the bar's content here.
    // Changing a widget's parent hides it in Qt, so show comes last.
    b->setParent(content);
    const Frame f = barButtonFrame(static_cast<int>(i), isPortrait_);
    b->setGeometry(rectOf(f));
    b->setIconSize(QSize(static_cast<int>(f.w), static_cast<int>(f.h)));
    b->show();
  }
}

std::vector<int> ViewController::getcmccontrollersid() const {
  std::vector<int> out;
  if (!grid_) return out;
  // Cells that report device number -1 are left out.
  for (unsigned i = 0; i < grid_->channelViewNumber(); ++i)
    if (auto* cell = grid_->channelViewControllerAtIndex(static_cast<int>(i)); cell && cell->deviceId() != -1)
      out.push_back(cell->deviceId());
  return out;
}

void ViewController::channelViewControllerSessionFailedForDevice(ChannelViewController*, int, int) {
  playPending_.cancel();
  // The marks are cleared without clicking the tiles, so DoWithButtonClick does not run; that is
  // why isStart_ and the title are reset by hand below.
  deselectAllTiles(false);
  isStart_ = false;
  titleLab_->setText("");
}

void ViewController::channelViewControllerDidStop(ChannelViewController*, bool stopped) {
  if (!stopped) return;
  // Only the marks are reset. The cell has already stopped, so calling the switch handlers would
  // ask it to stop twice.
  button("wtBtn")->setChecked(false);
  button("moBtn")->setChecked(false);
  isClickAudio_ = false;
  if (!isTmp_) button("rcBtn")->setChecked(false);
}

void ViewController::channelViewControllerDidFailedTalk(ChannelViewController*, bool failed) {
  if (failed) button("wtBtn")->setChecked(false);
}

void ViewController::channelViewControllerShouldReloadButton(ChannelViewController*, std::shared_ptr<Device> device) {
  if (!device) return;
  // A device of neither type refreshes no tile image, but the strips are still rebuilt below.
  std::vector<deviceBtnView*>* tiles = device->dtype() == 0 ? &priBtnArr_ : device->dtype() == 1 ? &pulBtnArr_ : nullptr;
  if (tiles)
    for (auto* tile : *tiles)
      if (tile->device() == device) tile->reloadStateImage();
  reloadDeviceButton();
}

void ViewController::touchesEnded(ChannelViewController*) {
  if (isPortrait_) return;
  // A tap on the landscape picture turns the overlays on or off. The flag is an input of the
  // layout calculation, so a new layout pass is what makes the change visible.
  isShareTab_ = !isShareTab_;
  layoutSubviewsForOrientationChange();
}

// ---------------------------------------------------------------- poll

void ViewController::beginsearch() {
  // The first pass runs at once; the repeating timer is only created a second later.
  searchAllDeviceState();
  // A second sign-in replaces the running timer rather than adding another.
  beginTimer_.cancel();
  searchTimer_.reset();
  // The poll therefore has two stages, this delay and then searchTimer_. Whoever ends it has to
  // cancel the one and reset the other, as logout, back and the destructor do.
  beginTimer_ = timers_->after(std::chrono::seconds(1), [this, alive = std::weak_ptr<int>(alive_)] {
    if (alive.lock()) beginTimmer();
  });
}

void ViewController::beginTimmer() {
  searchTimer_ = std::make_unique<Timer>(*timers_, kPollInterval, [this, alive = std::weak_ptr<int>(alive_)] {
    if (alive.lock()) searchAllDeviceState();
  });
  searchTimer_->start();
}

bool ViewController::isPollTimerRunning() const { return searchTimer_ && searchTimer_->isRunning(); }

void ViewController::searchAllDeviceState() {
  ++searchPasses_;
  // The queue and the controller are made on the first pass and reused. The delegate is set before
  // any search is queued, so the end of the first one is reported too.
  if (!queryQueue_) queryQueue_ = std::make_unique<SerialQueue>("com.mirvo.queryqueue");
  if (!datacontrol_) {
    datacontrol_ = std::make_unique<DataController>();
    datacontrol_->setAllSearchDelegate(this);
  }
  // The job holds the raw controller pointer and not this, so the controller must outlive the jobs
  // on the queue. Being serial, the queue starts a pass only after the one before it has returned.
  queryQueue_->async([dc = datacontrol_.get()] { dc->searchAllDevice(); });
}

void ViewController::AllSearchdidEnd() {
  // From the controller's threads: the tiles change on the main thread.
  timers_->async([this, alive = std::weak_ptr<int>(alive_)] {
    if (!alive.lock()) return;
    ++pollPassesEnded_;
    // The images are refreshed on the existing tiles, then the strips are rebuilt in the order the
    // manager now gives.
    for (auto* list : {&priBtnArr_, &pulBtnArr_})
      for (auto* tile : *list) tile->reloadStateImage();
    reloadDeviceButton();
  });
}

// ---------------------------------------------------------------- application events

void ViewController::applicationEnterForeground() {
  // Back from the messaging app, the flag has served its purpose; the next time the application
  // goes inactive the video stops again.
  isWeixin_ = false;
  searchAllDeviceState();
}

void ViewController::applicationWillResignActive() {
  // The flag is set when a share request was accepted. Going inactive because the messaging app
  // takes over then leaves the video and the selected tile as they are.
  if (isWeixin_) return;
  if (grid_) grid_->stopAllLive();
  deselectAllTiles(true);
}

void ViewController::applicationLoadView() {
  if (moreView_) moreView_->reloadData();
}

// ---------------------------------------------------------------- navigation

void ViewController::pushScreen(std::unique_ptr<UIViewController> screen, bool animated) {
  // pushed_ owns the screen and the navigation controller gets a bare pointer. Assigning destroys
  // the screen pushed before, so one is kept at a time. Callers check that a navigation controller
  // exists.
  pushed_ = std::move(screen);
  if (pushed_) navigationController()->pushViewController(pushed_.get(), animated);
}

void ViewController::pushToDeviceListView() {
  auto& hook = MainScreenSeams::shared().deviceListScreen;
  if (hook && navigationController()) pushScreen(hook(0), false);
}

void ViewController::pushtoMessagesView() {
  auto& hook = MainScreenSeams::shared().messagesScreen;
  if (hook && navigationController()) pushScreen(hook(), false);
}

void ViewController::pushToFileView() {
  if (navigationController()) pushScreen(std::make_unique<FileMgmtController>(), false);
}

void ViewController::pushToRemoteReord() {
  auto& hook = MainScreenSeams::shared().deviceListScreen;
  // Uses the same factory as pushToDeviceListView, with 1 in place of 0.
  if (hook && navigationController()) pushScreen(hook(1), false);
}

void ViewController::pushToWifiSetView() {
  if (!navigationController()) return;
  auto& hook = MainScreenSeams::shared().wifiSetScreen;
  pushScreen(hook ? hook() : std::make_unique<WIFIViewController>(), true);
}

void ViewController::addHelpView() {
  closeMorePanel();
  // Made once and kept for later visits.
  if (!helpView_) {
    helpView_ = std::make_unique<HelpViewController>();
    helpView_->setObjectName("helpView");
  }
  // The help screen is laid over the live view as a child widget and is not pushed. Setting the
  // parent hides it, hence the show below, and viewDidAppear is called by hand because no
  // navigation controller does it.
  helpView_->setParent(this);
  helpView_->setGeometry(liveView_->geometry());
  helpView_->loadViewIfNeeded();
  helpView_->show();
  helpView_->raise();
  helpView_->viewDidAppear(false);
}

// ---------------------------------------------------------------- logout

void ViewController::logoutFromServer() {
  auto* alert = UIAlertView::present("", "IS_LOGOUT", {"NO_BUTTON", "YES_BUTTON"},
                                     [this, alive = std::weak_ptr<int>(alive_)](int index, UIAlertView& shown) {
                                       if (alive.lock() && shown.tag() == kLogoutAlertTag) handleLogoutAnswer(index);
                                     });
  alert->setTag(kLogoutAlertTag);
  logoutAlert_ = alert;
}

void ViewController::handleLogoutAnswer(int index) {
  // Index 1 is the second button, "YES_BUTTON".
  if (index != 1) return;
  // The video and the switches stop before the request is sent, so they stay off even when the
  // logout fails.
  deselectAllTiles(true);
  const int64_t ud = UserDefaults::standardUserDefaults().integerForKey("ud");
  // Each request gets its own number. If a second logout is sent while the first is under way, the
  // counter is 2 when the reply to request 1 arrives, and that reply is dropped.
  const uint64_t request = ++logoutRequest_;
  AccountRequest::post(
      "quit.php", {AccountField::ciphered("ud", std::to_string(ud))},
      [this, alive = std::weak_ptr<int>(alive_), request](const AccountReply& reply) {
        if (!alive.lock() || request != logoutRequest_) return;
        handleLogoutReply(reply.re, reply.ignored, reply.error.has_value(),
                          reply.error ? reply.error->describe() : std::string());
      },
      *timers_);
}

void ViewController::handleLogoutReply(int re, bool ignored, bool failed, const std::string& errorText) {
  // A failed request is tested before the reply code, which means something only when an answer
  // came.
  if (failed) {
    UIAlertView::present("", QString::fromStdString(errorText), {"OK_BUTTON"});
    return;
  }
  if (ignored) return;
  switch (re) {
    case 1: {
      isIn_ = false;
      isShowMore_ = false;
      setScrollOffset(0);
      // With the flag off, a later setDeviceList that brings devices does not start the poll
      // again.
      UserDefaults::standardUserDefaults().setBool("login", false);
      UserDefaults::standardUserDefaults().synchronize();
      // Both stages of the poll are ended, since logout can come before the repeating timer
      // exists.
      beginTimer_.cancel();
      searchTimer_.reset();
      if (datacontrol_) datacontrol_->stopLive();
      if (grid_) grid_->stopAllLive();
      // Popped only when it is the top screen; otherwise the call would remove a screen lying
      // above it.
      if (auto* nav = navigationController(); nav && nav->topViewController() == this) nav->popViewControllerAnimated(false);
      break;
    }
    case 2: UIAlertView::present("LOGOUT_ERROR", "", {"OK_BUTTON"}); break;
    case 3: UIAlertView::present("ACC_ERR", "", {"OK_BUTTON"}); break;
    case -1: UIAlertView::present("AB_COM", "", {"OK_BUTTON"}); break;
    default: break;
  }
}

// ---------------------------------------------------------------- panels

QWidget* ViewController::moreView() const { return moreView_.get(); }

// The pages move left to show the side panel, so their x is the negated offset: x -240 means 240.
// During a slide this differs from scrollOffset_, which already holds the target.
int ViewController::visibleOffset() const { return pages_ ? -pages_->x() : 0; }

void ViewController::setScrollOffset(int x, bool animated) {
  scrollOffset_ = x;
  if (!pages_) return;
  // A slide still running would go on moving the pages after the new position was set.
  if (slide_) slide_->stop();
  // A hidden screen is moved at once, since nobody would see the slide.
  if (!animated || !isVisible()) {
    pages_->move(-x, 0);
    return;
  }
  // The panel slides in 0.3 s; the offset is already the new one.
  slide_ = new QPropertyAnimation(pages_, "pos", this);
  slide_->setDuration(300);
  slide_->setEndValue(QPoint(-x, 0));
  slide_->start(QAbstractAnimation::DeleteWhenStopped);
}

void ViewController::closeMorePanel() {
  if (!isShowMore_) return;
  isShowMore_ = false;
  setScrollOffset(0, true);
  if (moreView_) moreView_->reloadData();
}

void ViewController::showMoreView() {
  if (isTmp_) return;
  if (isShowMore_) {
    closeMorePanel();
    return;
  }
  isShowMore_ = true;
  // At a width of 320 the pages move 240 to the left: the side panel covers three quarters and 80
  // pixels of the live view remain.
  setScrollOffset(static_cast<int>(std::lround(0.75 * width())), true);
  if (moreView_) moreView_->reloadData();
}

void ViewController::oneFingerSwipe() {
  if (isShowMore_) closeMorePanel();
}

void ViewController::showShareButton() {
  const QRect l = liveView_->rect();
  // The check mark is the open state. Closing runs the layout method, which gives the strips back
  // the frames that opening took from them.
  if (shareBtn_->isChecked()) {
    shareBtn_->setChecked(false);
    shareView_->setGeometry(0, l.height(), l.width(), 0);
    shareView_->hide();
    layoutSubviewsForOrientationChange();
    return;
  }
  auto* cell = grid_->findAvailableChannelViewController();
  auto watched = manager().deviceWithId(deviceID_);
  // Sharing needs landscape, a title, an own device (dtype 0) and a cell with video. If one is
  // absent, the button stays unchecked and nothing opens.
  if (isPortrait_ || titleLab_->text().isEmpty() || !watched || watched->dtype() != 0 || !cell ||
      !cell->isDeviceHasVideo())
    return;
  shareBtn_->setChecked(true);
  // Both strips shrink to height 0 so the panel can take the bottom 70 pixels: in a view 320 high
  // it starts at 250.
  devices1Scroll_->setGeometry(0, l.height(), l.width(), 0);
  devices2Scroll_->setGeometry(0, l.height(), l.width(), 0);
  shareView_->setGeometry(0, l.height() - 70, l.width(), 70);
  shareView_->show();
  shareView_->raise();
}

void ViewController::shareTheDeviceToKavFriend() {
  auto& hook = MainScreenSeams::shared().friendsScreen;
  if (!device_ || !hook || !navigationController()) return;
  pushed_ = hook(device_->deviceId());
  if (pushed_) navigationController()->pushViewController(pushed_.get(), false);
}

namespace {

// The channel's last picture as a 144 x 102 JPEG; the application icon when that is too large.
std::string shareThumbnail(const Device& device, int channel) {
  // The picture folder goes by udid, or by name for a device reached by address. A negative
  // channel is raised to 0 before the cast, which would otherwise make it a huge number.
  const std::string folder = device.deviceConType() == 0 ? device.udid() : device.name();
  const std::string path =
      FileManager::sharedInstance().getImagePath(folder, static_cast<unsigned>(std::max(channel, 0)), true) +
      "/lastframe.png";
  auto encode = [](const QImage& image, int quality) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", quality);
    return bytes;
  };
  QImage picture(QString::fromStdString(path));
  if (!picture.isNull()) {
    // scaled ignores the aspect ratio by default, so the result is exactly 144 x 102. A JPEG above
    // 16384 bytes is not used, and the icon is tried at quality 10 under the same limit.
    QByteArray bytes = encode(picture.scaled(144, 102), 70);
    if (bytes.size() <= 16384) return bytes.toStdString();
  }
  QImage icon = bundleImage("Icon.png").toImage();
  if (icon.isNull()) return {};
  QByteArray bytes = encode(icon, 10);
  return bytes.size() <= 16384 ? bytes.toStdString() : std::string();
}

}  // namespace

void ViewController::shareTheDeviceToWeixin() {
  if (!device_) return;
  // The answer comes later, when another tile may be selected. The copies keep the message tied to
  // the device and channel shown when the share was asked for.
  auto device = device_;
  const int channel = channel_;
  // The message carries the device's login: the user confirms before it leaves.
  UIAlertView::present("", "SHARE_CONFIRM", {"NO_BUTTON", "YES_BUTTON"},
                       [this, alive = std::weak_ptr<int>(alive_), device, channel](int index, UIAlertView&) {
                         if (!alive.lock() || index != 1) return;
                         SendMessageToMessagingAppReq req = DeviceShareTexts::chatRequest(
                             ShareEdition::mainScreen(), SharedDeviceFields::fromDevice(*device, channel),
                             L("SAMBLOR").toStdString(), UserDefaults::standardUserDefaults().stringForKey("ui"),
                             Settings::shared().string("storePageLink"),
                             QDateTime::currentDateTime().toString("yyyyMMddHHmmss").toStdString());
                         req.message.thumbData = shareThumbnail(*device, channel);
                         // The flag goes up only for an accepted request, so that a failed one
                         // does not keep the video running when the application next goes
                         // inactive.
                         if (MessagingShareKit::shared()->sendReq(req))
                           isWeixin_ = true;
                         else
                           UIAlertView::present("", "WeChat_NOT_INS", {"OK_BUTTON"});
                       });
}

void ViewController::shanrTheDeviceToWeixinFriends() {
  if (!device_) return;
  auto device = device_;
  const int channel = channel_;
  UIAlertView::present("", "SHARE_CONFIRM", {"NO_BUTTON", "YES_BUTTON"},
                       [this, alive = std::weak_ptr<int>(alive_), device, channel](int index, UIAlertView&) {
                         if (!alive.lock() || index != 1) return;
                         // Fields escaped, so a "/" in a name or password cannot shift the others.
                         const std::string link = DeviceShareTexts::shareLink(
                             Settings::shared().string("messagingScheme"), SharedDeviceFields::fromDevice(*device, channel));
                         // The ciphered link goes into the page address of the message. The plain
                         // link is posted as a ciphered field, and its reply is ignored, so the
                         // message is sent whatever the server answers.
                         const std::string ciphered = DeviceShareTexts::cipheredLink(link, AccountRequest::accountKey());
                         AccountRequest::post("geturl.php", {AccountField::ciphered("url", link)},
                                              [](const AccountReply&) {}, *timers_);
                         SendMessageToMessagingAppReq req = DeviceShareTexts::momentsRequest(
                             ShareEdition::mainScreen(), SharedDeviceFields::fromDevice(*device, channel),
                             L("SAMBLOR").toStdString(), UserDefaults::standardUserDefaults().stringForKey("ui"),
                             DeviceShareTexts::momentsPageUrl(Settings::shared().string("sharePageHost"), ciphered));
                         req.message.thumbData = shareThumbnail(*device, channel);
                         if (!MessagingShareKit::shared()->sendReq(req)) {
                           UIAlertView::present("", "WeChat_NOT_INS", {"OK_BUTTON"});
                           return;
                         }
                         // showShareButton closes the panel when the button is checked; the test
                         // keeps this call from opening it.
                         if (shareBtn_->isChecked()) showShareButton();
                         isWeixin_ = true;
                       });
}

void ViewController::back() {
  for (auto* tile : priBtnArr_) {
    if (tile->channel() != channel_ + 1) continue;
    // Marked before the click, so the click counts as a deselect whatever the tile's state was,
    // and DoWithButtonClick then stops the video.
    tile->setButtonState(true);
    tile->clickButton();
  }
  // The temporary view's poll ends with it.
  beginTimer_.cancel();
  searchTimer_.reset();
  if (auto* nav = navigationController(); nav && nav->topViewController() == this) nav->popViewControllerAnimated(true);
}

// ---------------------------------------------------------------- views

QPushButton* ViewController::makeBarButton(const QString& name, const QString& normal, const QString& second,
                                           bool selectedState) {
  auto* b = new QPushButton(this);
  b->setObjectName(name);
  b->setFlat(true);
  // For a switch the second image belongs to the checked state; for the other buttons it is the
  // active image. The button starts hidden and reloadTabButton shows it if it is on the bar.
  b->setCheckable(selectedState);
  QIcon icon;
  icon.addPixmap(bundleImage(normal), QIcon::Normal, QIcon::Off);
  const QPixmap other = bundleImage(second);
  if (selectedState)
    icon.addPixmap(other, QIcon::Normal, QIcon::On);
  else
    icon.addPixmap(other, QIcon::Active, QIcon::Off);
  b->setIcon(icon);
  b->setToolTip(name);
  b->hide();
  allBarButtons_.push_back(b);
  return b;
}

// Creates the widgets once and leaves most of the geometry to layoutSubviewsForOrientationChange,
// which uses nearly all these pointers without testing them. The exceptions are menuBtn_, backBtn_
// and moreView_, which exist in only one of the two modes.
void ViewController::buildViews() {
  scrollview_ = new QWidget(this);
  scrollview_->setObjectName("scrollview");
  pages_ = new QWidget(scrollview_);
  liveView_ = new QWidget(pages_);
  liveView_->setObjectName("liveView");
  setBackground(liveView_, Qt::white);

  grid_ = new ChannelMgmtController(liveView_, manager_, 1);
  grid_->loadViewIfNeeded();
  grid_->setChannelViewNumber(1);
  grid_->setTouchDelegate(this);
  grid_->lower();

  navBar_ = new QWidget(liveView_);
  navBar_->setObjectName("navBar");
  setBackground(navBar_, QColor(240, 240, 240));
  titleLab_ = new QLabel(navBar_);
  titleLab_->setObjectName("titleLab");
  QFont f = titleLab_->font();
  f.setPixelSize(15);
  titleLab_->setFont(f);
  // Temporary mode has a back button instead of the menu button and the side panel.
  if (isTmp_) {
    backBtn_ = new QPushButton(navBar_);
    backBtn_->setObjectName("backBtn");
    backBtn_->setFlat(true);
    backBtn_->setIcon(bundleIcon("back.png"));
    backBtn_->setIconSize(QSize(40, 40));
    connect(backBtn_, &QPushButton::clicked, this, [this] { back(); });
  } else {
    menuBtn_ = new QPushButton(navBar_);
    menuBtn_->setObjectName("menuBtn");
    menuBtn_->setFlat(true);
    menuBtn_->setIcon(bundleIcon("btn_menu.png"));
    menuBtn_->setIconSize(QSize(50, 30));  // the button's own size: the image is the button
    connect(menuBtn_, &QPushButton::clicked, this, [this] { showMoreView(); });
    moreView_ = std::make_unique<MoreViewController>();
    moreView_->setObjectName("moreView");
    moreView_->setDelegate(this);
    // Parented to pages_ for display but owned by the unique_ptr. Members are destroyed before the
    // QWidget base deletes its children, so the panel is gone from pages_ by then and is deleted
    // once.
    moreView_->setParent(pages_);
    moreView_->loadViewIfNeeded();
    moreView_->show();
  }

  devices1Scroll_ = new PagedStrip(liveView_);
  devices1Scroll_->setObjectName("devices1Scroll");
  devices2Scroll_ = new PagedStrip(liveView_);
  devices2Scroll_->setObjectName("devices2Scroll");

  contrlScrollView_ = new PagedStrip(liveView_);
  contrlScrollView_->setObjectName("contrlScrollView");
  // The bar: normal mode 10 buttons, temporary mode no snapshot and no recording.
  QPushButton* ss = makeBarButton("ssBtn", "camera1.png", "camera.png", false);
  QPushButton* rc = makeBarButton("rcBtn", "record1.png", "record.png", true);
  QPushButton* mo = makeBarButton("moBtn", "voice1.png", "voice.png", true);
  QPushButton* wt = makeBarButton("wtBtn", "talk1.png", "talk.png", true);
  struct Ptz {
    const char *name, *normal, *second;
    int code;
  };
  static const Ptz kPtz[] = {{"zuBtn", "zoom_inc1.png", "zoom_inc.png", 6},   {"zdBtn", "zoom_dec1.png", "zoom_dec.png", 5},
                             {"iuBtn", "iris_inc1.png", "iris_inc.png", 13},  {"idBtn", "iris_dec1.png", "iris_dec.png", 14},
                             {"tuBtn", "focus_inc1.png", "focus_inc.png", 7}, {"tdBtn", "focus_dec1.png", "focus_dec.png", 8}};
  std::vector<QPushButton*> ptz;
  for (const auto& p : kPtz) {
    QPushButton* b = makeBarButton(p.name, p.normal, p.second, false);
    const int code = p.code;
    connect(b, &QPushButton::pressed, this, [this, code] { ptzControl(code); });
    connect(b, &QPushButton::clicked, this, [this] { stopAction(); });
    ptz.push_back(b);
  }
  // Pan-tilt-zoom buttons show their second image while held.
  for (auto* b : ptz) {
    connect(b, &QPushButton::pressed, b, [b] { b->setCheckable(true), b->setChecked(true); });
    connect(b, &QPushButton::released, b, [b] { b->setChecked(false), b->setCheckable(false); });
  }
  connect(ss, &QPushButton::clicked, this, [this] { snapshot(); });
  // The checkable buttons keep their state in the actions, not in Qt's own toggling.
  for (auto* b : {rc, mo, wt}) connect(b, &QPushButton::clicked, b, [b] { b->setChecked(!b->isChecked()); });
  // Slots run in the order they were connected, so this must stay after the undoing slot. Qt
  // toggles the button, that slot toggles it back, and the action reads the state from before the
  // click and flips it itself.
  connect(rc, &QPushButton::clicked, this, [this] { takeRecord(); });
  connect(mo, &QPushButton::clicked, this, [this] { audioController(); });
  connect(wt, &QPushButton::clicked, this, [this] { talkController(); });
  // All ten buttons are created in both modes, so looking one up by name works either way; this
  // list decides which of them the bar shows.
  if (isTmp_)
    tabButtons_ = {mo, wt};
  else
    tabButtons_ = {ss, rc, mo, wt};
  tabButtons_.insert(tabButtons_.end(), ptz.begin(), ptz.end());

  // Direction buttons: invisible touch areas at the edges of the picture.
  struct Dir {
    // Points at the screen's own pointer, so that one loop can fill the four members.
    QPushButton** member;
    const char* name;
    int code;
  };
  for (const Dir& d : {Dir{&upBtn_, "upBtn", 9}, Dir{&dnBtn_, "dnBtn", 10}, Dir{&ltBtn_, "ltBtn", 11}, Dir{&rtBtn_, "rtBtn", 12}}) {
    auto* b = new QPushButton(liveView_);
    b->setObjectName(d.name);
    b->setFlat(true);
    b->setStyleSheet("QPushButton { background: transparent; border: none; }");
    // Copied, because the lambdas outlive the temporary list that d refers to.
    const int code = d.code;
    connect(b, &QPushButton::pressed, this, [this, code] { ptzControl(code); });
    // released also fires when the pointer has left the button, so the movement begun on press
    // still gets its stop.
    connect(b, &QPushButton::released, this, [this] { stopAction(); });
    *d.member = b;
  }

  // Stream quality: the toggle and its panel.
  changeBtn_ = new QPushButton(liveView_);
  changeBtn_->setObjectName("changeBtn");
  changeBtn_->setFlat(true);
  changeBtn_->setCheckable(true);
  {
    QIcon icon;
    icon.addPixmap(bundleImage("btn_tab_nor.png"), QIcon::Normal, QIcon::Off);
    icon.addPixmap(bundleImage("btn_tab_select.png"), QIcon::Normal, QIcon::On);
    changeBtn_->setIcon(icon);
  }
  connect(changeBtn_, &QPushButton::clicked, this, [this] {
    // Qt has already toggled the button, and showLiveTypeButton reads the check mark as the state
    // before the click, so the toggle is undone first.
    changeBtn_->setChecked(!changeBtn_->isChecked());
    showLiveTypeButton();
  });
  typeview_ = new QWidget(liveView_);
  typeview_->setObjectName("typeview");
  typeview_->setGeometry(20, 35, 79, 166);
  auto* typeImg = new QLabel(typeview_);
  typeImg->setObjectName("typeImg");
  typeImg->setGeometry(0, 0, 79, 166);
  typeImg->setScaledContents(true);
  typeImg->setPixmap(bundleImage("click9.png"));
  int row = 0;
  for (auto [member, key, which] : {std::tuple{&highBtn_, "highBtn", 0}, std::tuple{&centerBtn_, "centerBtn", 1},
                                     std::tuple{&lowBtn_, "lowBtn", 2}}) {
    auto* b = new QPushButton(typeview_);
    b->setObjectName(key);
    b->setCheckable(true);
    b->setText(L(which == 0 ? "STREAM_HIGHEST" : which == 1 ? "STREAM_HIGHER" : "STREAM_USUAL"));
    // The rows start at 14, 64 and 114; the last ends at 158, inside the panel's height of 166.
    b->setGeometry(4, 14 + row * 50, 71, 44);
    // A plain copy, since a lambda cannot capture a structured binding before C++20.
    const int w = which;
    connect(b, &QPushButton::clicked, this, [this, w] { changeLiveType(w); });
    *member = b;
    ++row;
  }
  typeview_->hide();

  // Tabs of the portrait layout.
  tabView_ = new QWidget(liveView_);
  tabView_->setObjectName("tabView");
  priBtn_ = new QPushButton(L("PRI_DEV"), tabView_);
  priBtn_->setObjectName("priBtn");
  pubBtn_ = new QPushButton(L("PUB_DEV"), tabView_);
  pubBtn_->setObjectName("pubBtn");
  for (auto* b : {priBtn_, pubBtn_}) {
    b->setFlat(true);
    b->setCheckable(true);
  }
  connect(priBtn_, &QPushButton::clicked, this, [this] { showTheDeviceOfPri(); });
  connect(pubBtn_, &QPushButton::clicked, this, [this] { showTheDeviceOfPub(); });
  tabline1_ = new QWidget(tabView_);
  tabline2_ = new QWidget(tabView_);
  for (auto* line : {tabline1_, tabline2_}) setBackground(line, QColor(255, 140, 0));
  tabline1_->setObjectName("tabline1");
  tabline2_->setObjectName("tabline2");
  tabline2_->hide();
  if (isTmp_) {
    auto* effect = tabView_;
    effect->setVisible(false);
  }

  // The share panel and its button.
  shareBtn_ = new QPushButton(liveView_);
  shareBtn_->setObjectName("shareBtn");
  shareBtn_->setCheckable(true);
  shareBtn_->setText(L("SHARE_BTN"));
  connect(shareBtn_, &QPushButton::clicked, this, [this] {
    // As with the quality toggle, Qt's own change is undone so that showShareButton sees the
    // earlier state.
    shareBtn_->setChecked(!shareBtn_->isChecked());
    showShareButton();
  });
  shareView_ = new QWidget(liveView_);
  shareView_->setObjectName("shareView");
  setBackground(shareView_, QColor(0, 0, 0, 180));
  struct ShareItem {
    const char *name, *text, *image;
    void (ViewController::*action)();
  };
  int column = 0;
  for (const ShareItem& s : {ShareItem{"kavfriBtn", "KAV_FRI", "Icon.png", &ViewController::shareTheDeviceToKavFriend},
                             ShareItem{"wxfriBtn", "WeC_FRI", "weixicon.png", &ViewController::shareTheDeviceToWeixin},
                             ShareItem{"wxfrisBtn", "WeC_CIR", "weixf_logo.png",
                                       &ViewController::shanrTheDeviceToWeixinFriends}}) {
    auto* b = new QPushButton(shareView_);
    b->setObjectName(s.name);
    b->setIcon(QIcon(bundleImage(s.image)));
    b->setText(L(s.text));
    // The three buttons start at x 10, 160 and 310, so the last one ends at 450.
    b->setGeometry(10 + column * 150, 10, 140, 50);
    auto action = s.action;
    connect(b, &QPushButton::clicked, this, [this, action] { (this->*action)(); });
    ++column;
  }
  shareView_->hide();
}

void ViewController::viewDidLoad() {
  // The widgets have to exist before the layout pass. In temporary mode the poll starts here,
  // without waiting for setDeviceList.
  buildViews();
  layoutSubviewsForOrientationChange();
  if (isTmp_) beginsearch();
}

void ViewController::viewWillAppear(bool) {
  // The tab widgets used below are null until the view has loaded.
  loadViewIfNeeded();
  isWeixin_ = false;
  if (auto* nav = navigationController()) nav->setNavigationBarHidden(true, false);
  // Puts the pages back where the panel state says, without a slide.
  setScrollOffset(isShowMore_ ? static_cast<int>(std::lround(0.75 * width())) : 0);
  AppWorkRegistry::setDelegate(this);
  if (moreView_) moreView_->reloadData();
  // Each appearance starts on the own strip; viewDidAppear then shows it.
  selectIndex_ = 0;
  tabline1_->show();
  tabline2_->hide();
  priBtn_->setChecked(true);
  pubBtn_->setChecked(false);
}

void ViewController::viewDidAppear(bool) {
  layoutSubviewsForOrientationChange();
  showTheDeviceOfPri();
  isIn_ = true;
}

void ViewController::viewDidLayoutSubviews() {
  // A resize can arrive before buildViews has run.
  if (isViewLoaded() && liveView_) layoutSubviewsForOrientationChange();
}

// Computes the frames from the size and the state flags, applies them, fixes the stacking order,
// and ends by refilling the strips and the bar. The refill comes last because tile and button
// frames depend on isPortrait_ and the widths set here. It may be called at any time, and before
// buildViews it returns at once.
void ViewController::layoutSubviewsForOrientationChange() {
  if (!liveView_) return;
  const int vw = std::max(width(), 1), vh = std::max(height(), 1);
  scrollview_->setGeometry(0, 0, vw, vh);
  // Two screens side by side: the live view at 0 and the side panel at vw. Moving this widget left
  // brings the panel in.
  pages_->resize(2 * vw, vh);
  liveView_->setGeometry(0, 0, vw, vh);
  if (moreView_) moreView_->setGeometry(vw, 0, vw, vh);

  MainLayoutInput in;
  in.viewWidth = vw;
  in.viewHeight = vh;
  in.pad = ScreenInfo::isPad();
  in.tallPhone = tallPhone();
  in.buttonCount = static_cast<int>(tabButtons_.size());
  in.selectIndex = selectIndex_;
  in.shareTab = isShareTab_;
  const bool wasPortrait = isPortrait_;
  layout_ = mainScreenLayout(in);
  isPortrait_ = layout_.portrait;
  // The orientation is known only from the first result. On turning to landscape the overlays are
  // switched on, and since that flag is an input, the layout is computed a second time.
  if (!isPortrait_ && wasPortrait) {
    setScrollOffset(0);
    isShareTab_ = true;
    in.shareTab = true;
    layout_ = mainScreenLayout(in);
  }

  grid_->setGeometry(rectOf(layout_.grid));
  grid_->setIsLandscapeLayout(!isPortrait_);
  navBar_->setVisible(layout_.navBarVisible);
  navBar_->setGeometry(0, 0, vw, 44);
  // In normal mode a width of 320 gives the title 230 pixels, from 10 to 240, clear of the menu
  // button at 250.
  titleLab_->setGeometry(isTmp_ ? 120 : 10, 0, isTmp_ ? 120 : std::max(vw - 90, 120), 44);
  if (menuBtn_) menuBtn_->setGeometry(vw - 70, 10, 50, 30);
  if (backBtn_) backBtn_->setGeometry(0, 2, 40, 40);
  tabView_->setVisible(layout_.tabVisible && !isTmp_);
  tabView_->setGeometry(rectOf(layout_.tabView));
  priBtn_->setGeometry(0, 0, vw / 2, 32);
  // The second half takes the odd pixel: a width of 375 is split into 187 and 188.
  pubBtn_->setGeometry(vw / 2, 0, vw - vw / 2, 32);
  tabline1_->setGeometry(0, 32, vw / 2, 3);
  tabline2_->setGeometry(vw / 2, 32, vw - vw / 2, 3);
  if (layout_.tabVisible) {
    tabline1_->setVisible(layout_.tabline1Visible);
    tabline2_->setVisible(layout_.tabline2Visible);
  }

  for (QScrollArea* strip : {devices1Scroll_, devices2Scroll_}) {
    strip->setGeometry(rectOf(layout_.strips));
    // Back to the first page, because page widths may have changed; reloadDeviceButton below
    // scrolls to the playing tile again.
    strip->horizontalScrollBar()->setValue(0);
    const QColor back = layout_.stripsBlack ? QColor(0, 0, 0, static_cast<int>(255 * layout_.stripAlpha)) : Qt::white;
    strip->setAutoFillBackground(true);
    QPalette p = strip->palette();
    p.setColor(QPalette::Window, back);
    strip->setPalette(p);
    // The viewport is a widget of its own that covers the scroll area, so it needs the colour and
    // the auto-fill as well.
    strip->viewport()->setPalette(p);
    strip->viewport()->setAutoFillBackground(true);
    // raise puts a widget above its siblings, so the order of these calls sets the stacking:
    // strips, control bar, toggles, direction areas and finally the navigation bar.
    strip->raise();
  }
  const bool stripsShown = layout_.strips.h > 0;
  devices1Scroll_->setVisible(stripsShown && layout_.ownStripVisible);
  devices2Scroll_->setVisible(stripsShown && layout_.publicStripVisible);

  contrlScrollView_->setVisible(layout_.controlBarVisible && layout_.controlBar.h > 0);
  contrlScrollView_->setGeometry(rectOf(layout_.controlBar));
  contrlScrollView_->widget()->resize(static_cast<int>(layout_.controlContentWidth), std::max(44, static_cast<int>(layout_.controlBar.h)));
  contrlScrollView_->horizontalScrollBar()->setValue(0);
  {
    QPalette p = contrlScrollView_->palette();
    p.setColor(QPalette::Window, isPortrait_ ? QColor(230, 230, 230) : QColor(0, 0, 0, 178));
    contrlScrollView_->viewport()->setPalette(p);
    contrlScrollView_->viewport()->setAutoFillBackground(true);
  }
  contrlScrollView_->raise();

  // The quality toggle and the share button sit under the bar in landscape.
  const bool overlays = !isPortrait_ && isShareTab_;
  changeBtn_->setVisible(overlays);
  changeBtn_->setGeometry(vw - 100, 48, 40, 40);
  shareBtn_->setVisible(overlays && !isTmp_);
  shareBtn_->setGeometry(vw - 55, 48, 50, 40);
  changeBtn_->raise();
  shareBtn_->raise();
  // The toggle that closes the quality panel is hidden in portrait, so the panel is closed along
  // with it.
  if (isPortrait_) {
    typeview_->hide();
    changeBtn_->setChecked(false);
  }
  if (!shareBtn_->isChecked()) shareView_->hide();

  const QRect g = grid_->geometry();
  // Each direction area covers the middle third of its edge and is 30 pixels deep. In landscape
  // the upper one moves down 45, just below the 44-pixel navigation bar, and the lower one moves
  // up a further 90: with a grid bottom of 319 it starts at 199.
  upBtn_->setGeometry(g.x() + g.width() / 3, g.y() + (isPortrait_ ? 0 : 45), g.width() / 3, 30);
  dnBtn_->setGeometry(g.x() + g.width() / 3, g.bottom() - 30 - (isPortrait_ ? 0 : 90), g.width() / 3, 30);
  ltBtn_->setGeometry(g.x(), g.y() + g.height() / 3, 30, g.height() / 3);
  rtBtn_->setGeometry(g.right() - 30, g.y() + g.height() / 3, 30, g.height() / 3);
  for (auto* b : {upBtn_, dnBtn_, ltBtn_, rtBtn_}) b->raise();
  if (helpView_ && helpView_->isVisible()) {
    helpView_->setGeometry(liveView_->geometry());
    helpView_->layoutSubviewsForOrientationChange();
  }
  navBar_->raise();
  // Tile frames depend on the orientation and the width, so the strips are filled again after each
  // layout pass.
  reloadDeviceButton();
  reloadTabButton();
  if (overlays && selectIndex_ == 0) devices1Scroll_->show();
}

}  // namespace samblor
