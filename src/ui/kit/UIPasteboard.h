#pragma once
// The general pasteboard over the Qt clipboard. Main thread only.

#include <QString>

namespace samblor {

class UIPasteboard {
 public:
  static UIPasteboard& generalPasteboard();

  void setString(const QString& text);
  QString string() const;
};

}  // namespace samblor
