// Push arrival and answers inside the application: each remark's alert (title, text, buttons,
// tag) and the actions at arrival; the answers of the buttons with each alert's own message; the
// alarm view with its channel check; the store (read back with python3 plistlib); and each push
// as a desktop notification, received by a stand-in notification service on the session bus.
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>

#include "AppTestEnv.h"
#include "app/AppDelegate.h"
#include "app/DesktopNotifications.h"
#include "base/datamodel/FriendsManage.h"
#include "base/datamodel/PushList.h"
#include "device/TQDeviceManager.h"
#include "ui/kit/MainQueueBridge.h"
#include "ui/viewing/TempLiveViewController.h"

using namespace samblor;

namespace {
testenv::Environment* env = nullptr;
// Goes into the settings as alarmMarkerKey and also starts each alarm remark below, so the marker
// the application looks for and the one the remarks carry cannot drift apart.
const std::string kAlarmKey = "AM3f9a0c7d1e2b4";

// Both interfaces write into one list, so a single comparison checks which callbacks ran, how
// often and in what order across the two. An unexpected callback breaks the comparison just as a
// missing one does.
struct Recorder : AppWorkDelegate, AppDataSource {
  QStringList calls;
  std::vector<PushMessage> watched;
  void applicationWillResignActive() override { calls << "resign"; }
  void applicationLoadView() override { calls << "loadView"; }
  void applicationRecievePushResult(int result, int flag) override {
    calls << QString("pushResult %1 %2").arg(result).arg(flag);
  }
  void appPopRootView() override { calls << "popRoot"; }
  // The message is kept as a copy, so it can still be compared after the push list has changed or
  // been emptied.
  void workWithPush(const PushMessage& m) override {
    calls << "workWithPush";
    watched.push_back(m);
  }
};

// Gives the nested form {aps: {alert, remark}}. The inner dictionary is complete before it goes
// into the outer one, so later changes to it never matter.
PropertyList payload(const std::string& alert, const std::string& remark) {
  PropertyList aps = PropertyList::dict();
  aps.set("alert", PropertyList(alert));
  aps.set("remark", PropertyList(remark));
  PropertyList p = PropertyList::dict();
  p.set("aps", aps);
  return p;
}
}  // namespace

// The stand-in notification service.
class NotificationsStandIn : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
 public:
  // The parent is the object registered on the bus. QtDBus finds an adaptor as a child of that
  // object, and the parent also deletes it.
  explicit NotificationsStandIn(QObject* parent) : QDBusAbstractAdaptor(parent) {}
  QStringList received;
 public slots:
  // QtDBus builds the D-Bus signature from the parameter types. The unnamed parameters must
  // therefore keep their place and type, or the call no longer matches this slot.
  uint Notify(const QString& app, uint, const QString&, const QString& summary, const QString& body,
              const QStringList&, const QVariantMap&, int) {
    // The fields are joined with a bar so that a test can check the start and the end of the entry
    // without fixing the summary in the middle.
    received << app + "|" + summary + "|" + body;
    // Counted after the append, so the first notification gets id 1 and never 0.
    return static_cast<uint>(received.size());
  }
};

// The application object holds pointers to the recorder, which is declared later and so destroyed
// earlier. This is sound because cleanup() resets app_ after each test, before the members go.
class PushAlertsTest : public QObject {
  Q_OBJECT

  std::unique_ptr<AppDelegate> app_;
  Recorder rec_;

  UserDefaults& defaults() { return UserDefaults::standardUserDefaults(); }

