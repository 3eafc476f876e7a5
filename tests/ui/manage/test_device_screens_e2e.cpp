// The device screens against the simulated account and push services and devices (sim/run.py),
// driving the real widgets: add by cloud id and by address, edit, delete, the guest look, each
// reply code with its text, alarms with each result code, the share texts, the code scanner with
// QR codes made by qrencode, the LAN search and the device list. The service checks every
// request body (key order, field cipher); the device file is read with python3's plistlib after
// each step.
#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QCameraDevice>
#include <QMediaDevices>
#include <QProcess>
#include <QPushButton>

#include "../../app/AppTestEnv.h"
#include "base/utilities/FileManager.h"
#include "device/TQDeviceManager.h"
#include "platform/Settings.h"
#include "platform/UserDefaults.h"
#include "support/QtSimPeers.h"
#include "ui/kit/Localization.h"
#include "ui/kit/MainQueueBridge.h"
#include "ui/kit/ProgressOverlay.h"
#include "ui/kit/UIAlertView.h"
#include "ui/kit/UINavigationController.h"
#include "ui/manage/CustomActionSheet.h"
#include "ui/manage/DeviceInfoViewController.h"
#include "ui/manage/DeviceListViewController.h"
#include "ui/manage/DeviceSearchingViewController.h"

using namespace samblor;

namespace {

// Set by main before the slots run; they reach the test's home folder and the credential store
// through it.
testenv::Environment* env = nullptr;
// Milliseconds. It is the upper limit for one reply of the simulated services, and a wait ends as
// soon as its condition holds.
constexpr int kWait = 20000;

// The simulated peers of one configuration in this folder.
class SimPeers : public test::QtSimPeers {
 public:
  explicit SimPeers(const QString& config) : QtSimPeers("tests/ui/manage/" + config, 300) {}
};

// Blocks for up to 30 s and returns standard output only. A program that does not start gives an
// empty string, which the callers' comparisons then turn down.
QString run(const QString& program, const QStringList& args, int* status = nullptr) {
  QProcess p;
  p.start(program, args);
  p.waitForFinished(30000);
  if (status) *status = p.exitCode();
  return QString::fromUtf8(p.readAllStandardOutput());
}

// A property-list file as python3's plistlib reads it (null when it cannot).
QJsonValue plistlib(const QString& path) {
  // The value is wrapped in an object because QJsonDocument takes only an object or an array at
  // the top. default=repr turns values JSON has no form for, such as dates, into text, so one of
  // them does not make the whole dump fail.
  const QString out = run("/usr/bin/python3", {"-c",
                                               "import json, plistlib, sys\n"
                                               "try:\n"
                                               "    v = plistlib.load(open(sys.argv[1], 'rb'))\n"
                                               "except Exception:\n"
                                               "    v = None\n"
                                               "print(json.dumps({'v': v}, default=repr))",
                                               path});
  return QJsonDocument::fromJson(out.toUtf8()).object().value("v");
}

QString devicesFile() { return QString::fromStdString(FileManager::sharedInstance().configPath() + "/devices.plist"); }
QString alarmFile() { return QString::fromStdString(FileManager::sharedInstance().configPath() + "/alarm.plist"); }

// The entries of a device file by name.
QMap<QString, QJsonObject> entriesByName(const QString& path) {
  // Names are the keys, so of two entries with one name the later one stays. A file that cannot be
  // read gives an empty map, since toArray of a null value is empty.
  QMap<QString, QJsonObject> out;
  for (const auto& v : plistlib(path).toArray()) out.insert(v.toObject().value("name").toString(), v.toObject());
  return out;
}

// The password is derived from the name, so Hall gets "Hall-pw"; the share test looks for exactly
// that text in its messages.
std::shared_ptr<Device> listed(int id, const std::string& name, const std::string& udid, int conType = 0,
                               const std::string& address = "", uint32_t port = 0) {
  auto d = std::make_shared<Device>();
  d->setDeviceId(id);
  d->setName(name);
  d->setUdid(udid);
  d->setDeviceConType(conType);
  d->setAddress(address);
  d->setMediaPort(port);
  d->setUserName("admin");
  d->setPassword(name + "-pw");
  return d;
}

// Goes through key events, so the field's own limits and change handlers apply as they do for a
// user. A failed check leaves this helper only: the slot goes on, but is still counted as failed.
void type(QLineEdit* field, const QString& text) {
  QVERIFY(field);
  QVERIFY(field->isEnabled());
  field->setFocus();
  field->selectAll();
  // keyClicks sends no key for an empty text, so the selected old text would stay; the Delete key
  // removes it.
  if (text.isEmpty())
    QTest::keyClick(field, Qt::Key_Delete);
  else
    QTest::keyClicks(field, text);
}

void press(UIViewController* screen) {
  QVERIFY(screen->rightBarButtonItem());
  screen->rightBarButtonItem()->action();
}

// Waits for the one alert and closes it; its message key.
QString takeAlert() {
  // An alert with a title comes back as "title|message", one without as the message key alone.
  // With two alerts open the result ends in " (+1 more)", so a comparison with the plain key also
  // proves that there was just one.
  if (!QTest::qWaitFor([] { return !UIAlertView::openAlerts().isEmpty(); }, kWait)) return "<no alert>";
  auto* a = UIAlertView::lastOpenAlert();
  const QString key = a->titleKey().isEmpty() ? a->messageKey() : a->titleKey() + "|" + a->messageKey();
  // Counted before the button is pressed, because closing the alert changes the list.
  const int n = static_cast<int>(UIAlertView::openAlerts().size());
  a->pressButton(0);
  // Objects released with deleteLater wait for the event loop. Sending those events here removes
  // them now, so the next step starts without leftovers.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return n == 1 ? key : key + " (+" + QString::number(n - 1) + " more)";
}

TQDeviceManager& devices() { return TQDeviceManager::sharedInstance(); }

// The result shares ownership with the list, so a test can still read the record after the device
// has been deleted. Null when no own device has the name.
std::shared_ptr<Device> ownNamed(const std::string& name) {
  for (const auto& d : devices().priList())
    if (d->name() == name) return d;
  return nullptr;
}

}  // namespace

