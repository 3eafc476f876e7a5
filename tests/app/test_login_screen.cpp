// The sign-in screen with its requests answered by the test: what is sent, the handling of each
// reply, the reminder prompt, the password-fill rule on the field, the silent refresh and the
// application delegate's other requests.
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>

#include "AppTestEnv.h"
#include "app/AppDelegate.h"
#include "app/LoginViewController.h"
#include "base/utilities/Base64_Rc4.h"
#include "base/utilities/TQApplicationPreference.h"
#include "device/TQDeviceManager.h"
#include "ui/kit/MainQueueBridge.h"
#include "ui/kit/ProgressOverlay.h"
#include "ui/kit/UINavigationController.h"
#include "ui/viewing/ViewController.h"

using namespace samblor;

namespace {
testenv::Environment* env = nullptr;
// The one key for both halves of a made-up reply: cipher encodes with it and AccountReply::parse
// decodes with it. The settings receive the same key in initTestCase.
const std::string kKey = "BlueRiverStone";

// One captured request. Its completion is kept rather than called, so each test decides when a
// reply arrives, in which order, or whether it comes at all.
struct Sent {
  std::string script;
  std::map<std::string, std::string> fields;  // deciphered
  std::function<void(const AccountReply&)> done;
};

std::string cipher(const std::string& v) { return Base64_Rc4::base64_rc4_encode(v, kKey); }

// Builds a reply as ciphered JSON text and sends it through the real parser, so the tests depend
// on the same decoding as a reply from the network.
AccountReply reply(const std::map<std::string, std::string>& values) {
  nlohmann::json o = nlohmann::json::object();
  for (auto& [k, v] : values) o[k] = cipher(v);
  return AccountReply::parse(o.dump(), kKey);
}
}  // namespace

// The navigation controller is built on the login screen and the login screen on the delegate, so
// they are created in the order app_, login_, nav_ and released in reverse. Requests never leave
// the process: they collect in sent_, and a test plays the server by calling answer, which replies
// to the newest.
class LoginScreenTest : public QObject {
  Q_OBJECT

  std::unique_ptr<AppDelegate> app_;
  std::unique_ptr<LoginViewController> login_;
  std::unique_ptr<UINavigationController> nav_;
  std::vector<Sent> sent_;

  UserDefaults& defaults() { return UserDefaults::standardUserDefaults(); }

  // A screen in a shown navigation controller; "login" as given, the token set.
  void makeScreen(bool autoLogin = false) {
    app_ = std::make_unique<AppDelegate>();
    app_->setToken("0123abcd 0123abcd 0123abcd 0123abcd 0123abcd 0123abcd 0123abcd 0123abcd");
    // The flag is stored before the screen exists, because the screen decides from it whether to
    // sign in by itself.
    defaults().setBool("login", autoLogin);
    login_ = std::make_unique<LoginViewController>(*app_);
    // The sender has to be in place before show(): with autoLogin and a remembered password the
    // first request goes out during makeScreen, and the test expects to find it in sent_.
    login_->setRequestSender([this](const std::string& script, const std::vector<AccountField>& fields,
                                    std::function<void(const AccountReply&)> done) {
      Sent s{script, {}, std::move(done)};
      for (const auto& f : fields)
        s.fields[f.key] = f.value;
      sent_.push_back(std::move(s));
      // There is no real transfer behind this id. The screen must still count the request as
      // outstanding until its completion is called.
      return HttpRequestId(0);
    });
    nav_ = std::make_unique<UINavigationController>(login_.get());
    nav_->resize(320, 568);
    nav_->show();
  }

  void answer(const std::map<std::string, std::string>& values) {
    QVERIFY(!sent_.empty());
    // The completion is copied out first, because handling a reply can send another request. After
    // code 4 the retry is appended to sent_, which may move its elements while the old completion
    // is still running.
    auto done = sent_.back().done;
    done(reply(values));
  }

 private slots:
  void initTestCase() { Settings::shared().set("accountKey", kKey); }

  void init() {
    // The settings file is named after the test function, so names, switches and flags do not
    // carry over between functions. The rows of a data-driven test do share one file.
    defaults().setPath(env->home.filePath(QString("config/%1.plist").arg(QTest::currentTestFunction())).toStdString());
    sent_.clear();
  }

