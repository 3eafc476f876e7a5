#pragma once
// The one-column list the settings screens show: no headers, its column as wide as the table,
// the table filling its screen edge to edge.

#include <QString>

class QTableWidget;
class QWidget;

namespace samblor::ListTable {

// Gives `screen` a margin-less layout holding the new table of `rows` rows.
QTableWidget* fill(QWidget* screen, const QString& objectName, int rows = 0);

}  // namespace samblor::ListTable
