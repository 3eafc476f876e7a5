/*
 * Drives signing in from the typed or remembered account to the main screen. A button, an
 * appearance with remembered credentials or a push calls loginServer, which reads flag_, builds
 * the fields and hands them to send; the reply comes back through handleReply, which asks
 * LoginRules for the outcome and then alerts, sends again or lets signedIn fill the main screen.
 * The password reminder shares that path and the single request slot, current_. Callbacks that may
 * outlive the screen hold a weak reference to alive_ and check it before touching a member.
 * Callers set flag_ before loginServer, because it decides both what is sent and whether the
 * sign-in stays silent.
 */
#include "app/LoginViewController.h"

#include <QCheckBox>
#include <QEvent>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>

#include "app/AppDelegate.h"
#include "app/AppShell.h"
#include "base/datamodel/PushList.h"
#include "base/utilities/TQApplicationPreference.h"
#include "device/TQDeviceManager.h"
#include "platform/Log.h"
#include "platform/Settings.h"
#include "platform/UserDefaults.h"
#include "ui/kit/BundleImage.h"
#include "ui/kit/Localization.h"
#include "ui/kit/ProgressOverlay.h"
#include "ui/kit/ScreenInfo.h"
#include "ui/kit/UIAlertView.h"
#include "ui/kit/UINavigationController.h"
#include "ui/manage/RegisterViewController.h"

namespace samblor {

namespace {
// Starts out empty, and tmpLookAction then only logs. The static lives inside the function, so it
// exists whenever the first caller asks for it.
LoginViewController::ScreenFactory& guestLookFactory() {
  static LoginViewController::ScreenFactory f;
  return f;
}
LoginViewController::ScreenFactory& registrationFactory() {
  static LoginViewController::ScreenFactory f = [] {
    RegisterViewController::Environment env;
    // Asked for at each call instead of being copied now, so the registration screen gets the
    // token the application holds at that moment, or an empty string when there is no delegate.
    env.token = [] {
      auto* app = AppDelegate::shared();
      return app ? app->token() : std::string();
    };
    env.languageNumber = &AppDelegate::getLanguageNumber;
    return std::make_unique<RegisterViewController>(std::move(env));
  };
  return f;
}
UserDefaults& defaults() { return UserDefaults::standardUserDefaults(); }

QRect toQRect(const LoginRules::Rect& r) { return QRect(r.x, r.y, r.w, r.h); }

// Where and what a text edit changed: the common prefix is the position, the new middle part the
// replacement (what the platform reports as the range and the replacement string).
void describeChange(const std::u16string& before, const std::u16string& after, size_t& position,
                    std::u16string& replacement) {
  // Changing "12345" to "1235" gives a common prefix of 3 and a common suffix of 1, so the
  // position is 3 and the replacement is empty: a deletion.
  size_t prefix = 0;
  while (prefix < before.size() && prefix < after.size() && before[prefix] == after[prefix]) ++prefix;
  // The suffix may only use what the prefix left over. For "aa" to "aaa" the prefix is 2, the
  // suffix stays 0 and the replacement is "a"; without the bound the same characters would count
  // twice and the length below would wrap around.
  size_t suffix = 0;
  while (suffix < before.size() - prefix && suffix < after.size() - prefix &&
         before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix])
    ++suffix;
  position = prefix;
  replacement = after.substr(prefix, after.size() - prefix - suffix);
}
}  // namespace

void LoginViewController::setGuestLookFactory(ScreenFactory factory) { guestLookFactory() = std::move(factory); }
// viewDidLoad calls the factory once, so a replacement has to be installed before that. An empty
// one leaves no registration screen, and goRegisterView then only logs.
void LoginViewController::setRegistrationFactory(ScreenFactory factory) { registrationFactory() = std::move(factory); }