  void cleanup() {
    testenv::closeAllAlerts();
    // This order matters: the screen goes before the delegate it was built on, and the captured
    // completions go last. automaticSignInOnlyWhenAllowed also calls cleanup itself between two
    // screens.
    nav_.reset();
    login_.reset();
    app_.reset();
    sent_.clear();
  }

  // Two refusals in turn, first an empty password and then an empty token. Neither may send a
  // request or leave the progress overlay up, since no reply would come to take it down.
  void refusalsBeforeAnythingIsSent() {
    makeScreen();
    QVERIFY(nav_->isNavigationBarHidden());
    QCOMPARE(app_->dataSource(), static_cast<AppDataSource*>(login_.get()));
    login_->nameField()->setText("kq7mrx2wtp");
    login_->loginServer();
    QCOMPARE(testenv::openAlertTitles(), QStringList{"USER_PWD_NULL"});
    QVERIFY(!ProgressOverlay::HUDForView(login_.get()));
    testenv::closeAllAlerts();

    login_->pwdField()->setText("secret-1");
    // The token is emptied only now, because makeScreen sets one, and the password is filled in so
    // that the first check passes and the token check is reached.
    app_->setToken("");
    login_->loginServer();
    QCOMPARE(testenv::openAlertTitles(), QStringList{"手机获取token失败"});
    QVERIFY(!ProgressOverlay::HUDForView(login_.get()));
    QVERIFY(sent_.empty());
  }

  void signInSendsTheFieldsAndAnOverlay() {
    makeScreen();
    login_->nameField()->setText("kq7mrx2wtp");
    login_->pwdField()->setText("secret-1");
    QTest::mouseClick(login_->loginBtn(), Qt::LeftButton);
    QCOMPARE(sent_.size(), size_t(1));
    QCOMPARE(sent_[0].script, std::string("sign.php"));
    QCOMPARE(sent_[0].fields["ui"], std::string("kq7mrx2wtp"));
    QCOMPARE(sent_[0].fields["up"], std::string("secret-1"));
    // Flag 1 marks a sign-in the user asked for. The tests below expect 2 for a silent refresh and
    // 3 for a retry after code 4.
    QCOMPARE(sent_[0].fields["flag"], std::string("1"));
    QCOMPARE(sent_[0].fields["ptype"], std::string("1"));
    QCOMPARE(sent_[0].fields["token"], app_->token());
    QVERIFY(ProgressOverlay::HUDForView(login_.get()));
    QVERIFY(login_->isSignInOutstanding());
  }

  void repliesWithoutSuccess_data() {
    QTest::addColumn<QString>("re");
    QTest::addColumn<QStringList>("titles");
    QTest::newRow("2") << "2" << QStringList{"LOGIN_ERROR"};
    QTest::newRow("3") << "3" << QStringList{"PARAMETER"};
    QTest::newRow("5") << "5" << QStringList{};
    QTest::newRow("-1") << "-1" << QStringList{"AB_COM"};
    QTest::newRow("9") << "9" << QStringList{};
    // Text that is no number ends like the unknown code 9: no alert, but the overlay is removed
    // and the name is remembered.
    QTest::newRow("not a number") << "x" << QStringList{};
  }
  void repliesWithoutSuccess() {
    QFETCH(QString, re);
    QFETCH(QStringList, titles);
    // Stored beforehand so that the check further down can tell an untouched password from one
    // that was overwritten.
    TQApplicationPreference::setRememberedPassword("before");
    makeScreen();
    login_->nameField()->setText("kq7mrx2wtp");
    login_->pwdField()->setText("typed-pw");
    login_->reSwt()->setChecked(true);
    login_->loginServer();
    answer({{"re", re.toStdString()}});
    QCOMPARE(testenv::openAlertTitles(), titles);
    QVERIFY(!ProgressOverlay::HUDForView(login_.get()));
    // Every complete reply remembers the name and switch and re-allows the automatic sign-in; a
    // password that did not sign in is not remembered, even with the switch on.
    QCOMPARE(defaults().stringForKey("ui"), std::string("kq7mrx2wtp"));
    QVERIFY(defaults().boolForKey("switch"));
    QCOMPARE(env->store->lookup("account", "remembered").value_or(""), std::string("before"));
    // makeScreen stored false for this flag, so true can only come from the handling of the reply.
    QVERIFY(defaults().boolForKey("login"));
    QCOMPARE(login_->flag(), 1);
    QCOMPARE(nav_->viewControllers().size(), size_t(1));
  }

