/*
 * Declares the screen that collects the home network's name and password and owns the screen that
 * follows it. The widget pointers start null, so their getters can return null, and step2() does
 * too while no second step has been made.
 */
#pragma once
// Wi-Fi wizard, access-point method, step 1: the home network's name and password.

#include <memory>
#include <string>

#include "ui/kit/UIViewController.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTextEdit;

namespace samblor {

class Step2Controller;

class Step1Controller : public UIViewController {
  Q_OBJECT
 public:
  explicit Step1Controller(std::string gidstr = {}, QWidget* parent = nullptr);
  // Needs its definition where Step2Controller is a complete type, since the unique_ptr below
  // cannot delete a type that is only forward-declared.
  ~Step1Controller() override;

  const std::string& gidstr() const { return gidstr_; }
  void setGidstr(std::string gid) { gidstr_ = std::move(gid); }

  QLineEdit* ssidfield() const { return ssidfield_; }
  QLineEdit* field() const { return field_; }
  QLabel* wifiLable() const { return wifiLable_; }
  QPushButton* nextButton() const { return next_; }
  Step2Controller* step2() const { return step2_.get(); }

  void nextbtn();

  bool prefersStatusBarHidden() const { return true; }
  void viewDidLoad() override;

 private:
  std::string gidstr_;
  QTextEdit* text_ = nullptr;
  QLabel* wifiLable_ = nullptr;
  QLineEdit* ssidfield_ = nullptr;
  QLineEdit* field_ = nullptr;
  QPushButton* next_ = nullptr;
  std::unique_ptr<Step2Controller> step2_;
};

}  // namespace samblor
