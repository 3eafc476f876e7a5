// Sign-in against the simulated account service (sim/run.py): the lists of a good sign-in, the
// service's refusals, the "flag" 3 retry, a dead server, and where the remembered password lives.
#include <algorithm>
#include <QCheckBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTcpServer>

#include "AppTestEnv.h"
#include "app/AppDelegate.h"
#include "app/LoginViewController.h"
#include "base/datamodel/FriendsManage.h"
#include "device/TQDeviceManager.h"
#include "platform/HttpClient.h"
#include "support/QtSimPeers.h"
#include "ui/kit/Localization.h"
#include "ui/kit/MainQueueBridge.h"
#include "ui/kit/ProgressOverlay.h"
#include "ui/kit/UINavigationController.h"
#include "ui/kit/UIWindow.h"
#include "ui/viewing/ViewController.h"

using namespace samblor;

namespace {

// Runs the whole application in this process against simulated peers: a test starts the peers,
// loads their settings, launches an AppDelegate, fills in the login form and signs in. It then
// compares what the user sees, what the shared device and friend lists hold, and which requests
// the service logged. Those lists are singletons, so init empties them and gives each test its own
// defaults file. This pointer is set in main before any test runs and gives them the temporary
// home and the secret store.
testenv::Environment* env = nullptr;
const char* kAccount = "kq7mrx2wtp";
const char* kPassword = "pass-4821x";

// The simulated peers of one configuration in this folder.
class SimPeers : public test::QtSimPeers {
 public:
  explicit SimPeers(const QString& config) : QtSimPeers("tests/app/" + config, 60) {}
};

// Null while another screen is on top, so retrying on this result is how the tests wait for a
// sign-in to complete.
ViewController* mainScreenOf(AppDelegate& app) {
  return qobject_cast<ViewController*>(app.navigation()->topViewController());
}

// Sets the fields directly and sends nothing; the caller still has to click the button or call
// loginServer.
void typeCredentials(LoginViewController& login, const QString& name, const QString& password, bool remember) {
  login.nameField()->setText(name);
  login.pwdField()->setText(password);
  login.reSwt()->setChecked(remember);
}

}  // namespace

class SignInE2E : public QObject {
  Q_OBJECT

  std::unique_ptr<AppDelegate> launch() {
    // The caller owns the delegate, and destroying it ends that run of the application. The first
    // test uses this to play a restart.
    auto app = std::make_unique<AppDelegate>();
    app->didFinishLaunchingWithOptions();
    return app;
  }

 private slots:
  void init() {
    // The file is named after the running test, for instance
    // defaults-wrongPasswordShowsLoginError.plist. With a shared file, an account remembered by
    // one test would make the next launch sign in by itself.
    UserDefaults::standardUserDefaults().setPath(env->home.filePath(QString("config/defaults-%1.plist")
                                                                        .arg(QTest::currentTestFunction()))
                                                     .toStdString());
    TQDeviceManager::sharedInstance().removeAllDevice();
    FriendsManage::sharedInstance().friends().clear();
  }
  void cleanup() { testenv::closeAllAlerts(); }