// The slots form one story and depend on their order: Porch and Shed are added, Porch is renamed
// to Porch2 and deleted, and later slots count requests made by earlier ones. The peers, the
// device manager and the list screen live through all of them, so a slot run alone misses the
// state it expects.
class DeviceScreensE2E : public QObject {
  Q_OBJECT

  std::unique_ptr<SimPeers> sim_;
  std::unique_ptr<UIViewController> root_;
  std::unique_ptr<UINavigationController> nav_;
  std::unique_ptr<DeviceListViewController> list_;
  // Filled by the openGuestLook hook, so it stays null until the guest form has passed its checks.
  std::shared_ptr<Device> guest_;
  QTemporaryDir outbox_;
  QTemporaryDir codes_;
  // Read by the chooseCodeImage hook at the moment the scanner asks for a picture, so it has to be
  // set before the scan button is clicked.
  QString codeImage_;

  UIViewController* top() const { return nav_->topViewController(); }
  // Null when another kind of screen is on top, which is why the slots check it before use.
  DeviceInfoViewController* info() const { return qobject_cast<DeviceInfoViewController*>(top()); }

  // The own device's screen from the list.
  DeviceInfoViewController* openOwn(const std::string& name) {
    // Goes back to the list and refills it first, so that the rows match priList. Row 0 is the
    // page's heading, so the device at index 1 is opened with row 2. With an unknown name nothing
    // is opened, the list stays on top and the result is null.
    nav_->popToViewController(list_.get(), false);
    list_->reloadView();
    const auto& own = devices().priList();
    for (size_t i = 0; i < own.size(); ++i)
      if (own[i]->name() == name) list_->didSelectRow(0, static_cast<int>(i) + 1);
    return info();
  }

  // The service logs an "error" with a request whose body it does not accept. The logs of these
  // six scripts grow over the whole run, so 0 here speaks for the earlier slots as well.
  int requestsWithErrors() const {
    int n = 0;
    for (const char* s : {"devadd.php", "devadd_ip.php", "devedit.php", "devedit_ip.php", "devdel.php", "pd.php"})
      for (const auto& r : sim_->requests(s)) n += r.contains("error") ? 1 : 0;
    return n;
  }

 private slots:
  void initTestCase() {
    sim_ = std::make_unique<SimPeers>("devices_sim.json");
    QVERIFY(sim_->ready());
    // Loaded before the single values are set, so that the loaded file cannot replace them.
    QVERIFY(Settings::shared().load(sim_->settingsFile().toStdString()));
    Settings::shared().set("shareOutbox", outbox_.path().toStdString());
    UserDefaults::standardUserDefaults().setPath(env->home.filePath("config/defaults.plist").toStdString());
    // The account's user id; the add request is later expected to carry 2001 in its "ud" field.
    UserDefaults::standardUserDefaults().setInteger("ud", 2001);
    UserDefaults::standardUserDefaults().setString("ui", "kq7mrx2wtp");
    // The lists as a sign-in leaves them.
    auto& m = devices();
    m.removeAllDevice();
    auto hall = listed(11, "Hall", "SIMHALL0000002");
    auto yard = listed(12, "Yard", "", 1, "127.0.0.1", 5050);
    auto gate = listed(13, "Gate", "SIMGATE0000003");
    gate->setDtype(1);
    // Registers the devices, after which both lists are assigned outright, so their content and
    // order do not depend on how addDevice sorts a device: Hall and Yard are own, Gate is public.
    for (const auto& d : {hall, yard, gate}) m.addDevice(d);
    m.priList() = {hall, yard};
    m.pubList() = {gate};
    QVERIFY(m.saveDeviceList());
    DeviceInfoViewController::Hooks hooks;
    // Reports Yard, id 12, as shown in the live grid, which the edit test needs for its refusal.
    hooks.liveDeviceIds = [] { return std::vector<int>{12}; };
    hooks.openGuestLook = [this](DeviceInfoViewController&, std::shared_ptr<Device> d) { guest_ = std::move(d); };
    hooks.chooseCodeImage = [this] { return codeImage_; };
    DeviceInfoViewController::setHooks(hooks);
    root_ = std::make_unique<UIViewController>();
    nav_ = std::make_unique<UINavigationController>(root_.get());
    nav_->resize(640, 1136);
    nav_->show();
    list_ = std::make_unique<DeviceListViewController>();
    nav_->pushViewController(list_.get(), false);
    QTRY_COMPARE(top(), static_cast<UIViewController*>(list_.get()));
  }

  void cleanupTestCase() {
    // The navigation holds raw pointers to the list and the root, so it goes first. Left to the
    // member order, list_ would be destroyed before it.
    nav_.reset();
    list_.reset();
    root_.reset();
    // The hooks capture this test object, so they are cleared while it still exists.
    DeviceInfoViewController::setHooks({});
  }

