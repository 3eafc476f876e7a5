/*
 * Runs the screen that shows, adds, edits, deletes and shares one device record and switches its
 * alarm. Two copies carry the state: device_ is the record as it was given, edit_ is a working
 * copy that takes what is typed, scanned or found on the LAN. reloadTable() rebuilds the rows from
 * whichever copy shownDevice() picks, so code that changes a copy calls it to make the change
 * visible. Add, edit and delete run a check from DeviceInfoRules, send a snapshot of the record to
 * the account service, and touch the shared device lists only once accountReplied() sees success.
 * Alarm requests take a separate path, with a serial number that picks out the latest one.
 */
#include "ui/manage/DeviceInfoViewController.h"

#include <QBuffer>
#include <QButtonGroup>
#include <QCamera>
#include <QCheckBox>
#include <QDateTime>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QVideoFrame>
#include <QVideoSink>
#include <algorithm>

#include "base/datamodel/FriendsManage.h"
#include "base/utilities/AccountRequest.h"
#include "base/utilities/FileManager.h"
#include "device/TQDeviceManager.h"
#include "platform/CredentialStore.h"
#include "platform/HttpClient.h"
#include "platform/Log.h"
#include "platform/Settings.h"
#include "platform/UserDefaults.h"
#include "ui/kit/Localization.h"
#include "ui/kit/ProgressOverlay.h"
#include "ui/kit/UIAlertView.h"
#include "ui/kit/UINavigationController.h"
#include "ui/kit/UIPasteboard.h"
#include "ui/manage/CodeScanner.h"
#include "ui/manage/DeviceShareTexts.h"
#include "ui/manage/DeviceSharing.h"
#include "ui/manage/MessagingShareKit.h"

namespace samblor {

using namespace DeviceInfoRules;

namespace {

// Used twice: as the defaults key of the guest array and as the entry name of the guest password
// in the credential store. Changing it orphans both.
constexpr const char* kGuestKey = "tmpdvArr";
constexpr const char* kGuestCredentialKind = "guest";

// Gives the texts of the codes found in an image. A null image, such as a file that could not be
// read, gives an empty list, so callers treat it like a picture without a code.
std::vector<std::string> decodeImage(const QImage& image) {
  if (image.isNull()) return {};
  const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
  // The casts come before the multiplication so that the product is formed in size_t and not in
  // int.
  std::vector<uint8_t> pixels(static_cast<size_t>(grey.width()) * static_cast<size_t>(grey.height()));
  // QImage pads each scan line to a multiple of four bytes, while decodeGrey is given only a width
  // and a height, so the rows are packed one by one. At a width of 57 a line takes 60 bytes in the
  // image; row 2 is copied to offset 114, not 120. One copy of the whole buffer would skew the
  // picture.
  for (int y = 0; y < grey.height(); ++y)
    std::copy_n(grey.constScanLine(y), grey.width(), pixels.begin() + static_cast<ptrdiff_t>(y) * grey.width());
  return CodeScanner::decodeGrey(pixels.data(), grey.width(), grey.height());
}

std::string jpeg(const QImage& image) {
  if (image.isNull()) return {};
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  // Quality 0 asks Qt for the strongest compression, which keeps the thumbnail bytes small at the
  // cost of detail.
  image.save(&buffer, "JPG", 0);
  return bytes.toStdString();
}

// zbar's camera reader: frames of the first camera, decoded until one holds a code.
class CameraCodeReader : public UIViewController {
 public:
  CameraCodeReader(std::function<void(const std::string&)> picked, std::function<void()> cancelled)
      : picked_(std::move(picked)), cancelled_(std::move(cancelled)) {
    auto* layout = new QVBoxLayout(this);
    preview_ = new QLabel(this);
    preview_->setAlignment(Qt::AlignCenter);
    layout->addWidget(preview_, 1);
    auto* cancel = new QPushButton(L("CANCEL_BUTTON"), this);
    layout->addWidget(cancel);
    // Both callbacks are called without a test, so the creator must pass two that are callable.
    connect(cancel, &QPushButton::clicked, this, [this] { cancelled_(); });
    camera_ = std::make_unique<QCamera>(QMediaDevices::defaultVideoInput());
    session_.setCamera(camera_.get());
    session_.setVideoSink(&sink_);
    connect(&sink_, &QVideoSink::videoFrameChanged, this, [this](const QVideoFrame& frame) { onFrame(frame); });
    camera_->start();
  }
  // The body runs before the members are destroyed, so the camera is stopped while the session and
  // the sink still exist.
  ~CameraCodeReader() override { camera_->stop(); }

 private:
  void onFrame(const QVideoFrame& frame) {
    // Works on every fifth frame, 5, 10, 15 and so on, because converting and decoding each one
    // would load the UI thread. The preview is refreshed at the same reduced rate. Once done_ is
    // set the test ends early and the counter stands still.
    if (done_ || ++frames_ % 5 != 0) return;
    const QImage image = frame.toImage();
    preview_->setPixmap(QPixmap::fromImage(image).scaled(preview_->size(), Qt::KeepAspectRatio));
    const auto codes = decodeImage(image);
    if (codes.empty()) {
      SLOG_INFO("retry:%d", frames_);
      return;
    }
    // Set before the callback, since frames can still arrive while the screen is being closed, and
    // a second one would report the code again.
    done_ = true;
    picked_(codes.front());
  }

