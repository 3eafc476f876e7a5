// The application delegate: the launch sequence's effects, the activation check, life-cycle
// forwarding, the reachability handler and the audio interruptions.
#include <QLabel>

#include "AppTestEnv.h"
#include "app/AppDelegate.h"
#include "app/AppShell.h"
#include "app/AudioSession.h"
#include "app/LoginViewController.h"
#include "base/utilities/NETStatusObj.h"
#include "base/utilities/TQApplicationPreference.h"
#include "base/utilities/WiFi.h"
#include "platform/PropertyList.h"
#include "ui/kit/MainQueueBridge.h"
#include "ui/kit/UINavigationController.h"
#include "ui/kit/UIWindow.h"

using namespace samblor;

namespace {
// Points at main's Environment, which outlives every test, so the slots can change the fake Wi-Fi
// and the probe.
testenv::Environment* env = nullptr;

// Keeps the forwarded calls in order, so a test can compare the whole sequence and notice an extra
// or missing one.
struct RecordingScreen : AppWorkDelegate {
  QStringList calls;
  void applicationWillResignActive() override { calls << "resign"; }
  void applicationLoadView() override { calls << "load"; }
  void applicationEnterForeground() override { calls << "foreground"; }
};
}  // namespace

// Each test that needs a delegate builds its own on the stack, but defaults, flags and the fakes
// are shared by the process, so init puts them back first.
class AppDelegateTest : public QObject {
  Q_OBJECT

  UserDefaults& defaults() { return UserDefaults::standardUserDefaults(); }

 private slots:
  void init() {
    // One plist per test function keeps a stored token or login flag from reaching another test;
    // the rows of a data-driven test share a file.
    defaults().setPath(env->home.filePath(QString("config/%1.plist").arg(QTest::currentTestFunction())).toStdString());
    // The network list has one fixed path for all tests, so it is deleted here; otherwise the
    // entry counts and the wifi0 and wifi1 names would depend on test order.
    QFile::remove(QString::fromStdString(WiFi::defaultPath()));
    env->wifi->clear();
    env->probe->status = ReachabilityStatus::ViaWiFi;
    NETStatusObj::sharedInstance().reset();
  }
  // Alerts outlive the delegate that raised them, and the activation test counts open ones, so
  // leftovers would spoil the next row.
  void cleanup() { testenv::closeAllAlerts(); }

  void launchWithoutStoredTokenUsesThePlaceholder() {
    // Starts from false so that the true read after the launch can only come from the launch
    // itself.
    defaults().setBool("login", false);
    AppDelegate app;
    QCOMPARE(AppDelegate::shared(), &app);
    QVERIFY(app.didFinishLaunchingWithOptions());
    QCOMPARE(app.token(), Settings::shared().string("placeholderToken"));
    // Without this, an empty setting would let the comparison above pass with no token at all.
    QVERIFY(!app.token().empty());
    // Every launch allows one automatic sign-in.
    QVERIFY(defaults().boolForKey("login"));
    // Wi-Fi is assumed until the monitor reports.
    QVERIFY(NETStatusObj::sharedInstance().isWIFI());
    QVERIFY(app.hostReach());
    QVERIFY(app.idleTimerDisabled());
    QCOMPARE(app.applicationIconBadgeNumber(), 0);
    QCOMPARE(AudioSession::shared().category(), AudioSession::kPlayAndRecord);

    // The window, the navigation rooted at the sign-in screen, its bar hidden by the screen.
    QVERIFY(app.window()->isVisible());
    QCOMPARE(app.window()->windowTitle(), QString("SAMBLOR"));
    QCOMPARE(app.window()->size(), QSize(320, 568));
    // QCOMPARE needs both sides to have the same type, hence the casts to the base classes here
    // and below.
    QCOMPARE(app.window()->rootViewController(), static_cast<QWidget*>(app.navigation()));
    QCOMPARE(app.navigation()->rootViewController(), static_cast<UIViewController*>(app.loginView()));
    QVERIFY(app.navigation()->isNavigationBarHidden());
    QCOMPARE(app.dataSource(), static_cast<AppDataSource*>(app.loginView()));
    // No network joined: nothing recorded.
    QVERIFY(!QFile::exists(QString::fromStdString(WiFi::defaultPath())));
  }

