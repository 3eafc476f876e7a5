#pragma once
// The More menu's rules, apart from its widgets: two sections (seven account and management rows,
// then the version), header texts, the operation each row sends, and the unread badge of the
// MESSAGES row.

#include <QRect>
#include <QString>
#include <QStringList>
#include <array>
#include <string>

#include "ui/manage/MoreDelegate.h"

namespace samblor {

class PushList;

struct MoreMenuRow {
  const char* titleKey;
  const char* icon;
  void (MoreDelegate::*operation)();
};

class MoreMenu {
 public:
  static constexpr int kNumberOfSections = 2;
  static constexpr int kHeaderHeight = 30;
  static constexpr int kMessagesRow = 1;

  static const std::array<MoreMenuRow, 7>& rows();
  // The seven titles through the string table (the menu's `list`).
  static QStringList list();
  static int numberOfRowsInSection(int section);
  // "SAMBLOR|MORE" for section 0, "version" for section 1 (texts of the string table).
  static QString titleForHeaderInSection(int section);

  // Sends the row's operation; section 1, rows out of range and a missing delegate do nothing.
  // True when an operation was sent.
  static bool selectRow(MoreDelegate* delegate, int section, int row);

  // The badge's place in the MESSAGES row: wider texts of language "2" push it right.
  static QRect unreadBadgeFrame(const std::string& languageNumber);
  // Messages not yet opened.
  static int unreadCount(const PushList& pushes);
  // "• n" above zero, else empty.
  static QString unreadBadgeText(int unread);
};

}  // namespace samblor
