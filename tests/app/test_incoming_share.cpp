// Incoming share links and messaging-app requests: the link read as the standard library splits
// URLs, the checks before anything is saved, the opening of the temporary live view, and the
// single-instance channel that brings a link to the running application.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <thread>

#include "AppTestEnv.h"
#include "app/AppDelegate.h"
#include "app/IncomingShare.h"
#include "app/SingleInstance.h"
#include "device/Device.h"
#include "device/TQDeviceManager.h"
#include "ui/kit/MainQueueBridge.h"
#include "ui/viewing/TempLiveViewController.h"

using namespace samblor;

namespace {
// Points at the environment on main's stack. It is set before the tests run, and init dereferences
// it without a check.
testenv::Environment* env = nullptr;

// Counts how often the working screen is told to step back, which is how the tests tell a link
// that was acted on (one call) from a refused one (none).
struct WorkDelegate : AppWorkDelegate {
  int resigned = 0;
  void applicationWillResignActive() override { ++resigned; }
};

// One link with the verdict of IncomingShare::readLink. Whether the link can be split at all is
// not stored here: that answer comes from the Python reference, and a link may split well and
// still fail the later checks.
struct LinkCase {
  const char* name;
  std::string link;
  bool accepted;  // read and passes the checks
};

// In "12/CLOUD12/Porch/admin/pw/0" the path after the host starts with a slash, so splitting it
// gives seven pieces, the first one empty. The split comes before percent-decoding: a raw slash in
// the name makes eight pieces and is refused, while %2F stays inside the name. The length rows use
// 33 characters for the cloud id and user name and 17 for the password, all refused.
std::vector<LinkCase> linkCases() {
  const std::string s = "wxsamblor0001://shareinfo/";
  return {
      {"seven parts", s + "12/CLOUD12/Porch/admin/pw/0", true},
      {"channel 3", s + "12/CLOUD12/Porch/admin/pw/3", true},
      {"six parts", s + "12/CLOUD12/Porch/admin/pw", false},
      {"eight parts (a raw slash in the name)", s + "12/CLOUD12/Por/ch/admin/pw/0", false},
      {"encoded slash stays in the name", s + "12/CLOUD12/Por%2Fch/admin/pw/0", true},
      {"empty device id", s + "/CLOUD12/Porch/admin/pw/0", true},
      {"empty cloud id", s + "12//Porch/admin/pw/0", false},
      {"non-ASCII name", s + "12/CLOUD12/%E5%89%8D%E9%97%A8/admin/pw/0", true},
      {"raw non-ASCII name", s + "12/CLOUD12/\xE5\x89\x8D\xE9\x97\xA8/admin/pw/1", true},
      {"percent-encoded login", s + "12/CLOUD12/Porch/ad%20min/p%25w%3F/0", true},
      {"query and fragment are not the path", s + "12/CLOUD12/Porch/admin/pw/0?x=1#y", true},
      {"negative device id", s + "-5/CLOUD12/Porch/admin/pw/0", false},
      {"device id beyond 32 bits", s + "99999999999/CLOUD12/Porch/admin/pw/0", true},
      {"channel out of range", s + "12/CLOUD12/Porch/admin/pw/999", false},
      {"negative channel", s + "12/CLOUD12/Porch/admin/pw/-1", false},
      {"cloud id too long", s + "12/" + std::string(33, 'A') + "/Porch/admin/pw/0", false},
      {"cloud id with a colon", s + "12/CLOUD:12/Porch/admin/pw/0", false},
      {"user name too long", s + "12/CLOUD12/Porch/" + std::string(33, 'u') + "/pw/0", false},
      {"password too long", s + "12/CLOUD12/Porch/admin/" + std::string(17, 'p') + "/0", false},
      {"NUL in the password", s + "12/CLOUD12/Porch/admin/p%00w/0", false},
      {"control character in the name", s + "12/CLOUD12/Po%0Arch/admin/pw/0", false},
      {"another host", "wxsamblor0001://other/12/CLOUD12/Porch/admin/pw/0", false},
  };
}

// What python3's urlsplit + unquote make of each link.
QJsonArray referenceReadings(const std::vector<LinkCase>& cases) {
  QJsonArray links;
  for (const auto& c : cases) links.append(QString::fromStdString(c.link));
  QProcess python;
  python.start("python3", {QString(SAMBLOR_SOURCE_DIR) + "/tests/app/share_link_reference.py"});
  // A Python that is missing or takes over a minute gives an empty array, which the size
  // comparison in the calling test turns into a failure instead of a pass with nothing compared.
  if (!python.waitForStarted()) return {};
  python.write(QJsonDocument(links).toJson());
  // Closing the channel sends the end of input. A script that reads its input to the end would
  // otherwise keep waiting until the timeout below.
  python.closeWriteChannel();
  if (!python.waitForFinished(60000)) return {};
  return QJsonDocument::fromJson(python.readAllStandardOutput()).array();
}
}  // namespace

