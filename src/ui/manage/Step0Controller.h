#pragma once
// Wi-Fi wizard, access-point method, step 0: the camera's device id, typed or read from its code.

#include <QPointer>
#include <memory>
#include <optional>

#include "ui/kit/UIViewController.h"
#include "ui/manage/SymbolReader.h"
#include "ui/manage/WifiSetupRules.h"

class QLineEdit;
class QPushButton;

namespace samblor {

class Step1Controller;

class Step0Controller : public UIViewController {
  Q_OBJECT
 public:
  explicit Step0Controller(QWidget* parent = nullptr);
  ~Step0Controller() override;

  // The reader the scan button presents (the picture-file reader unless set).
  static void setSymbolReader(SymbolReader reader);

  QLineEdit* gidFiled() const { return gidFiled_; }
  QPushButton* twodbtn() const { return twodbtn_; }
  QPushButton* nextbtn() const { return nextbtn_; }
  Step1Controller* step1() const { return step1_.get(); }

  void manuAction();
  void twodAction();
  // The reader's result: the first symbol's text.
  void readerDidFinish(const QString& text);
  void nextAction();

  bool prefersStatusBarHidden() const { return true; }
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;

 private:
  QLineEdit* gidFiled_ = nullptr;
  QPushButton* twodbtn_ = nullptr;
  QPushButton* nextbtn_ = nullptr;
  std::unique_ptr<Step1Controller> step1_;
};

}  // namespace samblor