  void replyThatIsNotAnObjectKeepsTheStoredPassword() {
    TQApplicationPreference::setRememberedPassword("before");
    makeScreen();
    login_->nameField()->setText("kq7mrx2wtp");
    login_->pwdField()->setText("pw-2");
    login_->reSwt()->setChecked(true);
    login_->loginServer();
    auto done = sent_.back().done;
    // The text is valid JSON but an array, so there is no code to read. It still counts as an
    // answer: the switch and the automatic sign-in flag are stored, no alert appears, and the
    // password is left alone.
    done(AccountReply::parse("[\"re\"]", kKey));
    QVERIFY(UIAlertView::openAlerts().isEmpty());
    QVERIFY(defaults().boolForKey("switch"));
    QCOMPARE(env->store->lookup("account", "remembered").value_or(""), std::string("before"));
    QVERIFY(defaults().boolForKey("login"));
  }

  // The first request makes one entry in sent_, and each code 4 up to the limit adds one more, so
  // the size is i + 2 after reply i. The code 4 after the last retry sends nothing and shows the
  // alert instead.
  void code4IsRetriedAFewTimesThenReported() {
    makeScreen();
    login_->nameField()->setText("kq7mrx2wtp");
    login_->pwdField()->setText("pw");
    login_->loginServer();
    for (int i = 0; i < LoginRules::kMaxRetriesAfterCode4; ++i) {
      answer({{"re", "4"}});
      QCOMPARE(sent_.size(), size_t(i + 2));
      QCOMPARE(sent_.back().fields["flag"], std::string("3"));
      QVERIFY(UIAlertView::openAlerts().isEmpty());
    }
    answer({{"re", "4"}});
    QCOMPARE(sent_.size(), size_t(LoginRules::kMaxRetriesAfterCode4 + 1));
    QCOMPARE(testenv::openAlertTitles(), QStringList{"AB_COM"});
    QVERIFY(!ProgressOverlay::HUDForView(login_.get()));
  }

  void successPushesANewMainScreenAndSilentRefreshUpdatesIt() {
    makeScreen();
    login_->nameField()->setText("kq7mrx2wtp");
    login_->pwdField()->setText("pw");
    login_->loginServer();
    // Records in a list are separated by semicolons and their fields by bars. This own list holds
    // one device with two channels, which gives the two tiles checked below.
    answer({{"re", "1"}, {"ud", "2001"}, {"dlist", "11|UID11|Door|admin|p|2"}, {"plist", ""}, {"flist", "7|ann|Ann"}});
    auto first = std::dynamic_pointer_cast<ViewController>(login_->liveView());
    QVERIFY(first);
    QCOMPARE(nav_->topViewController(), static_cast<UIViewController*>(first.get()));
    QVERIFY(!nav_->isTransitioning());
    QCOMPARE(app_->viewController(), login_->liveView());
    QCOMPARE(defaults().integerForKey("ud"), int64_t(2001));
    // One tile per channel of the own list.
    QCOMPARE(first->priBtnArr().size(), size_t(2));

    // A push asks for a silent refresh: no overlay, flag 2, the same screen gets the new lists.
    TQApplicationPreference::setRememberedPassword("pw");
    // Only a first argument of 1 starts a refresh; the call with 0 further down must leave sent_
    // as it is.
    login_->applicationRecievePushResult(1, 2);
    QCOMPARE(sent_.back().fields["flag"], std::string("2"));
    QCOMPARE(sent_.back().fields["up"], std::string("pw"));
    QVERIFY(!ProgressOverlay::HUDForView(login_.get()));
    answer({{"re", "1"}, {"ud", "2001"}, {"dlist", "11|UID11|Door|admin|p|2;12|UID12|Gate|admin|p|1"}});
    QCOMPARE(login_->liveView(), std::static_pointer_cast<MainScreen>(first));
    // Two channels of Door and one of Gate make three tiles on the same screen object. The
    // navigation stack stays at two, so the refresh pushed nothing.
    QCOMPARE(first->priBtnArr().size(), size_t(3));
    QCOMPARE(nav_->viewControllers().size(), size_t(2));
    // The flag is back at 1 after the refresh, so the next sign-in by the user is not taken for a
    // silent one.
    QCOMPARE(login_->flag(), 1);

    // Results other than 1 do nothing.
    const size_t before = sent_.size();
    login_->applicationRecievePushResult(0, 2);
    QCOMPARE(sent_.size(), before);

    // A sign-in notice: back to the root, no automatic sign-in.
    login_->appPopRootView();
    QCOMPARE(nav_->topViewController(), static_cast<UIViewController*>(login_.get()));
    QVERIFY(!defaults().boolForKey("login"));
  }

