/*
 * Keeps the first section's rows in one table of title key, icon and delegate operation, from
 * which titles, row count and dispatch are all read. A row's position ties these together, so
 * reordering the table moves them as one. The unread badge's text and place are computed from
 * arguments, with no state kept between calls.
 */
#include "ui/manage/MoreMenu.h"

#include "base/datamodel/PushList.h"
#include "ui/kit/Localization.h"

namespace samblor {

// MESSAGES has to stay at index 1, because kMessagesRow names that position for the badge.
const std::array<MoreMenuRow, 7>& MoreMenu::rows() {
  static const std::array<MoreMenuRow, 7> kRows = {{
      {"MY_DEVICE", "device_list.png", &MoreDelegate::pushToDeviceListView},
      {"MESSAGES", "message.png", &MoreDelegate::pushtoMessagesView},
      {"FILES", "file.png", &MoreDelegate::pushToFileView},
      {"REMOTE_RECORD", "icon_ReplayTheater.png", &MoreDelegate::pushToRemoteReord},
      {"CONFIG_WIFI", "icon_sitting.png", &MoreDelegate::pushToWifiSetView},
      {"HELP_TITLE", "help.png", &MoreDelegate::addHelpView},
      {"LOGOUT_BUTTON", "logout.png", &MoreDelegate::logoutFromServer},
  }};
  return kRows;
}

QStringList MoreMenu::list() {
  QStringList titles;
  for (const auto& row : rows()) titles.append(L(row.titleKey));
  return titles;
}

int MoreMenu::numberOfRowsInSection(int section) {
  if (section == 0) return static_cast<int>(rows().size());
  if (section == 1) return 1;
  return 0;
}

QString MoreMenu::titleForHeaderInSection(int section) {
  if (section == 0) return QString("%1|%2").arg(L("SAMBLOR"), L("MORE"));
  if (section == 1) return L("version");
  return {};
}

bool MoreMenu::selectRow(MoreDelegate* delegate, int section, int row) {
  // The range check comes before the cast to size_t, which would turn a negative row into a huge
  // index.
  if (section != 0 || !delegate || row < 0 || row >= numberOfRowsInSection(0)) return false;
  (delegate->*rows()[static_cast<size_t>(row)].operation)();
  return true;
}

QRect MoreMenu::unreadBadgeFrame(const std::string& languageNumber) {
  return languageNumber == "2" ? QRect(175, 5, 50, 30) : QRect(140, 5, 50, 30);
}

int MoreMenu::unreadCount(const PushList& pushes) {
  int unread = 0;
  const int n = pushes.count();
  for (int i = 0; i < n; ++i) {
    const auto message = pushes.pushAtIndex(i);
    // An index that yields no message is skipped and not counted as unread.
    if (message && !message->clicked) ++unread;
  }
  return unread;
}

QString MoreMenu::unreadBadgeText(int unread) {
  return unread > 0 ? QString::fromUtf8("\u2022 %1").arg(unread) : QString();
}

}  // namespace samblor