 private slots:
  // The marker is set after the load, so loading cannot replace it. Once is enough, as the
  // settings object is shared by the tests.
  void initTestCase() {
    Settings::shared().load("");
    Settings::shared().set("alarmMarkerKey", kAlarmKey);
  }
  // Runs before each test and before each data row. Every test function has its own defaults file,
  // but the rows of one function share it, so the account and the sign-in flag are written anew
  // each time.
  void init() {
    defaults().setPath(env->home.filePath(QString("config/%1.plist").arg(QTest::currentTestFunction())).toStdString());
    defaults().setString("ui", "kq7mrx2wtp");
    defaults().setBool("login", true);
    // The push list is a singleton that outlives the delegate. The tests expect exact counts and
    // index 0, so it must start empty.
    PushList::sharedInstance().removeAllPush();
    app_ = std::make_unique<AppDelegate>();
    app_->setDelegate(&rec_);
    app_->setDataSource(&rec_);
    // Cleared after the wiring, so nothing reported during set-up counts as a result of a push.
    rec_.calls.clear();
    rec_.watched.clear();
  }
  // The alerts are closed while the delegate still exists, so none stays open whose answer would
  // go to a destroyed object. The device and friend lists are singletons and would otherwise carry
  // entries into the next test.
  void cleanup() {
    testenv::closeAllAlerts();
    app_.reset();
    TQDeviceManager::sharedInstance().removeAllDevice();
    TQDeviceManager::sharedInstance().devices().clear();
    FriendsManage::sharedInstance().friends().clear();
  }

  // An empty atArrival list is a check too: such a push must show its alert without calling the
  // delegate or the data source before a button is pressed.
  void eachRemarkGivesItsAlertAndAction_data() {
    QTest::addColumn<QString>("remark");
    QTest::addColumn<int>("tag");
    QTest::addColumn<QStringList>("buttons");
    QTest::addColumn<QStringList>("atArrival");
    const QString alarm = QString::fromStdString(kAlarmKey);
    QTest::newRow("friend request") << "mtype=fapush;ud=2002;ui=bob" << 1000 << QStringList{"REFUSE", "AGREE"}
                                    << QStringList{};
    QTest::newRow("friend added") << "mtype=friadd" << 1001 << QStringList{"OK_BUTTON"} << QStringList{};
    QTest::newRow("sign-in notice") << "mtype=sign" << 1002 << QStringList{"OK_BUTTON"}
                                    << QStringList{"loadView", "resign", "popRoot"};
    QTest::newRow("share") << "mtype=share;id=12" << 1003 << QStringList{"CANCEL", "WATCH"}
                           << QStringList{"pushResult 1 2"};
    QTest::newRow("alarm") << alarm + "|CLOUD1|0|x|y|Porch" << 1005 << QStringList{"CANCEL", "WATCH"} << QStringList{};
    // The device name is free text and here contains a notice's remark. Tag 1005 and no action at
    // arrival show that the alarm marker decides first; a plain search for mtype=sign would give
    // tag 1002 and leave the main view.
    QTest::newRow("alarm of a device named like a notice") << alarm + "|CLOUD1|0|x|y|a;mtype=sign" << 1005
                                                           << QStringList{"CANCEL", "WATCH"} << QStringList{};
    QTest::newRow("device deleted") << "mtype=devdel" << 1006 << QStringList{"OK_BUTTON"} << QStringList{};
    QTest::newRow("friend deleted") << "mtype=fridel" << 1004 << QStringList{"OK_BUTTON"}
                                    << QStringList{"pushResult 1 2"};
    // Shares tag 1004 with a deleted friend but reports nothing at arrival, so the tag alone does
    // not tell the two apart.
    QTest::newRow("anything else") << "hello" << 1004 << QStringList{"OK_BUTTON"} << QStringList{};
  }
  void eachRemarkGivesItsAlertAndAction() {
    QFETCH(QString, remark);
    QFETCH(int, tag);
    QFETCH(QStringList, buttons);
    QFETCH(QStringList, atArrival);
    app_->didReceiveRemoteNotification(payload("请登陆 now", remark.toStdString()));
    // Compared before any button is pressed, so these are the actions of the arrival alone.
    QCOMPARE(rec_.calls, atArrival);
    auto* alert = UIAlertView::lastOpenAlert();
    QVERIFY(alert);
    QCOMPARE(alert->titleKey(), QString("MSG_MSG"));
    QCOMPARE(alert->tag(), tag);
    QCOMPARE(alert->buttonKeys(), buttons);
    // The sign-in notice is shown with 请登陆 replaced by 请登录, while the same text under any other
    // tag stays as it was sent.
    QCOMPARE(alert->messageKey(), tag == 1002 ? QString("请登录 now") : QString("请登陆 now"));
    QCOMPARE(PushList::sharedInstance().count(), 1);
    QCOMPARE(PushList::sharedInstance().pushAtIndex(0)->remark, remark.toStdString());
    QCOMPARE(app_->remark(), remark.toStdString());
  }

