/*
 * Reads and writes plain text on the system clipboard through one shared object without state;
 * when there is no clipboard, a write only logs a warning and a read gives an empty string.
 */
#include "ui/kit/UIPasteboard.h"

#include <QClipboard>
#include <QGuiApplication>

#include "platform/Log.h"

namespace samblor {

UIPasteboard& UIPasteboard::generalPasteboard() {
  static UIPasteboard board;
  return board;
}

void UIPasteboard::setString(const QString& text) {
  if (auto* clipboard = QGuiApplication::clipboard()) {
    clipboard->setText(text, QClipboard::Clipboard);
  } else {
    SLOG_WARN("no clipboard: text not copied");
  }
}

QString UIPasteboard::string() const {
  auto* clipboard = QGuiApplication::clipboard();
  return clipboard ? clipboard->text(QClipboard::Clipboard) : QString();
}

}  // namespace samblor
