/*
 * Builds the application around the Qt event loop and takes it down again. The command line and
 * settings are read first, then the messages are offered to a running instance, and only if none
 * takes them are the bridge, the hooks and the delegate made and the launch run. Links, pushes,
 * state changes and the quit then reach the delegate through lambdas that hold its raw pointer, so
 * what can call it is dropped before it once the loop ends.
 */
#include "app/AppShell.h"

#include <QCommandLineParser>
#include <cstdlib>
#include <QFile>
#include <QLabel>
#include <QSocketNotifier>
#include <QTimer>
#include <QWindow>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include "app/AppDelegate.h"
#include "app/AppLifecycle.h"
#include "app/AutomationChannel.h"
#include "app/DesktopNotifications.h"
#include "app/LoopbackPushGateway.h"
#include "app/PushPayload.h"
#include "app/SingleInstance.h"
#include "base/utilities/TQUtility.h"
#include "device/controller/DataController.h"
#include "net/cloud/QelClient.h"
#include "platform/Log.h"
#include "platform/Settings.h"
#include "ui/kit/BundleImage.h"
#include "ui/kit/Localization.h"
#include "ui/kit/MainQueueBridge.h"
#include "ui/kit/QtAudioBackend.h"
#include "ui/kit/ScreenInfo.h"
#include "ui/kit/UIAlertView.h"
#include "ui/kit/UINavigationController.h"
#include "ui/kit/UIWindow.h"