  void answersOfTheButtons() {
    struct Case {
      const char* remark;
      int button;
      QStringList calls;  // after the answer
    } cases[] = {
        {"mtype=friadd", 0, {"pushResult 1 2", "loadView"}},
        {"hello", 0, {"pushResult 1 2", "loadView"}},
        {"mtype=devdel", 0, {"pushResult 1 2", "loadView"}},
        {"mtype=sign", 0, {}},
        {"mtype=share;id=12", 0, {"loadView"}},
        {"mtype=share;id=12", 1, {"workWithPush", "loadView"}},
    };
    for (const auto& c : cases) {
      app_->didReceiveRemoteNotification(payload("text", c.remark));
      // Drops what the arrival reported. A share, for example, has already given "pushResult 1 2",
      // which is not part of its answer.
      rec_.calls.clear();
      UIAlertView::lastOpenAlert()->pressButton(c.button);
      QVERIFY2(rec_.calls == c.calls, c.remark);
      testenv::closeAllAlerts();
    }
    // The recorded messages are not cleared in the loop, so a count of one proves that only WATCH
    // on the share handed a message over.
    QCOMPARE(rec_.watched.size(), size_t(1));
    QCOMPARE(rec_.watched[0].remark, std::string("mtype=share;id=12"));
  }

  void eachAlertAnswersForItsOwnMessage() {
    // Two shares with the same text: the first alert answers for the first message.
    app_->didReceiveRemoteNotification(payload("shared", "mtype=share;id=21"));
    // Taken before the second push arrives, because lastOpenAlert() then returns the second alert.
    auto* first = UIAlertView::lastOpenAlert();
    app_->didReceiveRemoteNotification(payload("shared", "mtype=share;id=22"));
    QCOMPARE(UIAlertView::openAlerts().size(), 2);
    first->pressButton(1);
    QCOMPARE(rec_.watched.size(), size_t(1));
    QCOMPARE(rec_.watched[0].remark, std::string("mtype=share;id=21"));
    // Index 0 is the older message, so new pushes are added at the end. Only the answered one is
    // marked.
    QVERIFY(PushList::sharedInstance().pushAtIndex(0)->clicked);
    QVERIFY(!PushList::sharedInstance().pushAtIndex(1)->clicked);
  }

  void friendRequestFromAFriendIsNotSent() {
    auto f = std::make_shared<Friend>();
    // Same number as ud in the remark below, which is how the sender is recognised as a friend.
    f->friID = 2002;
    FriendsManage::sharedInstance().addFriend(f);
    app_->didReceiveRemoteNotification(payload("bob asks", "mtype=fapush;ud=2002;ui=bob"));
    rec_.calls.clear();
    UIAlertView::lastOpenAlert()->pressButton(1);
    // The last open alert is now the one raised by the answer, not the request. No answer is in
    // flight, so nothing was sent to the service.
    QCOMPARE(UIAlertView::lastOpenAlert()->messageKey(), QString("FRIEND_EXIST"));
    QCOMPARE(app_->friendAnswersInFlight(), size_t(0));
    QCOMPARE(rec_.calls, QStringList{});
  }

  void alarmOpensTheChannelOfAListedDevice() {
    auto device = std::make_shared<Device>();
    device->setDeviceId(31);
    device->setUdid("CLOUD31");
    device->setName("Porch");
    device->setChannelNum(2);
    TQDeviceManager::sharedInstance().addDevice(device);
    const std::string key = kAlarmKey;
    struct Case {
      std::string remark;
      bool opens;
      int channel;
    } cases[] = {
        {key + "|CLOUD31|1|x|y|Porch", true, 1},
        {key + "|CLOUD31|2|x|y|Porch", false, 0},   // the device has channels 0 and 1
        {key + "|CLOUD99|0|x|y|Other", false, 0},   // not in the list
        {key + "|CLOUD31|1|x|Porch", false, 0},     // five fields
    };
    for (const auto& c : cases) {
      // The first case leaves the view open. Without this, the second case would still find it
      // presented and fail.
      app_->dismissTempLive();
      app_->didReceiveRemoteNotification(payload("alarm", c.remark));
      rec_.calls.clear();
      UIAlertView::lastOpenAlert()->pressButton(1);
      QVERIFY2(app_->isTempLivePresented() == c.opens, c.remark.c_str());
      if (c.opens) {
        // Compares shared pointers, so the view must hold the very device from the list and not an
        // equal copy.
        QCOMPARE(app_->templive()->device(), device);
        QCOMPARE(app_->templive()->channel(), c.channel);
        QCOMPARE(rec_.calls, (QStringList{"resign", "loadView"}));
      } else {
        QCOMPARE(rec_.calls, QStringList{"loadView"});
      }
      testenv::closeAllAlerts();
    }
  }

