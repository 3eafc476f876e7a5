/*
 * Keeps the remembered networks in one property-list file that is read whole and written whole.
 * Recording the current network fetches its ssid, reads the list to number the new record, and
 * then saves. Saving reads the list again, because it is the step that looks for a duplicate ssid.
 */
#include "base/utilities/WiFi.h"

#include <sys/stat.h>

#include "base/utilities/FileManager.h"
#include "base/utilities/WiFiSSID.h"
#include "platform/Log.h"
#include "platform/PropertyList.h"

namespace samblor {

std::string WiFi::defaultPath() {
  // With no configuration folder the path is empty, which readWifi answers with nullopt and
  // saveWifi with false.
  const std::string& config = FileManager::sharedInstance().configPath();
  return config.empty() ? std::string() : config + "/wifi.plist";
}

std::optional<std::vector<WiFi>> WiFi::readWifi(const std::string& pathOverride) const {
  std::string path = pathOverride.empty() ? defaultPath() : pathOverride;
  struct stat st {};
  // Checked before parsing, so a file that does not exist yet returns quietly instead of logging
  // an error.
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return std::nullopt;
  PropertyList root;
  Error error;
  if (!PropertyList::readFile(path, root, nullptr, &error) || !root.isArray()) {
    SLOG_ERROR("Wi-Fi list %s unreadable", path.c_str());
    return std::nullopt;
  }
  std::vector<WiFi> out;
  for (const auto& entry : root.items()) {
    if (!entry.isDict()) continue;
    out.emplace_back(entry["name"].stringValue(), entry["ssid"].stringValue());
  }
  if (out.size() != root.size()) SLOG_ERROR("Wi-Fi list %s: entries that are not records skipped", path.c_str());
  return out;
}

bool WiFi::saveWifi(const std::string& pathOverride) const {
  std::string path = pathOverride.empty() ? defaultPath() : pathOverride;
  if (path.empty()) {
    SLOG_ERROR("Failed write content to file wifi.plist");
    return false;
  }
  struct stat st {};
  // readWifi returns nullopt both for a missing file and for an unreadable one; this flag tells
  // them apart, so a copy is kept only when there is a file to copy.
  bool fileThere = ::stat(path.c_str(), &st) == 0;
  auto stored = readWifi(path);
  std::vector<WiFi> list = stored.value_or(std::vector<WiFi>{});
  for (const auto& w : list)
    if (w.ssid() == ssid_) return true;  // already known: the file stays as it is
  list.push_back(*this);
  PropertyList array = PropertyList::array();
  for (const auto& w : list) array.append(PropertyList::dict().set("name", w.name()).set("ssid", w.ssid()));
  // A file that could not be read is replaced, but its bytes are kept beside it.
  if (fileThere && !stored) keepUnreadableCopy(path);
  if (!PropertyList::writeFile(path, array)) {
    SLOG_ERROR("Failed write content to file %s", path.c_str());
    return false;
  }
  return true;
}

void WiFi::recordCurrentNetwork(WiFiSSID& ssidSource, const std::string& path) {
  auto ssid = ssidSource.fetchSSIDInfo();
  if (!ssid) return;
  WiFi record;
  record.setSsid(*ssid);
  auto stored = record.readWifi(path);
  // With two records stored the new one is "wifi2"; with no readable list it is "wifi0". The name
  // is dropped if saveWifi finds the ssid already stored.
  record.setName("wifi" + std::to_string(stored ? stored->size() : 0));
  record.saveWifi(path);
}

}  // namespace samblor
