/*
 * Takes the first entry of the saved language list, or of the system locale when that list is
 * missing or empty, and maps it to a number.
 */
#include "ui/kit/LanguageNumber.h"

#include <QLocale>
#include <QStringList>

#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"

namespace samblor {

std::string languageNumberFor(const std::string& language) {
  if (language == "zh-Hans") return "1";
  if (language == "zh-TW") return "3";
  return "2";
}

std::string currentLanguageNumber() {
  PropertyList languages = UserDefaults::standardUserDefaults().arrayForKey("AppleLanguages");
  // Stays empty when neither source has an entry, which then maps to "2".
  std::string first;
  if (languages.isArray() && languages.size() > 0) {
    first = languages.at(0).stringValue();
  } else {
    // Linux keeps the preferred languages in the locale, not in the defaults.
    const QStringList ui = QLocale::system().uiLanguages();
    if (!ui.isEmpty()) first = ui.front().toStdString();
  }
  return languageNumberFor(first);
}

}  // namespace samblor
