// Pushes through the simulated gateway: the registration requests in order at a first start, a
// start with the same version and one with a new version (the record of "c" deciphered with
// pycryptodome); pushes the account service sends arrive with their alerts and actions; friend
// requests answered both ways reach the service; and a push for an application that is not running
// arrives through the launch argument and is stored (read back with plistlib).
#include <QDirIterator>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "AppTestEnv.h"
#include "app/AppDelegate.h"
#include "app/LoginRules.h"
#include "app/LoopbackPushGateway.h"
#include "base/datamodel/PushList.h"
#include "base/utilities/AccountRequest.h"
#include "platform/HttpClient.h"
#include "support/SimProcess.h"
#include "ui/kit/MainQueueBridge.h"

using namespace samblor;

namespace {
testenv::Environment* env = nullptr;
// The upper limit of a single wait. The QTRY macros return as soon as their condition holds, so a
// large value only slows down failures.
constexpr int kWaitMs = 20000;

// The ud numbers must match the friend request remarks further down: 2003 is annaccount and 2002
// is bobaccount.
const char* kConfig = R"({
  "web": {"log_secrets": true},
  "accounts": [
    {"name": "kq7mrx2wtp", "password": "pw-1", "ud": 2001, "friends": ["bobaccount"]},
    {"name": "bobaccount", "password": "pw-2", "ud": 2002},
    {"name": "annaccount", "password": "pw-3", "ud": 2003}
  ]
})";

// The workWithPush entry carries the remark, so one list comparison checks both the order of the
// calls and which message was passed on.
struct Recorder : AppWorkDelegate, AppDataSource {
  QStringList calls;
  void applicationLoadView() override { calls << "loadView"; }
  void applicationWillResignActive() override { calls << "resign"; }
  void applicationRecievePushResult(int r, int f) override { calls << QString("pushResult %1 %2").arg(r).arg(f); }
  void appPopRootView() override { calls << "popRoot"; }
  void workWithPush(const PushMessage& m) override { calls << "workWithPush " + QString::fromStdString(m.remark); }
};
}  // namespace

// The tests depend on their order. They share one simulator, one request log and one defaults
// file, so the totals given to start() keep growing from test to test.
class PushE2E : public QObject {
  Q_OBJECT

  std::unique_ptr<test::SimProcess> sim_;
  Recorder rec_;

  // Must name the same file as the --request-log argument in initTestCase().
  std::string log() const { return sim_->dir() + "/requests.jsonl"; }

  // The scripts of the push-time requests in the order the services saw them.
  QStringList registrationScripts() const {
    QStringList out;
    for (const auto& e : test::SimProcess::readJsonLines(log())) {
      // The default covers log lines without a script, which are then skipped instead of raising
      // an exception.
      const std::string script = e.value("script", "");
      if (script == "pa.php" || script == "pi.php" || script == "cancel.php") out << QString::fromStdString(script);
    }
    return out;
  }
  // Searches the log from its beginning, not from the last call. A non-empty result proves a new
  // request only if the script has not been used before.
  QStringList scriptsNamed(const std::string& name) const {
    QStringList out;
    for (const auto& e : test::SimProcess::readJsonLines(log()))
      if (e.value("script", "") == name) out << QString::fromStdString(e.dump());
    return out;
  }

  // A delegate registered with a gateway of its own; returns once the chain's last request is in.
  std::unique_ptr<AppDelegate> start(const std::string& version, int expectedTotal) {
    // The expected total counts all registration requests since the simulator started, not those
    // of this start alone.
    auto app = std::make_unique<AppDelegate>();
    app->setShortVersion(version);
    app->setDelegate(&rec_);
    app->setDataSource(&rec_);
    // The gateway has to be in place before the registration below, which goes through the shared
    // one.
    PushGateway::setShared(std::make_shared<LoopbackPushGateway>(
        "127.0.0.1", static_cast<quint16>(Settings::shared().integer("pushGatewayPort"))));
    app->registerForRemoteNotificationTypes(AppDelegate::kRemoteNotificationTypes);
    // The QTRY macro leaves its function with a plain return, which does not compile in one that
    // returns a pointer, hence the lambda. After a timeout the failure is recorded and start()
    // still returns the delegate.
    [&] { QTRY_VERIFY_WITH_TIMEOUT(registrationScripts().size() >= expectedTotal, kWaitMs); }();
    return app;
  }