  std::function<void(const std::string&)> picked_;
  std::function<void()> cancelled_;
  std::unique_ptr<QCamera> camera_;
  // Declared after camera_, so it is destroyed first and does not outlive the camera it was given.
  QMediaCaptureSession session_;
  QVideoSink sink_;
  QLabel* preview_;
  int frames_ = 0;
  bool done_ = false;
};

}  // namespace

// One set of hooks shared by every instance of the screen, created on first use. The callers here
// test a hook before calling it, so a hook left empty is allowed.
DeviceInfoViewController::Hooks& DeviceInfoViewController::hooks() {
  static Hooks h;
  return h;
}

// Replaces the whole set: a hook that is empty in the new set is gone, even if it was set before.
void DeviceInfoViewController::setHooks(Hooks h) { hooks() = std::move(h); }

DeviceInfoViewController::DeviceInfoViewController(QWidget* parent) : UIViewController(parent) {
  setObjectName("DeviceInfoViewController");
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  segBar_ = new QWidget(this);
  auto* segLayout = new QHBoxLayout(segBar_);
  seg_ = new QButtonGroup(this);
  seg_->setExclusive(true);
  for (int i = 0; i < 2; ++i) {
    auto* b = new QPushButton(segBar_);
    b->setCheckable(true);
    b->setObjectName(i == 0 ? "UIDTYPE" : "IPTYPE");
    // The button ids 0 and 1 are also the values of addmode_ (kByCloudId and kByAddress), which
    // lets viewDidLoad() check the button by addmode_ directly.
    seg_->addButton(b, i);
    segLayout->addWidget(b);
  }
  seg_->button(0)->setChecked(true);
  // idClicked comes from a click and not from setChecked(), so selecting a segment in code does
  // not trigger a rebuild of the rows.
  connect(seg_, &QButtonGroup::idClicked, this, [this](int id) { modeTypeDidChange(id); });
  segBar_->hide();
  outer->addWidget(segBar_);
  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  auto* content = new QWidget(scroll);
  rowsLayout_ = new QVBoxLayout(content);
  scroll->setWidget(content);
  outer->addWidget(scroll, 1);
  shareBtn_ = new QPushButton(this);
  shareBtn_->setObjectName("shareBtn");
  shareBtn_->setFixedHeight(40);
  shareBtn_->hide();
  delBtn_ = new QPushButton(this);
  delBtn_->setObjectName("delBtn");
  delBtn_->setFixedHeight(40);
  delBtn_->setStyleSheet("QPushButton { background: #c8302c; color: white; border-radius: 6px; }");
  delBtn_->hide();
  outer->addWidget(delBtn_);
  outer->addWidget(shareBtn_);
  table_ = new QListWidget(this);
  table_->setObjectName("friendsTable");
  table_->setMaximumHeight(135);
  outer->addWidget(table_);
  connect(shareBtn_, &QPushButton::clicked, this, [this] { seleteTheShareMode(); });
  connect(delBtn_, &QPushButton::clicked, this, [this] { clickTheDeleteButton(); });
}

DeviceInfoViewController::~DeviceInfoViewController() {
  // The search screen and the action sheet hold this screen as their delegate. They are cut loose
  // first so that neither can call back while the members are being torn down.
  if (dsvc_) dsvc_->setDelegate(nullptr);
  if (myActionSheet_) myActionSheet_->setDelegate(nullptr);
}

void DeviceInfoViewController::setDevice(std::shared_ptr<Device> device) {
  device_ = std::move(device);
  // The working copy is a separate object, so typing does not reach the given record, which may
  // also sit in the shared lists. A null device clears both copies, and reloadTable() then does
  // nothing. Any earlier edits are dropped.
  edit_ = device_ ? std::make_shared<Device>(*device_) : nullptr;
  if (isViewLoaded()) reloadTable();
}

// What the rows display: the working copy while input is allowed, otherwise the record itself.
std::shared_ptr<Device> DeviceInfoViewController::shownDevice() const { return editable() ? edit_ : device_; }

void DeviceInfoViewController::setDeviceUdid(const std::string& udid) {
  if (!device_) setDevice(std::make_shared<Device>());
  // Both copies are written because either may be the one on display. edit_ needs no test of its
  // own: setDevice() creates it together with device_.
  device_->setUdid(udid);
  device_->setChannelNum(0);
  edit_->setUdid(udid);
  edit_->setChannelNum(0);
  reloadTable();
}

// Restores the last guest device from the defaults. With no saved entry the cloud id and channel
// number are reset. An entry that is not an array of five is ignored and the record keeps its
// values.
void DeviceInfoViewController::setDeviceAtrr() {
  auto& defaults = UserDefaults::standardUserDefaults();
  if (!defaults.hasKey(kGuestKey)) {
    setDeviceUdid("");
    return;
  }
  if (!device_) setDevice(std::make_shared<Device>());
  PropertyList a = defaults.arrayForKey(kGuestKey);
  // Slots in order: name, cloud id, user name, password, channel number. clickThetmpButton()
  // writes the same layout, so the two must change together.
  if (a.isArray() && a.size() == 5) {
    auto store = CredentialStore::shared();
    std::string password = a.at(3).stringValue();
    if (!password.empty()) {
      // Written by an earlier version with the password in clear: move it to the store.
      if (store && store->store(kGuestCredentialKind, kGuestKey, password, "Samblor guest device")) {
        // Reached only when the store has accepted the password. If storing fails, the array keeps
        // its copy and the move is tried again at the next load, so the password is not lost.
        PropertyList moved = PropertyList::array();
        for (size_t i = 0; i < 5; ++i) moved.append(i == 3 ? PropertyList("") : a.at(i));
        defaults.setObject(kGuestKey, moved);
        defaults.synchronize();
      }
    } else if (store) {
      // A blank slot 3 means the password is kept in the store. If no entry is found there, it
      // becomes empty and the guest has to type it again.
      password = store->lookup(kGuestCredentialKind, kGuestKey).value_or("");
    }
    for (auto* d : {device_.get(), edit_.get()}) {
      d->setName(a.at(0).stringValue());
      d->setUdid(a.at(1).stringValue());
      d->setUserName(a.at(2).stringValue());
      d->setPassword(password);
      d->setChannelNum(static_cast<int>(a.at(4).intValue()));
    }
  }
  reloadTable();
}

void DeviceInfoViewController::addDeviceItemFromLanSearch(const std::string& udid) {
  if (!edit_) setDevice(std::make_shared<Device>());
  // Goes to the working copy alone. device_ keeps its old cloud id, unlike in setDeviceUdid().
  edit_->setUdid(udid);
  reloadTable();
}

bool DeviceInfoViewController::isStartLive(int deviceId) const {
  // Without the hook no device counts as live, so this test cannot hold up an edit.
  if (!hooks().liveDeviceIds) return false;
  const auto ids = hooks().liveDeviceIds();
  return std::find(ids.begin(), ids.end(), deviceId) != ids.end();
}

void DeviceInfoViewController::viewDidLoad() {
  if (!device_) setDevice(std::make_shared<Device>());
  setLeftBarButtonItem(UIBarButtonItem{L("NAV_BAR_TITLE"), [this] { backDevicesView(); }, "back"});
  // Must be settled before reloadTable() at the end, because buildRows() chooses between the cloud
  // id row and the address and port rows by it. Any connection type other than 0 counts as address
  // and port.
  addmode_ = device_->deviceConType() != 0 ? 1 : 0;
  seg_->button(0)->setText(L("UIDTYPE"));
  seg_->button(1)->setText(L("IPTYPE"));
  if (isAdd_ && istmp_) {
    setTitle(L("ADD_DEVICE"));
    setRightBarButtonItem(UIBarButtonItem{L("LOOK"), [this] { clickThetmpButton(); }, "look"});
  } else if (isAdd_) {
    setTitle(QString());
    segBar_->show();
    seg_->button(addmode_)->setChecked(true);
    setRightBarButtonItem(UIBarButtonItem{L("SURE"), [this] { clickTheAddButton(); }, "sure"});
  } else {
    setTitle(QString::fromStdString(device_->name()));
    // In mode 1 the record is for viewing only: no edit button and no share button. The delete
    // button gets its text here but is shown only when editTheDevice() enters edit mode.
    if (mode_ != 1) {
      setRightBarButtonItem(UIBarButtonItem{L("Edit_Button"), [this] { editTheDevice(); }, "editbt"});
      delBtn_->setText(L("Delete"));
      shareBtn_->setText(L("SHARE_DEVICE"));
      shareBtn_->show();
    }
  }
  reloadTable();
}

void DeviceInfoViewController::viewWillAppear(bool) {
  if (auto* nav = navigationController()) nav->setNavigationBarHidden(false);
}

void DeviceInfoViewController::viewDidAppear(bool) {
  // Rebuilds the rows on each return to the screen, so that a value set while another screen was
  // on top is shown.
  reloadTable();
  if (hooks().didAppear) hooks().didAppear(*this);
}

int DeviceInfoViewController::selectedChannelSegment() const {
  // checkedId() is -1 when no button is checked, and the clamp turns that into segment 0, "1".
  // Before the rows are built there is no group, and the answer is the last segment, 5, "auto".
  return channelNumberSegment_ ? std::max(channelNumberSegment_->checkedId(), 0) : kChannelSegments - 1;
}

void DeviceInfoViewController::selectChannelSegment(int segment) {
  if (channelNumberSegment_ && channelNumberSegment_->button(segment)) channelNumberSegment_->button(segment)->setChecked(true);
}

// Builds one labelled input row in whatever layout rowsLayout_ points to at that moment. labelKey
// serves both as the text key of the label and as the object name of the input.
QLineEdit* DeviceInfoViewController::addTextRow(const QString& labelKey, const QString& value, Field field) {
  auto* row = new QWidget(rows_);
  row->setFixedHeight(40);
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(8, 2, 8, 2);
  h->addWidget(new QLabel(L(labelKey), row), 1);
  auto* edit = new QLineEdit(value, row);
  edit->setObjectName(labelKey);
  edit->setFixedSize(150, 32);
  edit->setMaxLength(static_cast<int>(maxLength(field)));
  if (field == Field::Password) edit->setEchoMode(QLineEdit::Password);
  if (field == Field::Port)
    edit->setInputMethodHints(Qt::ImhDigitsOnly);
  else if (field != Field::Name)
    edit->setInputMethodHints(Qt::ImhLatinOnly | Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);
  // The cloud id can be typed only while adding. For a device that already exists it stays locked,
  // even in edit mode.
  edit->setEnabled(editable() && (field != Field::Udid || isAdd_));
  // textEdited fires for user input only, so filling a row in code does not write back into the
  // record.
  connect(edit, &QLineEdit::textEdited, this, [this, field](const QString& text) { fieldEdited(field, text); });
  connect(edit, &QLineEdit::returnPressed, edit, &QWidget::clearFocus);
  h->addWidget(edit);
  if (field == Field::Udid && isAdd_) {
    scanBtn_ = new QPushButton(row);
    scanBtn_->setObjectName("twocode");
    scanBtn_->setFixedSize(32, 32);
    scanBtn_->setToolTip("QR");
    connect(scanBtn_, &QPushButton::clicked, this, [this] { addDeviceUIDWithBarCode(); });
    lanBtn_ = new QPushButton(row);
    lanBtn_->setObjectName("wlanlogo");
    lanBtn_->setFixedSize(32, 32);
    lanBtn_->setToolTip("LAN");
    connect(lanBtn_, &QPushButton::clicked, this, [this] { addDeviceWithLANScanning(); });
    h->addWidget(scanBtn_);
    h->addWidget(lanBtn_);
  }
  rowsLayout_->addWidget(row);
  return edit;
}

// Throws the old rows away and builds new ones from shownDevice(). Focus and cursor position are
// lost, which is why fieldEdited() does not call for a rebuild on each keystroke.
void DeviceInfoViewController::buildRows() {
  if (rows_) {
    rows_->hide();
    // Deletion is deferred because a rebuild can start inside a signal of one of these very rows:
    // a click on the scan button may read an image and reload before the click handler returns.
    rows_->deleteLater();
  }
  // These pointers refer to children of the old rows, which are about to go. They are cleared so
  // that none is left dangling, above all for the row types that are not built this time.
  nameField_ = udidField_ = addressField_ = portField_ = userField_ = passwordField_ = nullptr;
  scanBtn_ = lanBtn_ = nullptr;
  alarmSwitch_ = nullptr;
  channelNumberSegment_ = nullptr;
  rows_ = new QWidget(this);
  auto* v = new QVBoxLayout(rows_);
  v->setContentsMargins(0, 5, 0, 0);
  rowsLayout_->addWidget(rows_);
  // addTextRow() adds to rowsLayout_, so it is pointed at the inner layout for the length of this
  // build. The outer layout has to be put back at the end, or the next rebuild would add its rows
  // to a layout that is being deleted.
  QVBoxLayout* keep = rowsLayout_;
  rowsLayout_ = v;
  const auto d = shownDevice();
  auto q = [](const std::string& s) { return QString::fromStdString(s); };
  nameField_ = addTextRow("Name", q(d->name()), Field::Name);
  if (addmode_ == kByCloudId) {
    udidField_ = addTextRow("UID", q(d->udid()), Field::Udid);
  } else {
    addressField_ = addTextRow("Address", q(d->address()), Field::Address);
    // portText() gives "" outside 1 to 65534, so a record with port 0 shows an empty field, not
    // "0".
    portField_ = addTextRow("Port", q(portText(d->mediaPort())), Field::Port);
  }
  userField_ = addTextRow("User", q(d->userName()), Field::User);
  passwordField_ = addTextRow("Password", q(d->password()), Field::Password);
  auto* channelRow = new QWidget(rows_);
  channelRow->setFixedHeight(55);
  auto* cv = new QVBoxLayout(channelRow);
  cv->setContentsMargins(8, 0, 8, 0);
  auto* label = new QLabel(L("ChannelNum"), channelRow);
  label->setFont(QFont("Verdana", 12));
  cv->addWidget(label);
  auto* segments = new QHBoxLayout;
  channelNumberSegment_ = new QButtonGroup(channelRow);
  // The position in this array becomes the button id that channelNumForSegment() and
  // segmentForChannelNum() work with, so the order has to match theirs.
  const char* titles[kChannelSegments] = {"1", "4", "8", "16", "32", "auto"};
  for (int i = 0; i < kChannelSegments; ++i) {
    auto* b = new QPushButton(titles[i], channelRow);
    b->setCheckable(true);
    b->setEnabled(editable());
    channelNumberSegment_->addButton(b, i);
    segments->addWidget(b);
  }
  // Needs a segment from 0 to 5, since button() returns null for any other id.
  channelNumberSegment_->button(segmentForChannelNum(d->channelNum()))->setChecked(true);
  cv->addLayout(segments);
  rowsLayout_->addWidget(channelRow);
  if (sectionCount() == 2) {
    auto* alarmRow = new QWidget(rows_);
    alarmRow->setFixedHeight(40);
    auto* h = new QHBoxLayout(alarmRow);
    h->setContentsMargins(8, 0, 8, 0);
    h->addWidget(new QLabel(L("Alarm_Switch"), alarmRow), 1);
    alarmSwitch_ = new QCheckBox(alarmRow);
    alarmSwitch_->setObjectName("alarmSwitch");
    // Read from device_ even when the other rows show the working copy: the alarm state is not
    // part of an edit, and alarmReplied() writes it to device_.
    alarmSwitch_->setChecked(device_->alarmOnGuard());
    // clicked is used rather than toggled, because the setChecked() above would otherwise send an
    // alarm request at each rebuild.
    connect(alarmSwitch_, &QCheckBox::clicked, this, [this](bool on) { switchAction(on); });
    h->addWidget(alarmSwitch_);
    rowsLayout_->addSpacing(5);
    rowsLayout_->addWidget(alarmRow);
  }
  rowsLayout_->addStretch(1);
  rowsLayout_ = keep;
}

void DeviceInfoViewController::reloadTable() {
  if (!device_) return;
  buildRows();
  table_->clear();
  if (const auto friends = device_->friends()) {
    // friends() holds the ids as text with commas between them, "12,34" for two friends. An id
    // that FriendsManage does not know still gets a row, with a blank name. The search does not
    // stop at a match, so if two friends had the same id, the later one would give the name.
    const QStringList ids = QString::fromStdString(*friends).split(',');
    for (const QString& id : ids) {
      QString name;
      auto& fm = FriendsManage::sharedInstance();
      for (int i = 0; i < fm.count(); ++i)
        if (auto f = fm.friendAtIndex(i); f && f->friID == AccountReply::decimalPrefix(id.toStdString()))
          name = QString::fromStdString(f->name);
      auto* item = new QListWidgetItem(name, table_);
      item->setSizeHint(QSize(0, 45));
      item->setFlags(Qt::ItemIsEnabled);
    }
  }
}

void DeviceInfoViewController::fieldEdited(Field field, const QString& text) {
  if (!edit_ || !editable()) return;
  const std::string t = text.toStdString();
  switch (field) {
    case Field::Name: edit_->setName(t); break;
    case Field::Udid: edit_->setUdid(t); break;
    case Field::Address: edit_->setAddress(t); break;
    // The text becomes a number at each keystroke: "8000" gives 8000, and an emptied field gives
    // 0.
    case Field::Port: edit_->setMediaPort(portValue(t)); break;
    case Field::User: edit_->setUserName(t); break;
    case Field::Password: edit_->setPassword(t); break;
  }
}

void DeviceInfoViewController::modeTypeDidChange(int segment) {
  // Only the visible rows change. What was typed for the other way of connecting stays in edit_
  // and is there again after switching back.
  addmode_ = segment == 1 ? 1 : 0;
  reloadTable();
}

void DeviceInfoViewController::alert(const QString& key) { UIAlertView::present(QString(), key, {"OK_BUTTON"}); }

void DeviceInfoViewController::popSelf() {
  auto* nav = navigationController();
  if (!nav) return;
  // A reply can come when another screen lies on top. Popping without this test would close that
  // screen and not this one.
  if (nav->topViewController() == this) nav->popViewControllerAnimated(false);
}

void DeviceInfoViewController::backDevicesView() { popSelf(); }

void DeviceInfoViewController::clickTheAddButton() {
  if (!edit_) return;
  auto& manager = TQDeviceManager::sharedInstance();
  // The check runs before edit_ is changed or anything is sent, so a refused input leaves the form
  // as it was.
  if (auto key = checkAdd(*edit_, addmode_, manager.priList()); !key.empty()) {
    alert(QString::fromStdString(key));
    return;
  }
  edit_->setChannelNum(channelNumForSegment(selectedChannelSegment()));
  edit_->setDeviceConType(addmode_ == kByAddress ? 1 : 0);
  // A copy, so that typing while the request is under way cannot alter the record that is added to
  // the lists when the reply comes.
  auto sent = std::make_shared<Device>(*edit_);
  sendAccount(Action::Add, addRequest(*sent, addmode_, UserDefaults::standardUserDefaults().integerForKey("ud")), sent);
}

void DeviceInfoViewController::clickThetmpButton() {
  if (!edit_) return;
  // The input is checked first; the device lists are left as they are.
  if (auto key = checkGuestLook(*edit_); !key.empty()) {
    alert(QString::fromStdString(key));
    return;
  }
  edit_->setChannelNum(channelNumForSegment(selectedChannelSegment()));
  auto& defaults = UserDefaults::standardUserDefaults();
  PropertyList a = PropertyList::array();
  a.append(PropertyList(edit_->name()));
  a.append(PropertyList(edit_->udid()));
  a.append(PropertyList(edit_->userName()));
  // The password slot stays blank; that is the sign by which setDeviceAtrr() knows to look in the
  // credential store.
  a.append(PropertyList(""));
  a.append(PropertyList::integer(edit_->channelNum()));
  if (auto store = CredentialStore::shared()) {
    // An empty password removes the stored entry. Otherwise the next restore would pair this guest
    // with the password of an earlier one.
    if (edit_->password().empty())
      store->remove(kGuestCredentialKind, kGuestKey);
    else if (!store->store(kGuestCredentialKind, kGuestKey, edit_->password(), "Samblor guest device"))
      SLOG_ERROR("guest look: the password could not be kept");
  }
  defaults.setObject(kGuestKey, a);
  defaults.synchronize();
  // The guest device goes to the temporary main screen only, never into the saved lists.
  auto guest = std::make_shared<Device>(*edit_);
  if (hooks().openGuestLook)
    hooks().openGuestLook(*this, guest);
  else
    SLOG_INFO("guest look: no temporary main screen");
}

// The same button starts and saves an edit. Mode 0 moves to 4, and a second press in mode 4
// checks, sends and returns to lastmode_. In other modes the rows are merely rebuilt.
void DeviceInfoViewController::editTheDevice() {
  if (!device_) return;
  if (mode_ == 0) {
    if (auto key = checkEditStart(*device_, isStartLive(device_->deviceId())); !key.empty()) {
      alert(QString::fromStdString(key));
      return;
    }
    // Each edit starts from a fresh copy of the record, so leftovers of an edit that was not saved
    // do not come back.
    edit_ = std::make_shared<Device>(*device_);
    lastmode_ = 0;
    mode_ = 4;
    setRightBarButtonItem(UIBarButtonItem{L("SURE"), [this] { editTheDevice(); }, "editbt"});
    delBtn_->show();
    shareBtn_->hide();
    reloadTable();
    return;
  }
  if (mode_ == 4) {
    setRightBarButtonItem(UIBarButtonItem{L("Edit_Button"), [this] { editTheDevice(); }, "editbt"});
    if (auto key = checkEditSave(*edit_, TQDeviceManager::sharedInstance().priList()); !key.empty()) {
      // The button was already changed back to its edit form above, so a failed check has to
      // restore the confirm button. mode_ is still 4 and the input is kept.
      setRightBarButtonItem(UIBarButtonItem{L("SURE"), [this] { editTheDevice(); }, "editbt"});
      alert(QString::fromStdString(key));
      return;
    }
    delBtn_->hide();
    shareBtn_->show();
    // The channel choice lives in the buttons alone until this line. It must be read before
    // reloadTable(), which replaces them with a group set from the record.
    edit_->setChannelNum(channelNumForSegment(selectedChannelSegment()));
    isDelete_ = false;
    auto sent = std::make_shared<Device>(*edit_);
    mode_ = lastmode_;
    sendAccount(Action::Edit, editRequest(*sent, addmode_, UserDefaults::standardUserDefaults().integerForKey("ud")),
                sent);
    reloadTable();
    return;
  }
  reloadTable();
}

void DeviceInfoViewController::clickTheDeleteButton() {
  if (!device_) return;
  if (auto key = checkDelete(*device_); !key.empty()) {
    alert(QString::fromStdString(key));
    return;
  }
  isDelete_ = true;
  // Taken from device_ and not from edit_, so unsaved typing has no influence on what is deleted.
  auto sent = std::make_shared<Device>(*device_);
  sendAccount(Action::Delete, deleteRequest(*sent, UserDefaults::standardUserDefaults().integerForKey("ud")), sent);
}

void DeviceInfoViewController::sendAccount(Action action, const AccountCall& call, std::shared_ptr<Device> sent) {
  ProgressOverlay::showHUDAddedTo(this);
  // Each reply is bound to the request it answers, and to this screen while it lives.
  QPointer<DeviceInfoViewController> self(this);
  AccountRequest::post(call.script, call.fields, [self, action, sent](const AccountReply& reply) {
    if (self) self->accountReplied(action, sent, reply);
  });
}

void DeviceInfoViewController::accountReplied(Action action, std::shared_ptr<Device> sent, const AccountReply& reply) {
  // Comes before all the early returns, so no outcome leaves the progress display standing.
  ProgressOverlay::hideHUDForView(this);
  if (reply.error) {
    UIAlertView::present(QString(), localizedDescription(*reply.error), {"OK_BUTTON"});
    reloadTable();
    return;
  }
  const Outcome o = outcomeFor(action, reply);
  // A reply that is not handled keeps the screen open with no message and no change to the lists.
  if (!o.handled) return;
  if (!o.success) {
    alert(QString::fromStdString(o.alertKey));
    return;
  }
  auto& manager = TQDeviceManager::sharedInstance();
  auto& own = manager.priList();
  switch (action) {
    case Action::Add: {
      // The account has just assigned the id. It has to be set before the record enters the lists,
      // because they are searched by it.
      sent->setDeviceId(o.deviceId);
      manager.addDevice(sent);
      // priList() is a list of its own to check: the record is appended only if no entry with this
      // id is there yet, so it cannot appear twice.
      if (std::none_of(own.begin(), own.end(), [&](const auto& d) { return d && d->deviceId() == o.deviceId; }))
        own.push_back(sent);
      break;
    }
    case Action::Delete: {
      const int id = sent->deviceId();
      // Null entries are cleared out in the same pass.
      own.erase(std::remove_if(own.begin(), own.end(), [&](const auto& d) { return !d || d->deviceId() == id; }),
                own.end());
      while (auto listed = manager.deviceWithId(id)) manager.removeDevice(listed);
      break;
    }
    case Action::Edit: {
      // Only now do the list's records take what was typed.
      const int id = sent->deviceId();
      // The same device may be held as separate objects by this screen, by the manager and by the
      // own list, so all of them are updated. One object may turn up more than once, which does no
      // harm as it gets the same values again.
      std::vector<std::shared_ptr<Device>> targets = {device_, manager.deviceWithId(id)};
      for (const auto& d : own)
        if (d && d->deviceId() == id) targets.push_back(d);
      for (const auto& d : targets) {
        // device_ may have been replaced by another device since the request was sent. Comparing
        // ids keeps the edit from landing on the wrong record.
        if (!d || d->deviceId() != id) continue;
        d->setName(sent->name());
        d->setUserName(sent->userName());
        d->setPassword(sent->password());
        d->setChannelNum(sent->channelNum());
        // Address and port are taken over only for devices reached by address; for a cloud id
        // device the listed values stay as they are.
        if (sent->deviceConType() != 0) {
          d->setAddress(sent->address());
          d->setMediaPort(sent->mediaPort());
        }
      }
      break;
    }
  }
  // The account has already accepted the change, so a failed write is logged and the screen still
  // closes.
  if (!manager.saveDeviceList()) SLOG_ERROR("device file not written");
  if (!manager.saveAlarmList()) SLOG_ERROR("alarm file not written");
  popSelf();
}

// Looks for a code in one of three ways: with the camera if there is one, otherwise through the
// hook that supplies an image path, otherwise with a file dialog.
void DeviceInfoViewController::addDeviceUIDWithBarCode() {
  if (!QMediaDevices::videoInputs().isEmpty()) {
    QPointer<DeviceInfoViewController> self(this);
    auto close = [self] {
      // The reader is popped but not freed here, since this runs inside one of its own signal
      // handlers. It stays in cameraReader_ until the next scan replaces it.
      if (!self || !self->cameraReader_) return;
      if (auto* nav = self->navigationController()) nav->popToViewController(self, true);
    };
    cameraReader_ = std::make_unique<CameraCodeReader>(
        [self, close](const std::string& text) {
          if (!self) return;
          close();
          self->scannerDidRead(text);
        },
        close);
    if (auto* nav = navigationController()) nav->pushViewController(cameraReader_.get(), true);
    return;
  }
  if (hooks().chooseCodeImage) {
    const QString path = hooks().chooseCodeImage();
    if (!path.isEmpty()) scanImageFile(path);
    return;
  }
  auto* dialog = new QFileDialog(this, L("UID"), QString(), "Images (*.png *.jpg *.jpeg *.bmp *.pbm *.pgm)");
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setFileMode(QFileDialog::ExistingFile);
  connect(dialog, &QFileDialog::fileSelected, this, [this](const QString& path) { scanImageFile(path); });
  dialog->open();
}

// True means that a code was found, not that it was accepted: scannerDidRead() may still refuse
// its content. A file that is not a readable image ends in the same alert as a picture without a
// code.
bool DeviceInfoViewController::scanImageFile(const QString& path) {
  const auto codes = decodeImage(QImage(path));
  if (codes.empty()) {
    SLOG_INFO("retry:%d", 0);
    alert("UID_ERROR");
    return false;
  }
  scannerDidRead(codes.front());
  return true;
}

void DeviceInfoViewController::scannerDidRead(const std::string& text) {
  if (!edit_) setDevice(std::make_shared<Device>());
  const ScanResult r = classifyScan(text);
  switch (r.kind) {
    case ScanResult::Kind::Link:
      UIAlertView::present(QString(), "It will use the browser to this URL。", {"Close", "Ok"});
      break;
    case ScanResult::Kind::WiFi:
      UIAlertView::present(QString("ssid: %1 \n password:%2").arg(QString::fromStdString(r.ssid), QString::fromStdString(r.password)),
                           "The password is copied to the clipboard , it will be redirected to the network settings interface",
                           {"Close", "Ok"});
      UIPasteboard::generalPasteboard().setString(QString::fromStdString(r.password));
      break;
    case ScanResult::Kind::CloudId:
      // The one kind of scan that changes the record. The reload below then brings the new id into
      // its row.
      edit_->setUdid(r.text);
      break;
    case ScanResult::Kind::Refused: alert("UID_ERROR"); break;
  }
  reloadTable();
}

void DeviceInfoViewController::addDeviceWithLANScanning() {
  // The search screen is created once and reused, so later visits get the same object.
  if (!dsvc_) dsvc_ = std::make_unique<DeviceSearchingViewController>();
  dsvc_->setDelegate(this);
  dsvc_->setIsAdding(false);
  if (auto* nav = navigationController()) nav->pushViewController(dsvc_.get(), true);
}

// ---- sharing

void DeviceInfoViewController::seleteTheShareMode() {
  if (!device_) return;
  myActionSheet_ = std::make_unique<CustomActionSheet>(width(), height());
  myActionSheet_->setDelegate(this);
  myActionSheet_->showInView(this);
  isShareAction_ = true;
}

// Handles the end of the share sheet. An index that is neither chat nor moments, such as cancel,
// shares nothing.
void DeviceInfoViewController::actionSheetClickedButtonAtIndex(CustomActionSheet& sheet, int buttonIndex) {
  isShareAction_ = false;
  if (buttonIndex == CustomActionSheet::kChatIndex) shareToChat();
  if (buttonIndex == CustomActionSheet::kMomentsIndex) shareToMoments();
  if (myActionSheet_.get() == &sheet) {
    sheet.setDelegate(nullptr);
    // The sheet is the caller here, so ownership is released and its deletion left to the event
    // loop. Resetting the pointer would destroy it in the middle of its own call.
    myActionSheet_.release()->deleteLater();
  }
}

void DeviceInfoViewController::applicationLoadView() {
  if (!isShareAction_ || !myActionSheet_) return;
  myActionSheet_->dismissWithClickedButtonIndex(CustomActionSheet::kCancelIndex);
  actionSheetClickedButtonAtIndex(*myActionSheet_, CustomActionSheet::kCancelIndex);
}

// Prefers the last frame saved for the device and offers the app icon as the other choice. device_
// must be set.
std::string DeviceInfoViewController::thumbnail() const {
  // The image folder is named after the device name for address devices and after the cloud id for
  // the others, so this has to agree with the place where the frames are written.
  const std::string folder = device_->deviceConType() != 0 ? device_->name() : device_->udid();
  const std::string dir = FileManager::sharedInstance().getImagePath(folder, 0, true);
  const std::string frame = dir.empty() ? std::string() : jpeg(QImage(QString::fromStdString(dir + "lastframe.png")));
  QImage icon(QString::fromStdString(Settings::resourceDir() + "/Icon.png"));
  // If the icon file is missing, a plain blue square stands in, so there is still a picture to
  // send when no frame exists.
  if (icon.isNull()) {
    icon = QImage(57, 57, QImage::Format_RGB32);
    icon.fill(QColor(40, 90, 160));
  }
  return DeviceSharing::chooseThumbnail(frame, jpeg(icon));
}

void DeviceInfoViewController::shareToChat() {
  const auto& edition = ShareEdition::deviceScreen();
  SendMessageToMessagingAppReq req = DeviceShareTexts::chatRequest(
      edition, SharedDeviceFields::fromDevice(*device_, 0), L("SAMBLOR").toStdString(),
      UserDefaults::standardUserDefaults().stringForKey("ui"), Settings::shared().string("storePageLink"),
      QDateTime::currentDateTime().toString("yyyyMMddHHmmss").toStdString());
  // The request is complete but for the picture, which is added here because building it reads
  // files.
  req.message.thumbData = thumbnail();
  if (!MessagingShareKit::shared()->sendReq(req)) alert("WeChat_NOT_INS");
}

void DeviceInfoViewController::shareToMoments() {
  const auto& edition = ShareEdition::deviceScreen();
  const SharedDeviceFields fields = SharedDeviceFields::fromDevice(*device_, 0);
  const std::string link = DeviceShareTexts::shareLink(Settings::shared().string("messagingScheme"), fields);
  // The same link goes out in two forms: posted to the account service as a ciphered field, and
  // ciphered into the address of the page that the shared message opens. The message does not wait
  // for the post to finish.
  const std::string cipher = DeviceShareTexts::cipheredLink(link, AccountRequest::accountKey());
  // Its reply changes nothing and shows nothing.
  AccountRequest::post("geturl.php", {AccountField::ciphered("url", link)}, [](const AccountReply&) {});
  SendMessageToMessagingAppReq req = DeviceShareTexts::momentsRequest(
      edition, fields, L("SAMBLOR").toStdString(), UserDefaults::standardUserDefaults().stringForKey("ui"),
      DeviceShareTexts::momentsPageUrl(Settings::shared().string("accountServiceBase"), cipher));
  req.message.thumbData = thumbnail();
  if (!MessagingShareKit::shared()->sendReq(req)) alert("WeChat_NOT_INS");
}

// ---- alarms

void DeviceInfoViewController::switchAction(bool on) {
  // Records the wanted state only. The alarm flag of the device changes when the service has
  // replied, in alarmReplied().
  m_bRegisterToServer = on;
  registerToServer();
}

void DeviceInfoViewController::registerToServer() {
  if (!device_) return;
  ProgressOverlay::showHUDAddedTo(this, L(m_bRegisterToServer ? "AlarmRegisting" : "Alarmclosing"));
  const std::string token =
      hooks().pushToken ? hooks().pushToken() : Settings::shared().string("placeholderToken");
  const std::string key = Settings::shared().string("alarmAccessKey");
  const std::string record = m_bRegisterToServer ? DeviceSharing::armRecord(key, *device_, token)
                                                 : DeviceSharing::disarmRecord(key, *device_, token);
  HttpRequest request;
  request.url = DeviceSharing::alarmRequestURL(Settings::shared().string("pushServiceBase"), record,
                                               Settings::shared().string("pushKey"));
  request.timeout = std::chrono::seconds(30);
  // Only the latest request's reply is the alarm reply.
  const uint64_t serial = ++alarmSerial_;
  conn1_ = serial;
  QPointer<DeviceInfoViewController> self(this);
  HttpClient::shared().send(std::move(request), mainQueue(), [self, serial](const HttpResponse& response) {
    if (self) self->alarmReplied(serial, response);
  });
}

void DeviceInfoViewController::alarmReplied(uint64_t serial, const HttpResponse& response) {
  // Returns before the progress display is hidden, so that it stays up until the latest request is
  // answered.
  if (serial != conn1_) return;
  conn1_ = 0;
  ProgressOverlay::hideHUDForView(this);
  if (response.error) {
    UIAlertView::present(QString(), localizedDescription(*response.error), {"OK_BUTTON"});
    // The switch moved as soon as it was clicked, while the record did not. Rebuilding the rows
    // puts it back to the real state.
    reloadTable();
    return;
  }
  const auto code = DeviceSharing::alarmReplyCode(response.body, Settings::shared().string("pushKey"));
  if (!code) return;
  const auto outcome = DeviceSharing::alarmOutcome(*code);
  auto& manager = TQDeviceManager::sharedInstance();
  // Not every reply code decides the flag; without a value the old state is kept. When it is set,
  // both the listed record and device_ get it, since they may be different objects.
  if (outcome.alarmOnGuard) {
    if (auto listed = manager.deviceWithId(device_->deviceId())) listed->setAlarmOnGuard(*outcome.alarmOnGuard);
    device_->setAlarmOnGuard(*outcome.alarmOnGuard);
  }
  manager.saveDeviceList();
  manager.saveAlarmList();
  reloadTable();
  if (!outcome.alertKey.empty()) alert(QString::fromStdString(outcome.alertKey));
}

}  // namespace samblor