  void launchUsesTheStoredTokenAndRecordsTheNetwork() {
    defaults().setString("token", "aaaaaaaa bbbbbbbb cccccccc dddddddd eeeeeeee ffffffff 00000000 11111111");
    // The first interface has an empty network name, so the launch has to pass over it and take
    // HomeNet from wlan1; the single stored entry below confirms that.
    env->wifi->setNetwork("wlan0", "");
    env->wifi->setNetwork("wlan1", "HomeNet", "00:11:22:33:44:55");
    AppDelegate app;
    app.didFinishLaunchingWithOptions();
    QCOMPARE(app.token(), std::string("aaaaaaaa bbbbbbbb cccccccc dddddddd eeeeeeee ffffffff 00000000 11111111"));
    QCOMPARE(app.fetchSSIDInfo()["SSID"].stringValue(), std::string("HomeNet"));
    auto stored = WiFi().readWifi();
    QVERIFY(stored);
    QCOMPARE(stored->size(), size_t(1));
    QCOMPARE(stored->at(0).name(), std::string("wifi0"));
    QCOMPARE(stored->at(0).ssid(), std::string("HomeNet"));

    // Back in the foreground on another network: recorded, then the screen is told.
    RecordingScreen screen;
    app.setDelegate(&screen);
    env->wifi->clear();
    env->wifi->setNetwork("wlan0", "CafeNet");
    app.applicationWillEnterForeground();
    stored = WiFi().readWifi();
    // The new network is appended and HomeNet stays, so the second entry is named wifi1.
    QCOMPARE(stored->size(), size_t(2));
    QCOMPARE(stored->at(1).name(), std::string("wifi1"));
    QCOMPARE(screen.calls, QStringList{"foreground"});
    // The screen is declared after the delegate and so destroyed before it; clearing the pointer
    // keeps the delegate from holding a dead screen.
    app.setDelegate(nullptr);
  }

  void backgroundThenForegroundForwarding() {
    AppDelegate app;
    RecordingScreen first, last;
    app.setDelegate(&first);
    app.setDelegate(&last);  // the last to register wins
    app.applicationWillResignActive();
    app.applicationDidEnterBackground();
    app.applicationWillEnterForeground();
    app.applicationWillTerminate();
    // Four life-cycle calls give three entries: entering the background forwards a second resign,
    // and termination forwards nothing.
    QCOMPARE(last.calls, (QStringList{"resign", "resign", "foreground"}));
    QVERIFY(first.calls.isEmpty());
    app.setDelegate(nullptr);
    app.applicationWillResignActive();  // nobody registered: nothing happens
  }