// Each test function gets its own settings file and a new AppDelegate, while the device manager is
// a singleton that cleanup has to empty. The delegate is given a pointer to work_, which is
// declared after app_ and so would be destroyed before it; cleanup avoids that by dropping app_ at
// the end of each test.
class IncomingShareTest : public QObject {
  Q_OBJECT

  std::unique_ptr<AppDelegate> app_;
  WorkDelegate work_;

 private slots:
  void init() {
    // The path is set before the delegate is built, so that no settings from another test function
    // can reach it. The rows of a data-driven test share one file, because currentTestFunction()
    // is the same for all of them.
    defaults().setPath(env->home.filePath(QString("config/%1.plist").arg(QTest::currentTestFunction())).toStdString());
    app_ = std::make_unique<AppDelegate>();
    app_->setDelegate(&work_);
    work_.resigned = 0;
  }
  void cleanup() {
    testenv::closeAllAlerts();
    app_.reset();
    // The manager outlives the test, so a device left in it, such as id 12, would be found by a
    // later test that expects to start without it.
    TQDeviceManager::sharedInstance().removeAllDevice();
    TQDeviceManager::sharedInstance().devices().clear();
  }

  // Two separate checks for each link: parseShareLink must agree with the Python reference on
  // whether the link splits and on all six fields, and readLink must then give the verdict in the
  // table.
  void linksReadAsTheStandardLibrarySplitsThem() {
    const auto cases = linkCases();
    const QJsonArray reference = referenceReadings(cases);
    QCOMPARE(reference.size(), static_cast<qsizetype>(cases.size()));
    for (size_t i = 0; i < cases.size(); ++i) {
      const auto& c = cases[i];
      const auto read = DeviceShareTexts::parseShareLink(c.link);
      const QJsonValue want = reference[static_cast<qsizetype>(i)];
      // The reference holds an object only for a link that splits, so both readers have to agree
      // on that before the fields are compared.
      QVERIFY2(read.has_value() == want.isObject(), c.name);
      if (read) {
        const QJsonObject o = want.toObject();
        QVERIFY2(read->deviceId == o["deviceId"].toInt(), c.name);
        QVERIFY2(QString::fromStdString(read->udid) == o["udid"].toString(), c.name);
        QVERIFY2(QString::fromStdString(read->name) == o["name"].toString(), c.name);
        QVERIFY2(QString::fromStdString(read->userName) == o["userName"].toString(), c.name);
        QVERIFY2(QString::fromStdString(read->password) == o["password"].toString(), c.name);
        QVERIFY2(read->channel == o["channel"].toInt(), c.name);
      }
      const IncomingShare::Result checked = IncomingShare::readLink(c.link);
      QVERIFY2(checked.fields.has_value() == c.accepted, c.name);
      // A result carries either fields or an error text, not both and not neither, so a caller may
      // test just one of them.
      QVERIFY2(checked.fields.has_value() == checked.error.empty(), c.name);
    }
  }

  void invalidTextIsRefused() {
    const std::string s = "wxsamblor0001://shareinfo/12/CLOUD12/";
    // The bytes FF and FE cannot occur in UTF-8, so the decoded name is not valid text even though
    // the percent escapes themselves are well formed.
    QVERIFY(!IncomingShare::readLink(s + "%FF%FE/admin/pw/0").fields);
    QVERIFY(!IncomingShare::readLink(s + "%C0%AF/admin/pw/0").fields);  // overlong "/"
    // These two lines mark the limit of the name: 129 characters are refused and 128 are taken.
    QVERIFY(!IncomingShare::readLink(s + std::string(129, 'n') + "/admin/pw/0").fields);
    QVERIFY(IncomingShare::readLink(s + std::string(128, 'n') + "/admin/pw/0").fields);
    QVERIFY(!IncomingShare::readLink("").fields);
    QVERIFY(!IncomingShare::readLink("shareinfo").fields);
  }