  // One sign-in is refused and the next succeeds, with the same name, password and switch. The
  // first must leave the old stored password as it was; the second replaces it with the typed one,
  // or with an empty text when the switch is off.
  void passwordRememberedOnlyAfterASuccessWithTheSwitchOn_data() {
    QTest::addColumn<bool>("switchOn");
    QTest::addColumn<QString>("stored");
    QTest::newRow("switch on") << true << "typed-pw";
    QTest::newRow("switch off") << false << "";
  }
  void passwordRememberedOnlyAfterASuccessWithTheSwitchOn() {
    QFETCH(bool, switchOn);
    QFETCH(QString, stored);
    TQApplicationPreference::setRememberedPassword("before");
    makeScreen();
    login_->nameField()->setText("kq7mrx2wtp");
    login_->pwdField()->setText("typed-pw");
    login_->reSwt()->setChecked(switchOn);
    login_->loginServer();
    answer({{"re", "2"}});
    QCOMPARE(env->store->lookup("account", "remembered").value_or(""), std::string("before"));
    testenv::closeAllAlerts();
    login_->loginServer();
    answer({{"re", "1"}, {"ud", "2001"}, {"dlist", ""}});
    // The fallback "?" differs from both expected values, so a missing entry fails here. With the
    // switch off the entry has to exist and be empty.
    QCOMPARE(QString::fromStdString(env->store->lookup("account", "remembered").value_or("?")), stored);
    QCOMPARE(defaults().boolForKey("switch"), switchOn);
    // A silent refresh still has this session's password when none is remembered.
    login_->applicationRecievePushResult(1, 2);
    QCOMPARE(sent_.back().fields["up"], std::string("typed-pw"));
  }

  void aNewRequestCancelsTheOneInFlight() {
    makeScreen();
    login_->nameField()->setText("kq7mrx2wtp");
    login_->pwdField()->setText("pw");
    // A sign-in, then a reminder before its reply: the sign-in's late reply is dropped, the
    // reminder's reply reads as a reminder's.
    login_->loginServer();
    // The completion is copied now, because after the reminder is sent the last entry of sent_ is
    // the reminder's.
    auto lateSignIn = sent_.back().done;
    login_->DoWhenForgotThePassword();
    UIAlertView::lastOpenAlert()->textField()->setText("kq@samblor.test");
    UIAlertView::lastOpenAlert()->pressButton(1);
    QCOMPARE(sent_.back().script, std::string("getpwd.php"));
    QVERIFY(!login_->isSignInOutstanding());
    // Code 2 is chosen because the two requests read it differently. Had the late reply been
    // accepted, it would show an alert and end the reminder's wait; both are ruled out before the
    // reminder gets its own answer.
    lateSignIn(reply({{"re", "2"}}));
    QVERIFY(UIAlertView::openAlerts().isEmpty());
    QVERIFY(login_->isRequestOutstanding());
    answer({{"re", "2"}});
    QCOMPARE(UIAlertView::lastOpenAlert()->titleKey(), QString("SEND_FAILED"));
    QCOMPARE(UIAlertView::lastOpenAlert()->messageKey(), QString("EMAIL_ERROR"));
    testenv::closeAllAlerts();

    // A reminder, then a sign-in: the reminder's late success shows nothing and opens nothing.
    login_->DoWhenForgotThePassword();
    UIAlertView::lastOpenAlert()->textField()->setText("kq@samblor.test");
    UIAlertView::lastOpenAlert()->pressButton(1);
    auto lateReminder = sent_.back().done;
    login_->loginServer();
    QVERIFY(login_->isSignInOutstanding());
    // A success would normally show SEND_SUCCESS. Here it must pass unseen and leave the newer
    // sign-in outstanding.
    lateReminder(reply({{"re", "1"}}));
    QVERIFY(UIAlertView::openAlerts().isEmpty());
    QVERIFY(login_->isSignInOutstanding());
    answer({{"re", "2"}});
    QCOMPARE(testenv::openAlertTitles(), QStringList{"LOGIN_ERROR"});
    QVERIFY(!login_->isRequestOutstanding());
  }

