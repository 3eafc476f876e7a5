/*
 * Shows the sections of MoreMenu in a flat table widget. reloadData writes rowMap_, which puts a
 * header entry with row -1 before the rows of each section, and both clicks and cell lookups are
 * translated through that map. A click becomes a section and row, then an operation on the
 * delegate. Titles are read once in the constructor, while the version and the badge are read
 * again on each reload.
 */
#include "ui/manage/MoreViewController.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QVBoxLayout>

#include "base/datamodel/PushList.h"
#include "ui/kit/ListTable.h"
#include "ui/kit/BundleImage.h"
#include "ui/kit/LanguageNumber.h"
#include "ui/kit/Localization.h"
#include "ui/manage/MoreMenu.h"

namespace samblor {

MoreViewController::MoreViewController(QWidget* parent) : UIViewController(parent), list_(MoreMenu::list()) {
  table_ = ListTable::fill(this, "table");
  table_->setSelectionMode(QAbstractItemView::NoSelection);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  connect(table_, &QTableWidget::cellClicked, this, [this](int tableRow, int) {
    if (tableRow < 0 || tableRow >= static_cast<int>(rowMap_.size())) return;
    const auto [section, row] = rowMap_[static_cast<size_t>(tableRow)];
    // Header entries carry row -1 and end here.
    if (row >= 0) tableViewDidSelectRowAtIndexPath(section, row);
  });
}

void MoreViewController::viewDidLoad() { reloadData(); }

QString MoreViewController::bundleVersion() { return QCoreApplication::applicationVersion(); }

// The map ends up with ten entries: 0 is the first header, 1 to 7 the menu rows, 8 the second
// header and 9 the version. A click on table row 2 therefore means section 0, row 1. Cells are
// built anew, so a cell or badge pointer obtained earlier must not be used after a reload.
void MoreViewController::reloadData() {
  rowMap_.clear();
  for (int section = 0; section < MoreMenu::kNumberOfSections; ++section) {
    rowMap_.emplace_back(section, -1);
    for (int row = 0; row < MoreMenu::numberOfRowsInSection(section); ++row) rowMap_.emplace_back(section, row);
  }
  table_->clearContents();
  table_->setRowCount(static_cast<int>(rowMap_.size()));
  for (int i = 0; i < static_cast<int>(rowMap_.size()); ++i) {
    const auto [section, row] = rowMap_[static_cast<size_t>(i)];
    if (row < 0) {
      auto* header = new QTableWidgetItem(MoreMenu::titleForHeaderInSection(section));
      header->setFlags(Qt::ItemIsEnabled);
      table_->setItem(i, 0, header);
      table_->setRowHeight(i, MoreMenu::kHeaderHeight);
    } else {
      // The cell is created without a parent; the table takes ownership of it here.
      table_->setCellWidget(i, 0, makeCell(section, row));
      table_->setRowHeight(i, kRowHeight);
    }
  }
}

QWidget* MoreViewController::makeCell(int section, int row) {
  auto* cell = new QWidget;
  cell->setObjectName(QString("cell_%1_%2").arg(section).arg(row));
  auto* layout = new QHBoxLayout(cell);
  layout->setContentsMargins(10, 0, 10, 0);
  auto* text = new QLabel(cell);
  text->setObjectName("textLabel");
  text->setAttribute(Qt::WA_TranslucentBackground);
  // The version row has to return before the lookup below, since MoreMenu::rows() describes
  // section 0 alone.
  if (section == 1) {
    text->setText(bundleVersion());
    text->setFont(QFont("Verdana", 14, QFont::Bold));
    layout->addWidget(text, 1);
    return cell;
  }
  const MoreMenuRow& item = MoreMenu::rows()[static_cast<size_t>(row)];
  auto* icon = new QLabel(cell);
  icon->setObjectName("imageView");
  icon->setProperty("imageName", QString(item.icon));
  icon->setPixmap(bundleImage(item.icon, QSize(kIconSize, kIconSize)));
  icon->setFixedSize(kIconSize, kIconSize);
  text->setText(list_.value(row));
  layout->addWidget(icon);
  layout->addWidget(text, 1);
  if (row == MoreMenu::kMessagesRow) {
    // Drawn fresh with each row: the count follows the message list.
    auto* badge = new QLabel(cell);
    badge->setObjectName("unreadBadge");
    badge->setStyleSheet("background: white; color: red;");
    badge->setAutoFillBackground(true);
    // The badge is not part of the layout; it sits at fixed coordinates within the cell and is
    // raised over the text label.
    badge->setGeometry(MoreMenu::unreadBadgeFrame(language_ ? language_() : currentLanguageNumber()));
    // A list set with setPushList is held as a plain pointer, so it must outlive its use by this
    // screen.
    badge->setText(MoreMenu::unreadBadgeText(MoreMenu::unreadCount(pushes_ ? *pushes_ : PushList::sharedInstance())));
    badge->raise();
  }
  return cell;
}

// Gives -1 for a pair that is not in the map, which is the case for every pair before the first
// reload.
int MoreViewController::tableRowFor(int section, int row) const {
  for (size_t i = 0; i < rowMap_.size(); ++i)
    if (rowMap_[i] == std::make_pair(section, row)) return static_cast<int>(i);
  return -1;
}

QWidget* MoreViewController::cellForRowAtIndexPath(int section, int row) const {
  const int i = tableRowFor(section, row);
  // Headers are table items and not widgets, so asking for row -1 gives nullptr as well.
  return i < 0 ? nullptr : table_->cellWidget(i, 0);
}

QLabel* MoreViewController::unreadBadge() const {
  QWidget* cell = cellForRowAtIndexPath(0, MoreMenu::kMessagesRow);
  return cell ? cell->findChild<QLabel*>("unreadBadge") : nullptr;
}

void MoreViewController::tableViewDidSelectRowAtIndexPath(int section, int row) {
  // A missing delegate is handled in selectRow, which then does nothing.
  MoreMenu::selectRow(delegate_, section, row);
}

}  // namespace samblor
