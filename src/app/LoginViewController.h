#pragma once
// The sign-in screen, root of the navigation stack: signs in to the account service ("sign.php"),
// remembers the account (name and switch in the user defaults, the password in the credential
// store), signs in by itself at launch with remembered credentials, sends the password reminder
// ("getpwd.php") and hands a successful sign-in's lists to a new main screen. It is also the
// application delegate's data source (silent refresh, return to the root, a device shared by push).
// Requests are asynchronous; their replies arrive on the main queue.

#include <QPointer>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/AppDataSource.h"
#include "app/LoginRules.h"
#include "app/MainScreen.h"
#include "base/utilities/AccountRequest.h"
#include "platform/SerialQueue.h"
#include "ui/kit/UIViewController.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;

namespace samblor {

class AppDelegate;
class UINavigationController;

class LoginViewController : public UIViewController, public AppDataSource {
  Q_OBJECT
 public:
  // How requests go out: script, fields in order, completion (run on the main queue).
  using RequestSender = std::function<HttpRequestId(const std::string& script, const std::vector<AccountField>& fields,
                                                    std::function<void(const AccountReply&)> done)>;
  using ScreenFactory = std::function<std::unique_ptr<UIViewController>()>;

  // Longest wait for a device shared by push to reach the device list.
  static constexpr auto kSharedDeviceWait = std::chrono::seconds(30);
  // A wait for a shared device looks again after each sign-in reply and at this pace meanwhile.
  static constexpr auto kSharedDeviceRecheck = std::chrono::milliseconds(500);
  static constexpr auto kPlayWithPushDelay = std::chrono::milliseconds(1000);
  // Tag of the reminder's e-mail prompt.
  static constexpr int kReminderTag = 102;

  explicit LoginViewController(AppDelegate& app, QWidget* parent = nullptr);
  ~LoginViewController() override;

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void viewDidLayoutSubviews() override;

  // Actions.
  void loginServer();
  void tmpLookAction();
  void goRegisterView();
  void DoWhenForgotThePassword();

  // AppDataSource.
  void appPopRootView() override;
  void applicationRecievePushResult(int result, int flag) override;
  void workWithPush(const PushMessage& message) override;

  // Tests and later screens.
  void setRequestSender(RequestSender sender) { sender_ = std::move(sender); }
  // The guest-look device screen and the registration screen are made by these when installed.
  static void setGuestLookFactory(ScreenFactory factory);
  static void setRegistrationFactory(ScreenFactory factory);

  int flag() const { return flag_; }
  bool isSignInOutstanding() const { return current_ && current_->signIn; }
  bool isRequestOutstanding() const { return current_.has_value(); }
  bool isWaitingForSharedDevice() const { return sharedWait_.has_value(); }
  // Device-list look-ups made by waits for shared devices (tests).
  int sharedDeviceLookups() const { return sharedDeviceLookups_; }
  std::shared_ptr<MainScreen> liveView() const { return liveView_; }
  QLineEdit* nameField() const { return nameField_; }
  QLineEdit* pwdField() const { return pwdField_; }
  QCheckBox* reSwt() const { return reSwt_; }
  QPushButton* loginBtn() const { return loginBtn_; }
  QPushButton* markPwd() const { return markPwd_; }
  const LoginRules::Layout& currentLayout() const { return layout_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void buildControls();
  void fillFields();
  void applyLayout();
  void setFieldBackground(QLineEdit* editing);
  void nameEdited(const QString& text);
  // One request in flight: what it was, so that its reply is read as such.
  struct RequestContext {
    uint64_t serial = 0;
    bool signIn = false;
    int flag = LoginRules::kInteractive;
    bool silent = false;  // a refresh of the existing main screen: no overlay, no new screen
    std::string password;  // the password it carried (remembered only after a success)
    HttpRequestId id = 0;
  };
  struct SharedDeviceWait {
    int deviceId = 0;
    TimePoint deadline;
    TimerHandle timer;
  };
  void send(const std::string& script, const std::vector<AccountField>& fields, RequestContext context);
  void cancelRequest();
  void handleReply(const RequestContext& context, const AccountReply& reply);
  void handleFailure(const Error& error);
  void signedIn(const RequestContext& context, const AccountReply& reply);
  void checkSharedDevice();
  static void alert(const std::string& title, const std::string& message);

  AppDelegate& app_;
  int flag_ = LoginRules::kInteractive;
  bool retrySilent_ = false;
  int retriesAfterCode4_ = 0;
  std::optional<RequestContext> current_;
  uint64_t nextSerial_ = 0;
  std::optional<SharedDeviceWait> sharedWait_;
  int sharedDeviceLookups_ = 0;
  // The password of the last successful sign-in, for silent refreshes when none is remembered.
  std::string sessionPassword_;
  std::shared_ptr<MainScreen> liveView_;
  std::unique_ptr<UIViewController> tmpDevInfo_;
  std::unique_ptr<UIViewController> registerview_;
  std::unique_ptr<UINavigationController> registerNavigation_;
  RequestSender sender_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  QString lastName_;
  LoginRules::Layout layout_;

  QScrollArea* scroll_ = nullptr;
  QWidget* content_ = nullptr;
  QLineEdit* nameField_ = nullptr;
  QLineEdit* pwdField_ = nullptr;
  QCheckBox* reSwt_ = nullptr;
  QPushButton* loginBtn_ = nullptr;
  QPushButton* tmplookBtn_ = nullptr;
  QPushButton* markPwd_ = nullptr;
  QPushButton* regis_ = nullptr;
  QLabel* remLab_ = nullptr;
  QLabel* interval_ = nullptr;
  QLabel* iconImg_ = nullptr;
  QLabel* userImg_ = nullptr;
  QLabel* pwdImg_ = nullptr;
  QLabel* userbgImg_ = nullptr;
  QLabel* pwdbgImg_ = nullptr;
  QWidget* userview_ = nullptr;
  QWidget* pwdview_ = nullptr;
  QWidget* fgtview_ = nullptr;
};

}  // namespace samblor
