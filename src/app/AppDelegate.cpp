/*
 * Carries the application from launch to the sign-in screen, then routes system events, share
 * links and messaging-app requests to the screens. Launch wires up the network monitor, audio,
 * stored device list, window and push registration in that order; later events are forwarded
 * through `delegate_`. Work that may block goes to the global queue and posts its result to the
 * main queue, where `alive_` is checked before the delegate is touched. Share links and shared
 * messages both become a device that is added to the device manager and opened in one reusable
 * temporary live view.
 */
#include "app/AppDelegate.h"

#include <execinfo.h>

#include <QLocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "app/AppShell.h"
#include "app/IncomingShare.h"
#include "app/AudioSession.h"
#include "app/DeviceScreens.h"
#include "app/LoginViewController.h"
#include "base/utilities/NETStatusObj.h"
#include "base/utilities/TQApplicationPreference.h"
#include "base/utilities/WiFi.h"
#include "base/utilities/WiFiSSID.h"
#include "device/TQDeviceManager.h"
#include "platform/Log.h"
#include "platform/Settings.h"
#include "platform/UserDefaults.h"
#include "platform/WifiInfo.h"
#include "ui/kit/LanguageNumber.h"
#include "ui/kit/ScreenInfo.h"
#include "ui/kit/UIAlertView.h"
#include "ui/kit/UINavigationController.h"
#include "ui/kit/UIWindow.h"
#include "ui/viewing/TempLiveViewController.h"