  void activationWarnsOnlyWithoutNetwork_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("warned");
    QTest::newRow("flight mode") << int(ReachabilityStatus::NotReachable) << true;
    QTest::newRow("wifi") << int(ReachabilityStatus::ViaWiFi) << false;
    QTest::newRow("cellular only") << int(ReachabilityStatus::ViaWWAN) << false;
  }
  void activationWarnsOnlyWithoutNetwork() {
    QFETCH(int, status);
    QFETCH(bool, warned);
    AppDelegate app;
    env->probe->status = static_cast<ReachabilityStatus>(status);
    // Set to true beforehand so the last check can show that even the flight mode row leaves the
    // flag as it was.
    NETStatusObj::sharedInstance().setIsHaveNet(true);
    for (int round = 1; round <= 2; ++round) {
      app.applicationDidBecomeActive();
      // The check's answer arrives later through the event loop, so the test waits for the handled
      // count before it looks at the alerts.
      QTRY_COMPARE(app.activationChecksHandled(), round);
      // Alerts add up instead of replacing each other: without a network, round 1 leaves one open
      // and round 2 leaves two.
      QCOMPARE(UIAlertView::openAlerts().size(), warned ? round : 0);
    }
    if (warned) {
      auto* alert = UIAlertView::lastOpenAlert();
      QCOMPARE(alert->titleKey(), QString("WARM_TITLE"));
      QCOMPARE(alert->messageKey(), QString("NO_Net_Warning"));
      QCOMPARE(alert->buttonKeys(), QStringList{"OK_BUTTON"});
    }
    // The check leaves the network flags alone.
    QVERIFY(NETStatusObj::sharedInstance().isHaveNet());
  }

  // In these rows local Wi-Fi sets isWIFI only when the host is unreachable: ViaWiFi with local
  // Wi-Fi up gives false, NotReachable with it up gives true.
  void reachabilityChangesReplaceTheFlags() {
    struct Case {
      ReachabilityStatus status;
      bool localWiFi;
      bool haveNet, is3G, isWIFI;
    } cases[] = {
        {ReachabilityStatus::ViaWiFi, true, true, false, false},
        {ReachabilityStatus::ViaWWAN, false, true, true, false},
        {ReachabilityStatus::NotReachable, true, false, false, true},
        {ReachabilityStatus::NotReachable, false, false, false, false},
    };
    AppDelegate app;
    // Cleared after the delegate is built, so only probes made while handling the changes count
    // towards the zero expected below.
    env->probe->mainThreadProbes = 0;
    int handled = 0;
    for (const auto& c : cases) {
      env->probe->status = c.status;
      env->probe->localWiFi = c.localWiFi;
      // Set again for each row because a change that finds a network empties it; only the
      // unreachable rows keep the address.
      TQApplicationPreference::sharedInstance().setIpstr(std::string("203.0.113.9"));
      app.reachabilityChanged(c.status);
      ++handled;
      QTRY_COMPARE_WITH_TIMEOUT(app.reachabilityChangesHandled(), handled, 20000);
      auto& flags = NETStatusObj::sharedInstance();
      QCOMPARE(flags.isHaveNet(), c.haveNet);
      QCOMPARE(flags.is3G(), c.is3G);
      QCOMPARE(flags.isWIFI(), c.isWIFI);
      // The "?" stands in for an absent value, so a cleared but present string is told apart from
      // none.
      QCOMPARE(TQApplicationPreference::sharedInstance().ipstr().value_or("?"),
               std::string(c.haveNet ? "" : "203.0.113.9"));
    }
    QCOMPARE(env->probe->mainThreadProbes.load(), 0);

    // Two changes in a row: the later one decides, whichever answer comes back first.
    env->probe->status = ReachabilityStatus::NotReachable;
    env->probe->localWiFi = true;
    app.reachabilityChanged(ReachabilityStatus::ViaWWAN);
    app.reachabilityChanged(ReachabilityStatus::NotReachable);
    // Both changes have to be handled before the flags are read, or a late answer to the first
    // could still alter them after the check.
    handled += 2;
    QTRY_COMPARE_WITH_TIMEOUT(app.reachabilityChangesHandled(), handled, 20000);
    QVERIFY(!NETStatusObj::sharedInstance().isHaveNet());
    QVERIFY(NETStatusObj::sharedInstance().isWIFI());
  }

  void preferredLanguageFromTheDefaults() {
    struct Case {
      const char* language;
      const char* number;
    } cases[] = {{"zh-Hans", "1"}, {"zh-TW", "3"}, {"fr", "2"}};
    for (const auto& c : cases) {
      PropertyList languages = PropertyList::array();
      languages.append(PropertyList(std::string(c.language)));
      // The same second entry in every list shows that the first one decides: fr followed by
      // zh-Hans still gives 2.
      languages.append(PropertyList(std::string("zh-Hans")));
      defaults().setObject("AppleLanguages", languages);
      QCOMPARE(AppDelegate::getLanguageNumber(), std::string(c.number));
    }
  }

  void audioInterruptions() {
    AppDelegate app;
    app.didFinishLaunchingWithOptions();
    AudioSession::shared().interrupt(1);
    QVERIFY(!AudioSession::shared().isActive());
    // Code 7 comes while the session is inactive and must leave it so; only code 0 brings it back.
    AudioSession::shared().interrupt(7);
    QVERIFY(!AudioSession::shared().isActive());
    AudioSession::shared().interrupt(0);
    QVERIFY(AudioSession::shared().isActive());
  }

  void windowShellWithoutLaunch() {
    // The shell builds its window and navigation with no AppDelegate alive, so neither may depend
    // on the shared delegate.
    auto window = makeMainWindow();
    QCOMPARE(window->windowTitle(), QString("SAMBLOR"));
    QVERIFY(qobject_cast<UINavigationController*>(window->rootViewController()));
    QVERIFY(window->findChild<QLabel*>("titleLabel"));
  }
};

int main(int argc, char** argv) {
  // Declaration order matters: the environment sets the data root before QApplication starts, and
  // being first it is destroyed last. The bridge follows the application because it feeds main
  // queue work into Qt's event loop, which the waiting checks rely on.
  testenv::Environment environment;
  env = &environment;
  QApplication application(argc, argv);
  MainQueueBridge bridge;
  AppDelegateTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "test_app_delegate.moc"