  void goodSignInFillsTheListsAndRemembersInTheStore() {
    SimPeers sim("signin_sim.json");
    QVERIFY(sim.ready());
    // Must come before launch, so that the application finds the simulated service's addresses
    // when it starts.
    QVERIFY(Settings::shared().load(sim.settingsFile().toStdString()));
    {
      auto app = launch();
      LoginViewController* login = app->loginView();
      QTRY_VERIFY(app->window()->isVisible());
      QCOMPARE(app->dataSource(), static_cast<AppDataSource*>(login));
      typeCredentials(*login, kAccount, kPassword, true);
      QTest::mouseClick(login->loginBtn(), Qt::LeftButton);
      // The click returns at once: the request runs while the overlay shows.
      auto* overlay = ProgressOverlay::HUDForView(login);
      // Checked before the event loop runs again, since the answer to the request takes the
      // overlay away.
      QVERIFY(overlay);
      QCOMPARE(overlay->text(), L("LOGING"));
      // Retrying runs the event loop, which lets the request finish and the main screen open.
      QTRY_VERIFY(mainScreenOf(*app));
      QVERIFY(!ProgressOverlay::HUDForView(login));
      QVERIFY(UIAlertView::openAlerts().isEmpty());
      QCOMPARE(app->viewController().get(), static_cast<MainScreen*>(mainScreenOf(*app)));
      // The main screen receives the application's life-cycle calls.
      QCOMPARE(app->delegate(), static_cast<AppWorkDelegate*>(mainScreenOf(*app)));

      auto& devices = TQDeviceManager::sharedInstance();
      // The two own devices cover both connection types: the first has type 0 and is checked by
      // its udid, the second has type 1 and is checked by address and port.
      QCOMPARE(devices.priList().size(), size_t(2));
      auto door = devices.priList()[0];
      QCOMPARE(door->deviceId(), 11);
      QCOMPARE(door->udid(), std::string("SIMA001"));
      QCOMPARE(door->name(), std::string("Door"));
      QCOMPARE(door->channelNum(), 4);
      QCOMPARE(door->deviceConType(), 0);
      QCOMPARE(door->friends().value_or(""), std::string("2002"));
      auto yard = devices.priList()[1];
      QCOMPARE(yard->address(), std::string("127.0.0.1"));
      QCOMPARE(yard->mediaPort(), 5050u);
      QCOMPARE(yard->deviceConType(), 1);
      QCOMPARE(devices.pubList().size(), size_t(1));
      QCOMPARE(devices.pubList()[0]->udid(), std::string("SIMA002"));
      QCOMPARE(devices.pubList()[0]->dtype(), 1);
      QCOMPARE(FriendsManage::sharedInstance().count(), 1);
      QCOMPARE(FriendsManage::sharedInstance().friendAtIndex(0)->friID, 2002);
      QCOMPARE(FriendsManage::sharedInstance().friendAtIndex(0)->account, std::string("ann0000001"));
      // One tile per channel in each strip.
      size_t ownChannels = 0, publicChannels = 0;
      // A device with 0 channels still gets one tile, so it counts as 1 here, while the door with
      // its 4 channels counts as 4.
      for (const auto& d : devices.priList()) ownChannels += static_cast<size_t>(std::max(d->channelNum(), 1));
      for (const auto& d : devices.pubList()) publicChannels += static_cast<size_t>(std::max(d->channelNum(), 1));
      QCOMPARE(mainScreenOf(*app)->priBtnArr().size(), ownChannels);
      QCOMPARE(mainScreenOf(*app)->pulBtnArr().size(), publicChannels);

      auto& defaults = UserDefaults::standardUserDefaults();
      // Account id, name and the remember switch belong in the defaults; the password is expected
      // only in the secret store.
      QCOMPARE(defaults.integerForKey("ud"), int64_t(2001));
      QCOMPARE(defaults.stringForKey("ui"), std::string(kAccount));
      QVERIFY(defaults.boolForKey("switch"));
      QCOMPARE(env->store->lookup("account", "remembered").value_or(""), std::string(kPassword));
      // The defaults must be on disk before the search below. Otherwise a password still waiting
      // in memory would go unnoticed and the search would pass for the wrong reason.
      QVERIFY(defaults.synchronize());
      QCOMPARE(env->filesContaining(kPassword), QStringList());
    }

    // The next launch signs in by itself with the remembered account, as soon as the screen shows.
    TQDeviceManager::sharedInstance().removeAllDevice();
    // Nothing is typed or clicked this time. The lists were emptied above, so the two devices
    // found below can only come from this second sign-in.
    auto again = launch();
    QCOMPARE(again->loginView()->nameField()->text(), QString(kAccount));
    QCOMPARE(again->loginView()->pwdField()->text(), QString(kPassword));
    QVERIFY(ProgressOverlay::HUDForView(again->loginView()));
    QTRY_VERIFY(mainScreenOf(*again));
    QCOMPARE(TQDeviceManager::sharedInstance().priList().size(), size_t(2));
    const auto signs = sim.requests("sign.php");
    // The same peers served both launches, so their log holds one accepted request for each.
    QCOMPARE(signs.size(), 2);
    for (const auto& r : signs) {
      QCOMPARE(r.value("re").toInt(), 1);
      QCOMPARE(r.value("fields").toObject().value("ui").toString(), QString(kAccount));
    }
  }