  // While signed out, a push is stored but neither alerts nor reaches the recorder.
  void signedOutPushesAreStoredWithoutAlert() {
    defaults().setBool("login", false);
    app_->didReceiveRemoteNotification(payload("later", "mtype=share;id=5"));
    QVERIFY(UIAlertView::openAlerts().isEmpty());
    QCOMPARE(rec_.calls, QStringList{});
    QCOMPARE(PushList::sharedInstance().count(), 1);
    // A push without "aps" still stores an empty message.
    app_->didReceiveRemoteNotification(PropertyList::dict());
    QCOMPARE(PushList::sharedInstance().count(), 2);
  }

  void pushesAreStoredForTheAccount() {
    app_->didReceiveRemoteNotification(payload("第一", "mtype=friadd"));
    app_->didReceiveRemoteNotification(payload("second", "mtype=share;id=7"));
    // Answers the share with CANCEL. The path below uses the account name that init() stored under
    // "ui".
    UIAlertView::lastOpenAlert()->pressButton(0);
    const QString path = QString::fromStdString(PushList::sharedInstance().filePath("kq7mrx2wtp"));
    QProcess python;
    // Python reads the file independently of the code that wrote it. ensure_ascii=False keeps 第一
    // readable instead of as escapes, and default=str covers values that JSON has no type for.
    python.start("python3", {"-c",
                             "import plistlib,sys,json\n"
                             "v=plistlib.load(open(sys.argv[1],'rb'))\n"
                             "print(json.dumps(v, ensure_ascii=False, default=str))",
                             path});
    QVERIFY(python.waitForFinished(60000));
    QCOMPARE(python.exitCode(), 0);
    const QString out = QString::fromUtf8(python.readAllStandardOutput());
    QVERIFY2(out.contains("第一") && out.contains("mtype=friadd"), qPrintable(out));
    QVERIFY2(out.contains("second") && out.contains("mtype=share;id=7"), qPrintable(out));
  }

  void eachPushIsADesktopNotification() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) QSKIP("no session bus");
    QObject service;
    auto* standIn = new NotificationsStandIn(&service);
    // The object is registered before the service name, so whoever sees the name already finds the
    // object behind it.
    QVERIFY(bus.registerObject(DesktopNotifications::kPath, &service));
    QVERIFY(bus.registerService(DesktopNotifications::kService));
    app_->setDesktopNotifier(&DesktopNotifications::notify);
    defaults().setBool("login", false);  // shown by the desktop whether or not the app alerts
    app_->didReceiveRemoteNotification(payload("bob <b>shared</b>", "mtype=share;id=8"));
    // The call comes back to a slot in this same process, so the event loop has to run until it is
    // delivered.
    QTRY_COMPARE(standIn->received.size(), 1);
    QVERIFY2(standIn->received[0].startsWith("Samblor|"), qPrintable(standIn->received[0]));
    // The text arrives escaped: <b> becomes &lt;b&gt;, so a sender's markup is shown as characters
    // and not as formatting.
    QVERIFY2(standIn->received[0].endsWith("|bob &lt;b&gt;shared&lt;/b&gt;"), qPrintable(standIn->received[0]));
    bus.unregisterService(DesktopNotifications::kService);
    bus.unregisterObject(DesktopNotifications::kPath);
  }
};

int main(int argc, char** argv) {
  // Created first and destroyed last, so the home directory that init() reaches through env lasts
  // for the whole run.
  testenv::Environment environment;
  env = &environment;
  QApplication application(argc, argv);
  MainQueueBridge bridge;
  PushAlertsTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "test_push_alerts.moc"
