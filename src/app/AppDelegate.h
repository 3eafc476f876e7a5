#pragma once
// The application delegate: the launch sequence up to the sign-in screen, activation (the
// background connectivity check), resign/background/foreground forwarding to the registered
// screen, and the two protocols through which it talks to the screens. All on the main thread,
// except the activation probe, which runs on the global queue and hands its result back.

#include <atomic>
#include <functional>
#include <map>
#include <vector>
#include <memory>
#include <optional>
#include <string>

#include "app/AppDataSource.h"
#include "app/AppWorkDelegate.h"
#include "app/MainScreen.h"
#include "base/datamodel/PushMessage.h"
#include "platform/NetworkMonitor.h"
#include "platform/PropertyList.h"
#include "platform/SerialQueue.h"
#include "ui/manage/MessagingShareKit.h"

namespace samblor {

struct AccountReply;
class Device;
class LoginViewController;
class TempLiveViewController;
class UINavigationController;
class UIWindow;

struct LaunchOptions {
  // The remote notification the application was launched from (a push payload), if any.
  PropertyList remoteNotification;
};

// A request the messaging app sends to this application.
struct MessagingAppRequest {
  enum class Kind { ShowMessage, Other };
  Kind kind = Kind::Other;
  MessagingMediaMessage message;  // for ShowMessage: its extension info is the share info text
};

class AppDelegate {
 public:
  // Time after launch at which the push the application was launched from is shown.
  static constexpr auto kLaunchPushDelay = std::chrono::milliseconds(5000);
  // Notification types asked for at launch: badge, sound and alert.
  static constexpr int kRemoteNotificationTypes = 7;

  AppDelegate();
  ~AppDelegate();
  AppDelegate(const AppDelegate&) = delete;
  AppDelegate& operator=(const AppDelegate&) = delete;

  // The delegate the application shell created (the last one alive), or nullptr.
  static AppDelegate* shared();

  bool didFinishLaunchingWithOptions(const LaunchOptions& options = {});
  void applicationWillResignActive();
  void applicationDidEnterBackground();
  void applicationWillEnterForeground();
  void applicationDidBecomeActive();
  void applicationWillTerminate();

  // "1" for the first preferred language "zh-Hans", "3" for "zh-TW", else "2".
  static std::string getLanguageNumber();
  static std::string languageNumberFor(const std::string& firstPreferredLanguage);

  // The first current-network dictionary with at least one entry, or none.
  PropertyList fetchSSIDInfo();
  static void interruptionListener(void* userData, uint32_t state);
  // The reachability monitor's change notification, on the main thread. The flags need the test
  // host's route and the interface list, which may block: those are read off the main thread and
  // the flags set back on it; a newer change wins over an older one still on its way.
  void reachabilityChanged(ReachabilityStatus status);
  // Changes whose outcome the main thread has handled (tests wait for it).
  int reachabilityChangesHandled() const { return changesHandled_; }

  UIWindow* window() const { return window_.get(); }
  LoginViewController* loginView() const { return loginView_.get(); }
  UINavigationController* navigation() const { return navigation_; }
  const std::string& token() const { return token_; }
  void setToken(std::string token) { token_ = std::move(token); }
  AppWorkDelegate* delegate() const { return delegate_; }
  void setDelegate(AppWorkDelegate* d) { delegate_ = d; }
  AppDataSource* dataSource() const { return dataSource_; }
  void setDataSource(AppDataSource* d) { dataSource_ = d; }
  std::shared_ptr<MainScreen> viewController() const { return viewController_; }
  void setViewController(std::shared_ptr<MainScreen> v) { viewController_ = std::move(v); }
  const std::string& remark() const { return remark_; }
  void setRemark(std::string r) { remark_ = std::move(r); }
  const std::string& pushId() const { return pushId_; }
  void setPushId(std::string p) { pushId_ = std::move(p); }
  bool isAdd() const { return isAdd_; }
  void setIsAdd(bool v) { isAdd_ = v; }
  NetworkMonitor* hostReach() const { return hostReach_.get(); }
  void setHostReach(std::unique_ptr<NetworkMonitor> monitor);

