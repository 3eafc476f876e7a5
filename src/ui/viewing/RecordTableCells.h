#pragma once
// The rows of the remote record screens' tables: a text, a right-hand detail text and a check
// mark while the row is chosen. Tests read a row's check mark from its Qt::UserRole data.

#include <QString>

class QTableWidget;
class QWidget;

namespace samblor {

QTableWidget* makeRecordTable(QWidget* parent, const QString& objectName, int columns = 3);
void setRecordRow(QTableWidget* table, int row, const QString& text, const QString& detail, bool checked);
bool isRecordRowChecked(const QTableWidget* table, int row);

}  // namespace samblor