  // Closes alerts only. Screens and devices are left alone because the next slot builds on them.
  void cleanup() { testenv::closeAllAlerts(); }

  // The form checks in steps: the name's length, then a name already in use, then an id already
  // listed, and only then is the service asked. Each refusal is met once before the add that
  // succeeds.
  void addByCloudIdShowsEachReplyCodeThenSaves() {
    // Starts from the list whatever screen the previous slot left open; the other slots do the
    // same.
    nav_->popToViewController(list_.get(), false);
    press(list_.get());
    auto* screen = info();
    QVERIFY(screen);
    QVERIFY(screen->isAdd());
    QCOMPARE(screen->mode(), 2);
    // Nothing typed: the first check fails and nothing is sent.
    press(screen);
    QCOMPARE(takeAlert(), QString("NAME_LENGTH"));
    QCOMPARE(sim_->requests("devadd.php").size(), 0);
    // Hall is taken as a name even with a new id; below, Hall's id is refused even with a new
    // name.
    type(screen->nameField(), "Hall");
    type(screen->udidField(), "SIMPORCH000001");
    press(screen);
    QCOMPARE(takeAlert(), QString("DEVICE_EDIT_NAMEERR"));
    type(screen->nameField(), "Porch");
    type(screen->udidField(), "SIMHALL0000002");
    press(screen);
    QCOMPARE(takeAlert(), QString("DEVICE_EXIST"));
    type(screen->udidField(), "SIMPORCH000001");
    type(screen->userField(), "admin");
    type(screen->passwordField(), "porch-4821");
    // Segment 1 stands for 4 channels, the number expected in both the request and the saved file.
    screen->channelNumberSegment()->button(1)->click();
    // The whole file is compared after each refusal, so a change to any other device would be
    // noticed too.
    const auto before = plistlib(devicesFile());
    // The service's queued answers, then its own.
    for (const char* key : {"ADD_FAILED", "PARAMETER", "DEVICE_UNEXIST", "AB_COM", "ADD_FAILED"}) {
      press(screen);
      // The overlay is there right after the press and gone with the alert, so a refused add
      // leaves a form that can be sent again.
      QVERIFY(ProgressOverlay::HUDForView(screen));
      QCOMPARE(takeAlert(), QString(key));
      QVERIFY(!ProgressOverlay::HUDForView(screen));
      QCOMPARE(top(), static_cast<UIViewController*>(screen));
      QVERIFY(!ownNamed("Porch"));
      QCOMPARE(plistlib(devicesFile()), before);
    }
    press(screen);
    QTRY_COMPARE_WITH_TIMEOUT(top(), static_cast<UIViewController*>(list_.get()), kWait);
    QVERIFY(UIAlertView::openAlerts().isEmpty());
    auto porch = ownNamed("Porch");
    QVERIFY(porch);
    const auto adds = sim_->requests("devadd.php");
    // Five refused and one accepted. The three local refusals before them do not count, as they
    // sent nothing.
    QCOMPARE(adds.size(), 6);
    QCOMPARE(adds.last().value("re").toInt(), 1);
    const QJsonObject fields = adds.last().value("fields").toObject();
    QCOMPARE(fields.value("dev").toString(), QString("SIMPORCH000001"));
    QCOMPARE(fields.value("dname").toString(), QString("Porch"));
    QCOMPARE(fields.value("dchanums").toString(), QString("4"));
    QCOMPARE(fields.value("ud").toString(), QString("2001"));
    QCOMPARE(requestsWithErrors(), 0);
    // The new id comes from the service and lies above the starting ids 11 to 13. The next line
    // compares pointers: the own list and the lookup by id must hold the same record, not two
    // copies.
    QVERIFY(porch->deviceId() > 13);
    QCOMPARE(devices().deviceWithId(porch->deviceId()), porch);
    const auto saved = entriesByName(devicesFile());
    QVERIFY(saved.contains("Porch"));
    QCOMPARE(saved["Porch"].value("deviceUDID").toString(), QString("SIMPORCH000001"));
    QCOMPARE(saved["Porch"].value("videoChannelNum").toInt(), 4);
    QCOMPARE(saved["Porch"].value("deviceConType").toInt(), 0);
    // The password is kept out of the device file, and the search at the end finds it in no other
    // file of the test's home either.
    QVERIFY(!saved["Porch"].contains("password"));
    QVERIFY(entriesByName(alarmFile()).contains("Porch"));
    QCOMPARE(env->filesContaining("porch-4821"), QStringList());
  }

  void addByAddressAndPort() {
    nav_->popToViewController(list_.get(), false);
    press(list_.get());
    auto* screen = info();
    QVERIFY(screen);
    screen->seg()->button(1)->click();
    QCOMPARE(screen->addmode(), 1);
    QVERIFY(!screen->udidField());
    type(screen->nameField(), "Shed");
    type(screen->addressField(), "127.0.0.1");
    // Letters give no port at all, so this is refused before the duplicate check.
    type(screen->portField(), "abc");
    press(screen);
    QCOMPARE(takeAlert(), QString("PORT_ERROR"));
    type(screen->portField(), "5050");
    press(screen);
    QCOMPARE(takeAlert(), QString("DEVICE_EXIST"));
    type(screen->portField(), "6060");
    type(screen->userField(), "admin");
    type(screen->passwordField(), "shed-pw");
    // The last segment stands for no fixed count and is sent as "0".
    screen->channelNumberSegment()->button(5)->click();
    press(screen);
    QTRY_COMPARE_WITH_TIMEOUT(top(), static_cast<UIViewController*>(list_.get()), kWait);
    auto shed = ownNamed("Shed");
    QVERIFY(shed);
    QCOMPARE(shed->deviceConType(), 1);
    QCOMPARE(shed->mediaPort(), 6060u);
    const auto add = sim_->requests("devadd_ip.php").last().value("fields").toObject();
    QCOMPARE(add.value("devip").toString(), QString("127.0.0.1"));
    QCOMPARE(add.value("devport").toString(), QString("6060"));
    QCOMPARE(add.value("dchanums").toString(), QString("0"));
    const auto saved = entriesByName(devicesFile());
    QCOMPARE(saved["Shed"].value("address").toString(), QString("127.0.0.1"));
    QCOMPARE(saved["Shed"].value("mediaPort").toInt(), 6060);
    QCOMPARE(saved["Shed"].value("deviceConType").toInt(), 1);
    QCOMPARE(requestsWithErrors(), 0);
  }