  // Phone notions the launch sets; nothing on Linux reads them.
  int applicationIconBadgeNumber() const { return badgeNumber_; }
  bool idleTimerDisabled() const { return idleTimerDisabled_; }

  // Push notifications: the gateway delivers the token and the payloads (PushGateway).
  void registerForRemoteNotificationTypes(int types);
  void showTheAlertWithPush(const LaunchOptions& options);
  void didRegisterForRemoteNotificationsWithDeviceToken(const std::vector<uint8_t>& bytes);
  void didReceiveRemoteNotification(const PropertyList& payload);
  // The token text: the bytes in hexadecimal, groups of 4 bytes separated by blanks.
  static std::string tokenText(const std::vector<uint8_t>& bytes);
  const std::vector<uint8_t>& apnsToken() const { return apnsToken_; }
  // The answer to a push alert (its own stored message, its tag, the button pressed).
  void answerPushAlert(const std::shared_ptr<PushMessage>& message, int tag, int buttonIndex);
  // Each push is also shown by the desktop (title, text).
  using DesktopNotifier = std::function<void(const std::string& title, const std::string& body)>;
  void setDesktopNotifier(DesktopNotifier notifier) { notifier_ = std::move(notifier); }
  // The version marker's short version (the application's by default).
  void setShortVersion(std::string v) { shortVersion_ = std::move(v); }
  // Friend answers still in flight (tests).
  size_t friendAnswersInFlight() const { return friendAnswers_.size(); }

  // Incoming share links and messaging-app requests.
  bool handleOpenURL(const std::string& url);
  bool openURL(const std::string& url, const std::string& sourceApplication = {});
  void onReq(const MessagingAppRequest& request);
  void onResp(int errCode);
  // Opens a device in the temporary live view (dismissed first when it is shown); nothing
  // without a cloud id.
  void openSharedDevice(std::shared_ptr<Device> device, int channel);
  // The temporary live view, made on first need; nullptr before.
  TempLiveViewController* templive() const { return templive_.get(); }
  bool isTempLivePresented() const;
  void dismissTempLive();

  // Activation checks whose outcome the main thread has handled (tests wait for it).
  int activationChecksHandled() const { return checksHandled_; }
  // The decision of the activation check: "wifi", "3g" or "noconnect".
  static std::string networkKindFor(ReachabilityStatus status);

 private:
  void handleNetworkCheck(const std::string& result);
  void sendFriendAnswer(bool accept, const std::string& remark);
  void friendAnswerReplied(uint64_t serial, bool accept, const AccountReply& reply);
  void alarmView(const std::string& remark);
  static void installUncaughtExceptionLogger();

  std::unique_ptr<UIWindow> window_;
  std::unique_ptr<LoginViewController> loginView_;
  UINavigationController* navigation_ = nullptr;  // owned by the window
  std::string token_;
  AppWorkDelegate* delegate_ = nullptr;
  AppDataSource* dataSource_ = nullptr;
  std::shared_ptr<MainScreen> viewController_;
  std::string remark_, pushId_;
  bool isAdd_ = false;
  std::unique_ptr<NetworkMonitor> hostReach_;
  int badgeNumber_ = 0;
  bool idleTimerDisabled_ = false;
  int checksHandled_ = 0;
  int changesHandled_ = 0;
  uint64_t latestChange_ = 0;
  TimerHandle launchPush_;
  std::unique_ptr<UINavigationController> templiveNavigation_;
  std::vector<uint8_t> apnsToken_;
  DesktopNotifier notifier_;
  std::string shortVersion_;
  // One context per friend answer: whether it accepts.
  std::map<uint64_t, bool> friendAnswers_;
  uint64_t nextFriendAnswer_ = 0;
  std::unique_ptr<TempLiveViewController> templive_;
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
};

}  // namespace samblor