  void silentRefreshAnsweredWithCode4RefreshesInPlace() {
    makeScreen();
    login_->nameField()->setText("kq7mrx2wtp");
    login_->pwdField()->setText("pw");
    login_->reSwt()->setChecked(true);
    login_->loginServer();
    answer({{"re", "1"}, {"ud", "2001"}, {"dlist", "11|UID11|Door|admin|p|2"}});
    auto first = std::dynamic_pointer_cast<ViewController>(login_->liveView());
    QVERIFY(first);
    QCOMPARE(nav_->viewControllers().size(), size_t(2));

    login_->applicationRecievePushResult(1, 2);
    // The retry changes the flag from 2 to 3, so the flag alone no longer tells that this began as
    // a silent refresh. The screen has to remember it: no overlay appears, and the final reply
    // updates the open main screen in place.
    answer({{"re", "4"}});
    QCOMPARE(sent_.back().fields["flag"], std::string("3"));
    QVERIFY(!ProgressOverlay::HUDForView(login_.get()));
    answer({{"re", "1"}, {"ud", "2001"}, {"dlist", "11|UID11|Door|admin|p|2;12|UID12|Gate|admin|p|1"}});
    QCOMPARE(login_->liveView(), std::static_pointer_cast<MainScreen>(first));
    QCOMPARE(app_->viewController(), login_->liveView());
    QCOMPARE(first->priBtnArr().size(), size_t(3));  // two channels of Door, one of Gate
    QCOMPARE(nav_->viewControllers().size(), size_t(2));
    QVERIFY(!ProgressOverlay::HUDForView(login_.get()));

    // An interactive sign-in answered 4 still opens a new main screen.
    login_->loginServer();
    answer({{"re", "4"}});
    QVERIFY(ProgressOverlay::HUDForView(login_.get()));
    answer({{"re", "1"}, {"ud", "2001"}, {"dlist", ""}});
    // A sign-in by the user gives a new main screen, unlike the refresh above. The stack still has
    // two entries, so the old screen was replaced and not covered.
    QVERIFY(login_->liveView() != std::static_pointer_cast<MainScreen>(first));
    QCOMPARE(nav_->viewControllers().size(), size_t(2));
  }

  void sharedDeviceWaitEndsWithTheRefreshReply() {
    makeScreen();
    login_->nameField()->setText("kq7mrx2wtp");
    login_->pwdField()->setText("pw");
    login_->loginServer();
    answer({{"re", "1"}, {"ud", "2001"}, {"dlist", "11|UID11|Door|admin|p|2"}});
    auto screen = std::dynamic_pointer_cast<ViewController>(login_->liveView());
    QVERIFY(screen);
    // The share push starts a refresh, then the user asks to watch before its reply is in.
    login_->applicationRecievePushResult(1, 2);
    PushMessage push;
    // The id in the remark names the device to wait for. It is not in the list yet, since the
    // refresh that brings it has not been answered, so the screen starts to wait.
    push.remark = "mtype=share;id=4343";
    login_->workWithPush(push);
    QVERIFY(login_->isWaitingForSharedDevice());
    const int before = login_->sharedDeviceLookups();
    answer({{"re", "1"}, {"ud", "2001"}, {"dlist", "11|UID11|Door|admin|p|2;4343|UID4343|Shared|admin|p|1"}});
    // Found at the reply, not by a later look.
    QVERIFY(!login_->isWaitingForSharedDevice());
    // The count is compared right after the reply, before the event loop has run again, so the one
    // extra lookup must come from handling the reply itself.
    QCOMPARE(login_->sharedDeviceLookups(), before + 1);
    // The lookup ends at once, but the device may reach the main screen a little later, so this is
    // polled.
    QTRY_VERIFY(screen->lastPushedDevice() && screen->lastPushedDevice()->deviceId() == 4343);
  }