  // The request outlives its screen. The service still receives it, but the reply must not touch
  // freed memory, open an alert or add the device.
  void aReplyForAClosedScreenChangesNothing() {
    const size_t own = devices().priList().size(), all = devices().countOfDevices();
    const auto file = plistlib(devicesFile());
    const auto sent = sim_->requests("devadd.php").size();
    {
      // Destroyed at the end of this block while on top and with its request pending. No pop is
      // made here, yet the list has to be the top screen again afterwards.
      DeviceInfoViewController closing;
      closing.setIsAdd(true);
      closing.setMode(2);
      nav_->pushViewController(&closing, false);
      closing.setDeviceUdid("SIMGATE0000003");
      type(closing.nameField(), "Late");
      press(&closing);
      // Proves that the request was under way before the screen went.
      QVERIFY(ProgressOverlay::HUDForView(&closing));
    }
    // Waits until the service has logged the request, which shows that closing the screen did not
    // take it back.
    QTRY_COMPARE_WITH_TIMEOUT(sim_->requests("devadd.php").size(), sent + 1, kWait);
    QCOMPARE(top(), static_cast<UIViewController*>(list_.get()));
    // A later request of the same kind, answered after the first.
    press(list_.get());
    // Serves as a marker in time: once this reply has been shown, the earlier one has had its
    // turn. An alert from the closed screen would show up in takeAlert as one more.
    auto* screen = info();
    screen->setDeviceUdid("SIMGATE0000003");
    type(screen->nameField(), "Late2");
    press(screen);
    QCOMPARE(takeAlert(), QString("ADD_FAILED"));
    // The own list, the list of all devices and the file are compared separately, as an add would
    // change each of them.
    QCOMPARE(devices().priList().size(), own);
    QCOMPARE(devices().countOfDevices(), all);
    QVERIFY(!ownNamed("Late"));
    QCOMPARE(plistlib(devicesFile()), file);
  }

  // In mode 0 the right button opens editing (mode 4), and in mode 4 it sends the changes. The
  // list's record is changed in place, but only after the service has accepted; until then the
  // typed values live in the screen's copy.
  void editWorksOnACopyUntilTheServiceAgrees() {
    // A device shown in the live grid is not edited.
    auto* yard = openOwn("Yard");
    QVERIFY(yard);
    press(yard);
    QCOMPARE(takeAlert(), QString("CLOSE_DEVICE_FIRST"));
    QCOMPARE(yard->mode(), 0);

    auto porch = ownNamed("Porch");
    auto* screen = openOwn("Porch");
    QVERIFY(screen);
    // Compares pointers: the screen was given the list's own record, which is why the checks below
    // that typing leaves it alone mean something.
    QCOMPARE(screen->device(), porch);
    QVERIFY(!screen->nameField()->isEnabled());
    press(screen);
    QCOMPARE(screen->mode(), 4);
    QVERIFY(screen->nameField()->isEnabled());
    QVERIFY(!screen->delBtn()->isHidden());
    type(screen->nameField(), "Porch2");
    type(screen->passwordField(), "new-pw-1");
    // Typing leaves the list's record alone.
    QCOMPARE(porch->name(), std::string("Porch"));
    QCOMPARE(porch->password(), std::string("porch-4821"));
    // Shed is another own device, so the name is refused without a request and the screen stays in
    // mode 4 with the typed text.
    type(screen->nameField(), "Shed");
    press(screen);
    QCOMPARE(takeAlert(), QString("DEVICE_EDIT_NAMEERR"));
    QCOMPARE(screen->mode(), 4);
    type(screen->nameField(), "Porch2");
    press(screen);
    // Unlike the local refusal, a refusal by the service ends the editing: the mode is 0 again and
    // the field shows the stored name. A new attempt therefore has to begin with another press and
    // type its values anew.
    QCOMPARE(takeAlert(), QString("EDIT_FAILED"));
    QCOMPARE(porch->name(), std::string("Porch"));
    QCOMPARE(porch->password(), std::string("porch-4821"));
    QVERIFY(entriesByName(devicesFile()).contains("Porch"));
    QCOMPARE(screen->mode(), 0);
    QCOMPARE(screen->nameField()->text(), QString("Porch"));

    press(screen);
    type(screen->nameField(), "Porch2");
    type(screen->passwordField(), "new-pw-1");
    screen->channelNumberSegment()->button(0)->click();
    press(screen);
    QTRY_COMPARE_WITH_TIMEOUT(top(), static_cast<UIViewController*>(list_.get()), kWait);
    // Read through the pointer taken before the edit, so this also shows that the record was
    // updated and not replaced.
    QCOMPARE(porch->name(), std::string("Porch2"));
    QCOMPARE(porch->password(), std::string("new-pw-1"));
    QCOMPARE(porch->channelNum(), 1);
    const auto edit = sim_->requests("devedit.php").last();
    QCOMPARE(edit.value("re").toInt(), 1);
    QCOMPARE(edit.value("fields").toObject().value("did").toString(), QString::number(porch->deviceId()));
    const auto saved = entriesByName(devicesFile());
    QVERIFY(!saved.contains("Porch"));
    QCOMPARE(saved["Porch2"].value("videoChannelNum").toInt(), 1);
    // The store knows the device by "udid:" and its cloud id, so renaming the device does not lose
    // the password.
    QCOMPARE(env->store->lookup("device", "udid:SIMPORCH000001").value_or(""), std::string("new-pw-1"));
    QCOMPARE(requestsWithErrors(), 0);
  }