LoginViewController::LoginViewController(AppDelegate& app, QWidget* parent) : UIViewController(parent), app_(app) {
  // The default way out, with the completion delivered on the main queue; setRequestSender
  // replaces it. The controls are built here too, so the accessors return real widgets before
  // viewDidLoad gives them their texts.
  sender_ = [](const std::string& script, const std::vector<AccountField>& fields,
               std::function<void(const AccountReply&)> done) {
    return AccountRequest::post(script, fields, std::move(done), mainQueue());
  };
  buildControls();
}

// alive_ turns false first, so a callback that still runs during the teardown finds the screen
// gone. The data source is cleared only while it is this screen, which leaves a successor's
// registration alone.
LoginViewController::~LoginViewController() {
  *alive_ = false;
  cancelRequest();
  if (sharedWait_) sharedWait_->timer.cancel();
  if (app_.dataSource() == this) app_.setDataSource(nullptr);
}

void LoginViewController::buildControls() {
  scroll_ = new QScrollArea(this);
  scroll_->setObjectName("scroll");
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  content_ = new QWidget;
  scroll_->setWidget(content_);
  // The content keeps the size applyLayout gives it, so a layout taller than the window scrolls
  // instead of being squeezed.
  scroll_->setWidgetResizable(false);

  auto label = [](QWidget* parent, const char* name) {
    auto* l = new QLabel(parent);
    l->setObjectName(name);
    return l;
  };
  auto button = [](QWidget* parent, const char* name) {
    auto* b = new QPushButton(parent);
    b->setObjectName(name);
    return b;
  };
  iconImg_ = label(content_, "iconImg");
  iconImg_->setPixmap(bundleImage("icon.png"));
  iconImg_->setScaledContents(true);

  userview_ = new QWidget(content_);
  userview_->setObjectName("userview");
  userbgImg_ = label(userview_, "userbgImg");
  userbgImg_->setScaledContents(true);
  userImg_ = label(userview_, "userImg");
  nameField_ = new QLineEdit(userview_);
  nameField_->setObjectName("nameField");
  nameField_->setFrame(false);

  pwdview_ = new QWidget(content_);
  pwdview_->setObjectName("pwdview");
  pwdbgImg_ = label(pwdview_, "pwdbgImg");
  pwdbgImg_->setScaledContents(true);
  pwdImg_ = label(pwdview_, "pwdImg");
  pwdField_ = new QLineEdit(pwdview_);
  pwdField_->setObjectName("pwdField");
  pwdField_->setFrame(false);
  pwdField_->setEchoMode(QLineEdit::Password);

  fgtview_ = new QWidget(content_);
  fgtview_->setObjectName("fgtview");
  reSwt_ = new QCheckBox(fgtview_);
  reSwt_->setObjectName("reSwt");
  remLab_ = label(fgtview_, "remLab");

  loginBtn_ = button(content_, "loginBtn");
  tmplookBtn_ = button(content_, "tmplookBtn");
  markPwd_ = button(content_, "markPwd");
  markPwd_->setFlat(true);
  regis_ = button(content_, "regis");
  regis_->setFlat(true);
  interval_ = label(content_, "interval");
  interval_->setText("|");
  interval_->setAlignment(Qt::AlignCenter);

  connect(loginBtn_, &QPushButton::clicked, this, [this] { loginServer(); });
  connect(tmplookBtn_, &QPushButton::clicked, this, [this] { tmpLookAction(); });
  connect(regis_, &QPushButton::clicked, this, [this] { goRegisterView(); });
  connect(markPwd_, &QPushButton::clicked, this, [this] { DoWhenForgotThePassword(); });
  // textEdited fires for the user's edits only, not for setText. Filling the field from code
  // therefore doesn't run the password rule, but such code must bring lastName_ up to date itself.
  connect(nameField_, &QLineEdit::textEdited, this, &LoginViewController::nameEdited);
  connect(nameField_, &QLineEdit::returnPressed, nameField_, &QWidget::clearFocus);
  connect(pwdField_, &QLineEdit::returnPressed, pwdField_, &QWidget::clearFocus);
  nameField_->installEventFilter(this);
  pwdField_->installEventFilter(this);
}