  // A silent refresh hides its progress but not a refusal: code 2 shows the same LOGIN_ERROR as a
  // sign-in by the user. The name and password are stored after the screen was built, so its
  // fields were not filled from them.
  void silentRefreshWithAWrongStoredPassword() {
    makeScreen();
    defaults().setString("ui", "kq7mrx2wtp");
    TQApplicationPreference::setRememberedPassword("stale");
    login_->applicationRecievePushResult(1, 2);
    QVERIFY(!ProgressOverlay::HUDForView(login_.get()));
    answer({{"re", "2"}});
    QCOMPARE(testenv::openAlertTitles(), QStringList{"LOGIN_ERROR"});
  }

  void connectionFailureClearsTheAutomaticSignIn() {
    makeScreen();
    login_->nameField()->setText("kq7mrx2wtp");
    login_->pwdField()->setText("pw");
    login_->loginServer();
    AccountReply failed;
    // A reply with an error set stands for a failed transfer, without any code. The alert has no
    // title and shows the error's own text, and the automatic sign-in stays off, whereas a reply
    // from the server turns it on.
    failed.error = Error("NSURLErrorDomain", HttpClient::kTimedOut);
    auto done = sent_.back().done;
    done(failed);
    QCOMPARE(UIAlertView::openAlerts().size(), 1);
    QCOMPARE(UIAlertView::lastOpenAlert()->titleKey(), QString());
    QCOMPARE(UIAlertView::lastOpenAlert()->message(), QString("The request timed out."));
    QVERIFY(!defaults().boolForKey("login"));
    QVERIFY(!ProgressOverlay::HUDForView(login_.get()));
  }

  void reminderPromptAndItsReplies() {
    TQApplicationPreference::setRememberedPassword("before");
    makeScreen();
    login_->nameField()->setText("kq7mrx2wtp");
    login_->pwdField()->setText("");
    QTest::mouseClick(login_->markPwd(), Qt::LeftButton);
    auto* prompt = UIAlertView::lastOpenAlert();
    QVERIFY(prompt);
    QCOMPARE(prompt->titleKey(), QString("INPUT_EMAIL"));
    QCOMPARE(prompt->buttonKeys(), (QStringList{"CANCEL", "OK_BUTTON"}));
    QCOMPARE(prompt->tag(), LoginViewController::kReminderTag);
    QVERIFY(prompt->textField());
    // Button 1 confirms. With an empty address a second alert, MAIL_EMPTY, takes the place of a
    // request.
    prompt->pressButton(1);  // empty address
    QCOMPARE(UIAlertView::lastOpenAlert()->messageKey(), QString("MAIL_EMPTY"));
    QVERIFY(sent_.empty());
    testenv::closeAllAlerts();

    login_->DoWhenForgotThePassword();
    UIAlertView::lastOpenAlert()->pressButton(0);  // cancel
    QVERIFY(sent_.empty());

    login_->DoWhenForgotThePassword();
    UIAlertView::lastOpenAlert()->textField()->setText("kq@samblor.test");
    UIAlertView::lastOpenAlert()->pressButton(1);
    QCOMPARE(sent_.size(), size_t(1));
    QCOMPARE(sent_[0].script, std::string("getpwd.php"));
    QCOMPARE(sent_[0].fields["email"], std::string("kq@samblor.test"));
    QVERIFY(ProgressOverlay::HUDForView(login_.get()));
    answer({{"re", "1"}});
    auto* done = UIAlertView::lastOpenAlert();
    QCOMPARE(done->titleKey(), QString("SEND_SUCCESS"));
    QCOMPARE(done->messageKey(), QString("CHECK_EMAIL"));
    // A reminder leaves the stored password alone.
    QCOMPARE(env->store->lookup("account", "remembered").value_or("?"), std::string("before"));
    testenv::closeAllAlerts();

    struct Case {
      const char* re;
      const char* message;
    } cases[] = {{"2", "EMAIL_ERROR"}, {"4", "ACC_ERR"}, {"5", "EMAIL_NOT_MATCH"}};
    // Each code needs a new prompt, because a prompt sends one request and is then done. The title
    // is the same for all three and only the message tells the cause.
    for (const auto& c : cases) {
      login_->DoWhenForgotThePassword();
      UIAlertView::lastOpenAlert()->textField()->setText("kq@samblor.test");
      UIAlertView::lastOpenAlert()->pressButton(1);
      answer({{"re", c.re}});
      QCOMPARE(UIAlertView::lastOpenAlert()->titleKey(), QString("SEND_FAILED"));
      QCOMPARE(UIAlertView::lastOpenAlert()->messageKey(), QString(c.message));
      testenv::closeAllAlerts();
    }
  }