  void wrongPasswordShowsLoginError() {
    SimPeers sim("signin_sim.json");
    QVERIFY(sim.ready());
    QVERIFY(Settings::shared().load(sim.settingsFile().toStdString()));
    auto app = launch();
    LoginViewController* login = app->loginView();
    typeCredentials(*login, kAccount, "not-the-password", false);
    login->loginServer();
    // The alert appears only once the service has answered, hence the retry.
    QTRY_COMPARE(testenv::openAlertTitles(), QStringList{"LOGIN_ERROR"});
    auto* alert = UIAlertView::lastOpenAlert();
    QCOMPARE(alert->message(), QString());
    QCOMPARE(alert->buttonKeys(), QStringList{"OK_BUTTON"});
    QCOMPARE(app->navigation()->topViewController(), static_cast<UIViewController*>(login));
    QVERIFY(!ProgressOverlay::HUDForView(login));
    QCOMPARE(login->flag(), 1);
    // This key is true although the sign-in was refused, and false after the dead server in the
    // last test, so it cannot be read as "signed in".
    QVERIFY(UserDefaults::standardUserDefaults().boolForKey("login"));
    QVERIFY(TQDeviceManager::sharedInstance().priList().empty());
  }

  void code4IsAnsweredWithFlag3() {
    SimPeers sim("signin_sim_retry.json");
    QVERIFY(sim.ready());
    QVERIFY(Settings::shared().load(sim.settingsFile().toStdString()));
    auto app = launch();
    typeCredentials(*app->loginView(), kAccount, kPassword, true);
    app->loginView()->loginServer();
    QTRY_VERIFY(mainScreenOf(*app));
    QVERIFY(UIAlertView::openAlerts().isEmpty());
    const auto signs = sim.requests("sign.php");
    // A single loginServer call leads to two requests: the first carries flag "1" and is answered
    // with 4, the second carries "3" and is accepted. The user sees no alert in between.
    QCOMPARE(signs.size(), 2);
    QCOMPARE(signs[0].value("re").toInt(), 4);
    QCOMPARE(signs[0].value("fields").toObject().value("flag").toString(), QString("1"));
    QCOMPARE(signs[1].value("re").toInt(), 1);
    QCOMPARE(signs[1].value("fields").toObject().value("flag").toString(), QString("3"));
    QCOMPARE(signs[1].value("fields").toObject().value("shareid").toString(), QString(""));
  }

  void deadServerShowsTheConnectionFailure() {
    // A port nothing listens on.
    QTcpServer probe;
    // Listening without a port number makes the system pick a free one. Closing the socket again
    // leaves a port that refuses connections at once, so the test does not sit through a timeout.
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    probe.close();
    // Only the service address is replaced, as no peers are started and there is no settings file
    // to load.
    Settings::shared().set("accountServiceBase", QString("http://127.0.0.1:%1/account").arg(port).toStdString());
    auto app = launch();
    typeCredentials(*app->loginView(), kAccount, kPassword, true);
    app->loginView()->loginServer();
    QTRY_COMPARE(UIAlertView::openAlerts().size(), 1);
    auto* alert = UIAlertView::lastOpenAlert();
    QCOMPARE(alert->titleKey(), QString());
    // The expected text is built from the same error code through the same function, so the check
    // does not depend on the language in use.
    QCOMPARE(alert->message(), localizedDescription(Error("NSURLErrorDomain", HttpClient::kCannotConnect)));
    QVERIFY(!ProgressOverlay::HUDForView(app->loginView()));
    QVERIFY(!UserDefaults::standardUserDefaults().boolForKey("login"));
    QCOMPARE(app->navigation()->topViewController(), static_cast<UIViewController*>(app->loginView()));
  }
};

int main(int argc, char** argv) {
  testenv::Environment environment;
  // Has to be set before qExec, because init already reads it for the first test.
  env = &environment;
  // The main screen holds a GL picture view: the test environment's Xvfb unless a platform is set.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "xcb");
  // QApplication reads the platform variable while it is constructed, so the default above has to
  // be in place by now.
  QApplication application(argc, argv);
  MainQueueBridge bridge;
  SignInE2E test;
  return QTest::qExec(&test, argc, argv);
}

#include "test_signin_e2e.moc"