  // Each refused delete must leave the device in memory and in the file, and the form open for the
  // next try. The fourth try succeeds and has to clear the device file and the alarm file alike.
  void deleteSavesAndStaysDeletedAfterARestart() {
    // Keeps the record alive after the delete, as its id is still needed for the checks below.
    auto porch = ownNamed("Porch2");
    QVERIFY(porch);
    auto* screen = openOwn("Porch2");
    // The delete button is shown in edit mode only, so the form is switched to mode 4 first.
    press(screen);
    QCOMPARE(screen->mode(), 4);
    for (const char* key : {"DELETE_FAILED", "DEVICEID_ENEXIST", "AB_COM"}) {
      screen->delBtn()->click();
      QCOMPARE(takeAlert(), QString(key));
      QVERIFY(ownNamed("Porch2"));
      QVERIFY(entriesByName(devicesFile()).contains("Porch2"));
    }
    screen->delBtn()->click();
    QTRY_COMPARE_WITH_TIMEOUT(top(), static_cast<UIViewController*>(list_.get()), kWait);
    QVERIFY(!ownNamed("Porch2"));
    QVERIFY(!devices().deviceWithId(porch->deviceId()));
    QVERIFY(!entriesByName(devicesFile()).contains("Porch2"));
    QVERIFY(!entriesByName(alarmFile()).contains("Porch2"));
    QCOMPARE(sim_->requests("devdel.php").last().value("fields").toObject().value("dlist").toString(),
             QString::number(porch->deviceId()));
    // A restart reads the file again: the device stays deleted.
    TQDeviceManager restarted;
    // A second manager starts with no knowledge of the shared one, so what it lists comes from the
    // file.
    restarted.readDeviceList();
    // Without this an empty or unread file would pass the loop below without a single check.
    QVERIFY(restarted.countOfDevices() > 0);
    for (size_t i = 0; i < restarted.countOfDevices(); ++i)
      QVERIFY(restarted.objectInDevicesAtIndex(i)->udid() != "SIMPORCH000001");
    QCOMPARE(requestsWithErrors(), 0);
  }

  // The guest look uses the same form, but the device goes to the hook and not to the service or
  // the account's lists. The sizes and the file taken here are compared after a refused and after
  // an accepted look.
  void guestLookChecksFirstAndNeverReachesTheSavedLists() {
    const size_t all = devices().countOfDevices(), own = devices().priList().size();
    const auto file = plistlib(devicesFile());
    DeviceInfoViewController screen;
    screen.setIsAdd(true);
    screen.setMode(2);
    screen.setIstmp(true);
    screen.setDeviceAtrr();
    nav_->pushViewController(&screen, false);
    QCOMPARE(screen.title(), L("ADD_DEVICE"));
    press(&screen);
    QCOMPARE(takeAlert(), QString("NAME_LENGTH"));
    // A failed check empties nothing.
    QCOMPARE(devices().countOfDevices(), all);
    QCOMPARE(devices().priList().size(), own);
    type(screen.nameField(), "Visit");
    // 8 characters are too few for a cloud id; the 14 of the next try are accepted.
    type(screen.udidField(), "SIMGUEST");
    press(&screen);
    QCOMPARE(takeAlert(), QString("UID_LENGTH"));
    QVERIFY(!guest_);
    type(screen.udidField(), "SIMGUEST000009");
    type(screen.userField(), "admin");
    type(screen.passwordField(), "guest-secret-1");
    press(&screen);
    // No wait is needed: the hook is called within the press, as no service is asked.
    QVERIFY(guest_);
    QCOMPARE(guest_->udid(), std::string("SIMGUEST000009"));
    QCOMPARE(guest_->password(), std::string("guest-secret-1"));
    QCOMPARE(devices().countOfDevices(), all);
    QCOMPARE(devices().priList().size(), own);
    QVERIFY(!devices().deviceWithUID(std::string("SIMGUEST000009")));
    // The next save (a live view reporting its channel count) still writes the account's list.
    QVERIFY(devices().saveDeviceList());
    QCOMPARE(plistlib(devicesFile()), file);
    // Six requests come from the add test and two from the test with the closed screen, so the
    // guest look has sent none.
    QCOMPARE(sim_->requests("devadd.php").size(), 8);
    // The guest device is remembered, its password in the credential store only.
    const QJsonArray remembered = plistlib(env->home.filePath("config/defaults.plist")).toObject().value("tmpdvArr").toArray();
    // Name, cloud id, user, password and channel count. The password's place is kept but empty,
    // and 0 is what the count holds when no channel choice was made.
    QCOMPARE(remembered.size(), 5);
    QCOMPARE(remembered[1].toString(), QString("SIMGUEST000009"));
    QCOMPARE(remembered[3].toString(), QString());
    QCOMPARE(remembered[4].toInt(), 0);
    QCOMPARE(env->filesContaining("guest-secret-1"), QStringList());
    nav_->popToViewController(list_.get(), false);
    // A second form reads the remembered guest; as the array holds no password, this one can only
    // come from the credential store.
    DeviceInfoViewController again;
    again.setIsAdd(true);
    again.setMode(2);
    again.setIstmp(true);
    again.setDeviceAtrr();
    QCOMPARE(again.device()->password(), std::string("guest-secret-1"));
    QCOMPARE(again.device()->name(), std::string("Visit"));
  }