void LoginViewController::viewDidLoad() {
  remLab_->setText(L("REMEMBER"));
  loginBtn_->setText(L("LOGIN_BUTTON"));
  // The phone's layout marks the fields with icons; here the fields say what they hold.
  nameField_->setPlaceholderText(L("ACCOUNT_HINT"));
  pwdField_->setPlaceholderText(L("USER_PWD"));
  markPwd_->setText(L("FORGOT_PWD"));
  regis_->setText(L("CREATE_ACC"));
  tmplookBtn_->setText(L("TMPLOOK"));
  // A main screen exists before the first sign-in, so a silent refresh has one to update and
  // workWithPush one to play on. An interactive success replaces it.
  liveView_ = makeMainScreen();
  if (registrationFactory()) registerview_ = registrationFactory()();
  reSwt_->setChecked(defaults().boolForKey("switch"));
}

void LoginViewController::fillFields() {
  nameField_->setText(QString::fromStdString(defaults().stringForKey("ui")));
  // Kept equal to the field, since nameEdited compares the next edit with it; a stale value would
  // yield a wrong position and replacement.
  lastName_ = nameField_->text();
  pwdField_->setText(defaults().boolForKey("switch")
                         ? QString::fromStdString(TQApplicationPreference::rememberedPassword())
                         : QString());
}

void LoginViewController::viewWillAppear(bool animated) {
  if (auto* nav = navigationController()) nav->setNavigationBarHidden(true, animated);
  // Taken again at each appearance, so pushes and returns to the root reach this screen.
  app_.setDataSource(this);
  flag_ = LoginRules::kInteractive;
  fillFields();
  applyLayout();
}

void LoginViewController::viewDidAppear(bool) {
  fillFields();
  applyLayout();
  if (nameField_->text().isEmpty()) nameField_->setFocus();
  // Signs in without a tap only when "login" is set and both fields are filled. With the switch
  // off fillFields leaves the password empty, so nothing is sent; a failed request and
  // appPopRootView clear "login" for the same effect.
  if (defaults().boolForKey("login") && !nameField_->text().isEmpty() && !pwdField_->text().isEmpty()) {
    flag_ = LoginRules::kInteractive;
    loginServer();
  }
}

void LoginViewController::viewDidLayoutSubviews() { applyLayout(); }

void LoginViewController::applyLayout() {
  scroll_->setGeometry(rect());
  // Before the view has a width the screen's width stands in, so the first layout isn't computed
  // from zero.
  const int F = width() > 0 ? width() : ScreenInfo::screenSize().width();
  const int H = ScreenInfo::screenSize().height();
  layout_ = LoginRules::layoutFor(F, H, ScreenInfo::isLandscape(size()));
  content_->resize(scroll_->viewport()->width() > 0 ? scroll_->viewport()->width() : F, layout_.contentHeight);
  iconImg_->setGeometry(toQRect(layout_.icon));
  userview_->setGeometry(toQRect(layout_.userview));
  pwdview_->setGeometry(toQRect(layout_.pwdview));
  fgtview_->setGeometry(toQRect(layout_.fgtview));
  loginBtn_->setGeometry(toQRect(layout_.loginBtn));
  tmplookBtn_->setGeometry(toQRect(layout_.tmplookBtn));
  markPwd_->setGeometry(toQRect(layout_.markPwd));
  regis_->setGeometry(toQRect(layout_.regis));
  interval_->setGeometry(toQRect(layout_.interval));
  for (QWidget* field : {userview_, pwdview_}) {
    // The icon is a square inset by 4 and the edit starts one row height in. For a row of 240 by
    // 32 the icon is 24 wide and the edit runs from 32 for 204, leaving 4 at the right; the max
    // keeps a very narrow row from giving a negative width.
    const int w = field->width(), h = field->height();
    auto* bg = field == userview_ ? userbgImg_ : pwdbgImg_;
    auto* img = field == userview_ ? userImg_ : pwdImg_;
    auto* edit = field == userview_ ? nameField_ : pwdField_;
    bg->setGeometry(0, 0, w, h);
    img->setGeometry(4, 4, h - 8, h - 8);
    edit->setGeometry(h, 0, std::max(0, w - h - 4), h);
  }
  reSwt_->setGeometry(0, 0, 60, fgtview_->height());
  remLab_->setGeometry(64, 0, std::max(0, fgtview_->width() - 64), fgtview_->height());
}