  // Follows one link from the list entry to the open view, then sends a second link with the same
  // device id while that view is still up.
  void aLinkAddsTheDeviceAndOpensItsChannel() {
    QVERIFY(app_->openURL("wxsamblor0001://shareinfo/12/CLOUD12/Porch/admin/pw/2"));
    auto listed = TQDeviceManager::sharedInstance().deviceWithId(12);
    QVERIFY(listed);
    QCOMPARE(listed->udid(), std::string("CLOUD12"));
    QCOMPARE(listed->password(), std::string("pw"));
    // The count is the device's to report; the link only names the channel to open.
    QCOMPARE(listed->channelNum(), Device().channelNum());
    QVERIFY(app_->isTempLivePresented());
    QCOMPARE(work_.resigned, 1);
    TempLiveViewController* live = app_->templive();
    QCOMPARE(live->device(), listed);
    QCOMPARE(live->channel(), 2);
    // The title is waited for rather than compared at once, since it may be set only after openURL
    // has returned.
    QTRY_COMPARE(live->title(), QString("Porch"));
    QVERIFY(!live->isHidden());

    // The same id again: the list keeps its record, the view shows the link's.
    QVERIFY(app_->openURL("wxsamblor0001://shareinfo/12/CLOUD99/Other/admin/pw/1"));
    // Both comparisons are by pointer: the list must keep the very same record and the view must
    // be reused, not replaced by equal copies. Only the device shown in the view changes, from
    // CLOUD12 to CLOUD99.
    QCOMPARE(TQDeviceManager::sharedInstance().deviceWithId(12), listed);
    QCOMPARE(app_->templive(), live);
    QCOMPARE(live->device()->udid(), std::string("CLOUD99"));
    QCOMPARE(live->channel(), 1);
    QVERIFY(app_->isTempLivePresented());
    QTRY_COMPARE(live->title(), QString("Other"));

    // "返回" stops and dismisses.
    live->back();
    QVERIFY(!app_->isTempLivePresented());
  }

  void refusedLinksChangeNothing_data() {
    QTest::addColumn<QString>("link");
    QTest::newRow("six parts") << "wxsamblor0001://shareinfo/13/CLOUD13/Porch/admin/pw";
    QTest::newRow("empty cloud id") << "wxsamblor0001://shareinfo/13//Porch/admin/pw/0";
    QTest::newRow("NUL") << "wxsamblor0001://shareinfo/13/CLOUD13/Po%00rch/admin/pw/0";
    QTest::newRow("long password") << "wxsamblor0001://shareinfo/13/CLOUD13/Porch/admin/12345678901234567/0";
  }
  void refusedLinksChangeNothing() {
    QFETCH(QString, link);
    // A refused share link still returns true, because it was recognised as one. False is kept for
    // links of another kind, as in otherLinksGoToTheMessagingKit.
    QVERIFY(app_->openURL(link.toStdString()));  // still answered
    QVERIFY(!TQDeviceManager::sharedInstance().deviceWithId(13));
    QVERIFY(!app_->isTempLivePresented());
    QCOMPARE(work_.resigned, 0);
    // The link (with its password) reaches no file.
    QVERIFY(env->filesContaining("CLOUD13").isEmpty());
  }

  void otherLinksGoToTheMessagingKit() {
    QVERIFY(!app_->openURL("wxsamblor0001://oauth?code=1"));
    QVERIFY(!app_->isTempLivePresented());
  }

