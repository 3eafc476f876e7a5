#pragma once
// The registration screen: e-mail address and password (twice), checked here, then "reg.php" on
// the account web service. The sign-in screen shows it modally in a navigation controller of its
// own. One request at a time: further taps while one is in flight send nothing.

#include <QPointer>
#include <functional>
#include <string>
#include <vector>

#include "base/utilities/AccountRequest.h"
#include "ui/kit/UIViewController.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace samblor {

class RegisterViewController : public UIViewController {
  Q_OBJECT
 public:
  struct Environment {
    std::function<std::string()> token;           // the push token
    std::function<std::string()> languageNumber;  // "1", "2" or "3"
  };
  // Posts a request; the reply comes back on the main queue once complete.
  using Sender = std::function<void(const std::string& script, const std::vector<AccountField>& fields,
                                    std::function<void(const AccountReply&)> done)>;

  explicit RegisterViewController(Environment environment = {}, QWidget* parent = nullptr);
  ~RegisterViewController() override;

  void setSender(Sender sender) { sender_ = std::move(sender); }
  bool isWeiXin() const { return isWeiXin_; }
  void setIsWeiXin(bool on) { isWeiXin_ = on; }

  QLineEdit* pwdField() const { return pwdField_; }
  QLineEdit* rePwdField() const { return rePwdField_; }
  QLineEdit* emailField() const { return emailField_; }
  QLabel* warmLab() const { return warmLab_; }
  QPushButton* registBtn() const { return registBtn_; }
  bool requestInFlight() const { return inFlight_; }

  void registion();
  void backToLoginView();

  bool prefersStatusBarHidden() const { return true; }
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;

 private:
  void didReceiveReply(const AccountReply& reply);
  void textFieldDidBeginEditing(QLineEdit* field);
  bool eventFilter(QObject* watched, QEvent* event) override;

  Environment env_;
  Sender sender_;
  bool isWeiXin_ = false;
  bool inFlight_ = false;
  QLineEdit* pwdField_ = nullptr;
  QLineEdit* rePwdField_ = nullptr;
  QLineEdit* emailField_ = nullptr;
  QLabel* warmLab_ = nullptr;
  QPushButton* registBtn_ = nullptr;
};

}  // namespace samblor