// Called only when a field gains focus, so the field entered last keeps the highlighted box after
// the focus has gone elsewhere.
void LoginViewController::setFieldBackground(QLineEdit* editing) {
  const QPixmap enter = bundleImage("box_enter.png");
  const QPixmap plain = bundleImage("box.png");
  userbgImg_->setPixmap(editing == nameField_ ? enter : plain);
  pwdbgImg_->setPixmap(editing == pwdField_ ? enter : plain);
}

bool LoginViewController::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::FocusIn && (watched == nameField_ || watched == pwdField_))
    setFieldBackground(static_cast<QLineEdit*>(watched));
  return UIViewController::eventFilter(watched, event);
}

void LoginViewController::nameEdited(const QString& text) {
  size_t position = 0;
  std::u16string replacement;
  // Taken before lastName_ is overwritten, because both the comparison and the rule need the text
  // as it was before this edit.
  const std::u16string before = lastName_.toStdU16String();
  describeChange(before, text.toStdU16String(), position, replacement);
  lastName_ = text;
  const bool fill = LoginRules::passwordFillRule(position, replacement, before,
                                                 QString::fromStdString(defaults().stringForKey("ui")).toStdU16String(),
                                                 reSwt_->isChecked());
  // Each edit that doesn't satisfy the rule empties the password, so a remembered password never
  // stays beside a name changed by hand.
  pwdField_->setText(fill ? QString::fromStdString(TQApplicationPreference::rememberedPassword()) : QString());
}

void LoginViewController::alert(const std::string& title, const std::string& message) {
  UIAlertView::present(QString::fromStdString(title), QString::fromStdString(message), {"OK_BUTTON"});
}

void LoginViewController::loginServer() {
  if (pwdField_->text().isEmpty()) {
    alert("USER_PWD_NULL", "");
    return;
  }
  // A retry after code 4 keeps the kind of the request it answers: a silent refresh stays silent.
  if (flag_ != LoginRules::kRetryAfterCode4) {
    // A fresh sign-in starts a new run of retries. Only a retry keeps the count, which is what
    // lets the bound in outcomeFor take effect.
    retriesAfterCode4_ = 0;
    retrySilent_ = false;
  }
  // For example, a refresh with flag 2 that is answered with 4 goes out again with flag 3 and
  // retrySilent_ set, so it still shows no overlay; a retry of an interactive sign-in shows one.
  const bool silent = flag_ == LoginRules::kSilentRefresh || (flag_ == LoginRules::kRetryAfterCode4 && retrySilent_);
  if (!silent) ProgressOverlay::showHUDAddedTo(this, L("LOGING"));
  if (app_.token().empty()) {
    ProgressOverlay::hideHUDForView(this);
    alert("手机获取token失败", "");
    return;
  }
  RequestContext context;
  context.signIn = true;
  context.flag = flag_;
  context.silent = silent;
  // A copy of what is being sent: the user may edit the field before the reply, and signedIn must
  // remember the password that was accepted.
  context.password = pwdField_->text().toStdString();
  const auto fields = LoginRules::signInFields(nameField_->text().toStdString(), context.password, app_.token(),
                                               AppDelegate::getLanguageNumber(), ScreenInfo::isPad(), flag_);
  send("sign.php", fields, std::move(context));
}

