/*
 * Shows a menu of two rows and opens the screen for the tapped one. The screens are made on demand
 * and owned here, while the navigation receives raw pointers, so this menu must outlive their time
 * on the stack. Both the table's click signal and direct callers go through didSelectRow.
 */
#include "ui/manage/WifiSetViewController.h"

#include <QHeaderView>
#include <QTableWidget>
#include <QVBoxLayout>

#include "ui/kit/ListTable.h"
#include "ui/kit/Localization.h"
#include "ui/kit/UINavigationController.h"
#include "ui/manage/Step0Controller.h"
#include "ui/manage/WIFIViewController.h"

namespace samblor {

WifiSetViewController::WifiSetViewController(QWidget* parent) : UIViewController(parent) {}

// Defined here because the unique_ptr members need the full screen types, which the header only
// declares.
WifiSetViewController::~WifiSetViewController() = default;

void WifiSetViewController::viewDidLoad() {
  setTitle(QString("%1|%2").arg(L("SAMBLOR"), L("CONFIG_WIFI")));
  setLeftBarButtonItem(UIBarButtonItem{L("NAV_BAR_TITLE"),
                                       [this] {
                                         if (auto* nav = navigationController()) nav->popViewControllerAnimated(true);
                                       },
                                       "backButton"});
  table_ = ListTable::fill(this, "tableView", 2);
  table_->verticalHeader()->setDefaultSectionSize(54);
  // Without this a double click would open an editor on the menu text.
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->setItem(0, 0, new QTableWidgetItem(L("TWOD_BIR")));
  table_->setItem(1, 0, new QTableWidgetItem(L("AP_SET")));
  connect(table_, &QTableWidget::cellClicked, this, [this](int row, int) { didSelectRow(row); });
}

void WifiSetViewController::viewWillAppear(bool) {
  if (auto* nav = navigationController()) nav->setNavigationBarHidden(false);
}

void WifiSetViewController::didSelectRow(int row) {
  auto* nav = navigationController();
  // Checked before a screen is made, so a menu outside a navigation keeps the screens it has.
  if (!nav) return;
  if (row == 0) {
    // Replaces the screen of an earlier visit, so each visit starts with a fresh one. Rows other
    // than 0 and 1 do nothing.
    wifi_ = std::make_unique<WIFIViewController>();
    nav->pushViewController(wifi_.get(), false);
  } else if (row == 1) {
    step0_ = std::make_unique<Step0Controller>();
    nav->pushViewController(step0_.get(), true);
  }
}

}  // namespace samblor
