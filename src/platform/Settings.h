#pragma once
// Settings: service hosts, built-in keys, the placeholder push token, discovery addresses and
// screen notions, read from a JSON file. The defaults are resources/settings.json; a file named
// by --settings or SAMBLOR_SETTINGS overrides them key by key. Values are never logged.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace samblor {

class Settings {
 public:
  static Settings& shared();

  // Loads the defaults, then the override file (from `overridePath`, else SAMBLOR_SETTINGS).
  // Returns false (and keeps what loaded) when a file is missing or is not a JSON object.
  bool load(const std::string& overridePath = {});
  // Merges the keys of a JSON object text (tests).
  bool mergeText(const std::string& jsonText);

  std::string string(const std::string& key, const std::string& fallback = {}) const;
  int64_t integer(const std::string& key, int64_t fallback = 0) const;
  std::vector<std::string> stringList(const std::string& key) const;
  bool has(const std::string& key) const;
  void set(const std::string& key, const nlohmann::json& value);

  // Folder of the resources (string table, shaders, images, sounds).
  static std::string resourceDir();

 private:
  bool mergeFile(const std::string& path);
  mutable std::mutex mutex_;
  nlohmann::json values_ = nlohmann::json::object();
  bool loaded_ = false;
  void ensureLoaded() const;
};

}  // namespace samblor