void LoginViewController::cancelRequest() {
  if (!current_) return;
  // The id is 0 until the sender has returned one, and there is nothing to cancel by then.
  // Emptying the slot is what makes a late reply fail the check in send.
  if (current_->id) HttpClient::shared().cancel(current_->id);
  current_.reset();
}

void LoginViewController::send(const std::string& script, const std::vector<AccountField>& fields,
                               RequestContext context) {
  // One request at a time: a new one aborts the old, whose late reply must not be read as this one's.
  cancelRequest();
  // Serials only grow, so a completion can tell its own request from a later one that has taken
  // the slot.
  context.serial = ++nextSerial_;
  const uint64_t serial = context.serial;
  current_ = std::move(context);
  std::weak_ptr<bool> alive = alive_;
  const HttpRequestId sent = sender_(script, fields, [this, alive, serial](const AccountReply& reply) {
    auto a = alive.lock();
    if (!a || !*a || !current_ || current_->serial != serial) return;
    // The context is moved out and the slot emptied before the reply is handled, because handling
    // it may call send again for a retry, which fills current_ anew. A reference into the slot
    // would not survive that.
    const RequestContext done = std::move(*current_);
    current_.reset();
    if (reply.error)
      handleFailure(*reply.error);
    else
      handleReply(done, reply);
  });
  // A sender may run the completion before it returns. The slot is then empty or holds a newer
  // request, and this id must not be written into it.
  if (current_ && current_->serial == serial) current_->id = sent;
}

void LoginViewController::handleFailure(const Error& error) {
  ProgressOverlay::hideHUDForView(this);
  // Stops viewDidAppear from signing in by itself the next time the screen appears. This holds for
  // a failed reminder as well as a failed sign-in.
  defaults().setBool("login", false);
  UIAlertView::present(QString(), localizedDescription(error), {"OK_BUTTON"});
}

void LoginViewController::handleReply(const RequestContext& context, const AccountReply& reply) {
  // Every complete reply remembers the name and the switch; the password only a success keeps.
  ProgressOverlay::hideHUDForView(this);
  defaults().setBool("switch", reSwt_->isChecked());
  defaults().setString("ui", nameField_->text().toStdString());

  // An ignored reply skips the outcome but still ends the request below, with the flag back to
  // interactive.
  if (!reply.ignored) {
    const LoginRules::Outcome outcome = LoginRules::outcomeFor(reply.re, context.signIn, retriesAfterCode4_);
    if (reply.re != 4) retriesAfterCode4_ = 0;
    switch (outcome.kind) {
      case LoginRules::Outcome::SignedIn:
        signedIn(context, reply);
        return;
      case LoginRules::Outcome::ReminderSent:
      case LoginRules::Outcome::Alert:
        alert(outcome.title, outcome.message);
        break;
      case LoginRules::Outcome::Resend:
        // The count, the silence and the flag are set before loginServer, which reads all three.
        // Starting at 0, the third resend leaves the count at 3, and the next 4 in a row alerts.
        ++retriesAfterCode4_;
        retrySilent_ = context.silent;
        flag_ = LoginRules::kRetryAfterCode4;
        loginServer();
        break;
      case LoginRules::Outcome::Nothing:
        break;
    }
  }
  // Reached after a resend too: loginServer has by then copied flag 3 into the request, so putting
  // the flag back affects only later sign-ins.
  flag_ = LoginRules::kInteractive;
  defaults().setBool("login", true);
}

