/*
 * Builds a table owned by the screen, so the returned pointer lives no longer than the screen
 * does.
 */
#include "ui/kit/ListTable.h"

#include <QHeaderView>
#include <QTableWidget>
#include <QVBoxLayout>

namespace samblor::ListTable {

QTableWidget* fill(QWidget* screen, const QString& objectName, int rows) {
  // The screen must not have a layout yet, since Qt refuses a second one.
  auto* layout = new QVBoxLayout(screen);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* table = new QTableWidget(rows, 1, screen);
  table->setObjectName(objectName);
  table->horizontalHeader()->hide();
  table->verticalHeader()->hide();
  table->horizontalHeader()->setStretchLastSection(true);
  layout->addWidget(table);
  return table;
}

}  // namespace samblor::ListTable