  // Each step turns the switch, waits for the reply and then compares three places: the record,
  // the switch and the alarm file. After the reply they must agree, whatever the user had asked
  // for.
  void alarmsArmAndDisarmWithEachResultCode() {
    auto hall = ownNamed("Hall");
    auto* screen = openOwn("Hall");
    QVERIFY(screen);
    QCOMPARE(screen->sectionCount(), 2);
    // on is what the user asks for and armed is what must hold afterwards. The two differ in the
    // first and third step: a failed arming stays off and a failed disarming stays on. The fourth
    // step ends disarmed although its text reports a failure.
    struct Step {
      bool on;
      const char* key;
      bool armed;
    } steps[] = {
        {true, "Err_communication", false},   // queued "-"
        {true, "StartAlarm_Success", true},   // queued "2"
        {false, "LOGOUT_Failed", true},       // queued "5"
        {false, "Failed_AddAlarm", false},    // queued "3"
        {true, "StartAlarm_Success", true},   // the service's own "1"
        {false, "LOGOUT_Success", false},     // the service's own "4"
        {true, "StartAlarm_Success", true},
    };
    int n = 0;
    for (const auto& s : steps) {
      QVERIFY(screen->alarmSwitch());
      // The user turns the switch to the state of the step.
      screen->alarmSwitch()->setChecked(!s.on);
      screen->alarmSwitch()->click();
      QVERIFY(ProgressOverlay::HUDForView(screen));
      QCOMPARE(ProgressOverlay::HUDForView(screen)->text(), L(s.on ? "AlarmRegisting" : "Alarmclosing"));
      QCOMPARE(takeAlert(), QString(s.key));
      QCOMPARE(hall->alarmOnGuard(), s.armed);
      QCOMPARE(screen->alarmSwitch()->isChecked(), s.armed);
      QCOMPARE(entriesByName(alarmFile())["Hall"].value("alarmOnGuard").toBool(), s.armed);
      n = static_cast<int>(sim_->requests("pd.php").size());
    }
    QCOMPARE(n, 7);
    // A second change before the first reply: only the latest request's reply counts.
    for (int i = 0; i < 2; ++i) {
      // Set to on and then clicked, so both passes ask for disarming, and the second starts before
      // the first has its reply.
      screen->alarmSwitch()->setChecked(true);
      screen->alarmSwitch()->click();
    }
    QCOMPARE(takeAlert(), QString("LOGOUT_Success"));
    QCOMPARE(hall->alarmOnGuard(), false);
    // Both requests reach the service, 7 and 2 making 9, although only one of them led to an
    // alert.
    QTRY_COMPARE_WITH_TIMEOUT(sim_->requests("pd.php").size(), 9, kWait);
    // Arms Hall again, which the refused edit at the end depends on.
    screen->alarmSwitch()->setChecked(false);
    screen->alarmSwitch()->click();
    QCOMPARE(takeAlert(), QString("StartAlarm_Success"));
    QCOMPARE(hall->alarmOnGuard(), true);
    QCOMPARE(sim_->requests("pd.php").size(), 10);
    QCOMPARE(requestsWithErrors(), 0);
    for (const auto& r : sim_->requests("pd.php")) {
      const QJsonArray f = r.value("fields").toArray();
      // Two request forms exist, with 8 and with 5 fields; the cloud id is at index 1 in both.
      QVERIFY(f.size() == 8 || f.size() == 5);
      QCOMPARE(f[1].toString(), QString("SIMHALL0000002"));
    }
    // Armed: neither edited nor deleted.
    press(screen);
    QCOMPARE(takeAlert(), QString("CLOSE_DEVICE_Alarm"));
    QCOMPARE(screen->mode(), 0);
    // Public devices and address devices have no alarm row.
    QCOMPARE(openOwn("Yard")->sectionCount(), 1);
  }