void LoginViewController::signedIn(const RequestContext& context, const AccountReply& reply) {
  // Only a password that signed in is remembered, and only when the user asked for it.
  sessionPassword_ = context.password;
  // With the switch off an empty string is stored, which replaces a password remembered earlier.
  // sessionPassword_ keeps the real one for refreshes in this session.
  if (!TQApplicationPreference::setRememberedPassword(reSwt_->isChecked() ? context.password : std::string()))
    SLOG_WARN("the password is remembered for this session only: the credential store did not take it");
  nameField_->clearFocus();
  pwdField_->clearFocus();
  const std::string dlist = reply.field("dlist");
  const std::string plist = reply.field("plist");
  const std::string slist = reply.field("slist");
  const std::string flist = reply.field("flist");
  defaults().setInteger("ud", AccountReply::decimalPrefix(reply.field("ud")));
  if (!context.silent || !liveView_) {
    // The old main screen leaves the navigation stack before the assignment below drops this
    // object's hold on it; the stack was given a bare pointer. It also keeps main screens from
    // piling up.
    if (auto* nav = navigationController(); nav && liveView_) nav->popToViewController(this, false);
    liveView_ = makeMainScreen();
    defaults().setBool("login", true);
    liveView_->setDeviceList(dlist, plist, slist);
    liveView_->setFriends(flist);
    app_.setViewController(liveView_);
    if (auto* nav = navigationController()) nav->pushViewController(liveView_.get(), false);
  } else if (liveView_) {
    // A silent refresh hands the new lists to the existing screen, so the user stays where they
    // are.
    liveView_->setDeviceList(dlist, plist, slist);
    liveView_->setFriends(flist);
  }
  PushList::sharedInstance().removeAllPush();
  PushList::sharedInstance().readMessage(nameField_->text().toStdString());
  flag_ = LoginRules::kInteractive;
  // The refresh a share push started may have brought the device a wait is for.
  if (sharedWait_) checkSharedDevice();
}

void LoginViewController::DoWhenForgotThePassword() {
  auto* prompt = new UIAlertView("INPUT_EMAIL", "", {"CANCEL", "OK_BUTTON"},
                                 [this, alive = std::weak_ptr<bool>(alive_)](int index, UIAlertView& a) {
                                   auto live = alive.lock();
                                   // Index 1 is the second button, OK_BUTTON; the prompt may be
                                   // answered after this screen has gone, hence the check of
                                   // alive_.
                                   if (!live || !*live || index != 1) return;
                                   const QString email = a.textField() ? a.textField()->text() : QString();
                                   if (email.isEmpty()) {
                                     alert("", "MAIL_EMPTY");
                                     return;
                                   }
                                   RequestContext context;
                                   context.signIn = false;
                                   // The name is read when the button is pressed, not when the
                                   // prompt opened. Sending aborts a sign-in still under way, as
                                   // both use the one slot.
                                   send("getpwd.php",
                                        LoginRules::reminderFields(nameField_->text().toStdString(),
                                                                   email.toStdString()),
                                        std::move(context));
                                   ProgressOverlay::showHUDAddedTo(this, L("LOGING"));
                                 });
  prompt->setAlertViewStyle(UIAlertView::Style::PlainTextInput);
  prompt->textField()->setInputMethodHints(Qt::ImhEmailCharactersOnly);
  prompt->setTag(kReminderTag);
  prompt->show();
}

void LoginViewController::tmpLookAction() {
  // Made at the first tap and kept, so later taps push the same screen. A factory that returned
  // nothing is asked again at the next tap.
  if (!tmpDevInfo_) {
    if (!guestLookFactory()) {
      SLOG_INFO("guest look: the device screen is not available");
      return;
    }
    tmpDevInfo_ = guestLookFactory()();
  }
  if (auto* nav = navigationController(); nav && tmpDevInfo_) nav->pushViewController(tmpDevInfo_.get(), true);
}

void LoginViewController::goRegisterView() {
  if (!registerview_) {
    SLOG_INFO("registration: the registration screen is not available");
    return;
  }
  if (!registerNavigation_) {
    // The navigation controller gets a bare pointer while registerview_ keeps the ownership. It is
    // declared after registerview_, so it is destroyed before the screen it points to.
    registerNavigation_ = std::make_unique<UINavigationController>(registerview_.get());
    applyNavigationBarLook(*registerNavigation_, false);
    registerNavigation_->setWindowModality(Qt::ApplicationModal);
  }
  registerNavigation_->resize(window() ? window()->size() : ScreenInfo::screenSize());
  registerNavigation_->show();
}

