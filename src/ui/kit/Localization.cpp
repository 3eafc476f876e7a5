/*
 * Holds one process-wide map of screen texts, loaded from the default file on the first lookup
 * unless loadFile() has already filled it. The lookups run ensureLoaded() first and then take the
 * mutex, which guards the map and the loaded flag. L() wraps a lookup for Qt strings, while
 * localizedDescription() words request errors without using the table.
 */
#include "ui/kit/Localization.h"

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/HttpClient.h"
#include "platform/Log.h"
#include "platform/Settings.h"

namespace samblor {

Localization& Localization::shared() {
  static Localization table;
  return table;
}

std::string Localization::defaultPath() { return Settings::resourceDir() + "/Localization.json"; }

bool Localization::loadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    SLOG_ERROR("string table %s cannot be opened", path.c_str());
    return false;
  }
  std::stringstream buffer;
  buffer << in.rdbuf();
  // With exceptions turned off, a syntax error gives a discarded value instead of throwing.
  nlohmann::json parsed = nlohmann::json::parse(buffer.str(), nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) {
    SLOG_ERROR("string table %s is not a JSON object", path.c_str());
    return false;
  }
  // Built apart from the live table, so a failed load leaves the old texts in place and the lock
  // is held just for the swap.
  std::map<std::string, std::string> table;
  for (auto& [key, value] : parsed.items()) {
    if (!value.is_string()) {
      SLOG_WARN("string table %s: entry %s is not a text; left out", path.c_str(), key.c_str());
      continue;
    }
    table[key] = value.get<std::string>();
  }
  std::lock_guard lock(mutex_);
  table_ = std::move(table);
  loaded_ = true;
  return true;
}

void Localization::ensureLoaded() {
  // One attempt: a broken table is reported once, then keys show as themselves.
  std::call_once(once_, [this] {
    {
      // The lock must end before loadFile(), which takes the same non-recursive mutex and would
      // otherwise deadlock.
      std::lock_guard lock(mutex_);
      if (loaded_) return;
    }
    loadFile(defaultPath());
  });
}

std::string Localization::text(const std::string& key) {
  ensureLoaded();
  std::lock_guard lock(mutex_);
  auto it = table_.find(key);
  return it == table_.end() ? key : it->second;
}

bool Localization::has(const std::string& key) {
  ensureLoaded();
  std::lock_guard lock(mutex_);
  return table_.count(key) != 0;
}

size_t Localization::size() {
  ensureLoaded();
  std::lock_guard lock(mutex_);
  return table_.size();
}

QString L(const QString& key) { return QString::fromStdString(Localization::shared().text(key.toStdString())); }
QString L(const char* key) { return L(QString::fromUtf8(key)); }

QString localizedDescription(const Error& error) {
  if (error.domain == "NSURLErrorDomain") {
    switch (error.code) {
      case HttpClient::kTimedOut: return QStringLiteral("The request timed out.");
      case HttpClient::kCannotConnect: return QStringLiteral("Could not connect to the server.");
      case HttpClient::kCannotFindHost: return QStringLiteral("A server with the specified hostname could not be found.");
      case HttpClient::kBadURL: return QStringLiteral("unsupported URL");
      case HttpClient::kSecureConnectionFailed:
        return QStringLiteral("An SSL error has occurred and a secure connection to the server cannot be made.");
      case HttpClient::kNetworkFailure: return QStringLiteral("The network connection was lost.");
      // An unlisted code falls through to the error's own message, and to describe() when that is
      // empty.
      default: break;
    }
  }
  if (!error.message.empty()) return QString::fromStdString(error.message);
  return QString::fromStdString(error.describe());
}

}  // namespace samblor
