/*
 * Collects an e-mail address and a password typed twice, and registers them with the account
 * service. registion reads the fields, lets RegisterRules refuse them with a red text, and
 * otherwise sends one request; didReceiveReply ends the wait and turns the reply code into an
 * alert. inFlight_ links the two: it is set just before sending and cleared first thing in the
 * reply. Answering the success alert leads back to the sign-in screen.
 */
#include "ui/manage/RegisterViewController.h"

#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/UserDefaults.h"
#include "ui/kit/Localization.h"
#include "ui/kit/ProgressOverlay.h"
#include "ui/kit/ScreenInfo.h"
#include "ui/kit/UIAlertView.h"
#include "ui/kit/UINavigationController.h"
#include "ui/kit/UIPasteboard.h"
#include "ui/manage/RegisterRules.h"

namespace samblor {

RegisterViewController::RegisterViewController(Environment environment, QWidget* parent)
    : UIViewController(parent), env_(std::move(environment)) {
  sender_ = [](const std::string& script, const std::vector<AccountField>& fields,
               std::function<void(const AccountReply&)> done) {
    AccountRequest::post(script, fields, std::move(done), mainQueue());
  };
}

RegisterViewController::~RegisterViewController() = default;

void RegisterViewController::viewDidLoad() {
  setTitle(L("REGISTRATION"));
  setLeftBarButtonItem(UIBarButtonItem{L("NAV_BAR_TITLE"), [this] { backToLoginView(); }, "backButton"});
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(20, 20, 20, 20);
  auto field = [&](const char* name, const char* placeholder, bool secret) {
    auto* f = new QLineEdit(this);
    f->setObjectName(name);
    f->setPlaceholderText(L(placeholder));
    if (secret) f->setEchoMode(QLineEdit::Password);
    // The filter is how the screen learns that a field gained focus, which it needs to clear the
    // warning and move the highlight.
    f->installEventFilter(this);
    connect(f, &QLineEdit::returnPressed, f, &QWidget::clearFocus);
    layout->addWidget(f);
    return f;
  };
  emailField_ = field("emailField", "MAILBOX", false);
  pwdField_ = field("pwdField", "USER_PWD", true);
  rePwdField_ = field("rePwdField", "CONFIRM_PWD", true);
  warmLab_ = new QLabel(this);
  warmLab_->setObjectName("warmLab");
  warmLab_->setStyleSheet("color: red;");
  layout->addWidget(warmLab_);
  registBtn_ = new QPushButton(L("REGISTRATION"), this);
  registBtn_->setObjectName("registBtn");
  connect(registBtn_, &QPushButton::clicked, this, [this] { registion(); });
  layout->addWidget(registBtn_);
  layout->addStretch(1);
}

// Each appearance starts from empty fields, so no password from an earlier visit remains. Focus is
// set last and lands in the e-mail field. The widgets must exist by now, as nothing here tests
// them for null.
void RegisterViewController::viewWillAppear(bool) {
  warmLab_->clear();
  pwdField_->clear();
  rePwdField_->clear();
  emailField_->clear();
  emailField_->setFocus();
}

bool RegisterViewController::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::FocusIn)
    if (auto* f = qobject_cast<QLineEdit*>(watched)) textFieldDidBeginEditing(f);
  // The event is only observed; passing it on lets the field handle its focus as usual.
  return UIViewController::eventFilter(watched, event);
}

void RegisterViewController::textFieldDidBeginEditing(QLineEdit* field) {
  warmLab_->clear();
  // Exactly one of the three fields gets "box_enter.png"; setting all of them each time saves
  // remembering which was active before.
  for (auto* f : {pwdField_, rePwdField_, emailField_})
    f->setProperty("background", f == field ? "box_enter.png" : "box.png");
}

void RegisterViewController::registion() {
  for (auto* f : {pwdField_, rePwdField_, emailField_}) f->clearFocus();
  if (inFlight_) return;  // the first tap's request is still on its way
  const QString pwd = pwdField_->text(), rePwd = rePwdField_->text(), email = emailField_->text();
  // The checks get UTF-16 text because their limits count UTF-16 units; in UTF-8 a password of two
  // Chinese characters would count as 6 and pass the minimum of 5.
  if (auto refusal = RegisterRules::check(pwd.toStdU16String(), rePwd.toStdU16String(), email.toStdU16String())) {
    warmLab_->setText(L(QString::fromStdString(*refusal)));
    return;
  }
  inFlight_ = true;
  ProgressOverlay::showHUDAddedTo(this);
  const std::string token = env_.token ? env_.token() : std::string();
  // Without a language callback the request carries "2"; without a token callback it carries an
  // empty token.
  const std::string plang = env_.languageNumber ? env_.languageNumber() : std::string("2");
  // The reply may arrive after the screen is destroyed, in which case it is dropped.
  QPointer<RegisterViewController> self = this;
  sender_("reg.php", RegisterRules::requestFields(pwd.toStdString(), email.toStdString(), token, plang, ScreenInfo::isPad()),
          [self](const AccountReply& reply) {
            if (self) self->didReceiveReply(reply);
          });
}

void RegisterViewController::didReceiveReply(const AccountReply& reply) {
  // Cleared before any of the returns below; otherwise a failed or ignored reply would leave the
  // button dead, since registion returns while this is set.
  inFlight_ = false;
  ProgressOverlay::hideHUDForView(this);
  if (reply.error) {
    UIAlertView::present("", localizedDescription(*reply.error), {"OK_BUTTON"});
    return;
  }
  if (reply.ignored) return;
  const auto alert = RegisterRules::alertForReply(reply.re);
  // Codes without an entry in the rules end quietly, with the fields left as typed for another
  // try.
  if (!alert) return;
  QStringList buttons;
  for (const auto& b : alert->buttons) buttons << QString::fromStdString(b);
  // Copied now, because the alert may be answered after the field has been cleared or the screen
  // destroyed.
  const QString email = emailField_->text();
  QPointer<RegisterViewController> self = this;
  const bool success = alert->tag == RegisterRules::kSuccessTag;
  auto* view = UIAlertView::present(QString::fromStdString(alert->title), QString::fromStdString(alert->message),
                                    buttons, [self, email, success](int index, UIAlertView&) {
                                      if (!success) return;
                                      if (index == 1) UIPasteboard::generalPasteboard().setString(email);
                                      // Runs for either button of the success alert, and before
                                      // the test of self, so "login" is reset even when the screen
                                      // no longer exists.
                                      UserDefaults::standardUserDefaults().setBool("login", false);
                                      if (self) self->backToLoginView();
                                    });
  view->setTag(alert->tag);
}

void RegisterViewController::backToLoginView() {
  // Hides the whole navigation controller instead of popping, since this screen is shown inside
  // one of its own.
  if (auto* nav = navigationController()) nav->hide();
}

}  // namespace samblor