  void shareMessagesCarryTheDevice() {
    auto* screen = openOwn("Hall");
    QVERIFY(screen);
    QVERIFY(!screen->shareBtn()->isHidden());
    // Opens the sheet; isShareAction holds until a choice is made or the sheet is closed.
    screen->shareBtn()->click();
    QVERIFY(screen->isShareAction());
    screen->myActionSheet()->momentsButton()->click();
    QVERIFY(!screen->isShareAction());
    screen->shareBtn()->click();
    screen->myActionSheet()->chatButton()->click();
    QDir dir(outbox_.path());
    // Each share leaves one file in the outbox. They are read sorted by name, the first being the
    // moments share (scene 1) and the second the chat share (scene 0).
    QTRY_COMPARE(dir.entryList({"message-*.plist"}, QDir::Files, QDir::Name).size(), 2);
    const QStringList files = dir.entryList({"message-*.plist"}, QDir::Files, QDir::Name);
    const QJsonObject moments = plistlib(dir.filePath(files[0])).toObject();
    QCOMPARE(moments.value("scene").toInt(), 1);
    const QString page = moments.value("message").toObject().value("webpageUrl").toString();
    // The page's "url" value deciphers (account key) to a share link of the device.
    const QString source = qEnvironmentVariable("SAMBLOR_SOURCE_DIR", SAMBLOR_SOURCE_DIR);
    // Takes the "url" parameter out of the page address, deciphers it with the simulator's own
    // routine and the account key, and prints scheme, host and path. The path's parts are joined
    // with "|", and its leading slash gives an empty first part, hence the "|" before 11.
    const QString parsed = run("/usr/bin/python3",
                               {"-c",
                                "import sys, urllib.parse as u\n"
                                "sys.path.insert(0, sys.argv[3])\n"
                                "from rc4 import field_decode\n"
                                "q = u.parse_qs(u.urlsplit(sys.argv[1]).query)['url'][0]\n"
                                "s = u.urlsplit(field_decode(q, sys.argv[2]))\n"
                                "print(s.scheme, s.netloc, '|'.join(s.path.split('/')))",
                                page, QString::fromStdString(Settings::shared().string("accountKey")), source + "/sim"});
    // Id, cloud id, name, user and password of Hall, then a 0; the line break at the end comes
    // from print.
    QCOMPARE(parsed, QString("%1 shareinfo |11|SIMHALL0000002|Hall|admin|Hall-pw|0\n")
                         .arg(QString::fromStdString(Settings::shared().string("messagingScheme"))));
    QTRY_VERIFY_WITH_TIMEOUT(!sim_->requests("geturl.php").isEmpty(), kWait);
    const QJsonObject chat = plistlib(dir.filePath(files[1])).toObject();
    QCOMPARE(chat.value("scene").toInt(), 0);
    const QStringList info = chat.value("message").toObject().value("extInfo").toString().split('|');
    QCOMPARE(info.size(), 8);
    // Eight parts in all; without the first two, the rest are the same six values that the link
    // carries.
    QCOMPARE(info.mid(2), (QStringList{"11", "SIMHALL0000002", "Hall", "admin", "Hall-pw", "0"}));
    QVERIFY(info[1].startsWith("KELDA"));
  }

  // Only a text that is a cloud id may change the field. The cases run on one form, so a text of
  // another kind must leave the id of the case before it in place.
  void scannerFillsOnlyACloudId() {
    if (!QMediaDevices::videoInputs().isEmpty()) QSKIP("a camera is present: the scanner reads from it");
    nav_->popToViewController(list_.get(), false);
    press(list_.get());
    auto* screen = info();
    QVERIFY(screen && screen->scanButton());
    struct Case {
      const char* text;
      const char* udid;  // the field afterwards
      const char* alert;
    } cases[] = {
        {"SIMPORCH000009", "SIMPORCH000009", ""},
        {"ssid:HomeNet;password:wifi-secret-77", "SIMPORCH000009",
         "ssid: HomeNet \n password:wifi-secret-77|The password is copied to the clipboard , it will be redirected to "
         "the network settings interface"},
        {"hello world", "SIMPORCH000009", "UID_ERROR"},
        {"http://example.test/page", "SIMPORCH000009", "It will use the browser to this URL。"},
        {"SIMOTHER000010", "SIMOTHER000010", ""},
    };
    int i = 0;
    for (const auto& c : cases) {
      codeImage_ = codes_.filePath(QString("code%1.png").arg(i++));
      // Starts at -1, so a zero can only come from run having stored the program's exit code.
      int status = -1;
      run("/usr/bin/qrencode", {"-o", codeImage_, "-s", "6", c.text}, &status);
      QCOMPARE(status, 0);
      // zbarimg reads the same text back: the picture is a proper code.
      QCOMPARE(run("/usr/bin/zbarimg", {"-q", "--raw", codeImage_}).trimmed(), QString::fromUtf8(c.text));
      screen->scanButton()->click();
      if (*c.alert) QCOMPARE(takeAlert(), QString::fromUtf8(c.alert));
      QVERIFY(UIAlertView::openAlerts().isEmpty());
      // The screen is looked up again, which also shows that the form is back on top after the
      // scan.
      QCOMPARE(info()->udidField()->text(), QString(c.udid));
    }
    // A picture without a code.
    codeImage_ = codes_.filePath("blank.png");
    QImage blank(200, 200, QImage::Format_RGB32);
    blank.fill(Qt::white);
    QVERIFY(blank.save(codeImage_));
    // A picture without a code is answered like a text that is no cloud id, and the last scanned
    // id stays.
    screen->scanButton()->click();
    QCOMPARE(takeAlert(), QString("UID_ERROR"));
    QCOMPARE(info()->udidField()->text(), QString("SIMOTHER000010"));
  }

