/*
 * Asks for the home network's name and password that the camera is to use. The name starts as the
 * network the computer is on now. When checkHomeNetwork accepts the input, both values go into the
 * shared WiFiSSID object and step 2 is pushed with the device id alone, so the network data must
 * be stored before that page is built.
 */
#include "ui/manage/Step1Controller.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextEdit>

#include "base/utilities/TQUtility.h"
#include "base/utilities/WiFiSSID.h"
#include "platform/UserDefaults.h"
#include "ui/kit/Localization.h"
#include "ui/kit/UINavigationController.h"
#include "ui/manage/Step2Controller.h"
#include "ui/manage/WifiSetupRules.h"

namespace samblor {

Step1Controller::Step1Controller(std::string gidstr, QWidget* parent)
    : UIViewController(parent), gidstr_(std::move(gidstr)) {}

Step1Controller::~Step1Controller() = default;

void Step1Controller::viewDidLoad() {
  setTitle(L("AP_SET"));
  setStyleSheet("background: white;");
  // None when no network name is found; the field then starts empty and the user types the name.
  const auto current = WiFiSSID::sharedInstance().fetchSSIDInfo();
  WiFiSSID::sharedInstance().setName(current.value_or(""));
  text_ = new QTextEdit(this);
  text_->setObjectName("msg");
  // The widgets are placed by fixed coordinates with no layout, so a new row means moving the ones
  // below it by hand.
  text_->setGeometry(10, 44, 300, 100);
  text_->setReadOnly(true);
  text_->setPlainText(L("MSG1"));
  wifiLable_ = new QLabel(L("SSID"), this);
  wifiLable_->setGeometry(30, 150, 150, 20);
  ssidfield_ = new QLineEdit(QString::fromStdString(current.value_or("")), this);
  ssidfield_->setObjectName("ssidfield");
  ssidfield_->setGeometry(110, 150, 150, 30);
  auto* pwdLabel = new QLabel(L("PWD"), this);
  pwdLabel->setGeometry(30, 180, 150, 20);
  field_ = new QLineEdit(this);
  field_->setObjectName("field");
  field_->setGeometry(110, 180, 150, 30);
  // Asks input methods not to predict or remember what is typed, as it is a password.
  field_->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhSensitiveData);
  next_ = new QPushButton(L("NEXTSTEP"), this);
  next_->setObjectName("nextbtn");
  next_->setGeometry(10, 250, 300, 44);
  connect(next_, &QPushButton::clicked, this, [this] { nextbtn(); });
  connect(ssidfield_, &QLineEdit::returnPressed, ssidfield_, &QWidget::clearFocus);
  connect(field_, &QLineEdit::returnPressed, field_, &QWidget::clearFocus);
  field_->setFocus();
}

void Step1Controller::nextbtn() {
  const std::string name = ssidfield_->text().toStdString();
  const std::string pwd = field_->text().toStdString();
  // A refusal returns before anything is stored, so the shared name and password stay as they
  // were.
  if (auto refusal = checkHomeNetwork(name, pwd)) {
    TQUtility::showAlert("", *refusal);
    return;
  }
  // Name and password are set together: an empty field clears a password typed for another
  // network earlier, which must never go to the camera with this name.
  WiFiSSID::sharedInstance().setName(name);
  WiFiSSID::sharedInstance().setPwd(pwd);
  // Only the name is written to the user defaults here; the password goes to the shared object
  // alone.
  UserDefaults::standardUserDefaults().setString("wname", name);
  // Owned here while the navigation controller holds a bare pointer; a second press replaces the
  // earlier page with one built after the new values are stored.
  step2_ = std::make_unique<Step2Controller>(gidstr_);
  if (auto* nav = navigationController()) nav->pushViewController(step2_.get(), true);
}

}  // namespace samblor
