#pragma once
// The Wi-Fi setup wizard's menu: two methods, the Data Matrix code (row 0, WIFIViewController)
// and the access-point method (row 1, Step0Controller). The main screen makes it once and pushes
// it from the More menu.

#include <memory>

#include "ui/kit/UIViewController.h"

class QTableWidget;

namespace samblor {

class WIFIViewController;
class Step0Controller;

class WifiSetViewController : public UIViewController {
  Q_OBJECT
 public:
  explicit WifiSetViewController(QWidget* parent = nullptr);
  ~WifiSetViewController() override;

  QTableWidget* table() const { return table_; }
  // Row 0 or 1, as a tap on it.
  void didSelectRow(int row);
  WIFIViewController* dataMatrixScreen() const { return wifi_.get(); }
  Step0Controller* step0() const { return step0_.get(); }

  bool prefersStatusBarHidden() const { return true; }
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;

 private:
  QTableWidget* table_ = nullptr;
  std::unique_ptr<WIFIViewController> wifi_;
  std::unique_ptr<Step0Controller> step0_;
};

}  // namespace samblor
