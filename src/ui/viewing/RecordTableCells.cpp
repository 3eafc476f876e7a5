/*
 * Sets up plain, read-only tables and fills them row by row; the checked state is kept both as an
 * icon and as item data, and the data is what gets read back.
 */
#include "ui/viewing/RecordTableCells.h"

#include <QHeaderView>
#include <QTableWidget>

#include "ui/kit/BundleImage.h"

namespace samblor {

QTableWidget* makeRecordTable(QWidget* parent, const QString& objectName, int columns) {
  auto* table = new QTableWidget(0, columns, parent);
  table->setObjectName(objectName);
  table->horizontalHeader()->hide();
  table->verticalHeader()->hide();
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table->setSelectionMode(QAbstractItemView::NoSelection);
  table->setShowGrid(false);
  table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Column 0 takes the width the others leave; the rest shrink to their contents.
  table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
  for (int c = 1; c < columns; ++c) table->horizontalHeader()->setSectionResizeMode(c, QHeaderView::ResizeToContents);
  return table;
}

// The row must already exist through setRowCount. Items are created on the first call and reused
// afterwards, so repeated redraws allocate nothing new.
void setRecordRow(QTableWidget* table, int row, const QString& text, const QString& detail, bool checked) {
  auto set = [&](int column, const QString& value, Qt::Alignment align) {
    if (column >= table->columnCount()) return;
    auto* item = table->item(row, column);
    if (!item) {
      item = new QTableWidgetItem;
      table->setItem(row, column, item);
    }
    item->setText(value);
    item->setTextAlignment(align | Qt::AlignVCenter);
    item->setData(Qt::UserRole, checked);
  };
  set(0, text, Qt::AlignLeft);
  set(1, detail, Qt::AlignRight);
  set(2, QString(), Qt::AlignHCenter);
  // A table made with fewer than three columns has no item here and so shows no icon, yet its
  // checked flag can still be read from column 0.
  if (auto* mark = table->item(row, 2)) mark->setIcon(checked ? bundleIcon("check.png") : QIcon());
}

bool isRecordRowChecked(const QTableWidget* table, int row) {
  const auto* item = table->item(row, 0);
  return item && item->data(Qt::UserRole).toBool();
}

}  // namespace samblor