namespace samblor {

std::unique_ptr<UIWindow> makeMainWindow() {
  auto window = std::make_unique<UIWindow>(ScreenInfo::mainScreenBounds());
  window->setWindowTitle("SAMBLOR");
  window->setRootViewController(new UINavigationController());
  return window;
}

void applyNavigationBarLook(UINavigationController& navigation, bool withTitleAttributes) {
  UINavigationBar* bar = navigation.navigationBar();
  bar->setTranslucent(false);
  if (withTitleAttributes) {
    QFont font = bar->titleLabel()->font();
    font.setBold(true);
    font.setPixelSize(17);
    bar->setTitleTextAttributes(Qt::black, font);
  }
  // Every bar draws the title background over its bounds; the bar image stands in when it is absent.
  for (const char* name : {"titleBackGround.png", "Navigation_Bar.png"}) {
    if (BundleImage::exists(name)) {
      bar->setBackgroundImage(BundleImage::image(name, QSize(640, 88)));
      break;
    }
  }
  bar->setTintColor(Qt::black);
}

namespace {

// Read end first, write end second, both -1 until the pipe exists. It is a global because a signal
// handler is given no pointer to its own data.
int signalPipe[2] = {-1, -1};

// Runs between any two instructions of the program, so it does nothing but write(), which is
// allowed in a signal handler; logging and quitting wait for the event loop. errno is put back
// because the interrupted code may be about to read it.
void onTerminationSignal(int signal) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(signal);
  [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

void quitOnTerminationSignals(QCoreApplication& app) {
  // A second call finds the pipe already made and leaves the handlers and the notifier as they
  // are.
  if (signalPipe[0] >= 0) return;
  // Non-blocking matters at both ends: the handler cannot hang on a full pipe, and the loop that
  // empties the pipe stops when nothing is left instead of waiting. Close-on-exec keeps the pipe
  // out of programs the app starts.
  if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    SLOG_ERROR("no pipe for the termination signals: they end the app without finishing its work");
    return;
  }
  auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
  QObject::connect(notifier, &QSocketNotifier::activated, &app, [] {
    unsigned char byte = 0;
    // Empties the pipe so that the notifier does not fire again for old bytes. The byte keeps the
    // last value read: SIGINT (2) followed by SIGTERM (15) is logged as 15.
    while (::read(signalPipe[0], &byte, 1) == 1) {}
    SLOG_INFO("signal %d: quitting", static_cast<int>(byte));
    // A second signal while the app finishes its work ends it at once.
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGINT, SIG_DFL);
    QCoreApplication::quit();
  });
  // The handlers go in last, when the pipe and its notifier are ready to take the first signal.
  struct sigaction action {};
  action.sa_handler = &onTerminationSignal;
  sigemptyset(&action.sa_mask);
  // Lets many interrupted system calls resume instead of failing with EINTR in code that does not
  // expect it.
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
}

// Returns the event loop's exit code, or 0 straight away when a running instance has taken the
// messages.
int runApplication(QApplication& app) {
  QApplication::setApplicationName("samblor");
  QApplication::setApplicationVersion(SAMBLOR_VERSION);
  QCommandLineParser parser;
  parser.addHelpOption();
  QCommandLineOption settingsOption("settings", "Settings file overriding the defaults.", "file");
  QCommandLineOption quitAfter("quit-after", "Quit after this many milliseconds (tests).", "ms");
  parser.addOption(settingsOption);
  parser.addOption(quitAfter);
  QCommandLineOption pushOption("push", "Launched by this push (its JSON dictionary).", "json");
  parser.addOption(pushOption);
  parser.addPositionalArgument("link", "A share link to open (the desktop's URL handler passes it).", "[link]");
  parser.process(app);
  if (!Settings::shared().load(parser.value(settingsOption).toStdString()))
    SLOG_WARN("settings could not be loaded completely; using what was read");
  // A running instance takes the link into its window; this one then has nothing to do.
  QStringList messages = parser.positionalArguments();
  // The "push " prefix tells a push from a link at the receiving end, where the listener below
  // cuts off those five characters with mid(5).
  if (parser.isSet(pushOption)) messages << "push " + parser.value(pushOption);
  if (SingleInstance::sendToRunning(messages)) return 0;
  SingleInstance instance;

  MainQueueBridge bridge;
  quitOnTerminationSignals(app);
  UIAlertView::installAsUtilityPresenter();
  DataController::setTextLookup([](const std::string& key) { return Localization::shared().text(key); });
  // The cloud client asks for the update alert when a device answers with a path it cannot open.
  QelClient::setUpdateAlertPresenter(
      [](const std::string& titleKey, const std::string& messageKey) { TQUtility::showAlert(titleKey, messageKey); });
  // The sound card, unless the environment routes audio to files (headless runs).
  if (!std::getenv("SAMBLOR_AUDIO_OUT") && !std::getenv("SAMBLOR_AUDIO_IN")) QtAudioBackend::install(&app);
  auto delegate = std::make_unique<AppDelegate>();
  delegate->setDesktopNotifier(&DesktopNotifications::notify);
  // The default of 0 means no gateway. The range is checked before the cast to 16 bits, which
  // would otherwise turn 65537 into port 1.
  if (const int port = static_cast<int>(Settings::shared().integer("pushGatewayPort", 0)); port > 0 && port < 65536)
    PushGateway::setShared(std::make_shared<LoopbackPushGateway>(
        QString::fromStdString(Settings::shared().string("pushGatewayHost", "127.0.0.1")), static_cast<quint16>(port)));
  // A push that does not parse leaves the options without a notification, and the launch goes on
  // as a plain start.
  LaunchOptions launchOptions;
  if (parser.isSet(pushOption)) {
    if (auto payload = PushPayload::dictionaryFromJson(parser.value(pushOption).toStdString()))
      launchOptions.remoteNotification = *payload;
    else
      SLOG_WARN("the push of the launch is not a JSON object; ignored");
  }
  delegate->didFinishLaunchingWithOptions(launchOptions);
  // Tests of the whole application drive it through standard input.
  std::unique_ptr<AutomationChannel> automation;
  if (AutomationChannel::enabled()) automation = std::make_unique<AutomationChannel>(*delegate);
  AppDelegate* d = delegate.get();
  instance.listen([d](const QString& message) {
    // A later start's push arrives as a push does; anything else is a link.
    if (message.startsWith("push ")) {
      SLOG_INFO("a later start handed over a push");
      if (auto payload = PushPayload::dictionaryFromJson(message.mid(5).toStdString()))
        d->didReceiveRemoteNotification(*payload);
      else
        SLOG_WARN("the handed-over push is not a JSON object; ignored");
      return;
    }
    SLOG_INFO("a later start handed over a link");
    d->openURL(message.toStdString());
  });
  // Links of this start are opened after the launch sequence and take the same path as links
  // handed over by a later start.
  for (const QString& link : parser.positionalArguments()) d->openURL(link.toStdString());
  // Lives on the stack and is captured by reference below, so the connections that use it must end
  // before this function returns; context.reset() sees to that.
  AppLifecycle lifecycle({[d] { d->applicationWillResignActive(); }, [d] { d->applicationDidEnterBackground(); },
                          [d] { d->applicationWillEnterForeground(); }, [d] { d->applicationDidBecomeActive(); }});
  // Context of the connections below: gone before the delegate is.
  auto context = std::make_unique<QObject>();
  QObject::connect(&app, &QGuiApplication::applicationStateChanged, context.get(),
                   [&lifecycle](Qt::ApplicationState state) { lifecycle.applicationStateChanged(state); });
  // windowHandle() is null until the widget has a native window, which is why this comes after the
  // launch. Without one, only the application state and the single launch check drive the life
  // cycle.
  if (QWidget* window = d->window(); window && window->windowHandle())
    QObject::connect(window->windowHandle(), &QWindow::visibilityChanged, context.get(),
                     [&lifecycle](QWindow::Visibility visibility) { lifecycle.windowVisibilityChanged(visibility); });
  // A platform that reports no state changes still gets the activation check once.
  QTimer::singleShot(0, context.get(), [&lifecycle] { lifecycle.launched(); });
  QObject::connect(&app, &QCoreApplication::aboutToQuit, context.get(), [d] { d->applicationWillTerminate(); });
  if (parser.isSet(quitAfter)) {
    bool ok = false;
    int ms = parser.value(quitAfter).toInt(&ok);
    // A value that is not a number, such as "abc", leaves ok false and the app runs on as if the
    // option were not given.
    if (ok) QTimer::singleShot(ms, &app, &QApplication::quit);
  }
  const int result = app.exec();
  // The order counts: the automation channel holds a reference to the delegate and the connections
  // under context call it, so both go before the delegate. The shared gateway is cleared last and
  // so is still set while the delegate is destroyed.
  automation.reset();
  context.reset();
  delegate.reset();
  PushGateway::setShared(nullptr);
  return result;
}

}  // namespace samblor