  void post(const std::string& account, const std::string& alert, const std::string& remark) {
    HttpRequest r;
    r.method = "POST";
    r.url = Settings::shared().string("pushServiceBase") + "/send";
    r.body = nlohmann::json{{"account", account}, {"alert", alert}, {"remark", remark}}.dump();
    r.headers["Content-Type"] = "application/json";
    bool done = false;
    std::string body;
    // The reply is handled on the main queue, so it can only come in while the wait below runs the
    // event loop. The lambda writes to locals of this method.
    HttpClient::shared().send(r, mainQueue(), [&](const HttpResponse& resp) {
      body = resp.body;
      done = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(done, kWaitMs);
    // Accepts the JSON with or without a space after the colon. Checking delivery here separates a
    // push that was never delivered from an alert that failed to appear.
    QVERIFY2(body.find("\"delivered\": 1") != std::string::npos || body.find("\"delivered\":1") != std::string::npos,
             body.c_str());
  }

 private slots:
  void initTestCase() {
    Settings::shared().load("");
    sim_ = test::SimProcess::peers(kConfig, 300, {"--request-log", "{dir}/requests.jsonl"});
    QVERIFY2(sim_->ready(), "the simulated peers did not start");
    QVERIFY(Settings::shared().integer("pushGatewayPort") > 0);
    // Set once for all tests, unlike a file per test: what one start saves, such as the token and
    // the version, must be there for the next.
    UserDefaults::standardUserDefaults().setPath(env->home.filePath("config/defaults.plist").toStdString());
  }
  // The shared gateway is dropped before the simulator it talks to is stopped.
  void cleanupTestCase() {
    testenv::closeAllAlerts();
    PushGateway::setShared(nullptr);
    sim_.reset();
  }

  // A first start sends three requests. The same version leaves out pa.php and sends two, making
  // 5, and a new version sends all three again, making 8.
  void registrationOrderAtFirstStartSameAndNewVersion() {
    auto app = start("1.0", 3);
    QCOMPARE(registrationScripts(), (QStringList{"pa.php", "cancel.php", "pi.php"}));
    QCOMPARE(app->token().size(), size_t(71));
    QCOMPARE(UserDefaults::standardUserDefaults().stringForKey("token"), app->token());
    const std::string firstToken = app->token();
    // The old delegate must be gone before the next is built. Assigning the result of start()
    // directly would keep both alive during the registration.
    app.reset();
    app = start("1.0", 5);
    // Skips the three requests of the first start, so only those of the second are compared.
    QCOMPARE(registrationScripts().mid(3), (QStringList{"cancel.php", "pi.php"}));
    app.reset();
    app = start("1.1", 8);
    QCOMPARE(registrationScripts().mid(5), (QStringList{"pa.php", "cancel.php", "pi.php"}));

    // "c" of the last register request, deciphered by pycryptodome, is the register record.
    QProcess python;
    // Takes the last pi.php line and undoes the layers from the outside in: percent escapes, then
    // base64, then the ARC4 cipher with pushKey. validate=True makes a stray character an error
    // instead of dropping it.
    python.start("python3", {"-c",
                             "import sys,json,base64,urllib.parse\n"
                             "sys.path.append('/usr/lib/python3/dist-packages')\n"
                             "try:\n from Crypto.Cipher import ARC4\n"
                             "except ImportError:\n from Cryptodome.Cipher import ARC4\n"
                             "ev=[json.loads(l) for l in open(sys.argv[1]) if '\"pi.php\"' in l][-1]\n"
                             "raw=base64.b64decode(urllib.parse.unquote(ev['c']), validate=True)\n"
                             "print(ARC4.new(sys.argv[2].encode()).decrypt(raw).decode())",
                             QString::fromStdString(log()), QString::fromStdString(Settings::shared().string("pushKey"))});
    QVERIFY(python.waitForFinished(60000));
    QCOMPARE(python.exitCode(), 0);
    QCOMPARE(python.readAllStandardOutput().trimmed().toStdString(),
             app->token() + "|1|" + AppDelegate::getLanguageNumber() + "|Tesma.pem");
    app.reset();
  }

  void pushesFromTheServicesArriveWithTheirAlerts() {
    // The test before it ended with version 1.1 and 8 requests. The same version adds two, hence
    // 10; run on its own, this test would not reach that total.
    auto app = start("1.1", 10);
    // Signed in with this token, the account gets its pushes.
    bool signedIn = false;
    // Signing in with the delegate's token is what ties the account to this receiver, so it has to
    // succeed before the first post().
    AccountRequest::post("sign.php", LoginRules::signInFields("kq7mrx2wtp", "pw-1", app->token(), "2", false, 1),
                         [&](const AccountReply& r) { signedIn = !r.error && r.re == 1; });
    QTRY_VERIFY_WITH_TIMEOUT(signedIn, kWaitMs);
    // Pushes that arrive while signed out are stored without an alert, so the flag must be set
    // before any is sent.
    UserDefaults::standardUserDefaults().setBool("login", true);
    UserDefaults::standardUserDefaults().setString("ui", "kq7mrx2wtp");

    // A friend request refused, another accepted.
    struct Answer {
      const char* remark;
      int button;
      const char* script;
    } answers[] = {{"mtype=fapush;ud=2003;ui=annaccount", 0, "frirefuse.php"},
                   {"mtype=fapush;ud=2002;ui=bobaccount", 1, "friadd.php"}};
    for (const auto& a : answers) {
      rec_.calls.clear();
      post("kq7mrx2wtp", "friend request", a.remark);
      // The condition is polled before the alert exists, so the pointer is tested before its tag
      // is read.
      QTRY_VERIFY_WITH_TIMEOUT(UIAlertView::lastOpenAlert() && UIAlertView::lastOpenAlert()->tag() == 1000, kWaitMs);
      UIAlertView::lastOpenAlert()->pressButton(a.button);
      // Each answer uses a script of its own, so the mere presence of a log entry proves that this
      // button sent it. The next wait lets the reply come back before the alerts are closed.
      QTRY_VERIFY_WITH_TIMEOUT(!scriptsNamed(a.script).isEmpty(), kWaitMs);
      QTRY_VERIFY_WITH_TIMEOUT(app->friendAnswersInFlight() == 0, kWaitMs);
      testenv::closeAllAlerts();
    }

    // A share: the lists are refreshed at arrival, WATCH opens the device.
    rec_.calls.clear();
    post("kq7mrx2wtp", "bob shared Porch", "mtype=share;id=12");
    QTRY_VERIFY_WITH_TIMEOUT(UIAlertView::lastOpenAlert() && UIAlertView::lastOpenAlert()->tag() == 1003, kWaitMs);
    QCOMPARE(rec_.calls, QStringList{"pushResult 1 2"});
    UIAlertView::lastOpenAlert()->pressButton(1);
    // The list was not cleared after the arrival, so its first entry is still the refresh and the
    // two after it come from WATCH.
    QCOMPARE(rec_.calls, (QStringList{"pushResult 1 2", "workWithPush mtype=share;id=12", "loadView"}));
    testenv::closeAllAlerts();

    // A sign-in notice returns to the sign-in screen.
    rec_.calls.clear();
    post("kq7mrx2wtp", "signed in elsewhere", "mtype=sign");
    QTRY_VERIFY_WITH_TIMEOUT(UIAlertView::lastOpenAlert() && UIAlertView::lastOpenAlert()->tag() == 1002, kWaitMs);
    QCOMPARE(rec_.calls, (QStringList{"loadView", "resign", "popRoot"}));
    testenv::closeAllAlerts();
    // Four pushes were sent: two friend requests, a share and a sign-in notice. The list is not
    // emptied beforehand, so more than four is allowed.
    QVERIFY(PushList::sharedInstance().count() >= 4);
    app.reset();
  }

  void aPushWhileNotRunningArrivesThroughTheLaunchArgument() {
    // The started application gets a home of its own, so a stored message found there can only
    // come from this run. The settings file is the simulator's, which points it at the same
    // services.
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QString settings = QString::fromStdString(sim_->dir() + "/settings.json");
    QProcess samblor;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert("SAMBLOR_HOME", home.path() + "/data");
    e.insert("XDG_CONFIG_HOME", home.path() + "/config");
    e.insert("XDG_DATA_HOME", home.path() + "/share");
    e.insert("QT_QPA_PLATFORM", "offscreen");
    e.insert("SAMBLOR_AUDIO_OUT", home.path() + "/audio.raw");
    samblor.setProcessEnvironment(e);
    samblor.setProcessChannelMode(QProcess::MergedChannels);
    const QString payload = R"({"aps":{"alert":"launched by a push","remark":"mtype=friadd;launch-marker"}})";
    // The application ends by itself after 12 seconds. The 90 second wait below leaves room for a
    // slow start and shutdown.
    samblor.start(SAMBLOR_APP_BINARY,
                  {"--settings", settings, "--quit-after", "12000", "--push", payload});
    QVERIFY(samblor.waitForStarted(30000));
    QVERIFY(samblor.waitForFinished(90000));
    QCOMPARE(samblor.exitStatus(), QProcess::NormalExit);
    // The stored message, read by plistlib.
    QString found;
    QStringList files;
    // Every file under the new home is searched, hidden ones included, so the test does not depend
    // on where the message is stored. The marker in the remark identifies the right file.
    QDirIterator it(home.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QString path = it.next();
      files << path;
      QFile f(path);
      if (f.open(QIODevice::ReadOnly) && f.readAll().contains("launch-marker")) found = path;
    }
    // On failure the message lists the files that were found, which shows whether anything was
    // written at all.
    QVERIFY2(!found.isEmpty(), qPrintable(files.join(", ")));
    QProcess python;
    python.start("python3", {"-c",
                             "import plistlib,sys\n"
                             "v=plistlib.load(open(sys.argv[1],'rb'))\n"
                             "print(repr(v))",
                             found});
    QVERIFY(python.waitForFinished(60000));
    QCOMPARE(python.exitCode(), 0);
    const QString out = QString::fromUtf8(python.readAllStandardOutput());
    QVERIFY2(out.contains("mtype=friadd;launch-marker") && out.contains("launched by a push"), qPrintable(out));
  }

  // A second start hands its push and link to the running instance and ends.
  void aSecondStartReachesTheRunningInstance() {
    QTemporaryDir home;
    QVERIFY(home.isValid());
    // Both processes get this same environment. With different homes the second would not belong
    // to the first one's instance.
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert("SAMBLOR_HOME", home.path() + "/data");
    e.insert("XDG_CONFIG_HOME", home.path() + "/config");
    e.insert("XDG_DATA_HOME", home.path() + "/share");
    e.insert("QT_QPA_PLATFORM", "offscreen");
    e.insert("SAMBLOR_AUDIO_OUT", home.path() + "/audio.raw");
    const QString settings = QString::fromStdString(sim_->dir() + "/settings.json");
    QProcess first;
    first.setProcessEnvironment(e);
    first.setProcessChannelMode(QProcess::MergedChannels);
    // The limit is only a backstop that ends the process if the test stops early. Normally it is
    // terminated at the end.
    first.start(SAMBLOR_APP_BINARY, {"--settings", settings, "--quit-after", "60000"});
    QVERIFY(first.waitForStarted(30000));
    // Serving once its event loop runs: the activation check is decided there.
    QByteArray out;
    // readAll() removes what it returns, so the output is collected in one buffer. Otherwise a
    // marker split over two reads would be missed, and so would text needed by a later check.
    QTRY_VERIFY_WITH_TIMEOUT((out += first.readAll()).contains("网络:"), kWaitMs);

    QProcess second;
    second.setProcessEnvironment(e);
    second.setProcessChannelMode(QProcess::MergedChannels);
    const QString payload = R"({"aps":{"alert":"handed over","remark":"mtype=friadd;second-marker"}})";
    // Has no --quit-after, so it must end on its own once the push and the link are handed over.
    // An exit code of 0 with the first process still running shows which of the two gave way.
    second.start(SAMBLOR_APP_BINARY, {"--settings", settings, "--push", payload,
                                      QString::fromStdString(Settings::shared().string("messagingScheme")) +
                                          "://shareinfo/5/SECONDCAM/Hall/admin/pw/0"});
    QVERIFY(second.waitForFinished(60000));
    QCOMPARE(second.exitCode(), 0);
    QCOMPARE(first.state(), QProcess::Running);
    // The running instance stored the push.
    QStringList files;
    // Polled until the marker turns up, because the first process stores the push in its own time.
    // The file list is rebuilt on each pass, so a failure shows the latest state.
    auto stored = [&] {
      files.clear();
      QDirIterator it(home.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
      while (it.hasNext()) {
        QFile f(it.next());
        files << f.fileName();
        if (f.open(QIODevice::ReadOnly) && f.readAll().contains("second-marker")) return true;
      }
      return false;
    };
    QTRY_VERIFY2_WITH_TIMEOUT(stored(), qPrintable(files.join(",") + QString::fromUtf8((out += first.readAll()).right(1500))), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT((out += first.readAll()).contains("a later start handed over a link"), kWaitMs);
    first.terminate();
    // A process that ignores the request to end is killed, so it does not outlive the test.
    if (!first.waitForFinished(30000)) first.kill();
  }
};

int main(int argc, char** argv) {
  // Created first and destroyed last, so the home directory behind env, which holds the defaults
  // file, outlives the test object.
  testenv::Environment environment;
  env = &environment;
  QApplication application(argc, argv);
  MainQueueBridge bridge;
  PushE2E test;
  return QTest::qExec(&test, argc, argv);
}

#include "test_push_e2e.moc"
