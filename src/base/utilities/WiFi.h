#pragma once
// One remembered Wi-Fi network, and the reader and writer of "wifi.plist" in the configuration
// folder: an array of {"name", "ssid"} dictionaries in the order saved, no two with the same ssid.

#include <optional>
#include <string>
#include <vector>

namespace samblor {

class WiFiSSID;

class WiFi {
 public:
  WiFi() = default;
  WiFi(std::string name, std::string ssid) : name_(std::move(name)), ssid_(std::move(ssid)) {}

  const std::string& name() const { return name_; }
  void setName(std::string v) { name_ = std::move(v); }
  const std::string& ssid() const { return ssid_; }
  void setSsid(std::string v) { ssid_ = std::move(v); }

  // The stored records, or nullopt when the file is missing or not a list. `path` overrides the
  // file (tests); the receiver's own fields are not used.
  std::optional<std::vector<WiFi>> readWifi(const std::string& path = {}) const;
  // Appends the receiver unless a stored record has the same ssid; the whole list is written
  // atomically. False only when a needed write failed (logged).
  bool saveWifi(const std::string& path = {}) const;

  // Records the network the phone is on, as the launch and each activation do: a record named
  // "wifi%d" after the number already stored. Nothing happens without a current network.
  static void recordCurrentNetwork(WiFiSSID& ssidSource, const std::string& path = {});

  static std::string defaultPath();

 private:
  std::string name_;
  std::string ssid_;
};

}  // namespace samblor