namespace samblor {

namespace {
// The newest constructed delegate wins; a destructor clears this only while it still points to the
// object being destroyed.
std::atomic<AppDelegate*> sharedDelegate{nullptr};
// Filled by `installUncaughtExceptionLogger`, so the logger can hand over to whatever handler was
// there before it.
std::terminate_handler previousTerminate = nullptr;

// Read by both the launch monitor and the activation probe, so they judge the same host. The
// monitor keeps the value it got at launch, while the probe reads the setting again at each
// activation.
std::string reachabilityHost() { return Settings::shared().string("reachabilityHost", "127.0.0.1"); }

// Runs as the terminate handler, so it must end the process. It rethrows the active exception just
// to learn its type: a `std::exception` gives its text, while other types, or a terminate without
// an exception, leave "unknown exception".
[[noreturn]] void logUncaughtException() {
  std::string what = "unknown exception";
  if (auto current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
  }
  SLOG_ERROR("CRASH: %s", what.c_str());
  void* frames[64];
  const int count = backtrace(frames, 64);
  std::string trace;
  // `backtrace_symbols` returns one allocated block, so freeing the array frees its strings too.
  // On failure it returns null and the trace stays empty.
  if (char** symbols = backtrace_symbols(frames, count)) {
    for (int i = 0; i < count; ++i) {
      trace += "\n  ";
      trace += symbols[i];
    }
    std::free(symbols);
  }
  SLOG_ERROR("Stack Trace: %s", trace.c_str());
  // A terminate handler is not supposed to return; the `abort` below keeps the `[[noreturn]]`
  // promise if there is none, or if it does return.
  if (previousTerminate) previousTerminate();
  std::abort();
}
}  // namespace

AppDelegate::AppDelegate() {
  sharedDelegate = this;
  // The registry gets access to `delegate_` through closures over `this`, which is why the
  // destructor has to replace them.
  AppWorkRegistry::install([this](AppWorkDelegate* d) { delegate_ = d; }, [this] { return delegate_; });
}

AppDelegate::~AppDelegate() {
  *alive_ = false;
  // When a newer delegate has installed its own closures, an older one going away must leave them
  // in place.
  if (sharedDelegate == this) AppWorkRegistry::install({}, {});
  launchPush_.cancel();
  // The navigation controller gives its screens back when it goes.
  templiveNavigation_.reset();
  // Must follow the navigation controller's reset. Left to the members' reverse declaration order,
  // the live view would be destroyed first, while the controller still held it.
  templive_.reset();
  hostReach_.reset();
  // `compare_exchange_strong` writes the current value into its first argument on a mismatch, so
  // it needs a variable rather than `this`.
  AppDelegate* self = this;
  sharedDelegate.compare_exchange_strong(self, nullptr);
}

AppDelegate* AppDelegate::shared() { return sharedDelegate; }

void AppDelegate::setHostReach(std::unique_ptr<NetworkMonitor> monitor) { hostReach_ = std::move(monitor); }

// The step order matters: the token is loaded before push registration can replace it, and the
// window exists before a launch push can open an alert.
bool AppDelegate::didFinishLaunchingWithOptions(const LaunchOptions& options) {
  // 1. Peers close sockets under us; a write must not end the process.
  std::signal(SIGPIPE, SIG_IGN);

  // 2-4. Network flags: assume Wi-Fi until the monitor of the test host reports.
  NETStatusObj::sharedInstance().setIsWIFI(true);
  // The callback holds a weak reference to the `alive_` flag, so a report that arrives after
  // destruction finds it expired or false and does nothing.
  auto monitor = std::make_unique<NetworkMonitor>(reachabilityHost());
  std::weak_ptr<std::atomic<bool>> alive = alive_;
  monitor->startNotifier([this, alive](ReachabilityStatus status) {
    auto a = alive.lock();
    if (a && *a) reachabilityChanged(status);
  });
  hostReach_ = std::move(monitor);

  // 5.
  badgeNumber_ = 0;

  // 6.
  const int status = AudioSession::shared().initialize(&AppDelegate::interruptionListener, this);
  SLOG_INFO("status = %d", status);

  // 7. A missing token is replaced by the placeholder, so requests always carry one.
  token_ = UserDefaults::standardUserDefaults().stringForKey("token");
  if (token_.empty()) token_ = Settings::shared().string("placeholderToken");

  // 8.
  AudioSession::shared().setCategory(AudioSession::kPlayAndRecord);

  // 9, 10.
  TQDeviceManager::sharedInstance().readDeviceList();
  TQApplicationPreference::sharedInstance().loadApplicationPreference();

  // 11-13.
  installDeviceScreens();
  window_ = makeMainWindow();
  loginView_ = std::make_unique<LoginViewController>(*this);
  loginView_->setObjectName("LoginViewController");
  // A plain pointer because the window takes the controller over as its root; the sign-in screen
  // inside it stays owned by `loginView_`.
  auto* navigation = new UINavigationController(loginView_.get());

  // 14. Every launch allows one automatic sign-in.
  UserDefaults::standardUserDefaults().setBool("login", true);

  // 15, 16.
  applyNavigationBarLook(*navigation, true);
  navigation_ = navigation;
  window_->setRootViewController(navigation);
  window_->makeKeyAndVisible();

  // 17.
  WiFi::recordCurrentNetwork(WiFiSSID::sharedInstance());

  // 18, 19.
  idleTimerDisabled_ = true;
  registerForRemoteNotificationTypes(kRemoteNotificationTypes);

  // 20.
  if (!options.remoteNotification.isNone()) {
    // The options are copied into the closure because the caller's reference will be gone when the
    // timer fires. The handle is kept so the destructor can cancel the wait.
    launchPush_ = mainQueue().after(kLaunchPushDelay, [this, alive, options] {
      auto a = alive.lock();
      if (a && *a) showTheAlertWithPush(options);
    });
  }

  // 21.
  installUncaughtExceptionLogger();
  return true;
}

void AppDelegate::applicationWillResignActive() {
  if (delegate_) delegate_->applicationWillResignActive();
}

void AppDelegate::applicationDidEnterBackground() {
  // Sends the same call as resigning active, so a transition through both states reaches the
  // screen twice.
  if (delegate_) delegate_->applicationWillResignActive();
}

void AppDelegate::applicationWillEnterForeground() {
  WiFi::recordCurrentNetwork(WiFiSSID::sharedInstance());
  if (delegate_) delegate_->applicationEnterForeground();
}

// Statuses other than Wi-Fi and cellular fall into "noconnect", the one result that makes
// `handleNetworkCheck` show its warning.
std::string AppDelegate::networkKindFor(ReachabilityStatus status) {
  switch (status) {
    case ReachabilityStatus::ViaWiFi: return "wifi";
    case ReachabilityStatus::ViaWWAN: return "3g";
    default: return "noconnect";
  }
}

void AppDelegate::applicationDidBecomeActive() {
  // The probe may block; it runs off the main thread and only the decision comes back here.
  std::weak_ptr<std::atomic<bool>> alive = alive_;
  // Read here and captured by value, so the background task needs nothing from the delegate.
  const std::string host = reachabilityHost();
  globalQueue().async([this, alive, host] {
    const ReachabilityStatus status = NetworkMonitor::sharedProbe()->statusForHost(host);
    SLOG_INFO("%d", static_cast<int>(status));
    const std::string result = networkKindFor(status);
    SLOG_INFO("网络:%s", result.c_str());
    mainQueue().async([this, alive, result] {
      auto a = alive.lock();
      if (a && *a) handleNetworkCheck(result);
    });
  });
}

void AppDelegate::handleNetworkCheck(const std::string& result) {
  if (result != "wifi" && result != "3g") UIAlertView::present("WARM_TITLE", "NO_Net_Warning", {"OK_BUTTON"});
  // Counted after the alert decision, so a test that sees the new count can already check for the
  // alert.
  ++checksHandled_;
}

void AppDelegate::applicationWillTerminate() { SLOG_INFO("applicationWillTerminate"); }

// The `samblor::` qualifier selects the free function; without it the name would resolve to this
// member and recurse endlessly.
std::string AppDelegate::languageNumberFor(const std::string& language) { return samblor::languageNumberFor(language); }

std::string AppDelegate::getLanguageNumber() { return currentLanguageNumber(); }

PropertyList AppDelegate::fetchSSIDInfo() {
  auto info = WifiInfo::shared();
  const auto interfaces = info->supportedInterfaces();
  std::string names;
  for (const auto& name : interfaces) names += (names.empty() ? "" : ", ") + name;
  SLOG_PROC("Supported interfaces: (%s)", names.c_str());
  for (const auto& name : interfaces) {
    PropertyList network = info->currentNetworkInfo(name);
    // An interface without a connection may give an empty or non-dictionary result; it is passed
    // over and the next one is tried. If none qualifies, the caller gets a default `PropertyList`.
    if (network.isDict() && network.size() > 0) {
      SLOG_INFO("info: %s", network["SSID"].stringValue().c_str());
      return network;
    }
  }
  SLOG_INFO("info: (null)");
  return PropertyList();
}

// State 1 deactivates the audio session and state 0 reactivates it; other values are just printed.
void AppDelegate::interruptionListener(void* /*userData*/, uint32_t state) {
  std::printf("interruptionListener!\n");
  std::fflush(stdout);
  if (state == 1)
    AudioSession::shared().setActive(false);
  else if (state == 0)
    AudioSession::shared().setActive(true);
}

void AppDelegate::reachabilityChanged(ReachabilityStatus status) {
  // Numbers this change so a late result can be recognised. If change 1 finishes its checks after
  // change 2 has begun, 1 no longer equals `latestChange_` and its flags are dropped. The counter
  // is touched on the main thread alone, so it needs no lock.
  const uint64_t change = ++latestChange_;
  std::weak_ptr<std::atomic<bool>> alive = alive_;
  globalQueue().async([this, alive, status, change] {
    // The short-circuits run exactly one of the two queries: the cellular one when the host is
    // reachable, the local Wi-Fi one when it is not.
    const bool cellular = status != ReachabilityStatus::NotReachable && NetworkMonitor::is3G();
    const bool localWiFi = status == ReachabilityStatus::NotReachable && NetworkMonitor::isWiFi();
    mainQueue().async([this, alive, status, change, cellular, localWiFi] {
      auto a = alive.lock();
      if (!a || !*a) return;
      if (change == latestChange_) {
        const bool haveNet =
            NETStatusObj::sharedInstance().reachabilityChanged(static_cast<int>(status), cellular, localWiFi);
        if (haveNet) TQApplicationPreference::sharedInstance().setIpstr(std::string());
      }
      // Superseded changes count too, so a waiting test can expect one step per notification while
      // the delegate lives.
      ++changesHandled_;
    });
  });
}

bool AppDelegate::handleOpenURL(const std::string& /*url*/) {
  // The messaging app's own links (answers to a share) need its kit, which this platform lacks.
  return false;
}

// Returns whether the link was handled. A link with host "shareinfo" counts as handled even when
// its contents are refused; others get the answer of `handleOpenURL`.
bool AppDelegate::openURL(const std::string& url, const std::string& sourceApplication) {
  const size_t schemeEnd = url.find("://");
  std::string host = schemeEnd == std::string::npos ? std::string() : url.substr(schemeEnd + 3);
  host = host.substr(0, host.find_first_of("/?#"));
  if (host != "shareinfo") {
    const bool open = handleOpenURL(url);
    // The link itself stays out of the log: a share link carries a device password.
    SLOG_INFO("url2 = (not logged) , open = %d , sourceApplication = %s", open ? 1 : 0, sourceApplication.c_str());
    return open;
  }
  const IncomingShare::Result share = IncomingShare::readLink(url);
  if (!share.fields) {
    SLOG_WARN("share link refused: %s", share.error.c_str());
    return true;
  }
  auto device = IncomingShare::makeDevice(*share.fields);
  TQDeviceManager::sharedInstance().addDevice(device);
  openSharedDevice(device, share.fields->channel);
  return true;
}

void AppDelegate::onReq(const MessagingAppRequest& request) {
  SLOG_INFO("req1!!!");
  // Sent before the kind is looked at, so requests of other kinds also make the screen resign. A
  // message that opens a device sends it again from `openSharedDevice`.
  if (delegate_) delegate_->applicationWillResignActive();
  if (request.kind != MessagingAppRequest::Kind::ShowMessage) return;
  const IncomingShare::Result share = IncomingShare::readInfoText(request.message.extInfo);
  if (!share.fields) {
    SLOG_WARN("shared message refused: %s", share.error.c_str());
    return;
  }
  auto device = IncomingShare::makeDevice(*share.fields);
  TQDeviceManager::sharedInstance().addDevice(device);
  openSharedDevice(device, share.fields->channel);
}

void AppDelegate::onResp(int errCode) {
  SLOG_INFO("resp1:%d", errCode);
  if (errCode == 0) UIAlertView::present("", "SHARE_SUCCESS", {"OK_BUTTON"});
}

// Hiding keeps the controller object, so its existence alone does not mean the view is on screen.
bool AppDelegate::isTempLivePresented() const { return templiveNavigation_ && templiveNavigation_->isVisible(); }

void AppDelegate::dismissTempLive() {
  if (templiveNavigation_) templiveNavigation_->hide();
}

void AppDelegate::openSharedDevice(std::shared_ptr<Device> device, int channel) {
  // Checked before anything changes: a device without an id neither makes the screen resign nor
  // closes a live view already showing.
  if (!device || device->udid().empty()) return;
  if (delegate_) delegate_->applicationWillResignActive();
  if (templive_) {
    // The existing view is reused, so it is hidden before its device and channel are exchanged.
    dismissTempLive();
  } else {
    templive_ = std::make_unique<TempLiveViewController>();
    templive_->setDismissHandler([this] { dismissTempLive(); });
  }
  templive_->setDevice(std::move(device));
  templive_->setChannel(channel);
  // A new navigation controller each time, with the application's bar look, shown over the window.
  templiveNavigation_.reset();
  // The old controller is reset first because it still holds the same live view; a plain
  // assignment would build the new controller around that view before the old one let go.
  templiveNavigation_ = std::make_unique<UINavigationController>(templive_.get());
  applyNavigationBarLook(*templiveNavigation_, true);
  templiveNavigation_->setWindowModality(Qt::ApplicationModal);
  templiveNavigation_->setWindowTitle("SAMBLOR");
  // Takes the main window's size, or the screen's when launch has not made a window yet.
  templiveNavigation_->resize(window_ ? window_->size() : ScreenInfo::screenSize());
  templiveNavigation_->show();
  templiveNavigation_->raise();
  templiveNavigation_->activateWindow();
}

void AppDelegate::installUncaughtExceptionLogger() {
  std::terminate_handler previous = std::set_terminate(&logUncaughtException);
  // A second launch in one process gets this logger back as the previous handler. Storing it would
  // make `logUncaughtException` call itself without end.
  if (previous != &logUncaughtException) previousTerminate = previous;
}

}  // namespace samblor