  // Runs against the simulated devices, from the form's search button through the list of answers
  // back into the form's id field.
  void lanSearchListsEachDeviceOnceAndEndsAfterItsTimeOut() {
    if (!qEnvironmentVariableIsSet("SAMBLOR_NETNS")) QSKIP("LAN search only inside the test network namespace");
    nav_->popToViewController(list_.get(), false);
    press(list_.get());
    auto* screen = info();
    QVERIFY(screen && screen->lanButton());
    screen->lanButton()->click();
    auto* search = screen->dsvc();
    QVERIFY(search);
    QTRY_COMPARE(top(), static_cast<UIViewController*>(search));
    QTRY_VERIFY(search->isIndicatorAnimating());
    QVERIFY(nav_->isNavigationBarHidden());
    QCOMPARE(search->bitem()->text(), L("stopSearch"));
    // The screen's 20 s end, whatever the controller's shorter search did.
    QTRY_VERIFY_WITH_TIMEOUT(!search->isIndicatorAnimating(), 60000);
    QVERIFY(!search->hasDataController());
    QCOMPARE(search->bitem()->text(), L("CANCEL_BUTTON"));
    // The answers arrive in no fixed order, so the rows are sorted before they are compared; a
    // device listed twice would make the lists differ.
    QStringList rows;
    for (int i = 0; i < search->tableView()->count(); ++i) rows << search->tableView()->item(i)->text();
    QStringList expected = {L("UID") + " SIMHALL0000002", L("UID") + " SIMPORCH000001"};
    std::sort(rows.begin(), rows.end());
    QCOMPARE(rows, expected);
    QCOMPARE(search->status()->text(), QString("%1( 0 / 2 )").arg(L("PLS_CHOOSEDEVICE")));
    QVERIFY(!search->selectRevBtn()->isEnabled());
    // A device of the account shows yellow.
    for (int i = 0; i < search->tableView()->count(); ++i) {
      // SIMPORCH000001 is white because the delete test has taken it out of the account; only
      // Hall's id still belongs to an own device.
      auto* item = search->tableView()->item(i);
      QCOMPARE(item->foreground().color(),
               QColor(item->text().contains("SIMHALL") ? Qt::yellow : Qt::white));
    }
    // The search reported copies: the list's record keeps its own name.
    QCOMPARE(ownNamed("Hall")->name(), std::string("Hall"));
    // The row is looked up by its text, as its position depends on which device answered first.
    int porchRow = 0;
    for (int i = 0; i < search->tableView()->count(); ++i)
      if (search->tableView()->item(i)->text().contains("SIMPORCH")) porchRow = i;
    // Choosing a row closes the search and hands its cloud id to the form that opened it.
    search->didSelectRow(porchRow);
    QTRY_COMPARE(top(), static_cast<UIViewController*>(screen));
    QVERIFY(!nav_->isNavigationBarHidden());
    QCOMPARE(screen->udidField()->text(), QString("SIMPORCH000001"));
  }

  // Row 0 of both tables is a heading, so a table with one device has two rows. A second line
  // under the name holds the cloud id or, for an address device, address and port.
  void deviceListPagesAndChooser() {
    nav_->popToViewController(list_.get(), false);
    list_->reloadView();
    auto* pri = list_->priTable();
    QCOMPARE(pri->item(0)->text(), L("PRI_DEV"));
    QStringList rows;
    for (int i = 1; i < pri->count(); ++i) rows << pri->item(i)->text();
    QVERIFY(rows.contains("Hall\nSIMHALL0000002"));
    QVERIFY(rows.contains("Yard\n127.0.0.1:5050"));
    QCOMPARE(list_->pubTable()->count(), 2);
    QCOMPARE(list_->pubTable()->item(1)->text(), QString("Gate\nSIMGATE0000003"));
    QVERIFY(list_->rightBarButtonItem());
    // Page 1 holds the public devices. Nothing can be added there, so the right button goes away
    // and comes back with page 0; the labels name the page to either side.
    list_->scrollViewDidEndDecelerating(1);
    QVERIFY(!list_->rightBarButtonItem());
    QCOMPARE(list_->leftLab()->text(), L("PRI_DEV"));
    QCOMPARE(list_->rightLab()->text(), QString());
    list_->scrollViewDidEndDecelerating(0);
    QVERIFY(list_->rightBarButtonItem());
    QCOMPARE(list_->rightLab()->text(), L("PUB_DEV"));
    // A public device opens read-only, without edit button.
    list_->didSelectRow(1, 1);
    QCOMPARE(info()->mode(), 1);
    QVERIFY(!info()->rightBarButtonItem());
    nav_->popToViewController(list_.get(), false);

    DeviceListViewController chooser;
    // With this type the list is a chooser: neither page has an add button, and a tapped device
    // goes to the opener by its id, 13 for Gate, without a device screen being pushed.
    chooser.setMgmtType(1);
    int chosen = 0;
    DeviceListViewController::setRecordSearchOpener([&](DeviceListViewController&, int id) { chosen = id; });
    nav_->pushViewController(&chooser, false);
    QVERIFY(!chooser.rightBarButtonItem());
    chooser.scrollViewDidEndDecelerating(1);
    chooser.scrollViewDidEndDecelerating(0);
    QVERIFY(!chooser.rightBarButtonItem());
    chooser.didSelectRow(1, 1);
    QCOMPARE(chosen, 13);
    QCOMPARE(top(), static_cast<UIViewController*>(&chooser));
    // The opener is static and refers to the local chosen, so it is cleared before the slot ends.
    DeviceListViewController::setRecordSearchOpener({});
    // The chooser is a local as well, so it is popped while it still exists.
    nav_->popToViewController(list_.get(), false);
  }
};

// The environment comes first and the platform variable is set before QApplication, which reads it
// when constructed. The test object is declared last, so it is destroyed while the bridge and the
// application still exist.
int main(int argc, char** argv) {
  testenv::Environment environment;
  env = &environment;
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  MainQueueBridge bridge;
  DeviceScreensE2E test;
  return QTest::qExec(&test, argc, argv);
}

#include "test_device_screens_e2e.moc"
