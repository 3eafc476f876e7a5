#pragma once
// The language number the account service and some layouts use: "1" simplified Chinese, "3"
// traditional Chinese, "2" any other, from the first preferred language (the "AppleLanguages"
// user default when set, else the system locale's first UI language).

#include <string>

namespace samblor {

std::string languageNumberFor(const std::string& firstPreferredLanguage);
std::string currentLanguageNumber();

}  // namespace samblor
