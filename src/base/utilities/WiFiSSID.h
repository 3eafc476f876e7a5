#pragma once
// The Wi-Fi set-up wizard's home network (name and password, memory only) and the name of the
// network the phone is on, from the platform's captive-network information (WifiInfo).

#include <mutex>
#include <optional>
#include <string>

namespace samblor {

class WiFiSSID {
 public:
  static WiFiSSID& sharedInstance();
  WiFiSSID() = default;

  // The "SSID" of the first supported interface whose current-network information has at least
  // one entry; nullopt when none has (Wi-Fi off, or not joined).
  std::optional<std::string> fetchSSIDInfo() const;

  std::string name() const;
  void setName(std::string v);
  // The typed password; kept in memory only and never logged.
  std::string pwd() const;
  void setPwd(std::string v);
  std::string ssid() const;
  void setSsid(std::string v);

 private:
  mutable std::mutex mutex_;
  std::string name_, pwd_, ssid_;
};

}  // namespace samblor