void LoginViewController::appPopRootView() {
  // Cleared before the pop, so that this screen's next appearance doesn't sign straight back in.
  defaults().setBool("login", false);
  if (auto* nav = navigationController()) nav->popToViewController(this, false);
  applyLayout();
}

void LoginViewController::applicationRecievePushResult(int result, int flag) {
  if (result != 1) return;
  // The push chooses the kind of sign-in: 2 refreshes the present main screen silently, 1 builds a
  // new one.
  flag_ = flag;
  nameField_->setText(QString::fromStdString(defaults().stringForKey("ui")));
  lastName_ = nameField_->text();
  // The remembered password whatever the switch; without one, the password of this session's sign-in.
  std::string password = TQApplicationPreference::rememberedPassword();
  if (password.empty()) password = sessionPassword_;
  pwdField_->setText(QString::fromStdString(password));
  loginServer();
}

void LoginViewController::workWithPush(const PushMessage& message) {
  if (!liveView_) return;
  // The remark's second ";" field is "id=<device id>".
  const std::string& remark = message.remark;
  // For "x;id=42;y" the separators are at 1 and 7, so the field is the 5 characters from 2,
  // "id=42". Without a second separator the field runs to the end.
  const size_t first = remark.find(';');
  if (first == std::string::npos) return;
  const size_t second = remark.find(';', first + 1);
  const std::string field = remark.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
  if (field.rfind("id=", 0) != 0) {
    SLOG_WARN("a shared-device push without a device id is ignored");
    return;
  }
  const int deviceId = AccountReply::decimalPrefix(field.substr(3));
  // Only one device is waited for at a time: a newer push replaces the earlier wait, whose timer
  // must not fire into the new one.
  if (sharedWait_) sharedWait_->timer.cancel();
  sharedWait_ = SharedDeviceWait{deviceId, mainQueue().clock().now() + kSharedDeviceWait, {}};
  checkSharedDevice();
}

void LoginViewController::checkSharedDevice() {
  if (!sharedWait_) return;
  // A sign-in reply can call this while the timer is still pending; cancelling it keeps a single
  // chain of looks.
  sharedWait_->timer.cancel();
  ++sharedDeviceLookups_;
  std::weak_ptr<bool> alive = alive_;
  if (auto device = TQDeviceManager::sharedInstance().deviceWithId(sharedWait_->deviceId)) {
    // The wait ends before the delayed play is queued, so no further look can queue it twice. The
    // lambda keeps its own reference to the device and checks liveView_ only when it runs.
    sharedWait_.reset();
    mainQueue().after(kPlayWithPushDelay, [this, alive, device] {
      auto a = alive.lock();
      if (a && *a && liveView_) liveView_->playWithPush(device);
    });
    return;
  }
  const TimePoint now = mainQueue().clock().now();
  // The deadline is tested after the look-up, so a device that arrives just in time is still
  // found.
  if (now >= sharedWait_->deadline) {
    SLOG_WARN("the shared device %d did not reach the device list", sharedWait_->deviceId);
    sharedWait_.reset();
    return;
  }
  // The refresh sign-in the push started adds it; its reply looks again, and so does this timer.
  const auto wait = std::min<Duration>(kSharedDeviceRecheck, sharedWait_->deadline - now);
  // The pause is 500 ms or whatever is left: with 200 ms to go the next look comes at the deadline
  // itself, and either finds the device or gives up.
  sharedWait_->timer = mainQueue().after(wait, [this, alive] {
    auto a = alive.lock();
    if (a && *a) checkSharedDevice();
  });
}

}  // namespace samblor
