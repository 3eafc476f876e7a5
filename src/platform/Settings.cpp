/*
 * Keeps one JSON object of settings in memory, filled from the default file and then from an
 * optional override file. The readers and set() call ensureLoaded() first, so the files are read
 * on first use if nobody called load(). One mutex guards the values, and a missing key or a value
 * of another type gives the caller's fallback or an empty list.
 */
#include "platform/Settings.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/Log.h"

namespace samblor {

Settings& Settings::shared() {
  static Settings settings;
  return settings;
}

std::string Settings::resourceDir() {
  if (const char* env = std::getenv("SAMBLOR_RESOURCES")) return env;
  return std::string(SAMBLOR_SOURCE_DIR) + "/resources";
}

bool Settings::mergeText(const std::string& text) {
  // Parsing without exceptions yields a discarded value for bad text, so a broken file leaves the
  // current values untouched.
  nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  // Merges at the top level only: {"a":{"x":1}} followed by {"a":{"y":2}} leaves a as {"y":2}.
  for (auto& [key, value] : parsed.items()) values_[key] = value;
  loaded_ = true;
  return true;
}

bool Settings::mergeFile(const std::string& path) {
  std::ifstream in(path);
  if (!in) {
    SLOG_ERROR("settings file %s cannot be read", path.c_str());
    return false;
  }
  std::stringstream buffer;
  buffer << in.rdbuf();
  if (!mergeText(buffer.str())) {
    SLOG_ERROR("settings file %s is not a JSON object", path.c_str());
    return false;
  }
  return true;
}

bool Settings::load(const std::string& overridePath) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    values_ = nlohmann::json::object();
    // Set before the files are read, so a missing file is not tried again at each lookup.
    loaded_ = true;
  }
  bool ok = mergeFile(resourceDir() + "/settings.json");
  std::string extra = overridePath;
  if (extra.empty()) {
    if (const char* env = std::getenv("SAMBLOR_SETTINGS")) extra = env;
  }
  // The merge stands first so that the override is still read when the defaults failed.
  if (!extra.empty()) ok = mergeFile(extra) && ok;
  return ok;
}

void Settings::ensureLoaded() const {
  bool needLoad;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    needLoad = !loaded_;
  }
  // load() locks mutex_ itself, so the check above must have released it.
  if (needLoad) const_cast<Settings*>(this)->load();
}

std::string Settings::string(const std::string& key, const std::string& fallback) const {
  ensureLoaded();
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = values_.find(key);
  if (it == values_.end() || !it->is_string()) return fallback;
  return it->get<std::string>();
}

int64_t Settings::integer(const std::string& key, int64_t fallback) const {
  ensureLoaded();
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = values_.find(key);
  // No conversion is made: both 3.0 and "3" give the fallback.
  if (it == values_.end() || !it->is_number_integer()) return fallback;
  return it->get<int64_t>();
}

std::vector<std::string> Settings::stringList(const std::string& key) const {
  ensureLoaded();
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> out;
  auto it = values_.find(key);
  if (it == values_.end() || !it->is_array()) return out;
  for (const auto& v : *it)
    if (v.is_string()) out.push_back(v.get<std::string>());
  return out;
}

bool Settings::has(const std::string& key) const {
  ensureLoaded();
  std::lock_guard<std::mutex> lock(mutex_);
  return values_.contains(key);
}

void Settings::set(const std::string& key, const nlohmann::json& value) {
  // Loading must come first, because load() replaces all values and would discard this one. The
  // change stays in memory.
  ensureLoaded();
  std::lock_guard<std::mutex> lock(mutex_);
  values_[key] = value;
}

}  // namespace samblor
