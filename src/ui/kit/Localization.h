#pragma once
// The string table "Localization": screen texts by key, read from resources/Localization.json (a
// JSON object of key -> text). A key the table lacks shows as the key itself, so a text that is
// not a key (an error description, a literal title) passes through unchanged.

#include <QString>
#include <map>
#include <mutex>
#include <string>

#include "platform/Error.h"

namespace samblor {

class Localization {
 public:
  static Localization& shared();

  // Replaces the table with the file's; false (table unchanged) when it is not a JSON object of texts.
  bool loadFile(const std::string& path);
  std::string text(const std::string& key);
  bool has(const std::string& key);
  size_t size();

  static std::string defaultPath();

 private:
  void ensureLoaded();
  std::once_flag once_;
  std::mutex mutex_;
  bool loaded_ = false;
  std::map<std::string, std::string> table_;
};

// The table's text for `key` (the key itself when missing).
QString L(const QString& key);
QString L(const char* key);

// The platform's wording of a request failure (what an alert shows as the error's description).
QString localizedDescription(const Error& error);

}  // namespace samblor