  // The name is typed key by key. Removing its last letter clears the password and typing it again
  // brings it back; an eleventh letter clears it and deleting that letter brings it back.
  void typingTheRememberedNameFillsThePassword() {
    defaults().setString("ui", "kq7mrx2wtp");
    defaults().setBool("switch", true);
    TQApplicationPreference::setRememberedPassword("remembered-pw");
    makeScreen();
    QLineEdit* name = login_->nameField();
    QLineEdit* pwd = login_->pwdField();
    QCOMPARE(name->text(), QString("kq7mrx2wtp"));
    QCOMPARE(pwd->text(), QString("remembered-pw"));
    name->setFocus();
    // Puts the cursor at the end without selecting, so that Backspace removes one letter and not
    // the whole name.
    name->end(false);
    QTest::keyClick(name, Qt::Key_Backspace);
    QCOMPARE(pwd->text(), QString());
    QTest::keyClick(name, Qt::Key_P);
    QCOMPARE(pwd->text(), QString("remembered-pw"));
    QTest::keyClick(name, Qt::Key_Z);
    QCOMPARE(pwd->text(), QString());
    QTest::keyClick(name, Qt::Key_Backspace);
    QCOMPARE(pwd->text(), QString("remembered-pw"));
    // The same two keys as before, now with the switch off: the name is complete again, but the
    // password must stay empty.
    login_->reSwt()->setChecked(false);
    QTest::keyClick(name, Qt::Key_Backspace);
    QTest::keyClick(name, Qt::Key_P);
    QCOMPARE(pwd->text(), QString());
  }

  void automaticSignInOnlyWhenAllowed() {
    defaults().setString("ui", "kq7mrx2wtp");
    defaults().setBool("switch", true);
    TQApplicationPreference::setRememberedPassword("remembered-pw");
    makeScreen(false);
    QVERIFY(sent_.empty());
    // makeScreen replaces app_ first, while the old login screen still refers to it, so the old
    // screens have to be released before a second call. This also empties sent_, so the count of
    // one below belongs to the new screen alone.
    cleanup();
    makeScreen(true);
    QCOMPARE(sent_.size(), size_t(1));
    QCOMPARE(sent_[0].fields["up"], std::string("remembered-pw"));
    QVERIFY(ProgressOverlay::HUDForView(login_.get()));
    cleanup();
    // Switch off: the password field stays empty and nothing is sent.
    defaults().setBool("switch", false);
    makeScreen(true);
    QCOMPARE(login_->pwdField()->text(), QString());
    QVERIFY(sent_.empty());
  }

  // The push names a device that is not listed yet. The screen has to keep looking and play the
  // device once the manager has it. No sign-in is needed, since the main screen already exists.
  void sharedDeviceIsPlayedOnceItArrives() {
    makeScreen();
    auto screen = std::dynamic_pointer_cast<ViewController>(login_->liveView());
    QVERIFY(screen);
    PushMessage push;
    push.remark = "mtype=share;id=4242;x";
    login_->workWithPush(push);
    // A short run of the event loop lets a wrong early play show itself before the device is
    // added.
    QTest::qWait(20);
    QVERIFY(!screen->lastPushedDevice());
    auto device = std::make_shared<Device>();
    device->setDeviceId(4242);
    TQDeviceManager::sharedInstance().addDevice(device);
    QTRY_COMPARE(screen->lastPushedDevice(), device);
    // The manager is a singleton and cleanup in this class does not empty it, so the test takes
    // its own device out.
    TQDeviceManager::sharedInstance().removeDevice(device);

    PushMessage noId;
    noId.remark = "mtype=share";
    login_->workWithPush(noId);
    QTest::qWait(20);
    // A share push without an id starts nothing, so the last device played is still the one from
    // before.
    QCOMPARE(screen->lastPushedDevice(), device);
  }
};

int main(int argc, char** argv) {
  testenv::Environment environment;
  // Set before qExec, because init builds its settings path from env. The environment is declared
  // first, so it outlives the application and the test object.
  env = &environment;
  QApplication application(argc, argv);
  MainQueueBridge bridge;
  LoginScreenTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "test_login_screen.moc"