  void messagingAppRequests() {
    MessagingAppRequest other;
    // A request of any other kind still makes the work delegate resign, but opens no view.
    app_->onReq(other);
    QCOMPARE(work_.resigned, 1);
    QVERIFY(!app_->isTempLivePresented());

    MessagingAppRequest show;
    show.kind = MessagingAppRequest::Kind::ShowMessage;
    // This text has eight pieces between the bars, with the device id third. The copy further down
    // leaves out the second piece, so it has seven and must be refused.
    show.message.extInfo = "KELDA share info|KELDA20240501083000|14|CLOUD14|Gate|admin|pw|0";
    app_->onReq(show);
    QVERIFY(TQDeviceManager::sharedInstance().deviceWithId(14));
    QVERIFY(app_->isTempLivePresented());
    QCOMPARE(app_->templive()->channel(), 0);

    MessagingAppRequest seven = show;
    seven.message.extInfo = "KELDA share info|14|CLOUD15|Gate|admin|pw|0";
    // The view of the request before is still up, so it has to go first or the check that nothing
    // is presented would fail for the wrong reason.
    app_->dismissTempLive();
    app_->onReq(seven);
    QVERIFY(!app_->isTempLivePresented());
    QVERIFY(!TQDeviceManager::sharedInstance().deviceWithUID(std::string("CLOUD15")));

    app_->onResp(3);
    QVERIFY(UIAlertView::openAlerts().isEmpty());
    app_->onResp(0);
    QCOMPARE(UIAlertView::lastOpenAlert()->messageKey(), QString("SHARE_SUCCESS"));
  }

  // Each send runs on a second thread because it waits for the answer, while QTRY_COMPARE keeps
  // the event loop turning here so that the listener can give it. The value -1 means not yet
  // returned, which keeps a pending send apart from a refused one.
  void aLinkSentWhileRunningReachesTheRunningInstance() {
    SingleInstance running;
    QStringList received;
    QVERIFY(running.listen([&](const QString& link) {
      received << link;
      app_->openURL(link.toStdString());
    }));
    const QString link = "wxsamblor0001://shareinfo/16/CLOUD16/Hall/admin/pw/0";
    std::atomic<int> sent{-1};
    std::thread second([&] { sent = SingleInstance::sendToRunning({link}) ? 1 : 0; });
    QTRY_COMPARE(sent.load(), 1);
    second.join();
    QCOMPARE(received, QStringList{link});
    QVERIFY(app_->isTempLivePresented());
    QCOMPARE(app_->templive()->device()->udid(), std::string("CLOUD16"));

    // An over-long message is dropped, and the channel keeps serving.
    std::atomic<int> refused{-1};
    std::thread flood([&] { refused = SingleInstance::sendToRunning({QString(40000, 'x')}) ? 1 : 0; });
    QTRY_COMPARE(refused.load(), 0);
    flood.join();
    QCOMPARE(received.size(), 1);
    std::atomic<int> again{-1};
    // An empty list of links is accepted too, which shows that the listener still answers after it
    // dropped the 40000-character message.
    std::thread third([&] { again = SingleInstance::sendToRunning({}) ? 1 : 0; });
    QTRY_COMPARE(again.load(), 1);
    third.join();
  }

  // Needs no listener to be alive: the SingleInstance of the test before is a local variable and
  // has gone by now.
  void noRunningInstanceTakesNothing() { QVERIFY(!SingleInstance::sendToRunning({"x"}, 500)); }

  void desktopEntryIsValidAndNamesTheScheme() {
    const QString entry = QString(SAMBLOR_SOURCE_DIR) + "/resources/samblor.desktop";
    QProcess validate;
    validate.start("desktop-file-validate", {entry});
    QVERIFY(validate.waitForFinished(60000));
    QCOMPARE(validate.exitCode(), 0);
    // The validator can print warnings and still exit with 0, so its output has to be empty as
    // well.
    QCOMPARE(validate.readAllStandardOutput().trimmed(), QByteArray());
    QFile f(entry);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    // The scheme comes from the application's settings, so changing it there without changing the
    // desktop entry fails here. This relies on main having loaded the settings.
    const QString scheme = QString::fromStdString(Settings::shared().string("messagingScheme"));
    QVERIFY(!scheme.isEmpty());
    QVERIFY(text.contains(("MimeType=x-scheme-handler/" + scheme + ";").toUtf8()));
    QVERIFY(text.contains("Exec=samblor %u"));
  }

 private:
  UserDefaults& defaults() { return UserDefaults::standardUserDefaults(); }
};

int main(int argc, char** argv) {
  testenv::Environment environment;
  // The environment is created first and so destroyed last, after the application and the test
  // object. The pointer has to be set before qExec, since init uses it.
  env = &environment;
  QApplication application(argc, argv);
  Settings::shared().load("");
  MainQueueBridge bridge;
  IncomingShareTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "test_incoming_share.moc"
